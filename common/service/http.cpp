#include "service/http.h"
#include "service/http_trust.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/ip.h"
#include "base/product.h"
#include "base/text.h"
#include "base/url.h"
#include "secret/scrub.h"

namespace orvane::service {

namespace {

constexpr long kConnectTimeoutMs = 10000;
constexpr long kKeepAliveSec = 30;
constexpr long kMaxIdleConnections = 16;
constexpr long kIdleLifetimeSec = 90;
constexpr long kContinueWaitMs = 1000;
constexpr long kMaxRedirects = 10;
constexpr size_t kMaxIdleMultis = 4;

const bool kCurlReady = [] {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return true;
}();

std::string env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

// "Get", "Post", "Put": the method as the error texts name it.
std::string methodWord(std::string_view method) {
  std::string m = base::ToLowerASCII(method);
  if (!m.empty()) m[0] = static_cast<char>(m[0] - 'a' + 'A');
  return m;
}

base::Error requestError(const HttpRequest& req, std::string_view reason,
                         base::ErrorKind kind = base::ErrorKind::Unknown) {
  return base::Error(fmt::format("{} {}: {}", methodWord(req.method), base::Quote(req.url), reason), kind);
}

// What kind of failure libcurl's code is. Through a proxy, a connection that cannot be made
// is the proxy's, and so is a tunnel it refuses (its CONNECT answer was not 2xx).
base::ErrorKind transferKind(CURLcode code, bool viaProxy, long connectCode) {
  if (viaProxy && (connectCode >= 300 || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT ||
                   code == CURLE_PROXY)) {
    return base::ErrorKind::ProxyUnreachable;
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return base::ErrorKind::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return base::ErrorKind::Tls;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return base::ErrorKind::Network;
    default: return base::ErrorKind::Unknown;
  }
}

bool isLoopbackHost(const std::string& host) {
  if (base::ToLowerASCII(host) == "localhost") return true;
  auto ip = base::ParseIP(host);
  return ip && ip->IsLoopback();
}

// NO_PROXY: "*", or comma-separated host names (matching the name and its sub-domains;
// a leading "." or "*." matches sub-domains only), IP addresses and CIDR ranges, each
// optionally with ":port".
bool bypassedByNoProxy(const std::string& host, const std::string& port, const std::string& noProxy) {
  std::string h = base::ToLowerASCII(host);
  auto hostIP = base::ParseIP(h);
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    std::string entry = base::ToLowerASCII(base::TrimSpace(
        noProxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    start = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (auto slash = entry.find('/'); slash != std::string::npos) {
      auto net = base::ParseIP(entry.substr(0, slash));
      int bits = std::atoi(entry.c_str() + slash + 1);
      if (!net || !hostIP || net->Is4() != hostIP->Is4()) continue;
      if (net->Is4()) bits += 96;
      bool inside = true;
      for (int b = 0; b < std::min(bits, 128) && inside; ++b) {
        int byte = b / 8, mask = 0x80 >> (b % 8);
        inside = (net->bytes[byte] & mask) == (hostIP->bytes[byte] & mask);
      }
      if (inside) return true;
      continue;
    }
    std::string entryPort;
    if (entry.front() == '[') {
      auto close = entry.find(']');
      if (close == std::string::npos) continue;
      if (close + 1 < entry.size() && entry[close + 1] == ':') entryPort = entry.substr(close + 2);
      entry = entry.substr(1, close - 1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      entryPort = entry.substr(entry.find(':') + 1);
      entry = entry.substr(0, entry.find(':'));
    }
    if (!entryPort.empty() && entryPort != port) continue;
    if (auto ip = base::ParseIP(entry)) {
      if (hostIP && *ip == *hostIP) return true;
      continue;
    }
    if (entry.starts_with("*.")) entry = entry.substr(1);
    bool subOnly = entry.front() == '.';
    std::string suffix = subOnly ? entry : "." + entry;
    if (h.ends_with(suffix) || (!subOnly && h == entry)) return true;
  }
  return false;
}

// The proxy for one request: "" for a direct connection.
std::string proxyFor(const std::string& configured, const base::Url& target) {
  if (!configured.empty()) return configured;
  if (isLoopbackHost(target.Hostname())) return {};
  std::string proxy = target.scheme == "https" ? env("HTTPS_PROXY", "https_proxy")
                                               : env("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return {};
  std::string port = target.Port();
  if (port.empty()) port = target.scheme == "https" ? "443" : "80";
  if (bypassedByNoProxy(target.Hostname(), port, env("NO_PROXY", "no_proxy"))) return {};
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

// Owners of libcurl's handles, so that no early return leaks one. (CURL and CURLM are both
// `void` to the compiler, hence a deleter type each.)
struct EasyCleanup {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// An easy handle's membership of a multi handle, ended before the easy handle goes.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) { curl_multi_add_handle(multi_, easy_); }
  ~Attached() { curl_multi_remove_handle(multi_, easy_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

void append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown) {
    (void)list.release();  // the same list, now longer
    list.reset(grown);
  }
}

struct ShareCleanup {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;

// The process's one HTTP engine: the costly state that outlives every client and pass. The
// threading rules are in http.h.
class Engine {
 public:
  static Engine& Get() {
    static auto* engine = new Engine();  // never destroyed: requests may still run at exit
    return *engine;
  }

  // A multi handle to run one request through `route` (the exact proxy URL, credentials
  // included; "" when direct), holding the idle connections earlier requests on that route
  // left in it. The newest idle one first, so that a pass finds the connections of the last.
  MultiHandle Take(const std::string& route) {
    {
      std::lock_guard l(mu_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->route != route) continue;
        MultiHandle m = std::move(it->multi);
        idle_.erase(std::next(it).base());
        return m;
      }
    }
    MultiHandle m(curl_multi_init());
    if (m) curl_multi_setopt(m.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    return m;
  }

  // Takes a multi handle back once its request has ended; the oldest idle one beyond the
  // bound is closed with its connections.
  void Give(std::string route, MultiHandle multi) {
    MultiHandle evicted;
    std::lock_guard l(mu_);
    idle_.push_back({std::move(route), std::move(multi)});
    if (idle_.size() > kMaxIdleMultis) {
      evicted = std::move(idle_.front().multi);
      idle_.erase(idle_.begin());
    }
  }

  CURLSH* Share() const { return share_.get(); }

 private:
  Engine() : share_(curl_share_init()) {
    CURLSH* s = share_.get();
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &unlock);
    curl_share_setopt(s, CURLSHOPT_USERDATA, this);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Engine*>(self)->locks_.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Engine*>(self)->locks_.at(data).unlock(); }

  struct Idle {
    std::string route;
    MultiHandle multi;
  };
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  ShareHandle share_;
  std::mutex mu_;
  std::vector<Idle> idle_;
};

// One request's use of a multi handle from the engine, given back when the request ends.
class Lease {
 public:
  explicit Lease(std::string route) : route_(std::move(route)), multi_(Engine::Get().Take(route_)) {}
  ~Lease() {
    if (multi_) Engine::Get().Give(std::move(route_), std::move(multi_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURLM* get() const { return multi_.get(); }

 private:
  std::string route_;
  MultiHandle multi_;
};

// Wakes the request loop from the cancelling thread; detached when the request ends, so a
// late cancel never touches a freed handle.
struct Waker {
  std::mutex m;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard l(m);
    if (multi) curl_multi_wakeup(multi);
  }
  void detach() {
    std::lock_guard l(m);
    multi = nullptr;
  }
};

struct Transfer {
  const BodySink* sink = nullptr;
  CURL* easy = nullptr;
  bool responded = false;
  bool stopped = false;
  std::optional<base::Error> sinkError;

  // A redirect is not the answer: the hop's body is dropped and the caller decides whether
  // to follow it.
  long status = 0;
  std::string redirect;

  base::Result<> respond() {
    responded = true;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status >= 300 && status <= 399) {
      char* location = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location && *location) {
        redirect = location;
        return {};
      }
    }
    return sink->onResponse ? sink->onResponse(status, length) : base::Result<>();
  }

  static size_t write(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    if (!t->responded) {
      if (auto r = t->respond(); !r) {
        t->sinkError = r.error();
        return 0;
      }
    }
    if (!t->redirect.empty()) return len;
    auto more = t->sink->onData(std::string_view(data, len));
    if (!more) {
      t->sinkError = more.error();
      return 0;
    }
    if (!*more) {
      t->stopped = true;
      return 0;
    }
    return len;
  }
};

class CurlClient final : public HttpClient {
 public:
  CurlClient(std::string proxy, std::chrono::milliseconds timeout) : proxy_(std::move(proxy)), timeout_(timeout) {}

  base::Result<> Stream(const base::Context& ctx, const HttpRequest& req, const BodySink& sink) override;

 private:
  // One request without following redirects; `redirect` receives the address a redirect
  // answer leads to (its body is dropped), and `status` that answer's code.
  // `budget`: what remains of the whole request's time limit.
  base::Result<> streamHop(const base::Context& ctx, const HttpRequest& req, const BodySink& sink,
                           std::chrono::milliseconds budget, std::string& redirect, long& status);
  void configure(CURL* e, const HttpRequest& req, const std::string& proxy, curl_slist* headers,
                 Transfer* t, char* errbuf, std::chrono::milliseconds budget) const;

  std::mutex mu_;  // one request at a time per client
  const std::string proxy_;
  const std::chrono::milliseconds timeout_;
};

void CurlClient::configure(CURL* e, const HttpRequest& req, const std::string& proxy,
                           curl_slist* headers, Transfer* t, char* errbuf, std::chrono::milliseconds budget) const {
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed hop by hop in Stream
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(budget.count(), 1)));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveSec);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveSec);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleLifetimeSec);
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, kContinueWaitMs);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  ApplyTrustStore(e);
  curl_easy_setopt(e, CURLOPT_SHARE, Engine::Get().Share());
  // Our own proxy decision, always: libcurl's environment rules differ from ours.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
}

// The scheme, host and port of a URL, for telling whether a redirect leaves the origin.
std::string originOf(const base::Url& u) {
  std::string port = u.Port();
  if (port.empty()) port = u.scheme == "https" ? "443" : "80";
  return fmt::format("{}://{}:{}", u.scheme, base::ToLowerASCII(u.Hostname()), port);
}

base::Result<> CurlClient::Stream(const base::Context& ctx, const HttpRequest& req, const BodySink& sink) {
  std::lock_guard lock(mu_);
  // One limit for the whole request: every hop gets what the hops before it left.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  HttpRequest hop = req;
  for (long redirects = 0;; ++redirects) {
    auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (budget.count() <= 0) {
      return base::Fail(requestError(req, fmt::format("timed out after {} ms (redirects included)", timeout_.count()),
                                     base::ErrorKind::TimedOut));
    }
    std::string next;
    long status = 0;
    if (auto r = streamHop(ctx, hop, sink, budget, next, status); !r || next.empty()) return r;
    if (redirects == kMaxRedirects) {
      return base::Fail(requestError(req, fmt::format("stopped after {} redirects", kMaxRedirects)));
    }
    auto from = base::ParseUrl(hop.url);
    auto to = base::ParseUrl(next);
    if (!from || !to || (to->scheme != "http" && to->scheme != "https")) {
      return base::Fail(requestError(req, fmt::format("拒绝跟随重定向到 {}", base::Quote(next))));
    }
    // Whoever sits on the network must not be able to take a request out of TLS.
    if (from->scheme == "https" && to->scheme != "https") {
      return base::Fail(requestError(req, fmt::format("拒绝从 https 重定向到非 https 地址 {}", base::Quote(next))));
    }
    if (req.checkRedirect) {
      if (auto ok = req.checkRedirect(next); !ok) return base::Fail(requestError(req, ok.error().message()));
    }
    if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.clear();
    }
    if (originOf(*from) != originOf(*to)) {
      std::erase_if(hop.headers, [](const auto& h) {
        return base::EqualFoldASCII(h.first, "Authorization") || base::EqualFoldASCII(h.first, "Cookie");
      });
    }
    hop.url = std::move(next);
  }
}

