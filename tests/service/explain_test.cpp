#include "service/explain.h"

#include <gtest/gtest.h>

namespace orvane::service {
namespace {

config::Config withProxy(std::string proxy) {
  config::Config c = config::Default();
  c.CFAPIToken = "cf-secret-token-value";
  c.ZoneID = "0123456789abcdef0123456789abcdef";
  c.RecordName = "home.example.com";
  c.DingtalkWebhook = "https://oapi.dingtalk.com/robot/send?access_token=ding-secret-value";
  c.ProxyURL = std::move(proxy);
  return c;
}

Status failed(std::string result, std::string error) {
  Status s;
  s.LastResult = std::move(result);
  s.LastError = std::move(error);
  s.FailuresInARow = s.LastError.empty() ? 0 : 1;
  return s;
}

TEST(ExplainFailure, NothingUnlessThePassFailed) {
  for (const char* result : {"", "正在检查...", "IP 未变化 (1.2.3.4)", "IP 已变更并同步成功 (1.2.3.4)"}) {
    EXPECT_FALSE(ExplainFailure(failed(result, ""), withProxy("")).has_value()) << result;
  }
}

TEST(ExplainFailure, HintsForTheCommonCauses) {
  const std::string connectFailed = "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
  struct Case {
    const char* what;
    const char* result;
    std::string error;
    const char* proxy;
    const char* hint;  // the hint begins with this; "" for none
  } cases[] = {
      {"wrong token (HTTP 403 with a raw body)", "DNS 同步失败",
       R"(Cloudflare API HTTP 403: {"success":false,"errors":[{"code":9109,"message":"Invalid access token"}]})", "",
       "API Token 无效或权限不足"},
      {"authentication error code", "DNS 同步失败", "Cloudflare API 返回错误: [10000] Authentication error", "",
       "API Token 无效或权限不足"},
      {"zone not found", "DNS 同步失败",
       "Cloudflare API 返回错误: [7003] Could not route to /zones/x/dns_records, perhaps your object identifier is invalid?",
       "", "找不到该 Zone"},
      {"record name outside the zone", "DNS 同步失败", "记录域名 home.other.net 不在 Zone example.com 之内，未创建记录", "",
       "记录域名必须是该 Zone 的域名或其子域名"},
      {"dead proxy while finding the address", "公网 IP 获取失败",
       "Get \"https://api.ipify.org\": " + connectFailed, "http://bob:pw@127.0.0.1:9",
       "无法通过代理 127.0.0.1:9 连接"},
      {"proxy refusing the tunnel", "DNS 同步失败",
       "Get \"https://api.cloudflare.com/client/v4/zones\": CONNECT tunnel failed, response 403", "http://127.0.0.1:3128",
       "无法通过代理 127.0.0.1:3128 连接"},
      {"no address without a proxy", "公网 IP 获取失败", "Get \"https://api.ipify.org\": " + connectFailed, "",
       "所有公网 IP 查询源都没有给出地址"},
      {"settings incomplete", "配置不完整，已跳过", "Cloudflare API Token 不能为空", "", "设置修正之前不会同步"},
      {"something else", "DNS 同步失败", "解析 Cloudflare 响应失败: json: unexpected end", "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    auto e = ExplainFailure(failed(tc.result, tc.error), withProxy(tc.proxy));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->reason, tc.error);
    if (*tc.hint) {
      EXPECT_TRUE(e->hint.starts_with(tc.hint)) << e->hint;
    } else {
      EXPECT_EQ(e->hint, "");
    }
    EXPECT_EQ(e->hint.find("pw"), std::string::npos);  // the proxy's login never shows
  }
}

TEST(ExplainFailure, TheReasonNeverShowsASecret) {
  auto cfg = withProxy("http://bob:hunter2pass@127.0.0.1:9");
  auto e = ExplainFailure(
      failed("DNS 同步失败",
             "Post \"https://oapi.dingtalk.com/robot/send?access_token=ding-secret-value\": timeout; "
             "proxy http://bob:hunter2pass@127.0.0.1:9; token cf-secret-token-value"),
      cfg);
  ASSERT_TRUE(e.has_value());
  for (const char* secret : {"ding-secret-value", "hunter2pass", "cf-secret-token-value"}) {
    EXPECT_EQ(e->reason.find(secret), std::string::npos) << secret << " in " << e->reason;
  }
  EXPECT_NE(e->reason.find("access_token=***"), std::string::npos) << e->reason;
}

}  // namespace
}  // namespace orvane::service
