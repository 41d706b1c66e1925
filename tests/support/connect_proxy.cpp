#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace orvane::testing {

namespace {

// Small requests and answers must not wait for Nagle's algorithm (about 40 ms each).
void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool sendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string headerValue(const std::string& head, const std::string& name) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    size_t colon = head.find(':', pos);
    size_t eol = head.find("\r\n", pos);
    if (colon == std::string::npos || colon > eol) continue;
    std::string key = head.substr(pos, colon - pos);
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      size_t v = head.find_first_not_of(' ', colon + 1);
      return head.substr(v, eol - v);
    }
  }
  return {};
}

}  // namespace

ConnectProxy::ConnectProxy(Route route) : route_(std::move(route)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  acceptor_.join();
  std::unique_lock l(mu_);
  for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait(l, [this] { return active_ == 0; });
  ::close(listenFd_);
}

void ConnectProxy::RequireAuthorization(std::string value) {
  std::lock_guard l(mu_);
  requiredAuth_ = std::move(value);
}

std::vector<ConnectProxy::Seen> ConnectProxy::Connects() const {
  std::lock_guard l(mu_);
  return seen_;
}

void ConnectProxy::Drop(const std::string& host) {
  std::lock_guard l(mu_);  // sockets are closed under this lock, so these are still ours
  for (const auto& [client, to] : tunnels_) {
    if (to == host) ::shutdown(client, SHUT_RDWR);
  }
}

void ConnectProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    noDelay(client);
    std::lock_guard l(mu_);
    openFds_.push_back(client);
    ++active_;
    // Each connection's thread and sockets end with the connection, so that a long run
    // (the bench's thousands of passes) holds no more than what is open.
    std::thread([this, client] {
      int upstream = serve(client);
      std::lock_guard done(mu_);
      tunnels_.erase(client);
      for (int fd : {client, upstream}) {
        if (fd < 0) continue;
        ::close(fd);
        std::erase(openFds_, fd);
      }
      if (--active_ == 0) idle_.notify_all();
    }).detach();
  }
}

int ConnectProxy::serve(int client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return -1;
    head.append(buf, static_cast<size_t>(n));
  }
  std::string line = head.substr(0, head.find("\r\n"));
  std::string auth = headerValue(head, "Proxy-Authorization");
  if (!line.starts_with("CONNECT ")) {
    sendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return -1;
  }
  std::string target = line.substr(8, line.find(' ', 8) - 8);
  std::string required;
  {
    std::lock_guard l(mu_);
    seen_.push_back({target, auth});
    required = requiredAuth_;
  }
  if (!required.empty() && auth != required) {
    sendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    return -1;
  }
  auto colon = target.rfind(':');
  std::string host = target.substr(0, colon);
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  int port = colon == std::string::npos ? 443 : std::atoi(target.c_str() + colon + 1);
  auto local = route_(host, port);
  int upstream = -1;
  if (local) {
    upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(*local));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(upstream);
      upstream = -1;
    }
  }
  if (upstream < 0) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return -1;
  }
  noDelay(upstream);
  {
    std::lock_guard l(mu_);
    openFds_.push_back(upstream);
    tunnels_[client] = host;
  }
  sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  std::string early = head.substr(head.find("\r\n\r\n") + 4);
  if (!early.empty()) sendAll(upstream, early);
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (!stopping_) {
    if (::poll(fds, 2, 100) < 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      done = n <= 0 || !sendAll(fds[1 - i].fd, std::string(buf, static_cast<size_t>(n)));
    }
    if (done) break;
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(upstream, SHUT_RDWR);
  return upstream;
}

}  // namespace orvane::testing
