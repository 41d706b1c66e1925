// Real passes against the fake internet through every kind of failure, with a unique canary
// in every secret field: whatever a server echoes, cuts or mangles, no canary reaches the log.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/notify.h"
#include "service/runner.h"
#include "service/update.h"
#include "support/net_test.h"

namespace orvane::service {
namespace {

using namespace std::chrono_literals;
using orvane::testing::Reply;
using orvane::testing::SeenRequest;

constexpr const char* kToken = "cf-CANARY-token-7f3a9c2e41";
constexpr const char* kZone = "c0ffee11c0ffee22c0ffee33c0ffee44";
constexpr const char* kDingToken = "DTCANARYd1n6t4lk0123456789";
constexpr const char* kWecomKey = "WCCANARYw3c0m-abcdef012345";
constexpr const char* kDingSecret = "SECDSCANARY0123456789abcdef";
constexpr const char* kFeishuHook = "FHCANARY-f315-4e1b-9a2c";
constexpr const char* kFeishuSecret = "FSCANARY0123456789xyz";
constexpr const char* kProxyUser = "proxyuser";
constexpr const char* kProxyPassword = "PXCANARYpa55w0rd-0123456";

constexpr const char* kProxyAuthorization = "Basic cHJveHl1c2VyOlBYQ0FOQVJZcGE1NXcwcmQtMDEyMzQ1Ng==";  // proxyuser:PXCANARY…

const char* const kCanaries[] = {kToken, kZone, kDingToken, kWecomKey, kProxyPassword, kDingSecret, kFeishuHook, kFeishuSecret};

std::string everySecret() {
  return fmt::format("token={} zone={} ding={} wecom={} proxy={} dingsecret={} feishu={} feishusecret={}", kToken, kZone,
                     kDingToken, kWecomKey, kProxyPassword, kDingSecret, kFeishuHook, kFeishuSecret);
}

std::string cloudflareError(int code, const std::string& message) {
  return fmt::format(R"({{"success":false,"errors":[{{"code":{},"message":"{}"}}],"messages":[]}})", code, message);
}

// A Cloudflare zone that accepts any token and creates the record: the pass goes on to the
// robots.
Reply acceptingZone(const SeenRequest& req) {
  if (req.method == "GET" && req.path == std::string("/client/v4/zones/") + kZone) {
    return Reply{200, R"({"success":true,"errors":[],"result":{"id":"z","name":"example.com"}})", "application/json"};
  }
  if (req.method == "GET") return Reply{200, R"({"success":true,"errors":[],"result":[]})", "application/json"};
  return Reply{200,
               R"({"success":true,"errors":[],"result":{"id":"r1","name":"home.example.com","type":"A",)"
               R"("content":"203.0.113.7","ttl":120,"proxied":false}})",
               "application/json"};
}

// Each case gets a fresh fake internet (the base fixture's stays unused for passes).
class CanaryMatrixTest : public orvane::testing::NetTest {
 protected:
  static void prepare(orvane::testing::FakeInternet& n) {
    n.Proxy().RequireAuthorization(kProxyAuthorization);
    n.On("api.ipify.org", Reply{200, "203.0.113.7\n"});
  }
  static config::Config canaryConfig(const orvane::testing::FakeInternet& net) {
    config::Config c = config::Default();
    c.CFAPIToken = kToken;
    c.ZoneID = kZone;
    c.RecordName = "home.example.com";
    c.DingtalkWebhook = std::string("https://oapi.dingtalk.com/robot/send?access_token=") + kDingToken;
    c.WecomWebhook = std::string("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=") + kWecomKey;
    c.DingtalkSecret = kDingSecret;
    c.FeishuWebhook = std::string("https://open.feishu.cn/open-apis/bot/v2/hook/") + kFeishuHook;
    c.FeishuSecret = kFeishuSecret;
    std::string proxy = net.ProxyUrl();
    c.ProxyURL = proxy.insert(proxy.find("//") + 2, std::string(kProxyUser) + ":" + kProxyPassword + "@");
    return c;
  }
};

TEST_F(CanaryMatrixTest, NoCanaryReachesTheLog) {
  const std::string echo = everySecret();
  const std::string pad(300 - 15, 'p');  // a 300-byte cut leaves 15 characters of the token
  const std::vector<std::string> kCf{"api.cloudflare.com"};
  const std::vector<std::string> kRobots{"oapi.dingtalk.com", "qyapi.weixin.qq.com", "open.feishu.cn"};
  struct Case {
    const char* what;
    std::function<void(orvane::testing::FakeInternet&)> arrange;
    // The hosts whose requests show that the pass got as far as the case means to test
    // (none: the failure comes before any request is answered).
    std::vector<std::string> reaches;
    std::chrono::milliseconds budget = 20s;
    bool wrongCA = false;  // the system's store, which does not know the fake internet's CA
  } cases[] = {
      {"wrong CA", [](auto&) {}, {}, 20s, true},
      {"API 401 echoing the token",
       [&](auto& n) { n.Cloudflare().Override(Reply{401, cloudflareError(10000, "Authentication error " + echo), "application/json"}); }, kCf},
      {"API 403 echoing the token",
       [&](auto& n) { n.Cloudflare().Override(Reply{403, cloudflareError(9109, "Invalid access token " + echo)}); }, kCf},
      {"API 500 plain text echo", [&](auto& n) { n.Cloudflare().Override(Reply{500, "upstream failed: " + echo}); }, kCf},
      {"API 500 cut inside the token",
       [&](auto& n) { n.Cloudflare().Override(Reply{500, pad + kToken + " and more"}); }, kCf},
      {"API 502 cut inside the proxy password",
       [&](auto& n) { n.Cloudflare().Override(Reply{502, pad + kProxyPassword}); }, kCf},
      {"API success:false echo",
       [&](auto& n) { n.Cloudflare().Override(Reply{200, cloudflareError(1001, echo), "application/json"}); }, kCf},
      {"API malformed body", [&](auto& n) { n.Cloudflare().Override(Reply{200, "{\"success\":tru " + echo}); }, kCf},
      {"API unterminated huge string",
       [&](auto& n) { n.Cloudflare().Override(Reply{200, "{\"success\":true,\"result\":\"" + echo + std::string(1 << 20, 'x')}); }, kCf},
      {"API nested deep", [&](auto& n) { n.Cloudflare().Override(Reply{200, std::string(100000, '[') + echo}); }, kCf},
      {"API slow body",
       [&](auto& n) {
         n.Cloudflare().Override(Reply{200, "", "application/json", 0ms, false, {"{\"success\":", echo}, 3000ms});
       },
       kCf, 1500ms},
      {"API hangs", [&](auto& n) { n.Cloudflare().Override(Reply{200, "", "text/plain", 0ms, true}); }, kCf, 1500ms},
      {"API tunnel refused (connection reset)", [&](auto& n) { n.Refuse("api.cloudflare.com"); }, {"api.ipify.org"}},
      {"proxy demands other credentials",
       [&](auto& n) { n.Proxy().RequireAuthorization("Basic b3RoZXI6b3RoZXI="); }, {}},
      {"echo services fail with an echo",
       [&](auto& n) {
         for (const char* host : {"api.ipify.org", "ifconfig.me", "ipv4.icanhazip.com", "checkip.amazonaws.com", "v4.ident.me"}) {
           n.On(host, Reply{500, echo});
         }
       },
       {"api.ipify.org", "ifconfig.me", "ipv4.icanhazip.com", "checkip.amazonaws.com", "v4.ident.me"}},
      {"echo service answers garbage", [&](auto& n) { n.On("api.ipify.org", Reply{200, echo}); }, {"api.ipify.org"}},
      {"robots answer 500 echoing their own address",
       [&](auto& n) {
         n.On("api.cloudflare.com", acceptingZone);
         n.On("oapi.dingtalk.com", [](const SeenRequest& r) { return Reply{500, "bad request to " + r.target}; });
         n.On("qyapi.weixin.qq.com", [](const SeenRequest& r) { return Reply{500, "bad request to " + r.target}; });
         n.On("open.feishu.cn", [](const SeenRequest& r) { return Reply{500, "bad request to " + r.target + " " + r.body}; });
       },
       kRobots},
      {"robots refuse with errmsg echoing the keys",
       [&](auto& n) {
         n.On("api.cloudflare.com", acceptingZone);
         n.On("oapi.dingtalk.com", Reply{200, fmt::format(R"({{"errcode":310000,"errmsg":"{}"}})", echo), "application/json"});
         n.On("qyapi.weixin.qq.com", Reply{200, fmt::format(R"({{"errcode":93000,"errmsg":"{}"}})", echo), "application/json"});
         n.On("open.feishu.cn", Reply{200, fmt::format(R"({{"code":19021,"msg":"{}"}})", echo), "application/json"});
       },
       kRobots},
      {"robot 500 cut inside its key",
       [&](auto& n) {
         n.On("api.cloudflare.com", acceptingZone);
         n.On("qyapi.weixin.qq.com", Reply{500, std::string(200 - 12, 'q') + kWecomKey});
       },
       {"qyapi.weixin.qq.com"}},
  };
  size_t tried = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orvane::testing::FakeInternet fresh;
    prepare(fresh);
    c.arrange(fresh);
    std::optional<orvane::testing::ScopedEnv> ca;
    if (c.wrongCA) ca.emplace("SSL_CERT_FILE", std::string("/etc/ssl/certs/ca-certificates.crt"));
    auto runner = NewRunner(std::make_shared<const config::Config>(canaryConfig(fresh)));
    auto scoped = base::WithTimeout(base::Context::Background(), c.budget);
    (void)runner->RunOnce(scoped.ctx);
    for (const auto& host : c.reaches) EXPECT_FALSE(fresh.Requests(host).empty()) << "no request reached " << host;
    ++tried;
  }
  // The test message through refusing robots: no canary in the log or in what it answers.
  {
    orvane::testing::FakeInternet fresh;
    prepare(fresh);
    fresh.On("oapi.dingtalk.com", Reply{200, fmt::format(R"({{"errcode":310000,"errmsg":"{}"}})", echo), "application/json"});
    fresh.On("qyapi.weixin.qq.com", Reply{500, "bad request " + echo});
    fresh.Refuse("open.feishu.cn");
    for (const auto& o : SendTestMessage(base::Context::Background(), canaryConfig(fresh))) {
      for (const char* canary : kCanaries) {
        EXPECT_EQ((o.detail + o.hint).find(canary), std::string::npos) << o.robot << ": " << o.detail;
      }
    }
    ++tried;
  }

  // A failing update manifest, its error logged as any caller would.
  prepare(net);
  net.On("updates.example.org", Reply{500, echo});
  auto update = CheckForUpdate(base::Context::Background(), canaryConfig(net).ProxyURL, kEditionKey,
                               "https://updates.example.org/orvane/version.json");
  ASSERT_FALSE(update);
  applog::Errorf("检查更新失败: {}", update.error().message());
  ++tried;

  std::string text = log();
  size_t found = 0;
  for (const char* canary : kCanaries) {
    std::string whole(canary), piece = whole.substr(0, 8);
    if (text.find(whole) != std::string::npos || text.find(piece) != std::string::npos) {
      ++found;
      ADD_FAILURE() << "canary " << whole << " in the log:\n" << text;
    }
  }
  if (std::getenv("ORVANE_SHOW_LOG")) std::cout << text;
  std::cout << "canary matrix: " << tried << " cases, " << found << " canaries in the log\n";
  EXPECT_EQ(found, 0u);
  EXPECT_NE(text.find("[ERROR]"), std::string::npos);  // the failures were logged at all
}

}  // namespace
}  // namespace orvane::service
