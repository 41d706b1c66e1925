#include "secret/mask.h"

#include <gtest/gtest.h>

namespace orvane::secret {
namespace {

TEST(SecretMask, WholeValuesAnywhereAndPiecesACutLeft) {
  const std::vector<std::string> secrets{"pw-0123456789abcdef", "cf-CANARY-token", "zz"};
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"Cloudflare API HTTP 401: {\"echo\":\"cf-CANARY-token\"}", "Cloudflare API HTTP 401: {\"echo\":\"***\"}"},
      {"a pw-0123456789abcdef b pw-0123456789abcdef", "a *** b ***"},
      {"HTTP 500: body ... pw-0123456789abcde...", "HTTP 500: body ... ***..."},  // 15 of 16+ left by a cut
      {"ends with cf-CANA", "ends with ***"},
      {"ends with cf-", "ends with cf-"},          // too short a piece to tell
      {"cf-CANARY in the middle", "cf-CANARY in the middle"},  // a piece not at a cut
      {"zz is too short to mask", "zz is too short to mask"},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(SecretMask(secrets).Apply(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace orvane::secret
