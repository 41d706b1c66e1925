#include "service/http.h"

#include <httplib.h>
#ifndef _WIN32
#include <openssl/ssl.h>
#endif

#include <chrono>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <gtest/gtest.h>

#include "support/net_test.h"

namespace orvane::service {
namespace {

using namespace std::chrono_literals;
using orvane::testing::Reply;
using orvane::testing::ScopedEnv;

class HttpTest : public orvane::testing::NetTest {
 protected:
  // The test certificate names both; Schannel's check of a trust file matches host names only.
  static constexpr const char* kDirectHost = "localhost";
  std::unique_ptr<HttpClient> client(const std::string& proxy, std::chrono::milliseconds timeout = 5s) {
    auto c = newHTTPClient(proxy, timeout);
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }
  std::string direct(const std::string& path = "/") const {
    return std::string("https://") + kDirectHost + ":" + std::to_string(net.HttpsPort()) + path;
  }
  base::Result<HttpResponse> get(HttpClient& c, const std::string& url) {
    HttpRequest req;
    req.url = url;
    req.headers = commonHeaders();
    return c.Do(base::Context::Background(), req);
  }
};

TEST(CommonHeaders, Values) {
  EXPECT_EQ(commonHeaders(), (Headers{{"User-Agent", "Orvane Client/1.6.0"},
                                      {"Accept", "text/plain, application/json;q=0.9, */*;q=0.8"}}));
}

TEST(NewHTTPClient, ProxyUrlChecks) {
  auto socks = newHTTPClient("socks5://127.0.0.1:1080", 1s);
  ASSERT_FALSE(socks);
  EXPECT_EQ(socks.error().message(), "parse \"socks5://127.0.0.1:1080\": 代理仅支持 http 或 https 协议");
  auto bad = newHTTPClient("http://[::1", 1s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "parse \"http://[::1\": missing ']' in host");
  EXPECT_TRUE(newHTTPClient("HTTP://127.0.0.1:7890", 1s));
  EXPECT_TRUE(newHTTPClient("http://", 1s));  // no host: accepted here, fails on use
}

TEST(ProxyFor, ConfiguredThenEnvironmentWithExceptions) {
  // Unset before set: on Windows both spellings are one variable.
  ScopedEnv httpsLower("https_proxy", std::nullopt);
  ScopedEnv https("HTTPS_PROXY", "proxy.corp:3128");
  ScopedEnv http("HTTP_PROXY", std::nullopt);
  ScopedEnv httpLower("http_proxy", "http://plain-proxy:80");
  ScopedEnv no("NO_PROXY", std::nullopt);
  ScopedEnv noLower("no_proxy", "example.org, .sub.example.net,10.0.0.0/8, 192.168.1.9:443,*.wild.test");
  struct Case {
    const char* configured;
    const char* url;
    const char* want;
  } cases[] = {
      {"http://cfg:1", "https://127.0.0.1/", "http://cfg:1"},  // the configured proxy takes all
      {"", "https://api.ipify.org/", "http://proxy.corp:3128"},
      {"", "http://api.ipify.org/", "http://plain-proxy:80"},
      {"", "https://127.0.0.1:8443/", ""},
      {"", "https://localhost/", ""},
      {"", "https://[::1]/", ""},
      {"", "https://example.org/", ""},
      {"", "https://www.example.org/", ""},
      {"", "https://sub.example.net/", "http://proxy.corp:3128"},  // leading dot: sub-domains only
      {"", "https://a.sub.example.net/", ""},
      {"", "https://10.2.3.4/", ""},
      {"", "https://11.2.3.4/", "http://proxy.corp:3128"},
      {"", "https://192.168.1.9/", ""},
      {"", "https://192.168.1.9:8443/", "http://proxy.corp:3128"},
      {"", "https://x.wild.test/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::ProxyFor(c.configured, c.url), c.want) << c.configured << " " << c.url;
  }
  ScopedEnv all("no_proxy", "*");
  EXPECT_EQ(detail::ProxyFor("", "https://api.ipify.org/"), "");
}

#ifndef _WIN32  // counts /proc's descriptors
using HttpTestLinux = HttpTest;

// The fake internet itself holds up under many passes: each tunnel's sockets and thread end
// with it (the bench makes thousands).
TEST_F(HttpTestLinux, ManyTunnelsLeaveNoDescriptorsBehind) {
  net.On("api.ipify.org", Reply{200, "203.0.113.7"});
  auto openFds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  auto before = openFds();
  for (int i = 0; i < 300; ++i) {
    auto client = newHTTPClient(net.ProxyUrl(), std::chrono::seconds(10));
    ASSERT_TRUE(client);
    HttpRequest req;
    req.url = "https://api.ipify.org";
    req.headers = {{"Connection", "close"}};  // a tunnel each time, not one kept for all
    auto resp = (*client)->Do(base::Context::Background(), req);
    ASSERT_TRUE(resp) << resp.error().message();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(openFds() - before, 20);
}
#endif

TEST_F(HttpTest, EnvironmentProxyUsedOnlyWhenNoneIsConfigured) {
  net.On("api.ipify.org", Reply{200, "1.2.3.4"});
  {
    ScopedEnv env("HTTPS_PROXY", net.ProxyUrl());
    auto r = get(*client(""), "https://api.ipify.org");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "1.2.3.4");
    ASSERT_EQ(net.Proxy().Connects().size(), 1u);
    EXPECT_EQ(net.Proxy().Connects()[0].target, "api.ipify.org:443");
  }
  {
    ScopedEnv env("HTTPS_PROXY", "http://127.0.0.1:9");  // dead: would fail if used
    auto r = get(*client(net.ProxyUrl()), "https://api.ipify.org");
    ASSERT_TRUE(r) << r.error().message();
    // The same proxy URL, so the tunnel made above serves again.
    EXPECT_EQ(net.Proxy().Connects().size(), 1u);
  }
}

// Clients are made per pass, yet the next pass reuses the tunnel the last one opened; a
// request through another proxy, or with another login to the same one, never does.
TEST_F(HttpTest, ConnectionsOutliveClientsButNeverCrossProxies) {
  net.On("api.ipify.org", Reply{200, "1.2.3.4"});
  for (int pass = 0; pass < 3; ++pass) {
    auto r = get(*client(net.ProxyUrl()), "https://api.ipify.org");
    ASSERT_TRUE(r) << r.error().message();
  }
  EXPECT_EQ(net.Proxy().Connects().size(), 1u);

  auto withLogin = get(*client("http://bob:pw@127.0.0.1:" + std::to_string(net.Proxy().port())),
                       "https://api.ipify.org");
  ASSERT_TRUE(withLogin) << withLogin.error().message();
  auto connects = net.Proxy().Connects();
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[1].authorization, "Basic Ym9iOnB3");

  orvane::testing::ConnectProxy other([&](const std::string&, int) { return std::optional<int>(net.HttpsPort()); });
  auto viaOther = get(*client(other.url()), "https://api.ipify.org");
  ASSERT_TRUE(viaOther) << viaOther.error().message();
  EXPECT_EQ(other.Connects().size(), 1u);
  auto back = get(*client(net.ProxyUrl()), "https://api.ipify.org");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(net.Proxy().Connects().size(), 2u);  // the first tunnel again
  EXPECT_EQ(net.Requests("api.ipify.org").size(), 6u);
}

TEST_F(HttpTest, ProxyCredentialsAuthenticate) {
  net.On("api.ipify.org", Reply{200, "1.2.3.4"});
  net.Proxy().RequireAuthorization("Basic YWxpY2U6czNjcmV0");  // alice:s3cret
  std::string withCreds = "http://alice:s3cret@127.0.0.1:" + std::to_string(net.Proxy().port());
  auto ok = get(*client(withCreds), "https://api.ipify.org");
  ASSERT_TRUE(ok) << ok.error().message();
  auto refused = get(*client(net.ProxyUrl()), "https://api.ipify.org");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Get \"https://api.ipify.org\": ")) << refused.error().message();
  EXPECT_NE(refused.error().message().find("407"), std::string::npos) << refused.error().message();
}

