// The operating-system facilities the core needs, behind one interface: one implementation
// per system (linux/, windows/). Paths are UTF-8 everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// A failed system call on a path, as "<op> <path>: <reason>", the reason being the
// system's text for its error code `err` (errno, or a Windows error code).
base::Error SystemError(std::string_view op, std::string_view path, int err);

// `dir` and a name in it, joined with the system's separator ("\\" on Windows).
std::string JoinPath(std::string_view dir, std::string_view name);

// The last component of `path`: what follows its last separator ("/" or, on Windows, "\\").
std::string_view FileName(std::string_view path);
// What precedes it: the folder `path` names a file in ("." for a bare name).
std::string_view FolderOf(std::string_view path);

// The temporary directory: $TMPDIR when set, else /tmp, shared by every user (only
// RuntimeDir() decides what lives there); on Windows the user's own %TEMP%.
std::string TempDir();

// The user's configuration directory: $XDG_CONFIG_HOME when set, else $HOME/.config; on
// Windows the roaming application data, %APPDATA%.
[[nodiscard]] base::Result<std::string> UserConfigDir();

// Where the per-user data directory lives: $APPDATA when set (kept for parity with other
// editions), else UserConfigDir().
[[nodiscard]] base::Result<std::string> AppDataRoot();

// The running program's own file (GetModuleFileNameW on Windows), symbolic links resolved. When the file was replaced or
// removed while the program runs, the kernel's " (deleted)" mark is dropped, and the path
// is an error unless a file exists there now.
[[nodiscard]] base::Result<std::string> ExecutablePath();

// Creates `path` and its missing parents with `mode`; an existing directory is fine.
[[nodiscard]] base::Result<> MakeDirs(const std::string& path, unsigned mode);

// The whole file, or nothing when it does not exist. Any other failure is an error.
[[nodiscard]] base::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// Hands the file to `piece` in order, a buffer at a time, without holding it whole. False
// when the file does not exist; any other failure is an error.
[[nodiscard]] base::Result<bool> ReadFileChunks(const std::string& path,
                                                const std::function<void(std::string_view)>& piece);

// At most the last `maxBytes` of a regular file, or nothing when it does not exist. The file
// is opened without blocking, and unless told to follow links, without following one, so a
// FIFO, a device or a link in its place is an error rather than a hang (a followed link must
// lead to a regular file); `truncated` says whether bytes before were left.
struct FileTail {
  std::string bytes;
  bool truncated = false;
};
enum class Links { Refuse, Follow };
[[nodiscard]] base::Result<std::optional<FileTail>> ReadRegularFileTail(const std::string& path,
                                                                        size_t maxBytes,
                                                                        Links links = Links::Refuse);

// A file this process writes, opened without following a link, mode 0600: created new
// (failing when the name is taken) or opened for appending (created when missing). Closed
// when destroyed; Close() reports a delayed write error.
class OutputFile {
 public:
  enum class Mode { CreateNew, Append };
  [[nodiscard]] static base::Result<OutputFile> Open(const std::string& path, Mode mode);
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&& o) noexcept;
  ~OutputFile();

  // All of `bytes`, or an error naming the file; `written`, when given, counts what went out.
  [[nodiscard]] base::Result<> Write(std::string_view bytes, size_t* written = nullptr);
  [[nodiscard]] base::Result<> Close();
  // The file's size when it was opened.
  int64_t initialSize() const { return initialSize_; }
  const std::string& path() const { return path_; }

 private:
  OutputFile(intptr_t handle, std::string path, int64_t size)
      : handle_(handle), path_(std::move(path)), initialSize_(size) {}
  intptr_t handle_ = -1;
  std::string path_;
  int64_t initialSize_ = 0;
};

// Removes a file; one that does not exist is no error.
[[nodiscard]] base::Result<> RemoveFile(const std::string& path);
// Renames `from` to `to`, replacing a file there.
[[nodiscard]] base::Result<> RenameFile(const std::string& from, const std::string& to);
// Whether anything exists at `path` (a link counts, whatever it points to).
bool PathExists(const std::string& path);
// A new folder with a unique name "<prefix><random>" in `parent`, open only to this user.
[[nodiscard]] base::Result<std::string> MakeUniqueDir(const std::string& parent, std::string_view prefix);
// Lets this user run the file (where the system asks for that).
[[nodiscard]] base::Result<> MakeExecutable(const std::string& path);
// Writes to standard output (or error), best effort.
void WriteStdout(std::string_view bytes);
void WriteStderr(std::string_view bytes);

// The temporary file this process writes `path`'s new content to: "<path>.tmp-<process ID>",
// so that writers in other processes never share one.
std::string TempPathFor(const std::string& path);

// Replaces `path` with `bytes` (mode `mode`) so that the file is always either the old or
// the new content, even after a crash: TempPathFor(path) is created fresh (never following a
// link planted there), written, flushed to the disk, renamed over `path`, and the folder
// flushed. `path` is left as it was on any failure. A temporary file that could not be
// written completely is removed; one that was written but could not be renamed stays, so
// the new content is not lost. `failedStep`, when given, says which step failed. Writers of
// one path in this process take turns, so a concurrent write never fails or tears another.
enum class AtomicStep { Write, Rename };
[[nodiscard]] base::Result<> WriteFileAtomic(const std::string& path, std::string_view bytes,
                                             unsigned mode, AtomicStep* failedStep = nullptr);

// Makes `path` with `bytes` (mode `mode`) unless a file is there already; the file appears
// whole or not at all, and of several processes racing, exactly one makes it. True when this
// call made it, false when it was there (the file is then left as it is).
[[nodiscard]] base::Result<bool> CreateFileOnce(const std::string& path, std::string_view bytes, unsigned mode);

