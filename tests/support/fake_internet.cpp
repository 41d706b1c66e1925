/*
 * Answers HTTP requests for many host names from one loopback server. A client's tunnel goes
 * through the CONNECT proxy, whose callback leads each host that is not refused to the same port;
 * the server's handler turns the request into a SeenRequest, logs it, lets dispatch pick an answer
 * by the Host header and plays back the Reply with its delay, pieces or hang. Test threads and
 * server threads share the handlers, refusals, log and stop flag under one mutex, while the
 * Cloudflare zone has its own. The server must be running before the proxy hands out its port, and
 * shutdown goes the other way.
 */
#include "support/fake_internet.h"

#include "base/base64.h"
#include "crypto/crypto.h"
#include "support/loopback_socket.h"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace orvane::testing {

#ifdef _WIN32
// scripts/windows runs the tests with the CA's path in wine's form and the relay's port.
const char* TestCAFile() {
  const char* file = std::getenv("ORVANE_TEST_CA_FILE");
  // Null becomes an empty string because NetTest builds a std::string from the result, which a
  // null pointer does not allow.
  return file ? file : "";
}
#else
const char* TestCAFile() { return ORVANE_TEST_CA_FILE; }
#endif

// ---- Cloudflare ----

std::string FakeCloudflare::Add(const std::string& name, const std::string& type,
                                const std::string& content, int64_t ttl, bool proxied) {
  std::lock_guard l(mu_);
  // The counter is shared with POST in Handle, so IDs stay unique whichever way a record arrives:
  // rec0001, rec0002 and so on.
  std::string id = fmt::format("rec{:04}", nextId_++);
  json::Value r = json::Value::object();
  r["id"] = id;
  r["zone_id"] = kZone;
  r["name"] = name;
  r["type"] = type;
  r["content"] = content;
  r["proxiable"] = true;
  r["proxied"] = proxied;
  r["ttl"] = ttl;
  records_.push_back(r);
  return id;
}

// Returns a copy made under the lock, so a test can walk it while server threads change the zone.
std::vector<json::Value> FakeCloudflare::Records() const {
  std::lock_guard l(mu_);
  return records_;
}

void FakeCloudflare::Override(std::optional<Reply> r) {
  std::lock_guard l(mu_);
  override_ = std::move(r);
}