TEST_F(HttpTest, BodyIsCappedWithoutAnError) {
  net.On(kDirectHost, Reply{200, std::string(kBodyCap + 1000, 'x')});
  auto r = get(*client(""), direct());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body.size(), kBodyCap);
  auto small = client("")->Do(base::Context::Background(), HttpRequest{"GET", direct(), {}, ""}, 10);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "xxxxxxxxxx");
}

TEST_F(HttpTest, SendsExactlyTheGivenHeadersAndBody) {
  net.On(kDirectHost, Reply{201, "made"});
  HttpRequest req{"PUT", direct("/p?q=1"), {{"X-One", "1"}, {"Content-Type", "application/json"}}, "{\"a\":1}"};
  auto r = client("")->Do(base::Context::Background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 201);
  auto seen = net.Requests(kDirectHost).back();
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.target, "/p?q=1");
  EXPECT_EQ(seen.body, "{\"a\":1}");
  EXPECT_EQ(seen.header("x-one"), "1");
  EXPECT_EQ(seen.header("accept"), "");  // none unless asked for
  EXPECT_EQ(seen.header("expect"), "");
}

TEST_F(HttpTest, RedirectsAreFollowedHopByHopAndNeverLeaveHttps) {
  using orvane::testing::SeenRequest;
  auto to = [](int status, std::string where) { return Reply{.status = status, .headers = {{"Location", where}}}; };
  net.On("a.example.org", [&](const SeenRequest& r) {
    if (r.path == "/form") return to(303, "https://b.example.org/done");
    if (r.path == "/move") return to(301, "/here");
    if (r.path == "/down") return to(302, "http://b.example.org/plain");
    if (r.path == "/loop") return to(302, "/loop");
    if (r.path == "/odd") return to(302, "ftp://b.example.org/x");
    return Reply{200, "a:" + r.path};
  });
  net.On("b.example.org", [](const SeenRequest& r) { return Reply{200, "b:" + r.path}; });
  const Headers secrets{{"Authorization", "Bearer t0ken"}, {"Cookie", "s=1"}, {"X-Keep", "1"}};

  struct Case {
    const char* method;
    const char* url;
    const char* wantBody;   // nullptr: the request fails
    const char* wantError;  // the end of its error
  } cases[] = {
      {"POST", "https://a.example.org/form", "b:/done", nullptr},  // 303: GET elsewhere, no secrets
      {"GET", "https://a.example.org/move", "a:/here", nullptr},   // same origin: headers kept
      {"GET", "https://a.example.org/down", nullptr, "拒绝从 https 重定向到非 https 地址 \"http://b.example.org/plain\""},
      {"GET", "https://a.example.org/loop", nullptr, "stopped after 10 redirects"},
      {"GET", "https://a.example.org/odd", nullptr, "拒绝跟随重定向到 \"ftp://b.example.org/x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = client(net.ProxyUrl())->Do(base::Context::Background(), HttpRequest{c.method, c.url, secrets, "x=1"});
    if (!c.wantBody) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().ends_with(c.wantError)) << r.error().message();
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, c.wantBody);
  }
  auto atB = net.Requests("b.example.org");
  ASSERT_EQ(atB.size(), 1u);  // the refused hops were never sent
  EXPECT_EQ(atB[0].method, "GET");
  EXPECT_EQ(atB[0].body, "");
  EXPECT_EQ(atB[0].header("authorization"), "");
  EXPECT_EQ(atB[0].header("cookie"), "");
  EXPECT_EQ(atB[0].header("x-keep"), "1");
  auto here = net.Requests("a.example.org");
  auto kept = std::find_if(here.begin(), here.end(), [](const SeenRequest& r) { return r.path == "/here"; });
  ASSERT_NE(kept, here.end());
  EXPECT_EQ(kept->header("authorization"), "Bearer t0ken");

  // The request's own check is asked for each hop, and its refusal ends the request.
  std::vector<std::string> asked;
  HttpRequest checked{"GET", "https://a.example.org/form", {}, ""};
  checked.checkRedirect = [&](std::string_view url) -> base::Result<> {
    asked.emplace_back(url);
    return base::Fail("不去那里");
  };
  auto refused = client(net.ProxyUrl())->Do(base::Context::Background(), checked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Get \"https://a.example.org/form\": 不去那里");
  EXPECT_EQ(asked, std::vector<std::string>{"https://b.example.org/done"});
  EXPECT_EQ(net.Requests("b.example.org").size(), 1u);
}

