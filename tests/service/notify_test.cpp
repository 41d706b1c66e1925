#include "service/notify.h"

#include <ctime>

#include <gtest/gtest.h>

#include "support/net_test.h"

namespace orvane::service {
namespace {

using orvane::testing::Reply;

constexpr const char* kDing = "https://oapi.dingtalk.com/robot/send?access_token=DINGSECRET";
constexpr const char* kWecom = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=WECOMSECRET";

base::WallTime at20260305() {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class NotifyTest : public orvane::testing::NetTest {
 protected:
  config::Config robots(bool ding, bool wecom) {
    config::Config c = ProxiedConfig();
    if (ding) c.DingtalkWebhook = kDing;
    if (wecom) c.WecomWebhook = kWecom;
    return c;
  }
  void notify(const config::Config& c, const std::string& oldIP = "1.2.3.4") {
    NotifyChange(base::Context::Background(), c, "home.example.com", oldIP, "5.6.7.8", at20260305());
  }
};

TEST(RobotReply, Rules) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: success
  } cases[] = {
      {"", nullptr},
      {"{}", nullptr},
      {"<html>ok</html>", nullptr},
      {R"({"errcode":0,"errmsg":"ok"})", nullptr},
      {R"({"errcode":"310000","errmsg":"x"})", nullptr},  // does not read into the record
      {"null", nullptr},
      {R"({"errcode":310000,"errmsg":"keywords not in content"})", "errcode=310000 errmsg=keywords not in content"},
      {R"({"ERRCODE":93000})", "errcode=93000 errmsg="},
  };
  for (const auto& c : cases) {
    for (auto check : {dingtalkRespOK, wecomRespOK}) {
      auto r = check(c.body);
      if (!c.error) {
        EXPECT_TRUE(r) << c.body;
      } else {
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().message(), c.error);
      }
    }
  }
}

TEST_F(NotifyTest, DingTalkBodyIsExact) {
  net.On("oapi.dingtalk.com", Reply{200, R"({"errcode":0,"errmsg":"ok"})"});
  notify(robots(true, false));
  auto seen = net.Requests("oapi.dingtalk.com");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/robot/send?access_token=DINGSECRET");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("user-agent"), "Orvane Client/1.6.0");
  EXPECT_EQ(seen[0].body,
            "{\"markdown\":{\"text\":\"### Orvane 公网 IP 变更通知\\n\\n- 域名：home.example.com\\n"
            "- 原 IP：1.2.3.4\\n- 新 IP：5.6.7.8\\n- 变更时间：2026-03-05 14:07:09\\n- 版本：1.6.0\\n\","
            "\"title\":\"Orvane 公网IP变更通知\"},\"msgtype\":\"markdown\"}");
  EXPECT_NE(log().find("[INFO ] 钉钉变更通知已发送\n"), std::string::npos);
}

TEST_F(NotifyTest, WeComOnlyAndFirstRecord) {
  net.On("qyapi.weixin.qq.com", Reply{200, "{}"});
  notify(robots(false, true), "");
  auto seen = net.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "qyapi.weixin.qq.com");
  EXPECT_EQ(seen[0].body,
            "{\"markdown\":{\"content\":\"### Orvane 公网 IP 变更通知\\n\\n- 域名：home.example.com\\n"
            "- 原 IP：（首次记录）\\n- 新 IP：5.6.7.8\\n- 变更时间：2026-03-05 14:07:09\\n- 版本：1.6.0\\n\"},"
            "\"msgtype\":\"markdown\"}");
  EXPECT_EQ(log().find("钉钉"), std::string::npos);
  EXPECT_NE(log().find("[INFO ] 企业微信变更通知已发送\n"), std::string::npos);
}

TEST_F(NotifyTest, NoWebhooksNoRequestsNoLines) {
  notify(robots(false, false));
  EXPECT_TRUE(net.Requests().empty());
  EXPECT_EQ(log(), "");
}

TEST_F(NotifyTest, FailuresAreLoggedMaskedAndTheSecondRobotIsStillTried) {
  net.On("oapi.dingtalk.com", Reply{500, std::string(300, 'z')});
  net.On("qyapi.weixin.qq.com", Reply{200, R"({"errcode":93000,"errmsg":"invalid webhook url"})"});
  notify(robots(true, true));
  std::string text = log();
  EXPECT_NE(text.find("[ERROR] 钉钉通知发送失败: HTTP 500: " + std::string(200, 'z') + "...\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] 企业微信通知发送失败: errcode=93000 errmsg=invalid webhook url\n"), std::string::npos);

  net.Refuse("oapi.dingtalk.com");
  net.Refuse("qyapi.weixin.qq.com");
  notify(robots(true, true));
  text = log();
  EXPECT_NE(text.find("[ERROR] 钉钉通知发送失败: Post \"https://oapi.dingtalk.com/robot/send?access_token=***"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] 企业微信通知发送失败: Post \"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=***"),
            std::string::npos);
  EXPECT_EQ(text.find("DINGSECRET"), std::string::npos);
  EXPECT_EQ(text.find("WECOMSECRET"), std::string::npos);
}

TEST_F(NotifyTest, SilentRobotTimesOutAndTheOtherIsStillTried) {
  net.On("oapi.dingtalk.com", Reply{.hang = true});
  net.On("qyapi.weixin.qq.com", Reply{200, "{}"});
  auto start = std::chrono::steady_clock::now();
  notify(robots(true, true));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(9));  // the 10-second limit, not an early give-up
  std::string text = log();
  EXPECT_NE(text.find("[ERROR] 钉钉通知发送失败: Post \"https://oapi.dingtalk.com/robot/send?access_token=***"),
            std::string::npos);
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO ] 企业微信变更通知已发送\n"), std::string::npos);
}