base::Result<> CurlClient::streamHop(const base::Context& ctx, const HttpRequest& req, const BodySink& sink,
                                     std::chrono::milliseconds budget, std::string& redirect, long& status) {
  auto target = base::ParseUrl(req.url);
  if (!target) return base::Fail(target.error());
  if (target->scheme != "http" && target->scheme != "https") {
    return base::Fail(requestError(req, fmt::format("unsupported protocol scheme {}", base::Quote(target->scheme))));
  }
  if (auto err = ctx.Err()) return base::Fail(requestError(req, err->message(), err->Kind()));

  std::string proxy = proxyFor(proxy_, *target);
  HeaderList headers;
  bool hasAccept = false;
  for (const auto& [name, value] : req.headers) {
    hasAccept = hasAccept || base::EqualFoldASCII(name, "Accept");
    append(headers, name + ": " + value);
  }
  if (!hasAccept) append(headers, "Accept:");  // no default of libcurl's
  append(headers, "Expect:");                  // only when we ask for it

  Lease lease(proxy);  // a connection made through one proxy never serves another
  EasyHandle easyHandle(curl_easy_init());
  if (!easyHandle || !lease.get()) return base::Fail(requestError(req, "out of memory"));
  CURL* easy = easyHandle.get();
  CURLM* multi = lease.get();
  Transfer t;
  t.sink = &sink;
  t.easy = easy;
  char errbuf[CURL_ERROR_SIZE] = {0};
  configure(easy, req, proxy, headers.get(), &t, errbuf, budget);

  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  Attached attached(multi, easy);
  auto hook = ctx.OnCancel([waker] { waker->wake(); });

  std::optional<base::Error> ended;
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    if (running == 0) break;
    int waitMs = 1000;
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Clock::now());
      waitMs = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, waitMs));
    }
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    if ((ended = ctx.Err())) break;
  }
  if (!ended) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
    }
    if (code == CURLE_WRITE_ERROR && t.stopped) code = CURLE_OK;
    // An empty body never reaches the write callback: report the response now.
    if (code == CURLE_OK && !t.sinkError && !t.responded) {
      if (auto r = t.respond(); !r) t.sinkError = r.error();
    }
  }
  waker->detach();

  if (ended) return base::Fail(requestError(req, ended->message(), ended->Kind()));
  if (t.sinkError) return base::Fail(*t.sinkError);
  if (code != CURLE_OK) {
    long connectCode = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    return base::Fail(requestError(req, errbuf[0] ? errbuf : curl_easy_strerror(code),
                                   transferKind(code, !proxy.empty(), connectCode)));
  }
  redirect = std::move(t.redirect);
  status = t.status;
  return {};
}

}  // namespace

