#include "service/cloudflare.h"

#include <gtest/gtest.h>

#include "support/net_test.h"

namespace orvane::service {
namespace {

using orvane::testing::FakeCloudflare;
using orvane::testing::Reply;

class CloudflareTest : public orvane::testing::NetTest {
 protected:
  std::unique_ptr<CloudflareClient> client() {
    auto c = NewCloudflareClient(ProxiedConfig());
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  base::Result<EnsureResult> ensure(const std::string& address = "203.0.113.7") {
    return client()->EnsureDNSRecord(base::Context::Background(), ProxiedConfig(), address);
  }
  void answer(int status, const std::string& body) {
    net.Cloudflare().Override(Reply{status, body, "application/json"});
  }
};

TEST_F(CloudflareTest, ErrorTexts) {
  std::string body1000(1000, 'e');
  std::string body300(300, 'f');
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {403, body1000, "Cloudflare API HTTP 403: " + body1000.substr(0, 300) + "..."},
      {500, body300, "Cloudflare API HTTP 500: " + body300},
      {200, R"({"success":false,"errors":[{"code":1004,"message":"DNS Validation Error"},{"code":9000,"message":"x"}]})",
       "Cloudflare API 返回错误: [1004] DNS Validation Error; [9000] x"},
      {200, R"({"success":false,"errors":[]})", "Cloudflare API 返回失败，但未给出任何错误详情"},
      {200, "<html>", "解析 Cloudflare 响应失败: json: "},
      {200, R"({"success":"yes"})", "解析 Cloudflare 响应失败: json: cannot read string into field \"success\" of type bool"},
      {200, R"({"success":true,"result":{"id":1}})", "json: cannot read object into a list of DNS records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    answer(c.status, c.body);
    auto r = client()->ListDNSRecords(base::Context::Background(), "home.example.com", "A");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.want)) << r.error().message();
    if (c.want.back() != ' ') {
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

TEST_F(CloudflareTest, ListFailureIsReturnedUnwrapped) {
  answer(401, "denied");
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Cloudflare API HTTP 401: denied");
}

TEST_F(CloudflareTest, AbsentOrNullResultListsNothingAndCreateThenFails) {
  answer(200, R"({"success":true})");
  auto list = client()->ListDNSRecords(base::Context::Background(), "home.example.com", "A");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "读取 Zone 信息失败: json: the zone answer has no object");
}

TEST_F(CloudflareTest, FirstRecordWithoutIdIsNotWritten) {
  answer(200, R"({"success":true,"result":[{"name":"home.example.com","type":"A","content":"1.1.1.1"}]})");
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "更新 DNS 记录失败: 更新记录缺少 ID");
  for (const auto& req : net.Requests()) EXPECT_EQ(req.method, "GET");
}

TEST_F(CloudflareTest, RecordIdFromTheAnswerStaysOnePathSegment) {
  answer(200, R"({"success":true,"result":[{"id":"../../../zones/other/dns_records/x?y","name":"home.example.com","type":"A","content":"1.1.1.1"}]})");
  (void)ensure();
  auto seen = net.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].target, std::string("/client/v4/zones/") + FakeCloudflare::kZone +
                                "/dns_records/%2E%2E%2F%2E%2E%2F%2E%2E%2Fzones%2Fother%2Fdns_records%2Fx%3Fy");
}

TEST_F(CloudflareTest, RequestsCarryTheHeadersAndTheRecordShape) {
  net.Cloudflare().Add("home.example.com", "A", "1.1.1.1", 1, true);
  auto r = ensure();
  ASSERT_TRUE(r) << r.error().message();
  auto put = net.Requests().back();
  EXPECT_EQ(put.header("authorization"), std::string("Bearer ") + FakeCloudflare::kToken);
  EXPECT_EQ(put.header("content-type"), "application/json");
  EXPECT_EQ(put.header("user-agent"), "Orvane Client/1.6.0");
  EXPECT_EQ(put.header("accept"), "");
  EXPECT_EQ(put.body,
            R"({"id":"rec0001","name":"home.example.com","type":"A","content":"203.0.113.7","ttl":120,"proxied":false})");
}

