#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/platform.h"

extern char** environ;

namespace orvane::platform {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string parentDir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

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
    if (dir[0] != '/') return base::Fail("path in $XDG_CONFIG_HOME is relative");
    return dir;
  }
  std::string home = env("HOME");
  if (home.empty()) return base::Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

base::Result<std::string> AppDataRoot() {
  std::string appData = env("APPDATA");
  if (!appData.empty()) return appData;
  return UserConfigDir();
}

base::Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return base::Fail(SystemError("readlink", "/proc/self/exe", errno));
  if (static_cast<size_t>(n) == sizeof buf) return base::Fail("readlink /proc/self/exe: path too long");
  return std::string(buf, static_cast<size_t>(n));
}

base::Result<> MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return base::Fail("mkdir: empty path");
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st{};
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return base::Fail(SystemError("mkdir", part, ENOTDIR));
    }
    return base::Fail(SystemError("mkdir", part, err));
  }
  return {};
}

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

base::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  std::string bytes;
  auto existed = ReadFileChunks(path, [&](std::string_view p) { bytes.append(p); });
  if (!existed) return base::Fail(existed.error());
  if (!*existed) return std::optional<std::string>();
  return std::optional<std::string>(std::move(bytes));
}

base::Result<> WriteFileSynced(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return base::Fail(SystemError("open", path, errno));
  // An existing file keeps its old bits on open; the settings must not stay readable.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(SystemError("chmod", path, err));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Fail(SystemError("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(SystemError("sync", path, err));
  }
  if (::close(fd) != 0) return base::Fail(SystemError("close", path, errno));
  return {};
}

base::Result<> RenameSynced(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::Fail(base::Error(fmt::format("rename {} {}: {}", from, to, std::strerror(errno))));
  }
  int dir = ::open(parentDir(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // best effort: the rename itself has happened
    ::close(dir);
  }
  return {};
}

base::Result<std::string> ProtectData(std::string_view, std::string_view) {
  return base::Fail("data protection is not available on this platform");
}

base::Result<std::string> UnprotectData(std::string_view, std::string_view) {
  return base::Fail("data protection is not available on this platform");
}

base::Result<FileLock> FileLock::TryAcquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(SystemError("open", path, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd, State::Held);
  int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return FileLock(-1, State::Busy);
  return base::Fail(SystemError("flock", path, err));
}

void FileLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the last descriptor drops the flock
    fd_ = -1;
  }
}

std::string InstanceLockPath(std::string_view appId) {
  std::string runtime = env("XDG_RUNTIME_DIR");
  if (!runtime.empty()) return fmt::format("{}/{}.lock", runtime, appId);
  return fmt::format("{}/{}-{}.lock", TempDir(), appId, ::getuid());
}

base::Result<> StartDetached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(SystemError("start", program, rc));
  // The caller does not wait; a detached reaper collects the exit status so that the
  // child leaves no zombie behind while this process lives on.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace orvane::platform
