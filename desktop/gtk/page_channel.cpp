#include "desktop/gtk/page_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace orvane::desktop {

PageChannel::PageChannel(int fd) : fd_(fd) {}

PageChannel::~PageChannel() {
  if (fd_ >= 0) ::close(fd_);
}

bool PageChannel::Send(const json::Value& message) {
  std::string line = json::Write(message) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool PageChannel::Receive(const std::function<void(const json::Value&)>& onMessage,
                          const std::function<void(std::string_view)>& onMalformed) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    std::string_view got(buf, static_cast<size_t>(n));
    while (!got.empty()) {
      auto nl = got.find('\n');
      std::string_view piece = got.substr(0, nl);
      if (discarding_) {
        if (nl == std::string_view::npos) break;
        discarding_ = false;
      } else if (pending_.size() + piece.size() > kMaxLine) {
        onMalformed(std::string_view(pending_).substr(0, 80));
        pending_.clear();
        discarding_ = nl == std::string_view::npos;
      } else {
        pending_.append(piece);
        if (nl == std::string_view::npos) break;
        auto parsed = json::Parse(pending_);
        if (parsed && parsed->is_object()) {
          onMessage(*parsed);
        } else {
          onMalformed(std::string_view(pending_).substr(0, 80));
        }
        pending_.clear();
      }
      got.remove_prefix(nl == std::string_view::npos ? got.size() : nl + 1);
    }
  }
}

base::Result<std::pair<int, int>> MakeSocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return base::Fail(platform::SystemError("socketpair", "", errno));
  }
  return std::pair<int, int>(fds[0], fds[1]);
}

}  // namespace orvane::desktop
