// The fake internet: one HTTPS server on loopback that answers for every host name the
// program talks to (certificate from the test CA), a CONNECT proxy that routes those
// names to it, an in-memory Cloudflare zone, and per-host answers chosen by each test.
//
// Point the program at it with the proxy URL (configuration or HTTPS_PROXY) and trust the
// test CA through SSL_CERT_FILE (TrustTestCA does both for the test's lifetime).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/connect_proxy.h"

namespace orvane::testing {

const char* TestCAFile();

struct SeenRequest {
  std::string host;    // without port
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case

  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  std::chrono::milliseconds delay{0};  // before the answer starts
  bool hang = false;                    // never answers (until the fake internet stops)
  // Sent in pieces with a pause after each; no Content-Length when `unknownLength`.
  std::vector<std::string> pieces;
  std::chrono::milliseconds pieceGap{0};
  bool unknownLength = false;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as well (a Location, say)
};

// The Cloudflare API's DNS records of one zone, kept in memory.
class FakeCloudflare {
 public:
  static constexpr const char* kToken = "cf-test-token";
  static constexpr const char* kZone = "0123456789abcdef0123456789abcdef";
  static constexpr const char* kZoneName = "example.com";

  // Adds a record as the API would hold it; returns its ID.
  std::string Add(const std::string& name, const std::string& type, const std::string& content,
                  int64_t ttl, bool proxied);
  std::vector<json::Value> Records() const;
  // Answers every request with `r` instead of the zone (nothing: back to the zone).
  void Override(std::optional<Reply> r);

  Reply Handle(const SeenRequest& req);

 private:
  mutable std::mutex mu_;
  std::vector<json::Value> records_;
  int nextId_ = 1;
  std::optional<Reply> override_;
};

// The group robots as they answer a post: DingTalk's and Feishu's check a signature made with
// `secret` (none when it is empty) and refuse a wrong or missing one with their own codes
// (DingTalk 310000, Feishu 19021); WeCom's checks nothing. Every answer is HTTP 200.
Reply DingtalkRobot(const SeenRequest& req, const std::string& secret);
Reply WecomRobot(const SeenRequest& req);
Reply FeishuRobot(const SeenRequest& req, const std::string& secret);

class FakeInternet {
 public:
  FakeInternet();
  ~FakeInternet();
  FakeInternet(const FakeInternet&) = delete;
  FakeInternet& operator=(const FakeInternet&) = delete;

  using Handler = std::function<Reply(const SeenRequest&)>;
  // Answers for one host (any path). Hosts without an answer get 404.
  void On(const std::string& host, Handler h);
  void On(const std::string& host, Reply fixed);

  // The proxy refuses tunnels to `host` (502) and ends those open, as a failing network would.
  void Refuse(const std::string& host);

  // Closes every connection after one request, as a server would between passes minutes
  // apart (call before the first request).
  void CloseConnectionsAfterEachRequest();

  std::vector<SeenRequest> Requests(const std::string& host = "") const;
  FakeCloudflare& Cloudflare() { return cloudflare_; }
  ConnectProxy& Proxy() { return *proxy_; }
  std::string ProxyUrl() const { return proxy_->url(); }
  int HttpsPort() const { return port_; }

 private:
  struct Server;
  Reply dispatch(const SeenRequest& req);
  bool waitUnlessStopping(std::chrono::milliseconds d);

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> refused_;
  std::vector<SeenRequest> seen_;
  FakeCloudflare cloudflare_;
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::unique_ptr<ConnectProxy> proxy_;
};

}  // namespace orvane::testing
