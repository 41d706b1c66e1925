/*
 * Checks when HealthWatch raises a notice and what its tooltip says, by feeding it hand-built pass
 * results in order. The watch carries state from one pass to the next, so the order of the passes
 * is part of each expectation. One test compares whole sequences of notices, the other follows the
 * exact texts through failure, recovery and incomplete settings.
 */
#include "desktop/health.h"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

service::Status good() {
  service::Status s;
  s.LastResult = "IP 未变化 (203.0.113.7)";
  return s;
}

// The start time stays fixed whatever the count, as within one run of failures.
service::Status failing(int64_t inARow, base::ErrorKind kind = base::ErrorKind::TokenRefused) {
  service::Status s;
  s.LastResult = "DNS 同步失败";
  s.FailuresInARow = inARow;
  s.FailingSince = "2026-03-05 14:00:00";
  s.FailureKind = kind;
  return s;
}

// A run of passes and what each one tells: "fail" and "back" for notices, "-" for none.
TEST(HealthWatch, ANoticeOnlyWhenTheStateChangesAfterAGoodPass) {
  // In the first case the opening failures are silent, yet the first good pass still tells "back";
  // after it only the first of two failures tells "fail".
  struct Case {
    const char* name;
    std::vector<service::Status> passes;
    std::vector<std::string> told;
  } cases[] = {
      {"failing from the start tells nothing until a good pass",
       {failing(1), failing(2), good(), failing(1), failing(2), good(), good()},
       {"-", "-", "back", "fail", "-", "back", "-"}},
      {"all well tells nothing", {good(), good(), good()}, {"-", "-", "-"}},
      {"settings not yet complete are not a failure",
       {failing(1, base::ErrorKind::SettingsIncomplete), failing(2, base::ErrorKind::SettingsIncomplete), good(),
        failing(1, base::ErrorKind::SettingsIncomplete), good()},
       {"-", "-", "-", "-", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new watch for each case, so no earlier good pass carries over.
    HealthWatch watch;
    std::vector<std::string> told;
    for (const auto& s : c.passes) {
      auto notice = watch.PassEnded(s, "API Token 无效或权限不足");
      told.push_back(!notice ? "-" : notice->failure ? "fail" : "back");
    }
    EXPECT_EQ(told, c.told);
  }
}

TEST(HealthWatch, TheTooltipTellsTheStateAndTheNoticeTheHint) {
  HealthWatch watch;
  (void)watch.PassEnded(good(), "");
  EXPECT_EQ(watch.Tooltip(), kUsualTooltip);
  auto notice = watch.PassEnded(failing(1), "API Token 无效或权限不足");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "Orvane Client 同步失败");
  EXPECT_EQ(notice->body, "API Token 无效或权限不足");
  EXPECT_EQ(watch.Tooltip(), "Orvane Client - 自 2026-03-05 14:00:00 起同步失败（已连续 1 次）");
  (void)watch.PassEnded(failing(3), "");
  EXPECT_EQ(watch.Tooltip(), "Orvane Client - 自 2026-03-05 14:00:00 起同步失败（已连续 3 次）");
  // The hint is empty here: a recovery notice takes its body from the status's LastResult.
  notice = watch.PassEnded(good(), "");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "Orvane Client 已恢复同步");
  EXPECT_EQ(notice->body, "IP 未变化 (203.0.113.7)");
  EXPECT_EQ(watch.Tooltip(), kUsualTooltip);
  (void)watch.PassEnded(failing(1, base::ErrorKind::SettingsIncomplete), "");
  EXPECT_EQ(watch.Tooltip(), "Orvane Client - 设置尚未完成，暂不同步");
}

}  // namespace
}  // namespace orvane::desktop
