#include "service/connection_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/net_test.h"

namespace orvane::service {
namespace {

using namespace std::chrono_literals;
using orvane::testing::FakeCloudflare;
using orvane::testing::Reply;

class ConnectionCheckTest : public orvane::testing::NetTest {
 protected:
  void SetUp() override { net.On("api.ipify.org", Reply{200, "203.0.113.7\n"}); }
  std::vector<std::string> summary(const std::vector<CheckStep>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back((s.ok ? "✓ " : "✗ ") + s.name + ": " + (s.ok ? s.detail : s.reason + s.detail));
    return out;
  }
};

TEST_F(ConnectionCheckTest, GoodSettingsPassEveryStepAndWriteNothing) {
  auto steps = CheckConnection(base::Context::Background(), ProxiedConfig());
  EXPECT_EQ(summary(steps), (std::vector<std::string>{
                                "✓ 验证 API Token: Token 有效",
                                "✓ 读取 Zone: Zone example.com",
                                "✓ 获取公网 IP: 203.0.113.7（来自 https://api.ipify.org）",
                                "✓ 读取 DNS 记录: A 记录 home.example.com 尚不存在，同步时将创建",
                            }));
  net.Cloudflare().Add("home.example.com", "A", "198.51.100.4", 1, false);
  steps = CheckConnection(base::Context::Background(), ProxiedConfig());
  EXPECT_EQ(steps[3].detail, "A home.example.com = 198.51.100.4，TTL 自动，直连");
  for (const auto& r : net.Requests()) EXPECT_EQ(r.method, "GET") << r.target;
  EXPECT_EQ(net.Cloudflare().Records().size(), 1u);
}

TEST_F(ConnectionCheckTest, BadTokenAndNameOutsideTheZoneSayWhy) {
  auto c = ProxiedConfig();
  c.CFAPIToken = "wrong-token-value";
  auto steps = CheckConnection(base::Context::Background(), c);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_FALSE(steps[0].ok);
  EXPECT_NE(steps[0].reason.find("9109"), std::string::npos) << steps[0].reason;
  EXPECT_TRUE(steps[0].hint.starts_with("API Token 无效或权限不足")) << steps[0].hint;
  EXPECT_EQ(steps[1].detail, "未执行：上一步“验证 API Token”失败");
  EXPECT_TRUE(steps[1].skipped);
  EXPECT_TRUE(steps[2].ok);  // the address does not need the token
  EXPECT_FALSE(steps[3].ok);
  EXPECT_TRUE(steps[3].skipped);

  // A proxy that cannot be reached is no refused token: the steps not run name the one that failed.
  c = ProxiedConfig();
  c.ProxyURL = "http://127.0.0.1:9";
  steps = CheckConnection(base::Context::Background(), c);
  EXPECT_FALSE(steps[0].ok);
  EXPECT_EQ(steps[1].detail, "未执行：上一步“验证 API Token”失败");
  EXPECT_EQ(steps[3].detail, "未执行：上一步“验证 API Token”失败");

  c = ProxiedConfig();
  EXPECT_TRUE(CheckConnection(base::Context::Background(), c)[0].ok) << "the right token again";
  c.RecordName = "home.other.net";
  steps = CheckConnection(base::Context::Background(), c);
  EXPECT_FALSE(steps[1].ok);
  EXPECT_EQ(steps[1].reason, "记录域名 home.other.net 不在 Zone example.com 之内，未创建记录");
  EXPECT_TRUE(steps[1].hint.starts_with("记录域名必须是该 Zone 的域名或其子域名")) << steps[1].hint;
  // No promise of a record a pass would refuse to create.
  EXPECT_FALSE(steps[3].ok);
  EXPECT_FALSE(steps[3].skipped);
  EXPECT_EQ(steps[3].reason, "A 记录 home.other.net 尚不存在，且不在 Zone 之内，同步时不会创建");
}

// A token that lacks one permission is told which: Cloudflare refuses only the calls that
// need it (here the zone's read, then the records').
TEST_F(ConnectionCheckTest, ARefusedStepNamesThePermissionItNeeds) {
  struct Case {
    std::string refusedPath;  // Cloudflare refuses requests whose path starts with this
    size_t step;
    std::string permission;
  } cases[] = {
      {std::string("/client/v4/zones/") + FakeCloudflare::kZone, 1, "“区域 读取”"},
      {std::string("/client/v4/zones/") + FakeCloudflare::kZone + "/dns_records", 3, "“DNS 编辑”"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusedPath);
    net.On("api.cloudflare.com", [&](const orvane::testing::SeenRequest& r) {
      bool refused = r.path.starts_with(c.refusedPath) && (c.step == 3 || r.path == c.refusedPath);
      if (!refused) return net.Cloudflare().Handle(r);
      return Reply{403, R"({"success":false,"errors":[{"code":10000,"message":"Authentication error"}],"messages":[],"result":null})",
                   "application/json"};
    });
    auto steps = CheckConnection(base::Context::Background(), ProxiedConfig());
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_TRUE(steps[0].ok) << "the token itself is valid";
    EXPECT_FALSE(steps[c.step].ok);
    EXPECT_NE(steps[c.step].hint.find(c.permission), std::string::npos) << steps[c.step].hint;
  }
}

// The settings are checked before any request: what they already tell is said at once.
TEST_F(ConnectionCheckTest, SettingsWithProblemsSkipTheirStepsWithoutARequest) {
  auto c = ProxiedConfig();
  c.ZoneID = "123";
  auto steps = CheckConnection(base::Context::Background(), c);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_TRUE(steps[0].ok);
  EXPECT_TRUE(steps[1].skipped);
  EXPECT_EQ(steps[1].detail, "未执行：Zone ID 应为 32 位十六进制字符");
  EXPECT_TRUE(steps[3].skipped);
  for (const auto& r : net.Requests("api.cloudflare.com")) EXPECT_EQ(r.path, "/client/v4/user/tokens/verify");

  c.ProxyURL = "http://127.0.0.1:99999";
  size_t before = net.Proxy().Connects().size();
  steps = CheckConnection(base::Context::Background(), c);
  for (const auto& s : steps) EXPECT_TRUE(s.skipped) << s.name;
  EXPECT_EQ(steps[2].detail, "未执行：代理地址格式不正确，例如 http://127.0.0.1:7890");
  EXPECT_EQ(net.Proxy().Connects().size(), before);
}

TEST_F(ConnectionCheckTest, CancelEndsTheStepUnderWay) {
  net.On("api.cloudflare.com", Reply{.hang = true});
  auto scoped = base::WithCancel(base::Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    scoped.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto steps = CheckConnection(scoped.ctx, ProxiedConfig());
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(steps[0].ok);
  EXPECT_NE(steps[0].reason.find("context canceled"), std::string::npos) << steps[0].reason;
}

// An A record on a line without public IPv4: when the IPv6 sources answer, the hint says to
// use an AAAA record; when they do not either, it stays the network hint.
TEST_F(ConnectionCheckTest, NoIPv4ButIPv6SuggestsAnAAAARecord) {
  for (const char* host : {"api.ipify.org", "ifconfig.me", "ipv4.icanhazip.com", "checkip.amazonaws.com", "v4.ident.me"}) {
    net.On(host, Reply{502, "no route"});
  }
  for (const char* host : {"api6.ipify.org", "ipv6.icanhazip.com", "v6.ident.me"}) net.On(host, Reply{502, "no route"});
  auto steps = CheckConnection(base::Context::Background(), ProxiedConfig());
  ASSERT_FALSE(steps[2].ok);
  EXPECT_EQ(steps[2].hint.find("AAAA"), std::string::npos) << steps[2].hint;

  net.On("api6.ipify.org", Reply{200, "2001:db8::7\n"});
  steps = CheckConnection(base::Context::Background(), ProxiedConfig());
  ASSERT_FALSE(steps[2].ok);
  EXPECT_EQ(steps[2].hint,
            "没有取得公网 IPv4 地址，但本机的公网 IPv6 地址可用（2001:db8::7）：如果运营商不提供公网 IPv4，请把记录类型改为 AAAA");
}

}  // namespace
}  // namespace orvane::service
