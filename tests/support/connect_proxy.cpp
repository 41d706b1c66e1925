/*
 * Runs a CONNECT proxy with one accepting thread and one detached thread for each connection. A
 * connection's request head is read, recorded and checked, its host is routed to a local port, and
 * bytes are then copied both ways until either side ends. The lists of sockets and tunnels, the
 * record of requests and the count of running threads are shared under mu_. The destructor waits
 * for that count to reach zero, because the detached threads use the object.
 */
#include "support/connect_proxy.h"

#include <algorithm>
#include <cstdlib>

namespace orvane::testing {

namespace {

// The four-iterator form of std::equal also compares lengths, so a name that merely begins like
// the other does not match.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string headerValue(const std::string& head, const std::string& name) {
  size_t pos = 0;
  // Starting at the first line break skips the request line, whose target contains a colon too.
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    size_t colon = head.find(':', pos);
    size_t eol = head.find("\r\n", pos);
    if (colon == std::string::npos || colon > eol) continue;
    if (equalsIgnoringCase(head.substr(pos, colon - pos), name)) {
      size_t v = head.find_first_not_of(' ', colon + 1);
      return head.substr(v, eol - v);
    }
  }
  return {};
}

}  // namespace

ConnectProxy::ConnectProxy(Route route) : route_(std::move(route)) {
  listener_ = ListenOnLoopback(&port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  // Joined first, so no new connection can be added. Shutting the open sockets down then wakes
  // threads blocked on them, and the wait releases mu_ so that they can finish.
  acceptor_.join();
  std::unique_lock l(mu_);
  for (Socket s : open_) ShutdownBoth(s);
  idle_.wait(l, [this] { return active_ == 0; });
  CloseSocket(listener_);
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
    if (to == host) ShutdownBoth(client);
  }
}

void ConnectProxy::acceptLoop() {
  while (!stopping_) {
    bool ready = false;
    if (!WaitReadable(&listener_, &ready, 1, 50)) continue;
    Socket client = AcceptConnection(listener_);
    if (client == kNoSocket) continue;
    std::lock_guard l(mu_);
    open_.push_back(client);
    // Counted before the thread starts, so the destructor cannot see zero while a connection is
    // about to be served.
    ++active_;
    // Each connection's thread and sockets end with the connection, so that a long run
    // (the bench's thousands of passes) holds no more than what is open.
    std::thread([this, client] {
      Socket upstream = serve(client);
      std::lock_guard done(mu_);
      tunnels_.erase(client);
      for (Socket s : {client, upstream}) {
        if (s == kNoSocket) continue;
        CloseSocket(s);
        std::erase(open_, s);
      }
      if (--active_ == 0) idle_.notify_all();
    }).detach();
  }
}

Socket ConnectProxy::serve(Socket client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    long n = ReceiveSome(client, buf, sizeof buf);
    if (n <= 0) return kNoSocket;
    head.append(buf, static_cast<size_t>(n));
  }
  std::string line = head.substr(0, head.find("\r\n"));
  std::string auth = headerValue(head, "Proxy-Authorization");
  if (!line.starts_with("CONNECT ")) {
    SendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return kNoSocket;
  }
  std::string target = line.substr(8, line.find(' ', 8) - 8);
  std::string required;
  {
    std::lock_guard l(mu_);
    // Recorded before the authorization check, so Connects() also lists refused attempts.
    seen_.push_back({target, auth});
    required = requiredAuth_;
  }
  if (!required.empty() && auth != required) {
    SendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    return kNoSocket;
  }
  // The last colon splits off the port: "[::1]:443" gives host "::1" and port 443.
  auto colon = target.rfind(':');
  std::string host = target.substr(0, colon);
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  int port = colon == std::string::npos ? 443 : std::atoi(target.c_str() + colon + 1);
  auto local = route_(host, port);
  Socket upstream = local ? ConnectToLoopback(*local) : kNoSocket;
  if (upstream == kNoSocket) {
    SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return kNoSocket;
  }
  {
    std::lock_guard l(mu_);
    open_.push_back(upstream);
    // Registered before the 200 goes out, so Drop already finds the tunnel when the client learns
    // that it is open.
    tunnels_[client] = host;
  }
  SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes that arrived in the same read as the head belong to the tunnel and would otherwise be
  // lost.
  std::string early = head.substr(head.find("\r\n\r\n") + 4);
  if (!early.empty()) SendAll(upstream, early);
  const Socket ends[2] = {client, upstream};
  while (!stopping_) {
    bool readable[2] = {false, false};
    if (!WaitReadable(ends, readable, 2, 100)) continue;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!readable[i]) continue;
      long n = ReceiveSome(ends[i], buf, sizeof buf);
      // The test for n <= 0 comes first, so a negative count is never converted to a size.
      done = n <= 0 || !SendAll(ends[1 - i], std::string_view(buf, static_cast<size_t>(n)));
    }
    if (done) break;
  }
  // Only shut down here; the connection's thread closes both sockets afterwards under mu_.
  ShutdownBoth(client);
  ShutdownBoth(upstream);
  return upstream;
}

}  // namespace orvane::testing
