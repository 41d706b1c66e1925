// The keeper's reading of a pass's reply: a reply of the wrong shape is refused whole, never
// thrown (the keeper once ended on `{"carried":{"status":"x"}}`).
#include "headless/keeper/pass_reply.h"

#include <gtest/gtest.h>

namespace orvane::keeper {
namespace {

TEST(PassReply, WellFormedRepliesAreTakenAndWrongTypesRefusedWhole) {
  auto good = ReadPassReply(R"({"carried":{"status":{"check_count":2},"synced_address":"203.0.113.7"},"interval_sec":60})");
  ASSERT_TRUE(good);
  EXPECT_FALSE(good->adopted);
  EXPECT_EQ((*good->carried)["status"]["check_count"], 2);
  EXPECT_EQ(good->intervalSec, 60);

  auto reload = ReadPassReply(R"({"adopted":true,"settings":{"record_name":"a.example.com"}})");
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->adopted, true);
  EXPECT_EQ((*reload->settings)["record_name"], "a.example.com");

  for (const char* bad : {
           R"({"carried":{"status":"x"}})",
           R"({"carried":"x"})",
           R"({"adopted":"yes","settings":{}})",
           R"({"settings":[1]})",
           R"({"interval_sec":"300"})",
           R"({"interval_sec":1.5})",
           R"([1,2])",
           "not json",
           "",
       }) {
    EXPECT_FALSE(ReadPassReply(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvane::keeper
