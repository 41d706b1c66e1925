// The explanation of a failed pass, for failures made by their real producers: passes
// through the fake internet, a dead proxy, a refused tunnel.
#include "service/explain.h"

#include <gtest/gtest.h>

#include "service/runner.h"
#include "support/net_test.h"

namespace orvane::service {
namespace {

using orvane::testing::Reply;

class ExplainTest : public orvane::testing::NetTest {
 protected:
  // One real pass with `c`; the status it leaves and its explanation.
  std::pair<Status, std::optional<FailureExplanation>> pass(const config::Config& c) {
    auto r = NewRunner(std::make_shared<config::Config>(c));
    (void)r->RunNow();
    Status s = r->Snapshot();
    return {s, ExplainFailure(s, c)};
  }
};

TEST_F(ExplainTest, NothingUnlessThePassFailed) {
  net.On("api.ipify.org", Reply{200, "203.0.113.7"});
  net.Cloudflare().Add("home.example.com", "A", "203.0.113.7", 120, false);
  auto [s, why] = pass(ProxiedConfig());
  EXPECT_EQ(s.FailuresInARow, 0);
  EXPECT_FALSE(why.has_value());
  EXPECT_EQ(json::Write(ToJson(s)["failure_kind"]), "\"\"");
}

TEST_F(ExplainTest, HintsChosenByKindForRealFailures) {
  struct Case {
    const char* what;
    std::function<void(config::Config&)> set;
    PassStage stage;
    base::ErrorKind kind;
    std::string hintStart;  // "" for none
  } cases[] = {
      {"settings incomplete", [](config::Config& c) { c.CFAPIToken.clear(); }, PassStage::Settings,
       base::ErrorKind::SettingsIncomplete, "设置修正之前不会同步"},
      {"wrong token", [](config::Config& c) { c.CFAPIToken = "wrong-token-value"; }, PassStage::Record,
       base::ErrorKind::TokenRefused, "API Token 无效或权限不足"},
      {"a zone that does not exist (HTTP 400, code 7003)",
       [](config::Config& c) { c.ZoneID = "ffffffffffffffffffffffffffffffff"; }, PassStage::Record,
       base::ErrorKind::ZoneNotFound, "找不到该 Zone"},
      {"record name outside the zone", [](config::Config& c) { c.RecordName = "home.other.net"; }, PassStage::Record,
       base::ErrorKind::NameOutsideZone, "记录域名必须是该 Zone 的域名或其子域名"},
      {"TTL refused by the zone's plan", [](config::Config& c) { c.TTL = 30; }, PassStage::Record,
       base::ErrorKind::RecordRefused, "Cloudflare 拒绝写入记录：TTL 30 只有企业版 Zone 接受"},
      {"dead proxy", [](config::Config& c) { c.ProxyURL = "http://bob:pw@127.0.0.1:9"; }, PassStage::Address,
       base::ErrorKind::ProxyUnreachable, "无法通过代理 127.0.0.1:9 连接"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    net.On("api.ipify.org", Reply{200, "203.0.113.7"});
    config::Config cfg = ProxiedConfig();
    c.set(cfg);
    auto [s, why] = pass(cfg);
    ASSERT_TRUE(why.has_value()) << s.LastResult;
    EXPECT_EQ(s.FailedStage, c.stage);
    EXPECT_EQ(s.FailureKind, c.kind) << s.LastError;
    EXPECT_TRUE(why->hint.starts_with(c.hintStart)) << why->hint << " for " << s.LastError;
    EXPECT_EQ(why->hint.find("pw"), std::string::npos);  // the proxy's login never shows
    EXPECT_EQ(why->brief.find('{'), std::string::npos) << why->brief;  // never the raw JSON answer
    if (c.kind == base::ErrorKind::TokenRefused || c.kind == base::ErrorKind::ZoneNotFound) {
      EXPECT_NE(why->brief.find("Cloudflare ["), std::string::npos) << why->brief;
    }
  }
}

TEST_F(ExplainTest, RefusedTunnelsAndSilentSources) {
  // An answer that does not read has no common cause.
  net.On("api.ipify.org", Reply{200, "203.0.113.7"});
  net.Cloudflare().Override(Reply{200, "{not json", "application/json"});
  auto [broken, whyBroken] = pass(ProxiedConfig());
  ASSERT_TRUE(whyBroken);
  EXPECT_EQ(broken.FailureKind, base::ErrorKind::Unknown) << broken.LastError;
  EXPECT_EQ(whyBroken->hint, "");

  // The proxy refuses the tunnel to Cloudflare (its CONNECT answer is 502).
  net.On("api.ipify.org", Reply{200, "203.0.113.7"});
  net.Refuse("api.cloudflare.com");
  auto [refused, why] = pass(ProxiedConfig());
  ASSERT_TRUE(why);
  EXPECT_EQ(refused.FailureKind, base::ErrorKind::ProxyUnreachable) << refused.LastError;
  EXPECT_TRUE(why->hint.starts_with("无法通过代理 127.0.0.1:")) << why->hint;

  // Every echo source answers, none with an address.
  orvane::testing::FakeInternet other;
  config::Config c = ProxiedConfig();
  c.ProxyURL = other.ProxyUrl();
  auto [silent, whySilent] = pass(c);
  ASSERT_TRUE(whySilent);
  EXPECT_EQ(silent.FailedStage, PassStage::Address);
  EXPECT_EQ(silent.FailureKind, base::ErrorKind::NoPublicAddress) << silent.LastError;
  EXPECT_TRUE(whySilent->hint.starts_with("所有公网 IP 查询源都没有给出地址")) << whySilent->hint;

}

TEST(ErrorBrief, StandsInForTheAnswerAndKeepsTheContexts) {
  base::Error answer = base::Error(R"(Cloudflare API HTTP 403: {"success":false,"errors":[{"code":9109}]})",
                                   base::ErrorKind::TokenRefused)
                           .WithBrief("Cloudflare [9109] Invalid access token");
  base::Error wrapped = base::Error::Wrap("查询 DNS 记录失败", answer);
  EXPECT_EQ(wrapped.Brief(), "查询 DNS 记录失败: Cloudflare [9109] Invalid access token");
  EXPECT_EQ(wrapped.Kind(), base::ErrorKind::TokenRefused);
  EXPECT_EQ(base::Error("plain").Brief(), "plain");
}

TEST(HintFor, NamesWhatCouldNotBeReached) {
  using base::ErrorKind;
  config::Config direct;
  struct Case {
    ErrorKind kind;
    PassStage stage;
    const char* hintStart;
  } cases[] = {
      {ErrorKind::TimedOut, PassStage::Address, "公网 IP 查询源没有及时答复"},
      {ErrorKind::TimedOut, PassStage::Record, "Cloudflare 没有及时答复"},
      {ErrorKind::Network, PassStage::Address, "无法连接公网 IP 查询源"},
      {ErrorKind::Network, PassStage::Record, "无法连接 Cloudflare"},
      {ErrorKind::ProxyUnreachable, PassStage::Address, "无法连接公网 IP 查询源"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(HintFor(c.kind, c.stage, direct).starts_with(c.hintStart)) << HintFor(c.kind, c.stage, direct);
  }
}

TEST_F(ExplainTest, TheReasonNeverShowsASecret) {
  config::Config cfg = ProxiedConfig();
  cfg.DingtalkWebhook = "https://oapi.dingtalk.com/robot/send?access_token=ding-secret-value";
  cfg.ProxyURL = "http://bob:hunter2pass@127.0.0.1:9";
  Status s;
  s.FailuresInARow = 1;
  s.LastError = "Post \"https://oapi.dingtalk.com/robot/send?access_token=ding-secret-value\": timeout; "
                "proxy http://bob:hunter2pass@127.0.0.1:9; token " + cfg.CFAPIToken;
  auto e = ExplainFailure(s, cfg);
  ASSERT_TRUE(e.has_value());
  for (const std::string& secret : {std::string("ding-secret-value"), std::string("hunter2pass"), cfg.CFAPIToken}) {
    EXPECT_EQ(e->reason.find(secret), std::string::npos) << secret << " in " << e->reason;
  }
  EXPECT_NE(e->reason.find("access_token=***"), std::string::npos) << e->reason;
}

}  // namespace
}  // namespace orvane::service
