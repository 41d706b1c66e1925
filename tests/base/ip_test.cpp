#include "base/ip.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(ParseIP, CanonicalTextAndRefusals) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", nullptr},
      {"01.2.3.4", nullptr},
      {"1.2.3", nullptr},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},    // first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"0:0:0:0:0:0:0:0", "::"},
      {"::1", "::1"},
      {"fe80::", "fe80::"},
      {"2001:db8::1:2:3:4", "2001:db8::1:2:3:4"},
      {"2001:db8:0:1:2:3:4:5", "2001:db8:0:1:2:3:4:5"},  // one zero group is never "::"
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"2001:db8::g", nullptr},
  };
  for (const auto& c : cases) {
    auto ip = ParseIP(c.in);
    if (!c.want) {
      EXPECT_FALSE(ip) << c.in;
    } else {
      ASSERT_TRUE(ip) << c.in;
      EXPECT_EQ(ip->ToString(), c.want);
    }
  }
}

TEST(IPAddress, Classes) {
  EXPECT_TRUE(ParseIP("127.8.8.8")->IsLoopback());
  EXPECT_TRUE(ParseIP("::1")->IsLoopback());
  EXPECT_TRUE(ParseIP("10.1.2.3")->IsPrivate());
  EXPECT_TRUE(ParseIP("172.31.0.1")->IsPrivate());
  EXPECT_FALSE(ParseIP("172.32.0.1")->IsPrivate());
  EXPECT_TRUE(ParseIP("192.168.1.1")->IsPrivate());
  EXPECT_TRUE(ParseIP("fd00::1")->IsPrivate());
  EXPECT_TRUE(ParseIP("169.254.1.1")->IsLinkLocalUnicast());
  EXPECT_TRUE(ParseIP("fe80::1")->IsLinkLocalUnicast());
  EXPECT_TRUE(ParseIP("0.0.0.0")->IsUnspecified());
  EXPECT_TRUE(ParseIP("::")->IsUnspecified());
  EXPECT_TRUE(ParseIP("::ffff:1.2.3.4")->Is4());
  EXPECT_FALSE(ParseIP("8.8.8.8")->IsPrivate());
}

}  // namespace
}  // namespace orvane::base
