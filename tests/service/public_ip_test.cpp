#include "service/public_ip.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>

#include "base/ip.h"

#include "support/net_test.h"

namespace orvane::service {
namespace {

using orvane::testing::Reply;

TEST(ExtractIP, Cases) {
  struct Case {
    const char* body;
    const char* family;
    const char* want;  // nullptr: not found
  } cases[] = {
      {"1.2.3.4\n", "ipv4", "1.2.3.4"},
      {"ip=300.1.1.1 or 5.6.7.8", "ipv4", "5.6.7.8"},
      {"01.2.3.4 then 9.9.9.9", "ipv4", "9.9.9.9"},
      {"2001:db8::1", "ipv4", nullptr},
      {"", "ipv4", nullptr},
      {"2001:0DB8:0000:0000:0000:0000:0000:00AB", "ipv6", "2001:db8::ab"},
      {"addr: 2001:db8::1:2:3:4\n", "ipv6", "2001:db8::1:2:3:4"},  // found whole
      {"2001::1", "ipv6", "2001::1"},
      {"your address is ::1", "ipv6", "::1"},
      {"12:34:56 then fe80::1", "ipv6", "fe80::1"},      // a clock is no address
      {"::ffff:102:304 and 2001:db8::2", "ipv6", "2001:db8::2"},  // mapped skipped
      {"1.2.3.4", "ipv6", nullptr},
      {"abcde::1", "ipv6", nullptr},                      // not whole as written
      {"no address here", "ipv6", nullptr},
  };
  for (const auto& c : cases) {
    auto got = extractIP(c.body, c.family);
    if (c.want) {
      ASSERT_TRUE(got) << c.body << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.body;
    } else {
      ASSERT_FALSE(got) << c.body << " gave " << *got;
      EXPECT_EQ(got.error().message(), std::string("响应中未找到合法的 ") + c.family + " 地址");
    }
  }
}


// The address the plain candidate pattern and rules of the format give, without widening:
// the reference against which the widened candidate is judged.
std::optional<std::string> plainPatternGives(std::string_view body) {
  static const RE2 plain("((?:[0-9A-Fa-f]{1,4}:){2,7}[0-9A-Fa-f:]{0,4})");
  re2::StringPiece input(body.data(), body.size());
  re2::StringPiece match;
  while (RE2::FindAndConsume(&input, plain, &match)) {
    auto ip = base::ParseIPv6(std::string_view(match.data(), match.size()));
    if (ip && !ip->Is4()) return ip->ToString();
  }
  return std::nullopt;
}

// The widened candidate may find whole addresses the plain pattern misses, and refuses the
// pieces it would take from a longer text, but it never gives a different address than the
// one written.
TEST(ExtractIP, WidenedIPv6CandidateAgainstThePlainPattern) {
  struct Case {
    const char* body;
    const char* plain;  // what the plain pattern gives (nullptr: nothing)
    const char* want;   // what extraction gives (nullptr: nothing)
  } cases[] = {
      {"::ffff:203.0.113.7", nullptr, nullptr},            // mapped: skipped whole
      {"::ffff:203.0.113.7\n2001:db8::9", "2001:db8::9", "2001:db8::9"},
      {"2001:db8::ffff:203.0.113.7", "2001:db8::fff", "2001:db8::ffff:cb00:7107"},
      {"::1.2.3.4", nullptr, "::102:304"},
      {"2001::1.2.3.4", nullptr, "2001::102:304"},
      {"1:2:3:4:5:6:7:8.9", "1:2:3:4:5:6:7:8", nullptr},    // not an address as written
      {"ip:2001:db8::1", "2001:db8::1", "2001:db8::1"},     // a label glued in front
      {"addr=fe80::1.", nullptr, "fe80::1"},                 // a full stop ends the sentence
      {"2001:db8::1:2:3:4", "2001:db8::1:2", "2001:db8::1:2:3:4"},
      {"abcde::1", nullptr, nullptr},
      {"ip:::1", nullptr, nullptr},                         // ":::1" is no address
  };
  for (const auto& c : cases) {
    auto plain = plainPatternGives(c.body);
    EXPECT_EQ(plain.value_or("(none)"), c.plain ? c.plain : "(none)") << c.body;
    auto got = extractIP(c.body, "ipv6");
    EXPECT_EQ(got ? *got : "(none)", c.want ? c.want : "(none)") << c.body;
  }
}

class PublicIPTest : public orvane::testing::NetTest {};

TEST_F(PublicIPTest, SourcesAreAskedInOrderUntilOneAnswers) {
  net.On("api.ipify.org", Reply{503, "busy"});
  net.On("ifconfig.me", Reply{204, ""});
  net.On("ipv4.icanhazip.com", Reply{200, ""});
  net.On("checkip.amazonaws.com", Reply{200, "2001:db8::7\n"});
  net.On("v4.ident.me", Reply{200, "256.0.0.1 203.0.113.9\n"});
  auto ip = GetPublicIP(base::Context::Background(), ProxiedConfig());
  ASSERT_TRUE(ip) << ip.error().message();
  EXPECT_EQ(*ip, "203.0.113.9");

  std::vector<std::string> asked;
  for (const auto& r : net.Requests()) asked.push_back(r.host + r.path);
  EXPECT_EQ(asked, (std::vector<std::string>{"api.ipify.org/", "ifconfig.me/ip", "ipv4.icanhazip.com/",
                                             "checkip.amazonaws.com/", "v4.ident.me/"}));
  auto first = net.Requests()[0];
  EXPECT_EQ(first.header("user-agent"), "Orvane Client/1.6.0");
  EXPECT_EQ(first.header("accept"), "text/plain, application/json;q=0.9, */*;q=0.8");

  std::string text = log();
  EXPECT_NE(text.find("[WARN ] 公网 IP 源 https://api.ipify.org 获取失败: HTTP 503\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN ] 公网 IP 源 https://ifconfig.me/ip 获取失败: HTTP 204\n"), std::string::npos);
  EXPECT_NE(text.find("[WARN ] 公网 IP 源 https://ipv4.icanhazip.com 获取失败: 响应中未找到合法的 ipv4 地址\n"),
            std::string::npos);
  EXPECT_NE(text.find("[WARN ] 公网 IP 源 https://checkip.amazonaws.com 获取失败: 响应中未找到合法的 ipv4 地址\n"),
            std::string::npos);
  EXPECT_NE(text.find("[DEBUG] 公网 IP 源 https://v4.ident.me 返回 203.0.113.9\n"), std::string::npos);
}

TEST_F(PublicIPTest, AllFailingGivesTheWrappedLastError) {
  for (const auto& src : IPv4Sources()) net.On(src.substr(8, src.find('/', 8) - 8), Reply{502, "bad"});
  auto ip = GetPublicIP(base::Context::Background(), ProxiedConfig());
  ASSERT_FALSE(ip);
  EXPECT_EQ(ip.error().message(), "所有公网 IP 源均获取失败，最后错误: HTTP 502");
  std::string text = log();
  size_t warnLines = 0;
  for (size_t at = 0; (at = text.find("获取失败: HTTP 502", at)) != std::string::npos; ++at) ++warnLines;
  EXPECT_EQ(warnLines, 5u);
  EXPECT_EQ(net.Requests().size(), 5u);
}

TEST_F(PublicIPTest, AAAAAsksOnlyTheIPv6Sources) {
  net.On("api6.ipify.org", Reply{500, ""});
  net.On("ipv6.icanhazip.com", Reply{200, "2001:0db8:0000:0000:0000:0000:0000:0001\n"});
  auto cfg = ProxiedConfig();
  cfg.RecordType = "AAAA";
  auto ip = GetPublicIP(base::Context::Background(), cfg);
  ASSERT_TRUE(ip) << ip.error().message();
  EXPECT_EQ(*ip, "2001:db8::1");
  for (const auto& r : net.Requests()) EXPECT_NE(r.host.find("6"), std::string::npos) << r.host;

  cfg.RecordType = "aaaa";  // only the exact word selects IPv6
  net.On("api.ipify.org", Reply{200, "198.51.100.4"});
  auto v4 = GetPublicIP(base::Context::Background(), cfg);
  ASSERT_TRUE(v4);
  EXPECT_EQ(*v4, "198.51.100.4");
}

TEST_F(PublicIPTest, CancelledContextSendsNothing) {
  auto scoped = base::WithCancel(base::Context::Background());
  scoped.cancel();
  auto ip = GetPublicIP(scoped.ctx, ProxiedConfig());
  ASSERT_FALSE(ip);
  EXPECT_TRUE(ip.error().Is(base::Canceled()));
  EXPECT_EQ(ip.error().message(), "context canceled");
  EXPECT_TRUE(net.Requests().empty());
}

TEST_F(PublicIPTest, EmptyListAndBadProxy) {
  auto none = getPublicIPFrom(base::Context::Background(), ProxiedConfig(), {}, "ipv4");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "所有公网 IP 源均获取失败，最后错误: 没有可用的公网 IP 源");
  auto cfg = ProxiedConfig();
  cfg.ProxyURL = "socks5://u:pw@127.0.0.1:1";
  auto bad = GetPublicIP(base::Context::Background(), cfg);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "创建 HTTP 客户端失败: parse \"socks5://u:pw@127.0.0.1:1\": 代理仅支持 http 或 https 协议");
}

}  // namespace
}  // namespace orvane::service
