// A small HTTP CONNECT proxy on loopback that routes host names to local ports, so that
// the program can use the real service names while every byte stays on this machine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace orvane::testing {

class ConnectProxy {
 public:
  // `route` maps a requested host and port to a local port, or nothing to refuse it.
  using Route = std::function<std::optional<int>(const std::string& host, int port)>;
  explicit ConnectProxy(Route route);
  ~ConnectProxy();

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // When set, a CONNECT without exactly this Proxy-Authorization value gets 407.
  void RequireAuthorization(std::string value);

  struct Seen {
    std::string target;         // "host:port"
    std::string authorization;  // the Proxy-Authorization header, if any
  };
  std::vector<Seen> Connects() const;

  // Ends the open tunnels to `host`, as a network that starts failing would; clients that
  // kept one open for reuse find it closed.
  void Drop(const std::string& host);

 private:
  void acceptLoop();
  // Serves one connection; the upstream socket it opened, or kNoSocket.
  Socket serve(Socket client);

  Route route_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::string requiredAuth_;
  std::vector<Seen> seen_;
  std::vector<Socket> open_;
  std::map<Socket, std::string> tunnels_;  // client socket -> host, while the tunnel is open
  int active_ = 0;  // connection threads still running
  std::condition_variable idle_;
  std::thread acceptor_;
};

}  // namespace orvane::testing
