#include "support/loopback_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <vector>

namespace orvane::testing {

namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kInvalid = INVALID_SOCKET;
constexpr int kShutBoth = SD_BOTH;
constexpr int kSendFlags = 0;
void ensureStarted() {
  // A function-local static, so Winsock starts once even when several threads arrive together.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
void closeNative(Native s) { ::closesocket(s); }
int pollNative(pollfd* fds, int n, int timeoutMs) { return ::WSAPoll(fds, static_cast<ULONG>(n), timeoutMs); }
Native openStream() { return ::socket(AF_INET, SOCK_STREAM, 0); }
Native acceptNative(Native l) { return ::accept(l, nullptr, nullptr); }
#else
using Native = int;
constexpr Native kInvalid = -1;
constexpr int kShutBoth = SHUT_RDWR;
// Without this flag, sending to a peer that has closed raises SIGPIPE, which by default ends the
// whole test process.
constexpr int kSendFlags = MSG_NOSIGNAL;
void ensureStarted() {}
void closeNative(Native s) { ::close(s); }
int pollNative(pollfd* fds, int n, int timeoutMs) { return ::poll(fds, static_cast<nfds_t>(n), timeoutMs); }
// Close-on-exec keeps programs started by a test from inheriting the socket and holding the
// connection open.
Native openStream() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
Native acceptNative(Native l) { return ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC); }
#endif

Native native(Socket s) { return static_cast<Native>(s); }
Socket wrap(Native s) { return s == kInvalid ? kNoSocket : static_cast<Socket>(s); }

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// Small requests and answers must not wait for Nagle's algorithm (about 40 ms each).
void noDelay(Native s) {
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

}  // namespace

// With *port at 0 the system picks a port, and getsockname is what reveals it. On failure the
// socket is closed and *port keeps its value.
Socket ListenOnLoopback(int* port) {
  ensureStarted();
  Native s = openStream();
  if (s == kInvalid) return kNoSocket;
#ifndef _WIN32
  // Windows' SO_REUSEADDR would let another socket take the port; its default is what we want.
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in addr = loopback(*port);
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closeNative(s);
    return kNoSocket;
  }
  *port = ntohs(addr.sin_port);
  return wrap(s);
}

Socket AcceptConnection(Socket listener) {
  Native s = acceptNative(native(listener));
  if (s != kInvalid) noDelay(s);
  return wrap(s);
}

Socket ConnectToLoopback(int port) {
  ensureStarted();
  Native s = openStream();
  if (s == kInvalid) return kNoSocket;
  sockaddr_in addr = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closeNative(s);
    return kNoSocket;
  }
  noDelay(s);
  return wrap(s);
}

// Loops because send may take only part of the data. Chunks stop at 1 MiB (1 << 20) so the length
// fits an int: 2.5 MiB needs at least three calls. False can follow a partial send.
bool SendAll(Socket s, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    int chunk = static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20));
    auto n = ::send(native(s), data.data() + done, chunk, kSendFlags);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long ReceiveSome(Socket s, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(native(s), buffer, static_cast<int>(size), 0));
}

// On false, `readable` is left untouched, so callers must not read it then.
bool WaitReadable(const Socket* sockets, bool* readable, int count, int timeoutMs) {
  std::vector<pollfd> fds(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) fds[static_cast<size_t>(i)] = {native(sockets[i]), POLLIN, 0};
  if (pollNative(fds.data(), count, timeoutMs) <= 0) return false;
  for (int i = 0; i < count; ++i) {
    // Hang-ups and errors count as readable too, so the caller's next receive reports the end or
    // the error.
    readable[i] = (fds[static_cast<size_t>(i)].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  return true;
}

// Ends both directions but leaves the handle open; CloseSocket is still needed.
void ShutdownBoth(Socket s) { ::shutdown(native(s), kShutBoth); }

// Accepts kNoSocket, so owners can call it for a connection that was never made.
void CloseSocket(Socket s) {
  if (s != kNoSocket) closeNative(native(s));
}

}  // namespace orvane::testing