// A CA that did not sign the test certificate.
constexpr const char* kOtherCA = R"(-----BEGIN CERTIFICATE-----
MIIBlTCCATugAwIBAgIUCxUmXVluMWzZLKQ+Ja+ngxlo3J0wCgYIKoZIzj0EAwIw
HzEdMBsGA1UEAwwUT3J2YW5lIE90aGVyIFRlc3QgQ0EwIBcNMjYxMjE3MDkzMjE0
WhgPMjEyNjExMjMwOTMyMTRaMB8xHTAbBgNVBAMMFE9ydmFuZSBPdGhlciBUZXN0
IENBMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE0QY//wEFmvmj5/1vDuPRaINV
3tEaPo8Wjf+686eBrahsyRNhulDISGozgEFXTpmRTQpI9c7I7RFmVmuqP9+BnKNT
MFEwHQYDVR0OBBYEFNi1nya7AlU3+BrvatGQSHF6sruJMB8GA1UdIwQYMBaAFNi1
nya7AlU3+BrvatGQSHF6sruJMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwID
SAAwRQIhALT6McNLIvksi1UiVgV5hF79f/gKCg2YKanOMlJyhm7JAiBvPfc/BRVX
QwFgxBbgqMQvh492QqOCLLFeuJJsJStbQw==
-----END CERTIFICATE-----
)";

