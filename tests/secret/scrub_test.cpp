#include "secret/scrub.h"

#include <gtest/gtest.h>

namespace orvane::secret {
namespace {

TEST(ScrubText, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"nothing to mask here", "nothing to mask here"},
      {"Post \"https://oapi.dingtalk.com/robot/send?access_token=abc123\": timeout",
       // the value runs to the next "&" or blank, so the closing quote goes with it
       "Post \"https://oapi.dingtalk.com/robot/send?access_token=*** timeout"},
      {"https://x/send?KEY=abc", "https://x/send?KEY=***"},
      {"https://x/?token=a&Secret=b&other=c", "https://x/?token=***&Secret=***&other=c"},
      {"https://x/?apikey=a", "https://x/?apikey=a"},
      {"key=abc at the start", "key=abc at the start"},
      {"https://x/?pwd=&sig=", "https://x/?pwd=***&sig=***"},
      {"https://x/?password=abc def", "https://x/?password=*** def"},
      {"https://x/?signature=\xff\xfe-rest&a=b", "https://x/?signature=***&a=b"},
      {"proxyconnect tcp: http://alice:s3cret@proxy:8080", "proxyconnect tcp: http://***:***@proxy:8080"},
      {"http://alice@proxy:8080", "http://alice@proxy:8080"},
      {"http://alice:se cret@proxy", "http://alice:se cret@proxy"},
      {"http://alice:se/cret@proxy", "http://alice:se/cret@proxy"},
      {"GET /client/v4/zones/0123456789abcdef0123456789ABCDEF/dns_records",
       "GET /client/v4/zones/***/dns_records"},
      {"/zones/0123456789abcdef0123456789abcdef", "/zones/0123456789abcdef0123456789abcdef"},
      {"/zones/0123456789abcdef0123456789abcde/x", "/zones/0123456789abcdef0123456789abcde/x"},
      {"/zones/0123456789abcdef0123456789abcdef0/x", "/zones/0123456789abcdef0123456789abcdef0/x"},
      {"/ZONES/0123456789abcdef0123456789abcdef/x", "/ZONES/0123456789abcdef0123456789abcdef/x"},
      // Found by the fuzzer: two zone paths sharing a slash are both masked.
      {"/zones/0123456789abcdef0123456789abcdef/zones/fedcba9876543210fedcba9876543210/x", "/zones/***/zones/***/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScrubText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace orvane::secret
