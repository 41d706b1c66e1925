#include "applog/rotating_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace orvane::applog {

base::Result<std::unique_ptr<RotatingWriter>> RotatingWriter::Open(std::string dir,
                                                                   std::string name) {
  std::unique_ptr<RotatingWriter> w(new RotatingWriter(std::move(dir), std::move(name)));
  if (auto r = w->openExistingOrNew(); !r) return base::Fail(r.error());
  return w;
}

RotatingWriter::~RotatingWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RotatingWriter::path(int generation) const {
  std::string p = dir_ + "/" + name_;
  if (generation > 0) p += "." + std::to_string(generation);
  return p;
}

base::Result<> RotatingWriter::openExistingOrNew() {
  std::string p = path(0);
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(platform::SystemError("open", p, errno));
  struct stat st{};
  if (::fstat(fd, &st) == 0) written_ = st.st_size;
  fd_ = fd;
  return {};
}

base::Result<> RotatingWriter::rotateLocked() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  for (int n = kGenerations; n >= 1; --n) {
    if (n == kGenerations) {
      ::unlink(path(n).c_str());
    } else {
      // A missing generation is skipped; rename reports ENOENT and changes nothing.
      ::rename(path(n).c_str(), path(n + 1).c_str());
    }
  }
  ::rename(path(0).c_str(), path(1).c_str());
  return openExistingOrNew();
}

base::Result<size_t> RotatingWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) {
    if (auto r = openExistingOrNew(); !r) return base::Fail(r.error());
  }
  if (written_ + static_cast<int64_t>(bytes.size()) > kRotateLimit) {
    if (auto r = rotateLocked(); !r) return base::Fail(r.error());
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      written_ += static_cast<int64_t>(done);
      return base::Fail(platform::SystemError("write", path(0), err));
    }
    done += static_cast<size_t>(n);
  }
  written_ += static_cast<int64_t>(done);
  return done;
}

}  // namespace orvane::applog
