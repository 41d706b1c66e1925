/*
 * Asks a running instance for its status over its Unix socket. AskStatus connects, sends the
 * request, reads one line back and closes the descriptor, which the helpers only borrow. A failed
 * send is not reported by itself; it shows up as an answer that never came.
 */
#include "headless/status_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "platform/platform.h"

namespace orvane::headless {

namespace {

// The limit for each wait, not for the whole answer: it starts again whenever bytes arrive.
constexpr int kLineWaitMs = 1000;

base::Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equal length is refused too, since the closing NUL needs a byte: with Linux's 108-byte
  // sun_path, 107 characters fit.
  if (path.size() >= sizeof addr.sun_path) return base::Fail(fmt::format("套接字路径过长: {}", path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

constexpr size_t kMaxAnswerBytes = 1 << 20;

// Reads up to a line feed (at most `cap` bytes) while bytes keep coming; the line without its
// line feed, or nothing when it did not end.
std::optional<std::string> readLine(int fd, size_t cap) {
  std::string line;
  char buf[4096];
  while (line.size() < cap) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kLineWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the wait ran out.
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before a line feed, so the partial line is dropped.
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return line;
    }
  }
  return std::nullopt;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
    // process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

base::Result<std::optional<std::string>> AskStatus(const std::string& path) {
  auto addr = addressOf(path);
  if (!addr) return base::Fail(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(platform::SystemError("socket", path, errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
    // Saved first, as close() may change errno.
    int err = errno;
    ::close(fd);
    // ENOENT is no socket file; ECONNREFUSED is a file left behind with nobody listening.
    if (err == ENOENT || err == ECONNREFUSED) return std::optional<std::string>();
    return base::Fail(platform::SystemError("connect", path, err));
  }
  writeAll(fd, "status\n");
  auto line = readLine(fd, kMaxAnswerBytes);
  ::close(fd);
  if (!line || line->empty()) {
    return base::Fail(fmt::format("{} 有实例在监听，但它没有给出完整的回答（可能正忙，稍后再试）", path));
  }
  return line;
}

}  // namespace orvane::headless