namespace {

Reply jsonReply(int status, const json::Value& v) {
  Reply r;
  r.status = status;
  r.body = json::Write(v);
  r.contentType = "application/json";
  return r;
}

Reply cfError(int status, int code, const std::string& message) {
  json::Value err = json::Value::object();
  err["code"] = code;
  err["message"] = message;
  json::Value env = json::Value::object();
  env["success"] = false;
  env["errors"] = json::Value::array({err});
  env["messages"] = json::Value::array();
  env["result"] = nullptr;
  return jsonReply(status, env);
}

Reply cfResult(const json::Value& result) {
  json::Value env = json::Value::object();
  env["success"] = true;
  env["errors"] = json::Value::array();
  env["messages"] = json::Value::array();
  env["result"] = result;
  return jsonReply(200, env);
}

// Parsing also undoes percent-encoding, so a base64 signature sent with %2B comes back with its
// plus sign. A missing key and an empty value both give an empty string.
std::string queryValue(const std::string& query, const std::string& key) {
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

Reply FakeCloudflare::Handle(const SeenRequest& req) {
  // Held for the whole request, so looking up a record and changing it are one step to concurrent
  // clients.
  std::lock_guard l(mu_);
  // Comes before the token check, so an override answers even requests with a wrong token.
  if (override_) return *override_;
  if (req.header("authorization") != std::string("Bearer ") + kToken) {
    return cfError(403, 9109, "Invalid access token");
  }
  if (req.method == "GET" && req.path == std::string("/client/v4/zones/") + kZone) {
    json::Value zone = json::Value::object();
    zone["id"] = kZone;
    zone["name"] = kZoneName;
    zone["status"] = "active";
    return cfResult(zone);
  }
  if (req.method == "GET" && req.path == "/client/v4/user/tokens/verify") {
    json::Value token = json::Value::object();
    token["id"] = "tok-1";
    token["status"] = "active";
    return cfResult(token);
  }
  const std::string base = std::string("/client/v4/zones/") + kZone + "/dns_records";
  // As the real API answers a zone ID that does not exist.
  if (!req.path.starts_with(base)) return cfError(400, 7003, "Could not route to " + req.path + ", perhaps your object identifier is invalid?");
  // Empty for the record collection, "/rec0001" for a single record.
  std::string rest = req.path.substr(base.size());
  if (req.method == "GET" && rest.empty()) {
    json::Value list = json::Value::array();
    // Both filters apply at once; one left out of the query becomes an empty string and matches
    // only records whose field is empty.
    std::string name = queryValue(req.query, "name"), type = queryValue(req.query, "type");
    for (const auto& r : records_) {
      if (r["name"] == name && r["type"] == type) list.push_back(r);
    }
    return cfResult(list);
  }
  auto body = json::Parse(req.body);
  if (!body || !body->is_object()) return cfError(400, 9207, "Request body is invalid.");
  if (auto ttl = body->find("ttl"); ttl != body->end() && ttl->is_number_integer()) {
    int64_t t = ttl->get<int64_t>();
    // 1, 60 and 86400 pass; 0, 59 and 86401 are refused. A missing or non-integer ttl skips this
    // check.
    if (t != 1 && (t < 60 || t > 86400)) {  // a zone that is not on the Enterprise plan
      return cfError(400, 9021, "Invalid TTL. Must be between 60 and 86400 seconds, or 1 for Automatic.");
    }
  }
  if (req.method == "POST" && rest.empty()) {
    json::Value r = *body;
    r["id"] = fmt::format("rec{:04}", nextId_++);
    r["zone_id"] = kZone;
    records_.push_back(r);
    return cfResult(r);
  }
  // The size test leaves out a bare "/", which names no record.
  if (req.method == "PUT" && rest.size() > 1 && rest[0] == '/') {
    std::string id = rest.substr(1);
    for (auto& r : records_) {
      if (r["id"] == id) {
        // The body replaces the whole record, so fields it omits are gone afterwards. The ID and
        // zone are set again from the path and the constant, whatever the body says.
        json::Value updated = *body;
        updated["id"] = id;
        updated["zone_id"] = kZone;
        r = updated;
        return cfResult(r);
      }
    }
    return cfError(404, 81044, "Record does not exist.");
  }
  return cfError(405, 10000, "Method not allowed");
}

// ---- the HTTPS server ----

#ifdef _WIN32
// No TLS library in the Windows build of the tests: the server speaks plain HTTP and the
// Linux-side relay (tests/windows/tls_relay_main.cpp) takes TLS at a port of its own.
struct FakeInternet::Server {
  httplib::Server https;
  std::thread thread;
  Socket relayControl = kNoSocket;

  // Tells the relay the plain port and reads one line back, byte by byte so that nothing past the
  // newline is consumed. With "LISTEN 50123" answered by "50200", clients are sent to 50200.
  int startRelay(int plainPort) {
    const char* relayPort = std::getenv("ORVANE_TLS_RELAY_PORT");
    if (!relayPort) throw std::runtime_error("ORVANE_TLS_RELAY_PORT is not set: run the Windows tests with scripts/windows");
    relayControl = ConnectToLoopback(std::atoi(relayPort));
    if (relayControl == kNoSocket) throw std::runtime_error("the TLS relay does not answer");
    SendAll(relayControl, "LISTEN " + std::to_string(plainPort) + "\n");
    std::string line;
    char c;
    while (ReceiveSome(relayControl, &c, 1) == 1 && c != '\n') line += c;
    return std::atoi(line.c_str());
  }
  ~Server() { CloseSocket(relayControl); }
};
#else
struct FakeInternet::Server {
  httplib::SSLServer https{ORVANE_TEST_CERT_FILE, ORVANE_TEST_KEY_FILE};
  std::thread thread;
  // The server takes TLS itself here, so its port goes back unchanged and the constructor can be
  // the same on both platforms.
  int startRelay(int tlsPort) { return tlsPort; }
};
#endif

FakeInternet::FakeInternet() : server_(std::make_unique<Server>()) {
  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    SeenRequest req;
    req.host = in.get_header_value("Host");
    // "api.cloudflare.com:443" becomes "api.cloudflare.com", the form used as key in handlers_. A
    // bracketed IPv6 host is left whole, since its last colon may belong to the address.
    if (auto colon = req.host.rfind(':'); colon != std::string::npos && req.host.find(']') == std::string::npos) {
      req.host = req.host.substr(0, colon);
    }
    req.method = in.method;
    req.target = in.target;
    req.path = in.path;
    auto q = in.target.find('?');
    req.query = q == std::string::npos ? "" : in.target.substr(q + 1);
    req.body = in.body;
    for (const auto& [k, v] : in.headers) {
      std::string lower = k;
      // The cast to unsigned char matters: tolower is undefined for negative values other than
      // EOF.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      req.headers.emplace(lower, v);
    }
    {
      // Logged before an answer is chosen, so Requests also shows those that hang or get a 404.
      // The lock ends here because dispatch takes the same non-recursive mutex.
      std::lock_guard l(mu_);
      seen_.push_back(req);
    }
    Reply r = dispatch(req);
    if (r.hang) {
      // The destructor cuts this wait short, so a hanging answer does not hold up the end of a
      // test.
      waitUnlessStopping(std::chrono::hours(1));
      out.status = 503;
      return;
    }
    if (r.delay.count() > 0 && !waitUnlessStopping(r.delay)) return;
    out.status = r.status;
    for (const auto& [name, value] : r.headers) out.set_header(name, value);
    if (r.pieces.empty()) {
      out.set_content(r.body, r.contentType.c_str());
      return;
    }
    // Shared ownership, because the server calls the provider after this handler has returned and
    // its locals are gone.
    auto pieces = std::make_shared<std::vector<std::string>>(r.pieces);
    auto gap = r.pieceGap;
    bool chunked = r.unknownLength;  // only a chunked body is ended with done()
    auto provider = [this, pieces, gap, chunked](size_t offset, httplib::DataSink& sink) {
      // `offset` counts bytes already sent; find the piece that starts there.
      size_t at = 0;
      // With pieces "ab" and "cde", offset 0 sends "ab" and offset 2 sends "cde". Each call sends
      // one piece, and the server comes back with the advanced offset.
      for (const auto& p : *pieces) {
        if (at == offset) {
          if (!sink.write(p.data(), p.size())) return false;
          // The result is ignored on purpose of flow: when stopping, the pauses vanish but the
          // remaining pieces still go out.
          waitUnlessStopping(gap);
          if (chunked && &p == &pieces->back()) sink.done();
          return true;
        }
        at += p.size();
      }
      if (chunked) sink.done();
      return true;
    };
    if (r.unknownLength) {
      out.set_chunked_content_provider(r.contentType.c_str(),
                                       [provider](size_t offset, httplib::DataSink& sink) {
                                         return provider(offset, sink);
                                       });
    } else {
      // The sum is announced as Content-Length, so it must equal the bytes the pieces hold.
      size_t total = 0;
      for (const auto& p : *pieces) total += p.size();
      out.set_content_provider(total, r.contentType.c_str(),
                               [provider](size_t offset, size_t, httplib::DataSink& sink) {
                                 return provider(offset, sink);
                               });
    }
  };
  auto& s = server_->https;
  s.Get(".*", handle);
  s.Post(".*", handle);
  s.Put(".*", handle);
  s.Delete(".*", handle);
  s.set_tcp_nodelay(true);
  // Clients keep connections open between requests, as real servers let them (many requests
  // each); a stopping server waits this long for them.
  s.set_keep_alive_timeout(1);
  s.set_keep_alive_max_count(100000);
  // Binding comes before the thread starts, so the port is known early, and an exception from
  // startRelay unwinds with no joinable thread to destroy.
  port_ = server_->startRelay(s.bind_to_any_port("127.0.0.1"));
  // listen_after_bind blocks until stop, hence a thread; the loop below holds the constructor back
  // until the server is running.
  server_->thread = std::thread([this] { server_->https.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // An ordinary entry in handlers_, so a test can replace it with On.
  On("api.cloudflare.com", [this](const SeenRequest& r) { return cloudflare_.Handle(r); });
  // Created last because the callback returns port_. The port a client asks for is ignored;
  // nullopt refuses the tunnel.
  proxy_ = std::make_unique<ConnectProxy>([this](const std::string& host, int) -> std::optional<int> {
    std::lock_guard l(mu_);
    if (std::find(refused_.begin(), refused_.end(), host) != refused_.end()) return std::nullopt;
    return port_;
  });
}

// The flag is set under the mutex so that no waiter misses it between its check and its sleep.
// Waking delayed and hanging handlers first lets the join finish promptly, and the proxy goes
// before the server it leads to.
FakeInternet::~FakeInternet() {
  {
    std::lock_guard l(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  proxy_.reset();
  server_->https.stop();
  server_->thread.join();
}

// True when the full time passed, false as soon as the fake internet is stopping, even if it
// already was on entry.
bool FakeInternet::waitUnlessStopping(std::chrono::milliseconds d) {
  std::unique_lock l(mu_);
  return !stopCv_.wait_for(l, d, [this] { return stopping_; });
}

void FakeInternet::On(const std::string& host, Handler h) {
  std::lock_guard l(mu_);
  handlers_[host] = std::move(h);
}

void FakeInternet::CloseConnectionsAfterEachRequest() { server_->https.set_keep_alive_max_count(1); }

// The host is listed before open tunnels are dropped, so a client that reconnects at once is
// refused. Drop runs without mu_, which the proxy's callback also takes.
void FakeInternet::Refuse(const std::string& host) {
  {
    std::lock_guard l(mu_);
    refused_.push_back(host);
  }
  proxy_->Drop(host);
}

void FakeInternet::On(const std::string& host, Reply fixed) {
  On(host, [fixed](const SeenRequest&) { return fixed; });
}

// The handler is copied out and called without the lock, so it may be slow or call On and Requests
// itself without deadlock.
Reply FakeInternet::dispatch(const SeenRequest& req) {
  Handler h;
  {
    std::lock_guard l(mu_);
    auto it = handlers_.find(req.host);
    if (it != handlers_.end()) h = it->second;
  }
  if (!h) return Reply{404, "no such host in the fake internet: " + req.host};
  return h(req);
}

std::vector<SeenRequest> FakeInternet::Requests(const std::string& host) const {
  std::lock_guard l(mu_);
  if (host.empty()) return seen_;
  std::vector<SeenRequest> out;
  for (const auto& r : seen_) {
    if (r.host == host) out.push_back(r);
  }
  return out;
}

}  // namespace orvane::testing

namespace orvane::testing {

namespace {

// What a robot computes from the timestamp it got: base64 of HMAC-SHA256.
std::string robotSign(const std::string& key, const std::string& message) {
  // "?" is not in the base64 alphabet, so a failed HMAC cannot equal a genuine signature.
  auto mac = crypto::HmacSha256(key, message);
  return mac ? base::Base64Encode(*mac) : std::string("?");
}

// Both ends are exclusive: with now at 10000, 6401 to 13599 pass, 6400 and 13600 do not.
bool withinAnHour(int64_t then, int64_t now) { return then > now - 3600 && then < now + 3600; }

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Reply DingtalkRobot(const SeenRequest& req, const std::string& secret) {
  const Reply refused{200, R"({"errcode":310000,"errmsg":"sign not match, more: [https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]"})", "application/json"};
  if (!secret.empty()) {
    std::string timestamp = queryValue(req.query, "timestamp");
    std::string sign = queryValue(req.query, "sign");
    if (timestamp.empty() || sign.empty()) return refused;
    // This timestamp is in milliseconds, so it is divided by 1000 before the comparison. Text that
    // is not a number gives 0 and is refused as too old.
    int64_t millis = std::atoll(timestamp.c_str());
    if (!withinAnHour(millis / 1000, nowSeconds())) return refused;
    if (sign != robotSign(secret, timestamp + "\n" + secret)) return refused;  // the value as decoded
  }
  return Reply{200, R"({"errcode":0,"errmsg":"ok"})", "application/json"};
}

Reply WecomRobot(const SeenRequest&) { return Reply{200, R"({"errcode":0,"errmsg":"ok"})", "application/json"}; }

// Unlike DingTalk's, the signature travels in the JSON body, the timestamp is in seconds, and
// timestamp, newline and secret form the HMAC key over an empty message. The body's shape is
// checked first, even without a secret.
Reply FeishuRobot(const SeenRequest& req, const std::string& secret) {
  auto body = json::Parse(req.body);
  if (!body || !body->is_object() || !body->contains("msg_type")) {
    return Reply{200, R"({"code":9499,"msg":"Bad Request","data":{}})", "application/json"};
  }
  if (!secret.empty()) {
    const Reply refused{200, R"({"code":19021,"msg":"sign match fail or timestamp is not within one hour from current time","data":{}})", "application/json"};
    const json::Value& b = *body;
    // Both fields must be strings; a timestamp sent as a JSON number is refused.
    if (!b.contains("timestamp") || !b["timestamp"].is_string() || !b.contains("sign") || !b["sign"].is_string()) return refused;
    std::string timestamp = b["timestamp"].get<std::string>();
    if (!withinAnHour(std::atoll(timestamp.c_str()), nowSeconds())) return refused;
    if (b["sign"].get<std::string>() != robotSign(timestamp + "\n" + secret, "")) return refused;
  }
  return Reply{200, R"({"code":0,"msg":"success","data":{}})", "application/json"};
}

}  // namespace orvane::testing
