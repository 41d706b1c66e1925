#include "base/url.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(ParseUrl, Parts) {
  auto u = ParseUrl("HTTPS://user:p%40ss@Example.com:8443/a/b?x=1&y=2#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->hasUserinfo);
  EXPECT_EQ(u->username, "user");
  EXPECT_EQ(u->password, "p@ss");
  EXPECT_EQ(u->host, "Example.com:8443");
  EXPECT_EQ(u->Hostname(), "Example.com");
  EXPECT_EQ(u->Port(), "8443");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->rawQuery, "x=1&y=2");
  EXPECT_EQ(u->fragment, "frag");

  auto v6 = ParseUrl("http://[::1]:7890");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->Hostname(), "::1");
  EXPECT_EQ(v6->Port(), "7890");

  auto opaque = ParseUrl("localhost:7890");  // a scheme, no host
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->scheme, "localhost");
  EXPECT_EQ(opaque->host, "");
}

TEST(ParseUrl, ErrorsNameTheUrlAndTheReason) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"127.0.0.1:7890", R"(parse "127.0.0.1:7890": first path segment in URL cannot contain colon)"},
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"http://host:port", R"(parse "http://host:port": invalid port ":port" after host)"},
      {"https://exa mple.com", R"(parse "https://exa mple.com": invalid character " " in host name)"},
      {"https://a.com/\n", R"(parse "https://a.com/\n": net/url: invalid control character in URL)"},
      {"https://a.com/%zz", R"(parse "https://a.com/%zz": invalid URL escape "%zz")"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
  };
  for (const auto& c : cases) {
    auto u = ParseUrl(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().message(), c.want);
  }
}

TEST(EncodeQuery, SortedKeysAndFormEscaping) {
  EXPECT_EQ(EncodeQuery({{"type", "A"}, {"name", "a b&c.example.com"}, {"per_page", "10"},
                         {"page", "1"}}),
            "name=a+b%26c.example.com&page=1&per_page=10&type=A");
}

}  // namespace
}  // namespace orvane::base
