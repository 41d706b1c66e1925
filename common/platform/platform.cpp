// The parts of the platform interface that are the same on every system.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/system.h"

namespace orvane::platform {

// Adds one separator without looking at `dir`, so "/a/" and "b" give "/a//b".
std::string JoinPath(std::string_view dir, std::string_view name) {
#ifdef _WIN32
  constexpr char kSeparator = '\\';
#else
  constexpr char kSeparator = '/';
#endif
  std::string out(dir);
  out += kSeparator;
  out += name;
  return out;
}

// Fails before writing if `to` exists, and that file is then left alone. Once the new file is
// open, any failure removes it, so no partial copy remains.
base::Result<> CopyToNewFile(const std::string& from, const std::string& to) {
  auto opened = OutputFile::Open(to, OutputFile::Mode::CreateNew);
  if (!opened) return base::Fail(opened.error());
  std::optional<OutputFile> out(std::move(*opened));
  base::Result<> copied;
  auto existed = ReadFileChunks(from, [&](std::string_view piece) {
    // ReadFileChunks cannot be stopped from here, so after a failed write the remaining pieces are
    // skipped and the first write error is kept.
    if (copied) copied = out->Write(piece);
  });
  if (!existed) copied = base::Fail(existed.error());
  else if (!*existed) copied = base::Fail("open " + from + ": 文件不存在");
  // Closed explicitly because the destructor would swallow a write error that shows up only on
  // close.
  if (copied) copied = out->Close();
  if (copied) copied = MakeExecutable(to);
  if (!copied) {
    out.reset();  // closed before it goes
    (void)RemoveFile(to);
  }
  return copied;
}

namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "\\/";
#else
constexpr std::string_view kSeparators = "/";
#endif

}  // namespace

// The result points into `path` and lives no longer than it. A path ending in a separator gives an
// empty name.
std::string_view FileName(std::string_view path) {
  size_t last = path.find_last_of(kSeparators);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

// "/a" gives an empty folder, to which JoinPath adds the separator again: "" and "b" make "/b".
std::string_view FolderOf(std::string_view path) {
  size_t last = path.find_last_of(kSeparators);
  return last == std::string_view::npos ? std::string_view(".") : path.substr(0, last);
}

namespace {

// Writers of one path in this process take turns: they share its temporary file, and two at
// once would remove or rename each other's. Other processes use temporary files of their own.
// Paths are few (settings, key, autostart entry, history, icons).
std::mutex& writerTurn(const std::string& path) {
  static std::mutex mu;
  static auto* turns = new std::map<std::string, std::unique_ptr<std::mutex>>();  // never destroyed
  // Guards only the map. The caller locks the returned mutex after this one is released, so a slow
  // write holds up only writers of its own path. Entries are never erased, which keeps the
  // reference valid.
  std::lock_guard l(mu);
  auto& m = (*turns)[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

base::Result<> WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode,
                               AtomicStep* failedStep) {
  std::lock_guard turn(writerTurn(path));
  return detail::ReplaceContents(path, bytes, mode, failedStep);
}

base::Result<bool> CreateFileOnce(const std::string& path, std::string_view bytes, unsigned mode) {
  // Uses the same turns as WriteFileAtomic, since both go through the same temporary name.
  std::lock_guard turn(writerTurn(path));
  return detail::CreateOnce(path, bytes, mode);
}

base::Result<InstanceLock> InstanceLock::WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto lock = TryAcquireFile(path);
    // Only Busy is tried again; an error returns at once. The first try comes before the time
    // check, so a zero timeout still tries once.
    if (!lock || lock->state() == State::Held) return lock;
    if (std::chrono::steady_clock::now() >= giveUp) {
      return base::Fail(fmt::format("{}: 另一个程序一直持有此锁（{} 秒）", path,
                                    std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

base::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  std::string bytes;
  auto existed = ReadFileChunks(path, [&](std::string_view p) { bytes.append(p); });
  if (!existed) return base::Fail(existed.error());
  // No file gives no value, whereas an empty file gives an empty string.
  if (!*existed) return std::optional<std::string>();
  return std::optional<std::string>(std::move(bytes));
}

bool LineAssembler::Add(std::string_view bytes) {
  if (complete_) return true;
  auto nl = bytes.find('\n');
  // Without a newline `nl` is the largest size_t, so the free space decides. With a limit of 8,
  // "abc" and then "de\nx" give "abcde"; the newline and what follows are dropped.
  std::string_view take = bytes.substr(0, std::min(nl, cap_ - line_.size()));
  line_.append(take);
  complete_ = nl != std::string_view::npos || line_.size() == cap_;
  return complete_;
}

}  // namespace orvane::platform
