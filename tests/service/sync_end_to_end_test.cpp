// Whole sync passes with the real stages and the real service names, through the fake
// internet's proxy.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "service/cloudflare.h"
#include "service/history.h"
#include "service/runner.h"
#include "support/net_test.h"

namespace orvane::service {
namespace {

using namespace std::chrono_literals;
using orvane::testing::FakeCloudflare;
using orvane::testing::Reply;

class SyncTest : public orvane::testing::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    net.On("api.ipify.org", Reply{200, "203.0.113.7\n"});
  }
  std::shared_ptr<Runner> runner(config::Config c) {
    return NewRunner(std::make_shared<config::Config>(std::move(c)));
  }
  std::vector<orvane::testing::SeenRequest> cloudflareRequests() { return net.Requests("api.cloudflare.com"); }
  static std::string listTarget(const std::string& type = "A") {
    return std::string("/client/v4/zones/") + FakeCloudflare::kZone +
           "/dns_records?name=home.example.com&page=1&per_page=10&type=" + type;
  }
};

TEST_F(SyncTest, MissingRecordIsCreated) {
  auto r = runner(ProxiedConfig());
  ASSERT_TRUE(r->RunNow());
  auto seen = cloudflareRequests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, listTarget());
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + FakeCloudflare::kToken);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("user-agent"), "Orvane Client/1.6.0");
  // Before creating, the zone's name: the record must lie inside it.
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, std::string("/client/v4/zones/") + FakeCloudflare::kZone);
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].body, R"({"name":"home.example.com","type":"A","content":"203.0.113.7","ttl":120,"proxied":false})");
  ASSERT_EQ(net.Cloudflare().Records().size(), 1u);
  auto history = ReadChanges((logs / "ORVANE" / "history.jsonl").string());
  ASSERT_EQ(history.size(), 1u);  // the pass kept its change
  EXPECT_EQ(history[0].address, "203.0.113.7");
  EXPECT_EQ(history[0].previous, "");
  Status s = r->Snapshot();
  EXPECT_EQ(s.LastResult, "IP 已变更并同步成功 (203.0.113.7)");
  EXPECT_EQ(s.ChangeCount, 1);
  EXPECT_NE(log().find("DNS 记录 home.example.com 已更新: （首次记录） -> 203.0.113.7 (proxied=false)"),
            std::string::npos);
  for (const auto& c : net.Proxy().Connects()) {
    EXPECT_TRUE(c.target == "api.ipify.org:443" || c.target == "api.cloudflare.com:443") << c.target;
  }
}

// Cloudflare would append the zone to a name outside it (home.other.net.example.com) and
// refuse every later pass: nothing is created, and the pass says why.
TEST_F(SyncTest, RecordNameOutsideTheZoneIsNeverCreated) {
  auto c = ProxiedConfig();
  c.RecordName = "home.other.net";
  auto r = runner(c);
  for (int pass = 0; pass < 2; ++pass) {
    auto done = r->RunNow();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "记录域名 home.other.net 不在 Zone example.com 之内，未创建记录");
  }
  EXPECT_TRUE(net.Cloudflare().Records().empty());
  EXPECT_EQ(r->Snapshot().LastResult, "DNS 同步失败");
  for (const char* name : {"example.com", "home.example.com", "a.b.example.com"}) {
    EXPECT_TRUE(RecordNameInZone(name, "example.com")) << name;
  }
  for (const char* name : {"home.other.net", "notexample.com", "example.com.evil.net", "com"}) {
    EXPECT_FALSE(RecordNameInZone(name, "example.com")) << name;
  }
}

// An internationalised name: Cloudflare gets its ASCII form, the user sees theirs.
TEST_F(SyncTest, AnInternationalisedNameReachesCloudflareInItsASCIIForm) {
  auto c = ProxiedConfig();
  c.RecordName = "家.example.com";
  auto r = runner(c);
  ASSERT_TRUE(r->RunNow());
  ASSERT_EQ(net.Cloudflare().Records().size(), 1u);
  EXPECT_EQ(net.Cloudflare().Records()[0]["name"], "xn--fct.example.com");
  EXPECT_EQ(r->Snapshot().RecordName, "家.example.com");
  ASSERT_TRUE(r->RunNow());
  EXPECT_EQ(net.Cloudflare().Records().size(), 1u) << "the second pass finds the record by its ASCII form";
  EXPECT_EQ(r->Snapshot().LastResult, "IP 未变化 (203.0.113.7)");
}

TEST_F(SyncTest, RightRecordIsLeftAloneWhateverItsTTL) {
  net.Cloudflare().Add("home.example.com", "A", "203.0.113.7", 3600, false);
  auto r = runner(ProxiedConfig());
  ASSERT_TRUE(r->RunNow());
  EXPECT_EQ(cloudflareRequests().size(), 1u);
  EXPECT_EQ(r->Snapshot().LastResult, "IP 未变化 (203.0.113.7)");
  EXPECT_EQ(r->Snapshot().ChangeCount, 0);
}