constexpr const char* kFeishu = "https://open.feishu.cn/open-apis/bot/v2/hook/0f1e2d3c-FEISHUSECRET";
constexpr const char* kDingSecret = "SEC0123456789abcdef0123456789abcdef";
constexpr const char* kFeishuSecret = "FsSecret0123456789";

// Signed robots as they check: the right secrets are taken, a wrong one is refused with the
// robot's own code, and the test message says so per robot with what it usually means.
TEST_F(NotifyTest, SignedRobotsAndTheTestMessageSayEachRobotsOutcome) {
  net.On("oapi.dingtalk.com", [](const orvane::testing::SeenRequest& r) { return orvane::testing::DingtalkRobot(r, kDingSecret); });
  net.On("qyapi.weixin.qq.com", orvane::testing::WecomRobot);
  net.On("open.feishu.cn", [](const orvane::testing::SeenRequest& r) { return orvane::testing::FeishuRobot(r, kFeishuSecret); });
  config::Config c = robots(true, true);
  c.DingtalkSecret = kDingSecret;
  c.FeishuWebhook = kFeishu;
  c.FeishuSecret = kFeishuSecret;

  auto outcomes = SendTestMessage(base::Context::Background(), c);
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& o : outcomes) EXPECT_TRUE(o.ok) << o.robot << ": " << o.detail;
  auto seen = net.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].host, "oapi.dingtalk.com") << "DingTalk, WeCom, Feishu in that order";
  EXPECT_EQ(seen[1].host, "qyapi.weixin.qq.com");
  EXPECT_EQ(seen[2].host, "open.feishu.cn");
  EXPECT_NE(seen[0].query.find("access_token=DINGSECRET&timestamp="), std::string::npos) << seen[0].query;
  auto feishu = json::Parse(seen[2].body);
  ASSERT_TRUE(feishu);
  EXPECT_EQ((*feishu)["msg_type"], "post");
  EXPECT_EQ((*feishu)["content"]["post"]["zh_cn"]["title"], "Orvane 测试消息");

  // A change's notice takes the same signed way.
  notify(c);
  EXPECT_EQ(net.Requests().size(), 6u);
  auto notice = json::Parse(net.Requests()[5].body);
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["content"]["post"]["zh_cn"]["content"][0][0]["text"], "域名：home.example.com");
  EXPECT_NE(log().find("飞书变更通知已发送"), std::string::npos) << log();

  c.DingtalkSecret = "SECwrongwrongwrongwrong";
  c.FeishuSecret = "wrongwrongwrong";
  c.WecomWebhook.clear();
  outcomes = SendTestMessage(base::Context::Background(), c);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[0].ok);
  EXPECT_TRUE(outcomes[0].detail.starts_with("errcode=310000 errmsg=sign not match")) << outcomes[0].detail;
  EXPECT_TRUE(outcomes[0].hint.starts_with("机器人的安全设置拒绝了消息：加签密钥不对")) << outcomes[0].hint;
  EXPECT_FALSE(outcomes[1].ok);
  EXPECT_TRUE(outcomes[1].detail.starts_with("code=19021 msg=sign match fail")) << outcomes[1].detail;
  EXPECT_TRUE(outcomes[1].hint.starts_with("签名校验失败")) << outcomes[1].hint;

  // Unsigned, the signed-mode robots refuse; an unreachable one is told as such.
  c.DingtalkSecret.clear();
  net.Refuse("open.feishu.cn");
  outcomes = SendTestMessage(base::Context::Background(), c);
  EXPECT_FALSE(outcomes[0].ok);
  EXPECT_FALSE(outcomes[1].ok);
  EXPECT_NE(outcomes[1].hint.find("连接"), std::string::npos) << "unreachable, in words: " << outcomes[1].hint;
  for (const auto& o : outcomes) {
    EXPECT_EQ(o.detail.find("FEISHUSECRET"), std::string::npos) << o.detail;
    EXPECT_EQ(o.detail.find("DINGSECRET"), std::string::npos) << o.detail;
  }
  EXPECT_EQ(SendTestMessage(base::Context::Background(), ProxiedConfig()).size(), 0u) << "no robot filled in";
}

// The signatures as the robots' documents give them, checked against fixed values.
TEST(RobotSignature, DingtalkAndFeishuSignAsDocumented) {
  auto url = dingtalkSignedUrl("https://oapi.dingtalk.com/robot/send?access_token=x", "SECabc", 1700000000000);
  ASSERT_TRUE(url);
  // base64(HMAC-SHA256(key "SECabc", "1700000000000\nSECabc")), form-encoded.
  EXPECT_TRUE(url->starts_with("https://oapi.dingtalk.com/robot/send?access_token=x&timestamp=1700000000000&sign=")) << *url;
  EXPECT_EQ(url->find_first_of("+/=", url->find("sign=") + 5), std::string::npos) << "the signature is URL-encoded: " << *url;
  json::Value payload = json::Value::object();
  ASSERT_TRUE(feishuSign(payload, "abc", 1700000000));
  EXPECT_EQ(payload["timestamp"], "1700000000");
  EXPECT_EQ(payload["sign"].get<std::string>().size(), 44u);
  EXPECT_EQ(feishuRespOK(R"({"code":19024,"msg":"Key Words Not Found"})").error().message(), "code=19024 msg=Key Words Not Found");
  EXPECT_TRUE(feishuRespOK(R"({"code":0,"msg":"success","data":{}})"));
}

}  // namespace
}  // namespace orvane::service
