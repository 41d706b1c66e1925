// The operating-system facilities the core needs, behind one interface. The Linux
// implementation lives in linux/.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// A failed system call on a path, as "<op> <path>: <reason>" (strerror of `err`).
base::Error SystemError(std::string_view op, std::string_view path, int err);

// The system's temporary directory: $TMPDIR when set, else /tmp.
std::string TempDir();

// The user's configuration directory: $XDG_CONFIG_HOME when set, else $HOME/.config.
[[nodiscard]] base::Result<std::string> UserConfigDir();

// Where the per-user data directory lives: $APPDATA when set (kept for parity with other
// editions), else UserConfigDir().
[[nodiscard]] base::Result<std::string> AppDataRoot();

// The running program's own file, symbolic links resolved.
[[nodiscard]] base::Result<std::string> ExecutablePath();

// Creates `path` and its missing parents with `mode`; an existing directory is fine.
[[nodiscard]] base::Result<> MakeDirs(const std::string& path, unsigned mode);

// The whole file, or nothing when it does not exist. Any other failure is an error.
[[nodiscard]] base::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// Hands the file to `piece` in order, a buffer at a time, without holding it whole. False
// when the file does not exist; any other failure is an error.
[[nodiscard]] base::Result<bool> ReadFileChunks(const std::string& path,
                                                const std::function<void(std::string_view)>& piece);

// Writes `bytes` to `path` (created or truncated, `mode`), flushed to the disk before it
// returns, so that a later rename never exposes a half-written file.
[[nodiscard]] base::Result<> WriteFileSynced(const std::string& path, std::string_view bytes,
                                             unsigned mode);

// Renames `from` over `to`, then flushes the directory entry.
[[nodiscard]] base::Result<> RenameSynced(const std::string& from, const std::string& to);

// The platform's user-bound data protection (DPAPI on Windows). Linux has none: both
// report that it is not available, and callers fall back to their own sealing.
[[nodiscard]] base::Result<std::string> ProtectData(std::string_view data, std::string_view entropy);
[[nodiscard]] base::Result<std::string> UnprotectData(std::string_view data,
                                                      std::string_view entropy);

// An exclusive advisory lock on a file, held until Release() or the end of the process.
class FileLock {
 public:
  enum class State { Held, Busy };
  // Held: this process now holds it. Busy: another process does. An error: the lock could
  // not be set up at all.
  [[nodiscard]] static base::Result<FileLock> TryAcquire(const std::string& path);
  FileLock(FileLock&& o) noexcept : fd_(o.fd_), state_(o.state_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() { Release(); }
  State state() const { return state_; }
  void Release();

 private:
  FileLock(int fd, State s) : fd_(fd), state_(s) {}
  int fd_;
  State state_;
};

// Where the single-instance lock file lives: $XDG_RUNTIME_DIR, else the temporary
// directory with the user id in the file name.
std::string InstanceLockPath(std::string_view appId);

// Starts `program` with `args`, standard streams on /dev/null, without waiting for it.
[[nodiscard]] base::Result<> StartDetached(const std::string& program,
                                           const std::vector<std::string>& args);

}  // namespace orvane::platform