TEST_F(SyncTest, ProxiedOrWrongRecordIsUpdatedAndOnlyTheFirstIsTouched) {
  struct Case {
    const char* content;
    bool proxied;
  } cases[] = {{"203.0.113.7", true}, {"198.51.100.1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    orvane::testing::FakeInternet fresh;
    fresh.On("api.ipify.org", Reply{200, "203.0.113.7"});
    std::string first = fresh.Cloudflare().Add("home.example.com", "A", c.content, 1, c.proxied);
    fresh.Cloudflare().Add("home.example.com", "A", "10.0.0.1", 1, false);
    auto cfg = ProxiedConfig();
    cfg.ProxyURL = fresh.ProxyUrl();
    auto r = runner(cfg);
    ASSERT_TRUE(r->RunNow());
    auto seen = fresh.Requests("api.cloudflare.com");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_TRUE(seen[1].path.ends_with("/dns_records/" + first));
    auto records = fresh.Cloudflare().Records();
    EXPECT_EQ(records[0]["content"], "203.0.113.7");
    EXPECT_EQ(records[0]["proxied"], false);
    EXPECT_EQ(records[1]["content"], "10.0.0.1");
    EXPECT_EQ(r->Snapshot().ChangeCount, 1);
  }
}

TEST_F(SyncTest, AAAAPassUsesTheIPv6SourcesAndType) {
  net.On("api6.ipify.org", Reply{200, "2001:DB8:0:0:0:0:0:5"});
  auto cfg = ProxiedConfig();
  cfg.RecordType = "AAAA";
  auto r = runner(cfg);
  ASSERT_TRUE(r->RunNow());
  auto seen = cloudflareRequests();
  EXPECT_EQ(seen[0].target, listTarget("AAAA"));
  EXPECT_EQ(net.Cloudflare().Records()[0]["content"], "2001:db8::5");
}

// Switching a name from A to AAAA leaves the A record in Cloudflare: the first good pass
// after the switch names it in the status, once; the carried status tells the next process.
TEST_F(SyncTest, TheRecordLeftBehindBySwitchingTypeIsNamedOnce) {
  net.On("api6.ipify.org", Reply{200, "2001:db8::5"});
  auto cfg = ProxiedConfig();
  auto r = runner(cfg);
  ASSERT_TRUE(r->RunNow());
  EXPECT_EQ(r->Snapshot().Notice, "");
  cfg.RecordType = "AAAA";
  r->Restart(std::make_shared<const config::Config>(cfg));
  r->Stop();
  ASSERT_TRUE(r->RunNow());
  EXPECT_EQ(r->Snapshot().Notice,
            "记录类型已改为 AAAA，原来的 A 记录 home.example.com（203.0.113.7）仍在 Cloudflare：如不再需要，请在 Cloudflare 删除它");
  EXPECT_NE(log().find("原来的 A 记录 home.example.com（203.0.113.7）仍在 Cloudflare"), std::string::npos);
  ASSERT_TRUE(r->RunNow());
  EXPECT_EQ(r->Snapshot().Notice, "") << "once";

  // orvane-sync: the pass after a reload resumes from what the last process carried.
  auto first = runner(ProxiedConfig());
  ASSERT_TRUE(first->RunNow());
  auto next = runner(cfg);
  next->Resume(first->Carry());
  ASSERT_TRUE(next->RunNow());
  EXPECT_NE(next->Snapshot().Notice, "");
  EXPECT_EQ(ToJson(next->Snapshot())["notice"], next->Snapshot().Notice);
}

TEST_F(SyncTest, StopDuringABlockedPassReturnsWithinThreeSeconds) {
  net.On("api.ipify.org", Reply{.hang = true});
  auto r = runner(ProxiedConfig());
  r->Start();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (net.Requests("api.ipify.org").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(net.Requests("api.ipify.org").empty());
  auto t0 = std::chrono::steady_clock::now();
  r->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3500ms);
  while (r->Snapshot().LastResult == "正在检查..." && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  Status s = r->Snapshot();
  EXPECT_EQ(s.LastResult, "公网 IP 获取失败");
  EXPECT_EQ(s.LastError, "context canceled");
  EXPECT_EQ(net.Requests("ifconfig.me").size(), 0u);  // no further source after the cancel
}

TEST_F(SyncTest, SecretsNeverReachTheLog) {
  // Every stage fails in a way whose error text names a URL with a secret in it.
  net.Proxy().RequireAuthorization("Basic YWxpY2U6cHJveHlwYXNz");  // alice:proxypass
  auto cfg = ProxiedConfig();
  cfg.ProxyURL = "http://alice:proxypass@127.0.0.1:" + std::to_string(net.Proxy().port());
  cfg.DingtalkWebhook = "https://oapi.dingtalk.com/robot/send?access_token=DINGSECRET";
  cfg.WecomWebhook = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=WECOMSECRET";
  net.Refuse("api.cloudflare.com");
  auto r = runner(cfg);
  auto failed = r->RunNow();
  ASSERT_FALSE(failed);
  EXPECT_EQ(r->Snapshot().LastResult, "DNS 同步失败");
  // The status is shown as it is (the page, orvane-sync status): the record's secrets are masked there too.
  EXPECT_EQ(r->Snapshot().LastError.find(FakeCloudflare::kZone), std::string::npos) << r->Snapshot().LastError;
  EXPECT_NE(r->Snapshot().LastError.find("zones/***/dns_records"), std::string::npos) << r->Snapshot().LastError;

  orvane::testing::FakeInternet other;  // a network where Cloudflare works and the robots fail
  other.On("api.ipify.org", Reply{200, "203.0.113.8"});
  other.Refuse("oapi.dingtalk.com");
  other.On("qyapi.weixin.qq.com", Reply{404, "no such robot WECOMSECRET"});
  other.Proxy().RequireAuthorization("Basic YWxpY2U6cHJveHlwYXNz");
  cfg.ProxyURL = "http://alice:proxypass@127.0.0.1:" + std::to_string(other.Proxy().port());
  auto r2 = runner(cfg);
  ASSERT_TRUE(r2->RunNow());

  std::string text = log();
  EXPECT_NE(text.find("[ERROR] DNS 同步失败: Get \"https://api.cloudflare.com/client/v4/zones/***/dns_records?"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] 钉钉通知发送失败: "), std::string::npos);
  EXPECT_EQ(text.find(FakeCloudflare::kZone), std::string::npos);
  EXPECT_EQ(text.find("proxypass"), std::string::npos);
  EXPECT_EQ(text.find("DINGSECRET"), std::string::npos);
  EXPECT_EQ(text.find(FakeCloudflare::kToken), std::string::npos);
}

// Hostile or broken answers end the pass with an error, never with a crash, a wrong record
// or a log line that carries the answer along.
// Whatever fails after the record was read, the user sees what Cloudflare still holds.
TEST_F(SyncTest, TheRecordReadStaysShownWhenTheWriteIsRefused) {
  net.On("api.cloudflare.com", [](const orvane::testing::SeenRequest& req) {
    if (req.method == "GET") {
      return Reply{200, R"({"success":true,"result":[{"id":"r1","name":"home.example.com","type":"A","content":"198.51.100.77","ttl":120,"proxied":false}]})",
                   "application/json"};
    }
    return Reply{400, R"({"success":false,"errors":[{"code":81057,"message":"Record already exists."}]})", "application/json"};
  });
  auto r = runner(ProxiedConfig());
  ASSERT_FALSE(r->RunNow());
  Status s = r->Snapshot();
  ASSERT_TRUE(s.CloudflareRecord.has_value());
  EXPECT_EQ(s.CloudflareRecord->Content, "198.51.100.77");
  EXPECT_EQ(s.FailedStage, PassStage::Record);
  EXPECT_EQ(s.FailureKind, base::ErrorKind::RecordRefused);
}

TEST_F(SyncTest, HostileAnswersFailThePassQuietly) {
  struct Case {
    const char* what;
    std::string body;
    const char* errorStart;
  } cases[] = {
      {"nested 100,000 deep", R"({"success":true,"result":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "解析 Cloudflare 响应失败: json: nesting deeper than 64 levels"},
      {"1 MiB unterminated string", R"({"success":true,"result":")" + std::string(1 << 20, 'x'),
       "解析 Cloudflare 响应失败: json: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    net.Cloudflare().Override(Reply{200, c.body, "application/json"});
    auto r = runner(ProxiedConfig());
    auto pass = r->RunNow();
    ASSERT_FALSE(pass);
    EXPECT_TRUE(pass.error().message().starts_with(c.errorStart)) << pass.error().message().substr(0, 200);
    EXPECT_LT(pass.error().message().size(), 300u);
    EXPECT_LT(r->Snapshot().LastError.size(), 300u);
  }
  std::string text = log();
  size_t longest = 0;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - start);
  }
  EXPECT_LT(longest, 1000u);
}

// An echo service that answers with an IPv4-mapped address in dotted form gives no IPv6
// address: the next source is asked, and only its address is written.
TEST_F(SyncTest, MappedIPv6AnswerIsSkippedForTheNextSource) {
  net.On("api6.ipify.org", Reply{200, "::ffff:203.0.113.7\n"});
  net.On("ipv6.icanhazip.com", Reply{200, "2001:db8::7\n"});
  config::Config c = ProxiedConfig();
  c.RecordType = "AAAA";
  auto r = runner(c);
  ASSERT_TRUE(r->RunNow());
  auto records = net.Cloudflare().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["content"], "2001:db8::7");
  EXPECT_NE(log().find("公网 IP 源 https://api6.ipify.org 获取失败: 响应中未找到合法的 ipv6 地址"), std::string::npos);
}

}  // namespace
}  // namespace orvane::service