// The program's private runtime folder for this user: lock, tray icons, the fallback log,
// downloads. On Windows "%LOCALAPPDATA%\\ORVANE\\<appId>", created with an access list that
// names only the user and checked on reuse: owned by the user (or the administrators), no
// one else let in.
// Elsewhere $XDG_RUNTIME_DIR/<appId> when $XDG_RUNTIME_DIR is an absolute folder of this
// user with mode 0700; else ${TMPDIR:-/tmp}/<appId>-<uid>; when that name is taken by
// something that is not this user's private folder, ${XDG_CACHE_HOME:-~/.cache}/<appId>/run.
// Whichever it is, it is created 0700 and checked without following links: a real folder,
// owned by this user, no access for group or others. `fallbackReason`, when given, receives
// why a later choice was taken (empty when the first one was used).
[[nodiscard]] base::Result<std::string> RuntimeDir(std::string_view appId,
                                                   std::string* fallbackReason = nullptr);

#ifdef _WIN32
// The user's local (not roaming) application data: %LOCALAPPDATA%, else the known folder.
[[nodiscard]] base::Result<std::string> LocalAppDataDir();
#endif

// Creates `path` as a private folder (0700; on Windows an access list of the user alone) or accepts an existing one that passes the
// checks of RuntimeDir; an error says why it was refused.
[[nodiscard]] base::Result<> EnsurePrivateDir(const std::string& path);

// The platform's user-bound data protection (DPAPI on Windows). Linux has none: both
// report that it is not available, and callers fall back to their own sealing.
[[nodiscard]] base::Result<std::string> ProtectData(std::string_view data, std::string_view entropy);
[[nodiscard]] base::Result<std::string> UnprotectData(std::string_view data,
                                                      std::string_view entropy);

// The guard that lets one instance of the program run per user and logon session: a lock
// file in the private runtime folder, or the session's named mutex
// "Local\<instance name>-Single-Instance-Mutex" where the system has those.
class InstanceLock {
 public:
  // Held: this process now holds it. Busy: another process does. An error from TryAcquire:
  // the guard could not be set up at all.
  enum class State { Held, Busy };
  [[nodiscard]] static base::Result<InstanceLock> TryAcquire();
  // The same guard on a lock file of the caller's choosing (one instance per something else
  // than the user: a settings file, say), created 0600 without following a link.
  [[nodiscard]] static base::Result<InstanceLock> TryAcquireFile(const std::string& path);
  // That guard, waited for while another process holds it: held, or an error after `timeout`.
  [[nodiscard]] static base::Result<InstanceLock> WaitForFile(const std::string& path,
                                                              std::chrono::milliseconds timeout);
#ifndef _WIN32
  // Hands a held lock to the program this process execs: its descriptor, left open across
  // exec (the lock goes with it). This object holds nothing afterwards.
  int KeepAcrossExec();
#endif
  InstanceLock(InstanceLock&& o) noexcept : handle_(o.handle_), state_(o.state_) { o.handle_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock() { Release(); }
  State state() const { return state_; }
  void Release();

 private:
  InstanceLock(intptr_t handle, State s) : handle_(handle), state_(s) {}
  intptr_t handle_;
  State state_;
};

// The one line a connection to the listener carries: the bytes before the first line feed,
// at most `cap` of them.
class LineAssembler {
 public:
  explicit LineAssembler(size_t cap) : cap_(cap) {}
  // Takes the next bytes; true once the line is complete (a line feed came, or the cap was
  // reached). Bytes after that are ignored.
  bool Add(std::string_view bytes);
  bool complete() const { return complete_; }
  const std::string& line() const { return line_; }

 private:
  size_t cap_;
  std::string line_;
  bool complete_ = false;
};

// A listening Unix-domain socket (on Windows a named pipe named after `path`) for this
// user's other processes. Each connection from the
// same user delivers one line (without its line feed, at most 256 bytes) to `onLine`, on the
// listener's own thread, when the line ends or the sender closes; connections from other
// users are closed unread. Connections are served side by side: one that has not sent its
// line within a second is closed unread, and never holds up the others. A file left at
// `path` by a process that ended is replaced. Stops when destroyed.
class LocalListener {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<LocalListener>> Start(
      const std::string& path, std::function<void(std::string)> onLine);
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

 private:
  struct State;  // each system's own
  explicit LocalListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Connects to the listener at `path` and sends `line`; an error when nobody listens or the
// line could not be delivered within `timeout`. On Windows the listener's process may then
// bring a window to the foreground (this process hands on its right to).
[[nodiscard]] base::Result<> SendLocalLine(const std::string& path, std::string_view line,
                                           std::chrono::milliseconds timeout);

// Starts `program` with `args`, standard streams on the null device, without waiting for it.
[[nodiscard]] base::Result<> StartDetached(const std::string& program,
                                           const std::vector<std::string>& args);

// Starts `program` as StartDetached does and waits until it ends, at most `timeout`: its exit
// code. An error when it could not be started, or when it still runs after `timeout` (it is
// left running).
[[nodiscard]] base::Result<int> RunAndWait(const std::string& program, const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout);

// Copies the file `from` to `to`, a name not yet taken; the copy is this user's alone and
// runnable by them.
[[nodiscard]] base::Result<> CopyToNewFile(const std::string& from, const std::string& to);

// When `program` is a file the system's package manager installed (and so only it may
// replace), the downloaded package `file` is renamed as that manager expects and the command
// the user runs to install it is returned. Nothing when the program is the user's own.
[[nodiscard]] base::Result<std::optional<std::string>> HandToPackageManager(const std::string& program,
                                                                            const std::string& file);

}  // namespace orvane::platform