TEST_F(HttpTest, UntrustedCertificateIsRefused) {
  net.On(kDirectHost, Reply{200, "x"});
  orvane::testing::WriteFile(logs / "other-ca.pem", kOtherCA);
  {
    ScopedEnv otherCA("SSL_CERT_FILE", (logs / "other-ca.pem").string());
    auto r = get(*client(""), direct());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Kind(), base::ErrorKind::Tls) << r.error().message();
  }
#ifndef _WIN32  // the system's own store (wine's Schannel checks no chain against it)
  ScopedEnv noCA("SSL_CERT_FILE", std::nullopt);
  ScopedEnv emptyDir("SSL_CERT_DIR", logs.str());  // a store that trusts nothing
  auto r = get(*client(""), direct());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
#endif
}

TEST_F(HttpTest, CancelAbortsARequestInFlight) {
  net.On(kDirectHost, Reply{.hang = true});
  auto scoped = base::WithCancel(base::Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    scoped.cancel();
  });
  auto c = client("", 60s);
  auto start = std::chrono::steady_clock::now();
  auto r = c->Do(scoped.ctx, HttpRequest{"GET", direct("/slow"), {}, ""});
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Get \"" + direct("/slow") + "\": context canceled");
  EXPECT_LT(took, 20s);  // far below the 60-second limit: the cancel ended it
}

TEST_F(HttpTest, DeadlineOfTheContextEndsTheRequest) {
  net.On(kDirectHost, Reply{.hang = true});
  auto scoped = base::WithTimeout(base::Context::Background(), 300ms);
  auto r = client("", 60s)->Do(scoped.ctx, HttpRequest{"GET", direct(), {}, ""});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Get \"" + direct() + "\": context deadline exceeded");
}

TEST_F(HttpTest, WholeRequestLimitCoversTheBody) {
  Reply slow;
  slow.pieces = {"aaaa", "bbbb", "cccc", "dddd"};
  slow.pieceGap = 700ms;
  net.On(kDirectHost, slow);
  auto r = get(*client("", 1500ms), direct());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Get \"" + direct() + "\": ")) << r.error().message();
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
}

TEST_F(HttpTest, WholeRequestLimitCoversEveryRedirect) {
  // Each hop alone fits in the limit; the chain does not.
  net.On(kDirectHost, [](const orvane::testing::SeenRequest& r) {
    int hop = r.path.size() > 5 ? std::stoi(r.path.substr(5)) : 0;  // "/hop/N"
    if (hop == 5) return Reply{200, "arrived"};
    return Reply{.status = 302, .delay = 400ms, .headers = {{"Location", "/hop/" + std::to_string(hop + 1)}}};
  });
  auto r = get(*client("", 1000ms), direct("/hop/0"));
  ASSERT_FALSE(r) << r->body;
  EXPECT_EQ(r.error().Kind(), base::ErrorKind::TimedOut) << r.error().message();
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
  EXPECT_LE(net.Requests(kDirectHost).size(), 3u);
}

#ifndef _WIN32  // a server of the test's own with OpenSSL's old protocols
TEST_F(HttpTestLinux, ServerOfferingOnlyOldTlsIsRefused) {
  httplib::SSLServer old(ORVANE_TEST_CERT_FILE, ORVANE_TEST_KEY_FILE);
  SSL_CTX* ctx = old.ssl_context();
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  old.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("old", "text/plain"); });
  int port = old.bind_to_any_port("127.0.0.1");
  std::thread t([&] { old.listen_after_bind(); });
  while (!old.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto r = get(*client(""), "https://127.0.0.1:" + std::to_string(port) + "/");
  old.stop();
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Get \"https://127.0.0.1:")) << r.error().message();
}
#endif

TEST_F(HttpTest, UnsupportedSchemeAndBadUrlAreRequestErrors) {
  auto ftp = client("")->Do(base::Context::Background(), HttpRequest{"POST", "ftp://x/", {}, ""});
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().message(), "Post \"ftp://x/\": unsupported protocol scheme \"ftp\"");
  auto bad = client("")->Do(base::Context::Background(), HttpRequest{"GET", "https://a b/", {}, ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "parse \"https://a b/\": invalid character \" \" in host name");
}

TEST(LogErr, MasksSecretsAndIsEmptyForNoError) {
  EXPECT_EQ(logErr(std::nullopt), "");
  EXPECT_EQ(logErr(base::Error("Post \"https://oapi.dingtalk.com/robot/send?access_token=abc\": EOF")),
            "Post \"https://oapi.dingtalk.com/robot/send?access_token=*** EOF");
}

}  // namespace
}  // namespace orvane::service