base::Result<std::string> RequestHost(std::string_view url) {
  (void)kCurlReady;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return base::Fail("out of memory");
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return base::Fail(base::UrlError("parse", url, "地址无法解析"));
  }
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) {
    return base::Fail(base::UrlError("parse", url, "地址缺少主机"));
  }
  std::string host = base::ToLowerASCII(raw);
  curl_free(raw);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return base::Fail(base::UrlError("parse", url, "地址缺少主机"));
  return host;
}

namespace detail {
std::string ProxyFor(const std::string& configured, const std::string& targetUrl) {
  auto target = base::ParseUrl(targetUrl);
  return target ? proxyFor(configured, *target) : configured;
}
}  // namespace detail

Headers commonHeaders() {
  return {{"User-Agent", std::string(base::kUserAgent)},
          {"Accept", "text/plain, application/json;q=0.9, */*;q=0.8"}};
}

base::Result<HttpResponse> HttpClient::Do(const base::Context& ctx, const HttpRequest& req, size_t bodyCap) {
  HttpResponse resp;
  BodySink sink;
  sink.onResponse = [&](long status, int64_t) -> base::Result<> {
    resp.status = status;
    return {};
  };
  sink.onData = [&](std::string_view piece) -> base::Result<bool> {
    size_t room = bodyCap - resp.body.size();
    resp.body.append(piece.substr(0, room));
    return piece.size() < room;
  };
  if (auto r = Stream(ctx, req, sink); !r) return base::Fail(r.error());
  return resp;
}

base::Result<std::unique_ptr<HttpClient>> newHTTPClient(std::string_view proxyUrl,
                                                         std::chrono::milliseconds timeout) {
  (void)kCurlReady;
  if (!proxyUrl.empty()) {
    auto u = base::ParseUrl(proxyUrl);
    if (!u) return base::Fail(u.error());
    if (u->scheme != "http" && u->scheme != "https") {
      return base::Fail(base::UrlError("parse", proxyUrl, "代理仅支持 http 或 https 协议"));
    }
  }
  return std::unique_ptr<HttpClient>(new CurlClient(std::string(proxyUrl), timeout));
}

std::string logErr(const std::optional<base::Error>& err) {
  return err ? secret::ScrubText(err->message()) : std::string();
}

}  // namespace orvane::service
