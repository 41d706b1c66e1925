/*
 * Carries JSON messages as lines over a stream socket that is never waited on in normal use.
 * Outgoing lines gather in one buffer, written at once as far as the socket takes them, and a main
 * loop watch writes the rest. Incoming bytes are cut at line feeds, an unfinished line being kept
 * for the next read. A failed write or an overfull queue marks the channel broken for good, which
 * stops sending but not reading.
 */
#include "desktop/gtk/page_channel.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/platform.h"

namespace orvane::desktop {

namespace {

constexpr int kLastFlushMs = 1000;

// Members are texts, and "present" is true or false: readers take them without further checks.
bool wellFormed(const json::Value& m) {
  if (!m.is_object()) return false;
  for (const auto& [key, value] : m.items()) {
    if (key == "present" ? !value.is_boolean() : !value.is_string()) return false;
  }
  return true;
}

}  // namespace

PageChannel::PageChannel(int fd) : fd_(fd) {}

PageChannel::~PageChannel() {
  // The watch holds a bare pointer to this object, so it must go first.
  if (writeWatch_) g_source_remove(writeWatch_);
  // The last lines (a "failed", a "quit") still go out when the other end reads within a second.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLastFlushMs);
  while (fd_ >= 0 && !broken_ && queued() > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now()).count();
    pollfd p{fd_, POLLOUT, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || !flush()) break;
  }
  if (fd_ >= 0) ::close(fd_);
}

bool PageChannel::Send(const json::Value& message) {
  if (broken_) return false;
  std::string line = json::Write(message) + "\n";
  if (queued() + line.size() > kMaxQueued) {
    broken_ = true;
    return false;
  }
  queue_ += line;
  if (!flush()) return false;
  if (queued() > 0 && !writeWatch_) {
    writeWatch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP),
                                reinterpret_cast<GUnixFDSourceFunc>(&PageChannel::onWritable), this);
  }
  return true;
}

bool PageChannel::flush() {
  while (sent_ < queue_.size()) {
    // MSG_NOSIGNAL turns a closed other end into an error here, where SIGPIPE would end the
    // process.
    ssize_t n = ::send(fd_, queue_.data() + sent_, queue_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // A full socket is no failure: with 6 of 10 bytes taken, sent_ is 6 and queued() gives 4.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      broken_ = true;
      return false;
    }
    sent_ += static_cast<size_t>(n);
  }
  queue_.clear();
  sent_ = 0;
  return true;
}

int PageChannel::onWritable(int, unsigned, void* data) {
  auto* self = static_cast<PageChannel*>(data);
  if (self->flush() && self->queued() > 0) return G_SOURCE_CONTINUE;
  // The source ends with this return, so its id is forgotten: the destructor must not remove it
  // again, and Send may add a new one.
  self->writeWatch_ = 0;
  return G_SOURCE_REMOVE;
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
        // If the line feed is already in this piece, the long line is over and the next one is
        // read normally.
        discarding_ = nl == std::string_view::npos;
      } else {
        pending_.append(piece);
        if (nl == std::string_view::npos) break;
        auto parsed = json::Parse(pending_);
        if (parsed && wellFormed(*parsed)) {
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
