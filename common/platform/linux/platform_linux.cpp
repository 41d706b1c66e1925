/*
 * Wraps Linux system calls for folders, files, locks, local sockets and child processes, handing
 * most failures back as base::Result values whose text SystemError builds. Files meant to appear
 * whole are written to a temporary name beside the target, synced, and then linked or renamed into
 * place. RuntimeDir picks a folder private to the user, and the instance lock lives inside it. A
 * LocalListener runs one thread that collects short lines from the same user's processes, with
 * SendLocalLine as the sending side. Child processes start in a session of their own and are
 * reaped either by RunAndWait or by a detached thread.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/product.h"
#include "platform/platform.h"
#include "platform/system.h"

extern char** environ;

namespace orvane::platform {

namespace {

// An unset variable and one set to nothing both come back empty, so callers test only for empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Writes all of `bytes` to `fd` (EINTR and short writes handled); the error names `path`.
base::Result<> WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(SystemError("write", path, errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result can always be opened
// as a folder. Only the last slash counts: "/a/b/" gives "/a/b".
std::string parentDir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Root making or rewriting a file in another user's folder (a service's state) leaves it that
// user's, as the folder's other files are: otherwise, after `orvane-sync once` as root, the
// service could no longer write its own history or log. `fd` is the new file or folder, `like`
// the path whose owner it takes.
void takeOwnerOf(int fd, const std::string& like) {
  // Only root may give a file away, and for any other user a new file already has the right owner.
  if (::geteuid() != 0) return;
  struct stat st{};
  // When `like` belongs to root and root's group there is nothing to hand over. A failed stat also
  // leaves the owner alone, since this step is best effort.
  if (::stat(like.c_str(), &st) != 0 || (st.st_uid == 0 && st.st_gid == 0)) return;
  (void)::fchown(fd, st.st_uid, st.st_gid);
}

}  // namespace

// Takes the error number as an argument instead of reading errno, so that callers can save it
// before a close or unlink overwrites it, and can pass codes that never were in errno, such as
// posix_spawn's result.
base::Error SystemError(std::string_view op, std::string_view path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

std::string TempDir() {
  std::string dir = env("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

base::Result<std::string> UserConfigDir() {
  std::string dir = env("XDG_CONFIG_HOME");
  if (!dir.empty()) {
    // A relative value is an error, not a reason to fall back to $HOME: it would make the folder
    // depend on the current directory.
    if (dir[0] != '/') return base::Fail("path in $XDG_CONFIG_HOME is relative");
    return dir;
  }
  std::string home = env("HOME");
  if (home.empty()) return base::Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

// A non-empty $APPDATA wins and is returned as it stands, without the check for an absolute path
// that UserConfigDir makes.
base::Result<std::string> AppDataRoot() {
  std::string appData = env("APPDATA");
  if (!appData.empty()) return appData;
  return UserConfigDir();
}

base::Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return base::Fail(SystemError("readlink", "/proc/self/exe", errno));
  // readlink cuts a long target silently and adds no terminating zero, so a completely filled
  // buffer may hold only part of the path and counts as a failure.
  if (static_cast<size_t>(n) == sizeof buf) return base::Fail("readlink /proc/self/exe: path too long");
  std::string path(buf, static_cast<size_t>(n));
  // The program file was replaced or removed while this process runs (a reinstall).
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends this suffix to the link's target. With it cut off, the stat below finds the
  // newly installed program at the same path, or reports that none is there.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::Fail(fmt::format("程序文件不存在: {}（可能已被删除或正在重新安装）", path));
    return base::Fail(SystemError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) return base::Fail(fmt::format("{}: 不是程序文件", path));
  return path;
}

base::Result<> MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return base::Fail("mkdir: empty path");
  // Creates each prefix in turn: for "/a/b" it makes "/a" at pos 2 and "/a/b" at pos 4. Starting
  // at 1 skips the leading slash, which would otherwise give an empty name.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), mode) == 0) {
      // The owner is set through a descriptor opened with O_NOFOLLOW, so a link put in the
      // folder's place is not followed. Failing to open it does not fail the call, as the folder
      // exists.
      int made = ::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (made >= 0) {
        takeOwnerOf(made, parentDir(part));
        ::close(made);
      }
      continue;
    }
    int err = errno;
    struct stat st{};
    // An existing folder is fine at every level, including a link to one, because stat follows
    // links. Anything else by that name is reported as ENOTDIR, which says more than "file
    // exists".
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return base::Fail(SystemError("mkdir", part, ENOTDIR));
    }
    return base::Fail(SystemError("mkdir", part, err));
  }
  return {};
}

// False means only that the file does not exist; other failures are errors. The pieces handed out
// point into one reused buffer, so `piece` must copy what it wants to keep. When a read fails
// midway, earlier pieces have already been delivered.
base::Result<bool> ReadFileChunks(const std::string& path,
                                  const std::function<void(std::string_view)>& piece) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return base::Fail(SystemError("open", path, errno));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Fail(SystemError("read", path, err));
    }
    if (n == 0) break;
    piece(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  return true;
}

base::Result<OutputFile> OutputFile::Open(const std::string& path, Mode mode) {
  // CreateNew fails if the name exists, while the other mode creates the file or continues at its
  // end. O_NOFOLLOW refuses a link as the last part of the path in both.
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_CREAT | (mode == Mode::CreateNew ? O_EXCL : O_APPEND);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return base::Fail(SystemError("open", path, errno));
  struct stat st{};
  // The size before the first write, which is where appending starts; 0 when it cannot be read.
  int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  if (st.st_uid == 0) takeOwnerOf(fd, parentDir(path));
  return OutputFile(fd, path, size);
}

// The source is left with -1, so only one of the two objects closes the descriptor.
OutputFile::OutputFile(OutputFile&& o) noexcept
    : handle_(std::exchange(o.handle_, -1)), path_(std::move(o.path_)), initialSize_(o.initialSize_) {}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(o.handle_, -1);
    path_ = std::move(o.path_);
    initialSize_ = o.initialSize_;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// On failure `written` still tells how many bytes went out before the error, so a caller can know
// how much of a partial record is in the file.
base::Result<> OutputFile::Write(std::string_view bytes, size_t* written) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      if (written) *written = done;
      return base::Fail(SystemError("write", path_, err));
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = done;
  return {};
}

base::Result<> OutputFile::Close() {
  if (handle_ < 0) return {};
  // The handle is cleared before the result is looked at: Linux frees the descriptor even when
  // close reports an error, and a second close from the destructor could hit an unrelated file
  // that got the same number.
  int rc = ::close(static_cast<int>(std::exchange(handle_, -1)));
  if (rc != 0) return base::Fail(SystemError("close", path_, errno));
  return {};
}

base::Result<> RemoveFile(const std::string& path) {
  // A file that is already gone counts as removed, so cleanup can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Fail(SystemError("remove", path, errno));
  return {};
}

base::Result<> RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return base::Fail(SystemError("rename", from, errno));
  return {};
}

bool PathExists(const std::string& path) {
  struct stat st{};
  // lstat looks at the name itself, so a link whose target is missing still exists here. Any
  // failure, such as a folder that may not be searched, reads as false.
  return ::lstat(path.c_str(), &st) == 0;
}

base::Result<std::string> MakeUniqueDir(const std::string& parent, std::string_view prefix) {
  std::string tmpl = fmt::format("{}/{}XXXXXX", parent, prefix);
  // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, so
  // afterwards `tmpl` holds the real path.
  if (::mkdtemp(tmpl.data()) == nullptr) return base::Fail(SystemError("mkdtemp", tmpl, errno));
  return tmpl;
}

base::Result<> MakeExecutable(const std::string& path) {
  if (::chmod(path.c_str(), 0700) != 0) return base::Fail(SystemError("chmod", path, errno));
  return {};
}

namespace {
// Unlike WriteAll this drops errors: it serves standard output and standard error, where there is
// nowhere left to report them.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void WriteStdout(std::string_view bytes) { writeAll(STDOUT_FILENO, bytes); }
void WriteStderr(std::string_view bytes) { writeAll(STDERR_FILENO, bytes); }

base::Result<std::optional<FileTail>> ReadRegularFileTail(const std::string& path, size_t maxBytes, Links links) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the check for a
  // regular file below then turns such a path away.
  int fd = ::open(path.c_str(), O_RDONLY | (links == Links::Refuse ? O_NOFOLLOW : 0) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<FileTail>();
    if (errno == ELOOP) return base::Fail(fmt::format("{} 是符号链接，未读取", path));
    return base::Fail(SystemError("open", path, errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return base::Fail(SystemError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(fmt::format("{} 不是普通文件，未读取", path));
  FileTail tail;
  off_t size = st.st_size;
  // With 1000 bytes in the file and maxBytes 300, reading starts at 700 and `truncated` is set. A
  // file of 300 bytes or fewer is read from 0. The start is a byte position, so the tail may begin
  // in the middle of a line or character.
  off_t from = size > static_cast<off_t>(maxBytes) ? size - static_cast<off_t>(maxBytes) : 0;
  tail.truncated = from > 0;
  tail.bytes.resize(static_cast<size_t>(size - from));
  size_t got = 0;
  while (got < tail.bytes.size()) {
    // Reads at explicit offsets up to the size seen by fstat, so bytes appended meanwhile are not
    // picked up.
    ssize_t n = ::pread(fd, tail.bytes.data() + got, tail.bytes.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(SystemError("read", path, errno));
    if (n == 0) break;  // shrank meanwhile
    got += static_cast<size_t>(n);
  }
  // Drops the zero bytes left at the end when the file became shorter during the read.
  tail.bytes.resize(got);
  return std::optional<FileTail>(std::move(tail));
}

namespace {

// Owns one descriptor; closing is the destructor's job on every early return.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // Assignment is ruled out, so a descriptor already held can never be overwritten without being
  // closed; moving into a new object is enough here.
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it from then on.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports what close said (a delayed write error surfaces here).
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// A new file that nobody else can have prepared: O_EXCL refuses an existing name and
// O_NOFOLLOW a link. A leftover of ours from a crash is removed once (unlink removes a
// planted link itself, never its target).
base::Result<UniqueFd> createFresh(const std::string& path, unsigned mode) {
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    // Saved first because unlink changes errno; the message should name why the open failed. A
    // second EEXIST ends the loop, so a name that keeps coming back cannot hold it forever.
    int err = errno;
    if (err != EEXIST || attempt > 0 || (::unlink(path.c_str()) != 0 && errno != ENOENT)) {
      return base::Fail(SystemError("open", path, err));
    }
  }
}

// Syncing the file does not cover its entry in the folder; syncing the folder as well lets the new
// name survive a power loss.
void syncParentDir(const std::string& path) {
  UniqueFd dir(::open(parentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the rename itself has happened
}

base::Result<> writeSynced(UniqueFd& fd, const std::string& path, std::string_view bytes, unsigned mode) {
  // The umask may have taken bits away; it must never have left any.
  if (::fchmod(fd.get(), mode) != 0) return base::Fail(SystemError("chmod", path, errno));
  // Data is written, synced and closed before the callers link or rename the file, so the final
  // name never leads to contents that are still incomplete. On failure the caller removes the
  // temporary file.
  if (auto w = WriteAll(fd.get(), bytes, path); !w) return w;
  if (::fsync(fd.get()) != 0) return base::Fail(SystemError("sync", path, errno));
  if (fd.close() != 0) return base::Fail(SystemError("close", path, errno));
  return {};
}

}  // namespace

namespace {

}  // namespace

// Stays in the target's folder because link and rename work only within one file system. The
// process id separates processes, but threads of one process get the same name and have to take
// turns, as WriteFileAtomic and CreateFileOnce make them do. For process 42, "/a/b" becomes
// "/a/b.tmp-42".
std::string TempPathFor(const std::string& path) { return fmt::format("{}.tmp-{}", path, ::getpid()); }

// True when this call made the file, false when the name was already taken, in which case the
// existing contents stay untouched.
base::Result<bool> detail::CreateOnce(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string tmp = TempPathFor(path);
  auto fd = createFresh(tmp, mode);
  if (!fd) return base::Fail(fd.error());
  if (auto written = writeSynced(*fd, tmp, bytes, mode); !written) {
    ::unlink(tmp.c_str());
    return base::Fail(written.error());
  }
  // link() never replaces: whoever links first made the file, everyone else finds it.
  int linked = ::link(tmp.c_str(), path.c_str());
  // Kept before the unlink below, which may change errno.
  int err = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) {
    syncParentDir(path);
    return true;
  }
  if (err == EEXIST) return false;
  return base::Fail(SystemError("link", path, err));
}

base::Result<> detail::ReplaceContents(const std::string& path, std::string_view bytes, unsigned mode,
                                       AtomicStep* failedStep) {
  const std::string tmp = TempPathFor(path);
  // Set up front so that any failure before the rename reads as Write. The value means something
  // only when the call fails, since success leaves it at Write too.
  if (failedStep) *failedStep = AtomicStep::Write;
  auto fd = createFresh(tmp, mode);
  if (!fd) return base::Fail(fd.error());
  // The file it replaces gives the owner; a new one takes the folder's.
  struct stat old{};
  // Done before the rename, so the file never shows up under its final name with the wrong owner.
  takeOwnerOf(fd->get(), ::lstat(path.c_str(), &old) == 0 ? path : parentDir(path));
  if (auto written = writeSynced(*fd, tmp, bytes, mode); !written) {
    ::unlink(tmp.c_str());
    return written;
  }
  // rename swaps the name in one step: readers open either the old file or the complete new one,
  // and those with the old file open keep reading it.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    if (failedStep) *failedStep = AtomicStep::Rename;
    return base::Fail(base::Error(fmt::format("rename {} {}: {}", tmp, path, std::strerror(errno))));
  }
  syncParentDir(path);
  return {};
}

namespace {

// Why `path` cannot serve as this user's private folder; nothing when it can.
std::optional<std::string> privateDirProblem(const std::string& path) {
  struct stat st{};
  // lstat, not stat, so that a link is seen as a link and not judged by the folder it leads to.
  if (::lstat(path.c_str(), &st) != 0) return SystemError("lstat", path, errno).message();
  if (S_ISLNK(st.st_mode)) return fmt::format("{} 是符号链接", path);
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} 不是文件夹", path);
  if (st.st_uid != ::geteuid()) return fmt::format("{} 属于其他用户 (uid {})", path, st.st_uid);
  // Any bit for group or others is refused: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return fmt::format("{} 的权限 {:o} 允许其他用户访问", path, st.st_mode & 0777);
  return std::nullopt;
}

}  // namespace

// An existing folder is accepted only if it passes the same check as a new one. One with loose
// permissions is refused, not tightened, since others may already have put things in it.
base::Result<> EnsurePrivateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(SystemError("mkdir", path, errno));
  }
  if (auto problem = privateDirProblem(path)) return base::Fail(*problem);
  return {};
}

// Tries $XDG_RUNTIME_DIR/<appId>, then <temp>/<appId>-<uid>, then <cache>/<appId>/run, and returns
// the first that is private to this user. On success `fallbackReason` receives why earlier ones
// were passed over, or is cleared; on failure it is left alone. An unset or relative
// $XDG_RUNTIME_DIR is skipped without a reason.
base::Result<std::string> RuntimeDir(std::string_view appId, std::string* fallbackReason) {
  std::vector<std::string> reasons;
  auto tryDir = [&](const std::string& dir) -> bool {
    auto ok = EnsurePrivateDir(dir);
    if (!ok) reasons.push_back(ok.error().message());
    return static_cast<bool>(ok);
  };
  auto done = [&](std::string dir) -> base::Result<std::string> {
    if (fallbackReason) {
      fallbackReason->clear();
      for (const auto& r : reasons) *fallbackReason += (fallbackReason->empty() ? "" : "；") + r;
    }
    return dir;
  };

  std::string runtime = env("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == '/') {
    // The parent must be private as well: whoever can write to it could swap the folder beneath.
    if (auto problem = privateDirProblem(runtime); !problem) {
      std::string dir = fmt::format("{}/{}", runtime, appId);
      if (tryDir(dir)) return done(dir);
    } else {
      reasons.push_back("$XDG_RUNTIME_DIR 不可用: " + *problem);
    }
  }
  // The temporary folder is shared between users, so the user id in the name keeps their folders
  // apart.
  std::string shared = fmt::format("{}/{}-{}", TempDir(), appId, ::geteuid());
  if (tryDir(shared)) return done(shared);

  std::string cache = env("XDG_CACHE_HOME");
  if (cache.empty() || cache[0] != '/') {
    std::string home = env("HOME");
    // `reasons` cannot be empty here, because the failed attempt just above added one.
    if (home.empty()) return base::Fail("没有可用的私有运行目录: " + reasons.back());
    cache = home + "/.cache";
  }
  std::string base = fmt::format("{}/{}", cache, appId);
  // The cache folder may not exist yet, and EnsurePrivateDir creates only one level. Just the
  // "run" folder below gets the privacy check, so an existing cache folder may have wider
  // permissions.
  if (auto made = MakeDirs(base, 0700); !made) return base::Fail(made.error());
  std::string dir = base + "/run";
  if (tryDir(dir)) return done(dir);
  return base::Fail("没有可用的私有运行目录: " + reasons.back());
}

base::Result<std::string> ProtectData(std::string_view, std::string_view) {
  return base::Fail("data protection is not available on this platform");
}

base::Result<std::string> UnprotectData(std::string_view, std::string_view) {
  return base::Fail("data protection is not available on this platform");
}

namespace {
// The descriptor of `path` under an exclusive flock, or -1 when another process holds it.
base::Result<int> lockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(SystemError("open", path, errno));
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_uid == 0) takeOwnerOf(fd, parentDir(path));  // the folder's user must open it too
  // The lock belongs to this open file, not to the process, so a second open of the path conflicts
  // even within one process. The kernel drops it when the last descriptor for it closes, also
  // after a crash, so the file itself can stay behind.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return -1;
  return base::Fail(SystemError("flock", path, err));
}
}  // namespace

// The lock file sits in the user's runtime folder, so processes exclude each other only if
// RuntimeDir gives them the same folder.
base::Result<InstanceLock> InstanceLock::TryAcquire() {
  auto dir = RuntimeDir(base::kAppId);
  if (!dir) return base::Fail(dir.error());
  return TryAcquireFile(*dir + "/instance.lock");
}

base::Result<InstanceLock> InstanceLock::TryAcquireFile(const std::string& path) {
  auto fd = lockFile(path);
  if (!fd) return base::Fail(fd.error());
  // A lock held elsewhere is a normal result in state Busy with handle -1; an error means that the
  // lock could not be tried at all.
  return InstanceLock(*fd, *fd < 0 ? State::Busy : State::Held);
}

// Clears the close-on-exec flag, so a program that replaces this one inherits the descriptor and
// the lock with it. The object lets go of it, so its destructor no longer ends the lock. Returns
// -1 when nothing was held.
int InstanceLock::KeepAcrossExec() {
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
  return fd;
}

void InstanceLock::Release() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

namespace {
// A stream socket for `path` and its address.
base::Result<UniqueFd> localSocket(const std::string& path, sockaddr_un& addr) {
  // sun_path has 108 bytes on Linux, including the terminating zero, so a path may have at most
  // 107.
  if (path.size() >= sizeof addr.sun_path) return base::Fail(fmt::format("{}: 路径过长", path));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return base::Fail(SystemError("socket", path, errno));
  return fd;
}
}  // namespace

// Shared between the listener and its thread. The thread uses it through a raw pointer, which
// holds because the destructor joins the thread before the state goes. `onLine` is called on that
// thread.
struct LocalListener::State {
  int fd = -1;
  int stopFds[2] = {-1, -1};  // a pipe: a byte written wakes the loop to end
  std::string path;
  std::function<void(std::string)> onLine;
  std::thread thread;
  void acceptLoop();
};

base::Result<std::unique_ptr<LocalListener>> LocalListener::Start(const std::string& path,
                                                                   std::function<void(std::string)> onLine) {
  sockaddr_un addr{};
  auto made = localSocket(path, addr);
  if (!made) return base::Fail(made.error());
  UniqueFd fd = std::move(*made);
  // Only the holder of the instance guard listens, so whatever is at the path is left over.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Fail(SystemError("remove", path, errno));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return base::Fail(SystemError("bind", path, errno));
  }
  if (::listen(fd.get(), 4) != 0) return base::Fail(SystemError("listen", path, errno));
  auto state = std::make_shared<State>();
  if (::pipe2(state->stopFds, O_CLOEXEC) != 0) return base::Fail(SystemError("pipe", path, errno));
  // The state takes the descriptor only once nothing before the thread's start can return early;
  // until then UniqueFd closes it on each failure.
  state->fd = fd.release();
  state->path = path;
  state->onLine = std::move(onLine);
  state->thread = std::thread([raw = state.get()] { raw->acceptLoop(); });
  return std::unique_ptr<LocalListener>(new LocalListener(std::move(state)));
}

namespace {
constexpr size_t kMaxLine = 256;
constexpr size_t kMaxWaitingConnections = 16;
// Counted from the moment of accepting, not from the last byte, so sending slowly does not extend
// it.
constexpr auto kLineWait = std::chrono::seconds(1);
}  // namespace

// One thread serves the listening socket, the stop pipe and the waiting connections through poll,
// so a sender that connects and says nothing does not hold up the others. `onLine` runs inside
// this loop, and while it works nothing else is accepted or read.
void LocalListener::State::acceptLoop() {
  struct Waiting {
    UniqueFd conn;
    LineAssembler line;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<std::unique_ptr<Waiting>> waiting;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    int timeoutMs = -1;  // nobody waiting: until the next connection
    // Entry 0 is the listening socket, 1 the stop pipe, and 2 + i belongs to waiting[i]. The list
    // is rebuilt each round, and the code below relies on this order.
    std::vector<pollfd> fds{{fd, POLLIN, 0}, {stopFds[0], POLLIN, 0}};
    for (const auto& w : waiting) {
      fds.push_back({w->conn.get(), POLLIN, 0});
      // Rounded up, because 0.4 ms left cut down to 0 would make poll return at once, again and
      // again, until the deadline. A deadline already past gives 0.
      int left = static_cast<int>(std::max<int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(w->deadline - now).count()));
      // -1 means no limit to poll, so it must not enter the minimum: with 900 and 300 ms left the
      // result is 300.
      timeoutMs = timeoutMs < 0 ? left : std::min(timeoutMs, left);
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;  // stopping
    now = std::chrono::steady_clock::now();
    // From the back, so that removing one leaves the indices of the rest as they were.
    for (size_t i = waiting.size(); i-- > 0;) {
      Waiting& w = *waiting[i];
      bool ended = false;
      bool deliver = false;
      if (fds[2 + i].revents != 0) {
        char buf[kMaxLine];
        ssize_t n = ::read(w.conn.get(), buf, sizeof buf);
        if (n > 0) {
          // Complete at the first newline or when the length limit is reached.
          deliver = ended = w.line.Add(std::string_view(buf, static_cast<size_t>(n)));
        } else if (n == 0) {
          deliver = ended = true;  // the sender closed: what came is its line
        } else if (errno != EINTR && errno != EAGAIN) {
          ended = true;
        }
      }
      if (!ended && now >= w.deadline) ended = true;  // too slow: closed unread
      if (!ended) continue;
      // Copied out before erase destroys the entry. The connection is thereby closed before
      // `onLine` runs.
      std::string line = w.line.line();
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      if (deliver) onLine(std::move(line));
    }
    // New connections come after the waiting ones, since adding or dropping an entry earlier would
    // break the match between `fds` and `waiting`.
    if (fds[0].revents & POLLIN) {
      UniqueFd conn(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (conn.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        return;
      }
      ucred peer{};
      socklen_t len = sizeof peer;
      // The kernel reports the user who connected, so the sender cannot choose it. Connections of
      // other users, root included, are closed without reading.
      if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) continue;
      // A crowd of idle connections cannot shut the door: the oldest gives way.
      if (waiting.size() == kMaxWaitingConnections) waiting.erase(waiting.begin());
      waiting.push_back(std::unique_ptr<Waiting>(new Waiting{std::move(conn), LineAssembler(kMaxLine), now + kLineWait}));
    }
  }
}

// The byte ends the loop, and only after the join are the descriptors closed, because the thread
// polls them until then. Must not run from inside `onLine`: a thread cannot join itself.
LocalListener::~LocalListener() {
  char stop = 1;
  while (::write(state_->stopFds[1], &stop, 1) < 0 && errno == EINTR) {
  }
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->fd);
  ::close(state_->stopFds[0]);
  ::close(state_->stopFds[1]);
  ::unlink(state_->path.c_str());
}

// Success means the kernel took the line, not that the listener has handled it. The listener stops
// at the first newline and keeps at most kMaxLine bytes.
base::Result<> SendLocalLine(const std::string& path, std::string_view line, std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  auto made = localSocket(path, addr);
  if (!made) return base::Fail(made.error());
  UniqueFd fd = std::move(*made);
  // 1500 ms becomes 1 s and 500000 µs. The limit applies to each blocking send, not to the whole
  // call, and zero means no limit.
  timeval wait{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return base::Fail(SystemError("connect", path, errno));
  }
  std::string text = std::string(line) + "\n";
  return WriteAll(fd.get(), text, path);
}

namespace {

// `program` with `args`, its standard streams on the null device.
base::Result<pid_t> spawnWithNullStreams(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::vector<char*> argv;
  // By custom the first argument is the program itself. The pointers refer to the caller's
  // strings, which outlive the spawn call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A session of its own and a clean signal state: the caller may block the ending signals
  // on its threads, and a program started here must neither inherit that nor end with the
  // caller's terminal.
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so these are put back to their default action;
  // clearing the mask alone would not do that.
  for (int signum : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signum);
  posix_spawnattr_setsigmask(&attrs, &none);
  posix_spawnattr_setsigdefault(&attrs, &defaults);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // Takes `program` as a path, without a search through $PATH. The error comes back as the result,
  // not in errno, so `rc` goes into the message. The caller has to reap the returned process.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attrs, argv.data(), environ);
  posix_spawnattr_destroy(&attrs);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(SystemError("start", program, rc));
  return pid;
}

// A detached reaper collects the exit status, so that a child this process no longer waits
// for leaves no zombie behind while this process lives on.
void reapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

// Success means that the program was started; its exit status is collected and dropped.
base::Result<> StartDetached(const std::string& program, const std::vector<std::string>& args) {
  auto pid = spawnWithNullStreams(program, args);
  if (!pid) return base::Fail(pid.error());
  reapLater(*pid);
  return {};
}

// Returns the exit code, or 128 plus the signal number if a signal ended it: SIGTERM (15) gives
// 143. On timeout the program is not killed; it runs on and the reaper collects it later.
base::Result<int> RunAndWait(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout) {
  auto pid = spawnWithNullStreams(program, args);
  if (!pid) return base::Fail(pid.error());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG gives 0 while the child still runs. Checking before the deadline means that even a
    // zero timeout looks once.
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return base::Fail(SystemError("wait", program, errno));
    if (done == *pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= deadline) {
      reapLater(*pid);
      return base::Fail(fmt::format("{} 在 {} 秒内没有结束", program,
                                    std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// An empty result leaves the replacing to the caller, and the file is untouched. Otherwise the
// file has been renamed within its folder, so its old path is gone, and the returned command is
// for the user to run; nothing is installed here.
base::Result<std::optional<std::string>> HandToPackageManager(const std::string& program, const std::string& file) {
  // /usr (but not /usr/local) belongs to the package manager; anywhere else the file is
  // the user's own to replace.
  if (!program.starts_with("/usr/") || program.starts_with("/usr/local/")) return std::optional<std::string>();
  std::string package = JoinPath(FolderOf(file), std::string(base::kAppId) + "-update.deb");
  if (auto renamed = RenameFile(file, package); !renamed) return base::Fail(renamed.error());
  // apt takes a local package only by a path that ends in ".deb"; the path is quoted for
  // the shell the user pastes it into.
  std::string quoted = "'";
  // Inside single quotes only the quote itself is special: it closes the string, adds an escaped
  // quote and opens it again, so a'b becomes 'a'\''b'.
  for (char c : package) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return std::optional<std::string>("sudo apt install " + quoted);
}

}  // namespace orvane::platform
