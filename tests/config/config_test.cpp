#include "config/config.h"

#include <gtest/gtest.h>

namespace orvane::config {
namespace {

constexpr const char* kZone = "0123456789abcdef0123456789abcdef";

Config complete() {
  Config c = Default();
  c.CFAPIToken = "tok";
  c.ZoneID = kZone;
  c.RecordName = "home.example.com";
  return c;
}

TEST(Config, Defaults) {
  Config c = Default();
  EXPECT_EQ(c.RecordType, "A");
  EXPECT_EQ(c.TTL, 1);
  EXPECT_EQ(c.CheckIntervalSec, 300);
  EXPECT_TRUE(c.CFAPIToken.empty() && c.ProxyURL.empty() && !c.AutoStart && !c.Debug);
}

TEST(Normalize, Cases) {
  struct Case {
    const char* what;
    void (*set)(Config&);
    void (*check)(const Config&);
  } cases[] = {
      {"lower-case type", [](Config& c) { c.RecordType = "aaaa"; },
       [](const Config& c) { EXPECT_EQ(c.RecordType, "A"); }},
      {"type with blank", [](Config& c) { c.RecordType = "AAAA "; },
       [](const Config& c) { EXPECT_EQ(c.RecordType, "A"); }},
      {"empty type", [](Config& c) { c.RecordType = ""; },
       [](const Config& c) { EXPECT_EQ(c.RecordType, "A"); }},
      {"AAAA stays", [](Config& c) { c.RecordType = "AAAA"; },
       [](const Config& c) { EXPECT_EQ(c.RecordType, "AAAA"); }},
      {"ttl 0", [](Config& c) { c.TTL = 0; }, [](const Config& c) { EXPECT_EQ(c.TTL, 1); }},
      {"ttl -5", [](Config& c) { c.TTL = -5; }, [](const Config& c) { EXPECT_EQ(c.TTL, 1); }},
      {"ttl 2", [](Config& c) { c.TTL = 2; }, [](const Config& c) { EXPECT_EQ(c.TTL, 2); }},
      {"ttl 100000", [](Config& c) { c.TTL = 100000; },
       [](const Config& c) { EXPECT_EQ(c.TTL, 100000); }},
      {"interval 29", [](Config& c) { c.CheckIntervalSec = 29; },
       [](const Config& c) { EXPECT_EQ(c.CheckIntervalSec, 30); }},
      {"interval 0", [](Config& c) { c.CheckIntervalSec = 0; },
       [](const Config& c) { EXPECT_EQ(c.CheckIntervalSec, 30); }},
      {"interval 30", [](Config& c) { c.CheckIntervalSec = 30; },
       [](const Config& c) { EXPECT_EQ(c.CheckIntervalSec, 30); }},
      {"name lower-cased and trimmed", [](Config& c) { c.RecordName = " \u3000Home.Example.COM\t"; },
       [](const Config& c) { EXPECT_EQ(c.RecordName, "home.example.com"); }},
      {"texts trimmed of Unicode space",
       [](Config& c) {
         c.CFAPIToken = "\u00a0tok\u3000";
         c.ZoneID = " z ";
         c.DingtalkWebhook = "\nhttps://d\r";
         c.WecomWebhook = "\u2003w";
         c.ProxyURL = "p\u00a0";
       },
       [](const Config& c) {
         EXPECT_EQ(c.CFAPIToken, "tok");
         EXPECT_EQ(c.ZoneID, "z");
         EXPECT_EQ(c.DingtalkWebhook, "https://d");
         EXPECT_EQ(c.WecomWebhook, "w");
         EXPECT_EQ(c.ProxyURL, "p");
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Config c = Default();
    tc.set(c);
    c.normalize();
    tc.check(c);
  }
}

TEST(Validate, Cases) {
  struct Case {
    const char* what;
    bool strict;
    void (*set)(Config&);
    const char* want;  // nullptr: passes
  } cases[] = {
      {"empty record, lenient", false, [](Config& c) { c = Default(); }, nullptr},
      {"empty record, strict", true, [](Config& c) { c = Default(); },
       "Cloudflare API Token 不能为空；Zone ID 应为 32 位十六进制字符；"
       "记录域名格式不正确，例如 home.example.com"},
      {"complete, strict", true, [](Config&) {}, nullptr},
      {"capitals and blanks in name pass", true,
       [](Config& c) { c.RecordName = "  Home.Example.COM "; }, nullptr},
      {"trailing dot", true, [](Config& c) { c.RecordName = "home.example.com."; },
       "记录域名格式不正确，例如 home.example.com"},
      {"one label", true, [](Config& c) { c.RecordName = "localhost"; },
       "记录域名格式不正确，例如 home.example.com"},
      {"label starts with hyphen", true, [](Config& c) { c.RecordName = "-home.example.com"; },
       "记录域名格式不正确，例如 home.example.com"},
      {"digit in last label", true, [](Config& c) { c.RecordName = "home.example.c0m"; },
       "记录域名格式不正确，例如 home.example.com"},
      {"bad name lenient", false, [](Config& c) { c.RecordName = "localhost"; },
       "记录域名格式不正确，例如 home.example.com"},
      {"dingtalk signing secret", false, [](Config& c) {
         c.DingtalkWebhook = "https://oapi.dingtalk.com/robot/send?access_token=x";
         c.DingtalkSecret = "SEC0123456789abcdef";
       }, nullptr},
      {"dingtalk secret not SEC", false, [](Config& c) {
         c.DingtalkWebhook = "https://oapi.dingtalk.com/robot/send?access_token=x";
         c.DingtalkSecret = "0123456789abcdef";
       }, "钉钉加签密钥应以 SEC 开头，只含字母和数字（在机器人安全设置的“加签”处复制）"},
      {"dingtalk secret without its robot", false, [](Config& c) { c.DingtalkSecret = "SEC0123456789abcdef"; },
       "钉钉加签密钥需要与钉钉 Webhook 一同填写"},
      {"feishu robot, signed", false, [](Config& c) {
         c.FeishuWebhook = "https://open.feishu.cn/open-apis/bot/v2/hook/0f1e2d3c-4b5a";
         c.FeishuSecret = "abcDEF0123456789";
       }, nullptr},
      {"lark robot", false, [](Config& c) { c.FeishuWebhook = "https://open.larksuite.com/open-apis/bot/v2/hook/x1"; }, nullptr},
      {"feishu look-alike host", false, [](Config& c) { c.FeishuWebhook = "https://open.feishu.cn.evil.net/open-apis/bot/v2/hook/x"; },
       "飞书 Webhook 无效: 主机名必须是 open.feishu.cn 或 open.larksuite.com"},
      {"feishu other path", false, [](Config& c) { c.FeishuWebhook = "https://open.feishu.cn/open-apis/other"; },
       "飞书 Webhook 无效: 路径应为 /open-apis/bot/v2/hook/…"},
      {"feishu http", false, [](Config& c) { c.FeishuWebhook = "http://open.feishu.cn/open-apis/bot/v2/hook/x"; },
       "飞书 Webhook 无效: 必须使用 https"},
      {"feishu secret with a blank inside", false, [](Config& c) {
         c.FeishuWebhook = "https://open.feishu.cn/open-apis/bot/v2/hook/x";
         c.FeishuSecret = "abc def 0123";
       }, "飞书签名校验密钥只含字母和数字（在机器人安全设置的“签名校验”处复制）"},
      {"internationalised name", true, [](Config& c) { c.RecordName = "nas.中国"; }, nullptr},
      {"its ASCII form", true, [](Config& c) { c.RecordName = "nas.xn--fiqs8s"; }, nullptr},
      {"Unicode labels in a Unicode zone", true, [](Config& c) { c.RecordName = "家.例子.测试"; }, nullptr},
      {"a blank inside a Unicode name", true, [](Config& c) { c.RecordName = "n as.中国"; },
       "记录域名格式不正确，例如 home.example.com"},
      {"zone 31 digits", true, [](Config& c) { c.ZoneID = std::string(31, 'a'); },
       "Zone ID 应为 32 位十六进制字符"},
      {"zone 33 digits", false, [](Config& c) { c.ZoneID = std::string(33, 'a'); },
       "Zone ID 应为 32 位十六进制字符"},
      {"zone upper case", true, [](Config& c) { c.ZoneID = "0123456789ABCDEF0123456789ABCDEF"; },
       nullptr},
      {"dingtalk http", false, [](Config& c) { c.DingtalkWebhook = "http://oapi.dingtalk.com/robot/send?access_token=x"; },
       "钉钉 Webhook 无效: 必须使用 https"},
      {"dingtalk sub-domain", false,
       [](Config& c) { c.DingtalkWebhook = "https://oapi.DingTalk.com/robot/send?access_token=x"; },
       nullptr},
      {"dingtalk domain with port", false,
       [](Config& c) { c.DingtalkWebhook = "https://dingtalk.com:8443/x"; }, nullptr},
      {"dingtalk look-alike", false,
       [](Config& c) { c.DingtalkWebhook = "https://evildingtalk.com/x"; },
       "钉钉 Webhook 无效: 主机名必须属于 dingtalk.com"},
      {"dingtalk without scheme", false,
       [](Config& c) { c.DingtalkWebhook = "oapi.dingtalk.com/robot"; },
       "钉钉 Webhook 无效: 必须使用 https"},
      {"dingtalk unparseable", false,
       [](Config& c) { c.DingtalkWebhook = "https://oapi.dingtalk.com:x/?access_token=sec"; },
       "钉钉 Webhook 无效: parse \"https://oapi.dingtalk.com:x/?access_token=sec\": "
       "invalid port \":x\" after host"},
      {"wecom wrong host", false,
       [](Config& c) { c.WecomWebhook = "https://weixin.qq.com/cgi-bin/webhook/send?key=k"; },
       "企业微信 Webhook 无效: 主机名必须属于 qyapi.weixin.qq.com"},
      {"wecom right host", false,
       [](Config& c) { c.WecomWebhook = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k"; },
       nullptr},
      {"proxy socks5", false, [](Config& c) { c.ProxyURL = "socks5://127.0.0.1:1080"; },
       "代理地址格式不正确，例如 http://127.0.0.1:7890"},
      {"proxy without host", false, [](Config& c) { c.ProxyURL = "http://"; },
       "代理地址格式不正确，例如 http://127.0.0.1:7890"},
      {"proxy without scheme", false, [](Config& c) { c.ProxyURL = "127.0.0.1:7890"; },
       "代理地址格式不正确，例如 http://127.0.0.1:7890"},
      {"proxy capital scheme", false, [](Config& c) { c.ProxyURL = "HTTP://127.0.0.1:7890"; },
       nullptr},
      {"proxy fine", true, [](Config& c) { c.ProxyURL = "http://127.0.0.1:7890"; }, nullptr},
      // The TTL is Cloudflare's to judge: Enterprise zones take 30, others refuse it.
      {"ttl 30", true, [](Config& c) { c.TTL = 30; }, nullptr},
      {"ttl 86401", true, [](Config& c) { c.TTL = 86401; }, nullptr},
      {"ttl 0 becomes 1", true, [](Config& c) { c.TTL = 0; }, nullptr},
      {"three problems in order, lenient", false,
       [](Config& c) {
         c = Default();
         c.ProxyURL = "socks5://x";
         c.WecomWebhook = "http://qyapi.weixin.qq.com/";
         c.DingtalkWebhook = "https://example.com/";
       },
       "钉钉 Webhook 无效: 主机名必须属于 dingtalk.com；企业微信 Webhook 无效: 必须使用 https；"
       "代理地址格式不正确，例如 http://127.0.0.1:7890"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Config c = complete();
    tc.set(c);
    auto r = c.Validate(tc.strict);
    if (tc.want == nullptr) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), tc.want);
    }
  }
}

// The page shows each problem beside its field: the same checks, keyed by JSON name.
TEST(NormalizeAndListProblems, OnePerFieldUnderItsJsonKey) {
  Config c = Default();
  c.TTL = 5;
  c.DingtalkWebhook = "https://example.com/";
  c.ProxyURL = "127.0.0.1:7890";
  std::vector<Problem> want = {
      {"cf_api_token", "Cloudflare API Token 不能为空"},
      {"zone_id", "Zone ID 应为 32 位十六进制字符"},
      {"record_name", "记录域名格式不正确，例如 home.example.com"},
      {"dingtalk_webhook", "钉钉 Webhook 无效: 主机名必须属于 dingtalk.com"},
      {"proxy_url", "代理地址格式不正确，例如 http://127.0.0.1:7890"},
  };
  EXPECT_EQ(c.NormalizeAndListProblems(true), want);
  want.erase(want.begin(), want.begin() + 3);  // lenient: empty required fields are fine
  EXPECT_EQ(c.NormalizeAndListProblems(false), want);
  EXPECT_TRUE(complete().NormalizeAndListProblems(true).empty());
}

TEST(NormalizeAndListProblems, ProxyAddressesThatCannotConnect) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:7890", true}, {"https://proxy.example.org", true}, {"http://[::1]:3128", true},
      {"http://127.0.0.1:99999", false}, {"http://127.0.0.1:0", false}, {"http://p:12a", false},
      {"http://:8080", false},          {"socks5://127.0.0.1:1080", false},
      // What the HTTP engine would read differently: a raw '@' in the login, an empty port.
      {"http://us@er:pa:ss@127.0.0.1:9", false}, {"http://127.0.0.1:", false},
      {"http://user:pa:ss@127.0.0.1:9", true},   {"http://us%40er:p%40ss@127.0.0.1:9/", true},
  };
  for (const auto& tc : cases) {
    Config c = complete();
    c.ProxyURL = tc.url;
    EXPECT_EQ(c.NormalizeAndListProblems(true).empty(), tc.ok) << tc.url;
  }
}

TEST(Advice, ATtlSomeZonesRefuseSyncsButIsNamed) {
  for (int64_t ttl : {1, 60, 86400}) {
    Config c = complete();
    c.TTL = ttl;
    EXPECT_TRUE(c.Advice().empty()) << ttl;
  }
  for (int64_t ttl : {2, 30, 59, 86401}) {
    Config c = complete();
    c.TTL = ttl;
    EXPECT_TRUE(c.NormalizeAndListProblems(true).empty()) << ttl;
    std::vector<Problem> want = {{"ttl", "Cloudflare 只接受 1（自动）或 60–86400 秒；企业版 Zone 还接受 30–59 秒"}};
    EXPECT_EQ(c.Advice(), want) << ttl;
  }
}

TEST(Validate, LeavesTheRecordNormalisedEvenOnFailure) {
  Config c;
  c.RecordName = " BAD ";
  c.TTL = -1;
  EXPECT_FALSE(c.Validate(true));
  EXPECT_EQ(c.RecordName, "bad");
  EXPECT_EQ(c.TTL, 1);
  EXPECT_EQ(c.RecordType, "A");
  EXPECT_EQ(c.CheckIntervalSec, 30);
}

TEST(ConfigJson, RoundTripUsesTheSharedKeys) {
  Config c = complete();
  c.NotifyOnStart = true;
  c.ProxyURL = "http://p:1";
  auto text = json::Write(ToJson(c));
  EXPECT_EQ(text,
            R"({"cf_api_token":"tok","zone_id":"0123456789abcdef0123456789abcdef",)"
            R"("record_name":"home.example.com","record_type":"A","ttl":1,)"
            R"("check_interval_sec":300,"dingtalk_webhook":"","wecom_webhook":"",)"
            R"("notify_on_start":true,"auto_start":false,"proxy_url":"http://p:1","debug":false})");
  auto back = FromJson(*json::Parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

}  // namespace
}  // namespace orvane::config