TEST(PlanRecord, ContentCountsOnlyAsAnAddressOfTheType) {
  auto rec = [](std::string content, bool proxied = false) {
    return DNSRecord{"r1", "home.example.com", "A", std::move(content), 1, proxied};
  };
  using detail::RecordAction;
  struct Case {
    std::vector<DNSRecord> listed;
    const char* type;
    const char* address;
    RecordAction want;
    const char* previous;
  } cases[] = {
      {{}, "A", "203.0.113.7", RecordAction::Create, ""},
      {{rec("203.0.113.7")}, "A", "203.0.113.7", RecordAction::Keep, "203.0.113.7"},
      {{rec("203.0.113.7", true)}, "A", "203.0.113.7", RecordAction::Update, "203.0.113.7"},
      {{rec("1.1.1.1"), rec("203.0.113.7")}, "A", "203.0.113.7", RecordAction::Update, "1.1.1.1"},
      {{rec("<img src=x onerror=alert(1)>")}, "A", "203.0.113.7", RecordAction::Update, ""},
      {{rec("203.0.113.007")}, "A", "203.0.113.7", RecordAction::Update, ""},
      {{rec("::ffff:203.0.113.7")}, "AAAA", "::ffff:203.0.113.7", RecordAction::Update, ""},
      {{rec("2001:DB8:0:0::7")}, "AAAA", "2001:db8::7", RecordAction::Keep, "2001:DB8:0:0::7"},
      {{rec("2001:0db8::0001")}, "AAAA", "2001:db8::7", RecordAction::Update, "2001:db8::1"},
      {{rec("203.0.113.7")}, "AAAA", "2001:db8::7", RecordAction::Update, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed.empty() ? "(none)" : c.listed[0].Content);
    auto plan = detail::PlanRecord(c.listed, c.type, c.address);
    EXPECT_EQ(plan.action, c.want);
    EXPECT_EQ(plan.previous, c.want == RecordAction::Create ? "" : c.previous);
    if (c.want == RecordAction::Update) {
      EXPECT_EQ(plan.id, "r1");
    }
  }
}

// A write is a success only when Cloudflare's answer holds the address written.
TEST_F(CloudflareTest, TheAnswerOfAWriteMustHoldTheAddress) {
  struct Case {
    std::string answered;
    std::string wantError;  // empty: the write succeeds
  } cases[] = {
      {"203.0.113.7", ""},
      {"6.6.6.6", "更新 DNS 记录失败: Cloudflare 应答中的记录内容 \"6.6.6.6\" 不是写入的地址 203.0.113.7"},
      {"", "更新 DNS 记录失败: Cloudflare 应答中的记录内容 \"\" 不是写入的地址 203.0.113.7"},
      {std::string(5000, 'x'), "更新 DNS 记录失败: Cloudflare 应答中的记录内容 \"" + std::string(64, 'x') + "...\" 不是写入的地址 203.0.113.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answered.substr(0, 20));
    net.On("api.cloudflare.com", [&](const orvane::testing::SeenRequest& req) {
      json::Value rec = json::Value::object();
      rec["id"] = "r1";
      rec["name"] = "home.example.com";
      rec["type"] = "A";
      rec["content"] = req.method == "GET" ? std::string("<b>not an address</b>") : c.answered;
      json::Value body = json::Value::object();
      body["success"] = true;
      body["result"] = req.method == "GET" ? json::Value::array({rec}) : rec;
      return Reply{200, json::Write(body), "application/json"};
    });
    auto r = ensure();
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(r->written);
      EXPECT_EQ(r->previousContent, "");  // what was there was no address
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.wantError);
  }
}

}  // namespace
}  // namespace orvane::service
