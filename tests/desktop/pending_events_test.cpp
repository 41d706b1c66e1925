// What waits for a page that has not loaded: the latest of each event for a page on its way;
// with none on its way only the tray's presence, so a stale "about:open" or "update:check"
// never fires on a later show, and nothing piles up.
#include "desktop/pending_events.h"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

TEST(PendingEvents, APageOnItsWayGetsTheLatestOfEachInTheOrderTheyFirstCame) {
  PendingEvents p;
  p.Add("upgrade:progress", "progress 1", true);
  p.Add("about:open", "about", true);
  for (int i = 2; i <= 1000; ++i) p.Add("upgrade:progress", "progress " + std::to_string(i), true);
  EXPECT_EQ(p.TakeForLoadedPage(), (std::vector<std::string>{"progress 1000", "about"}));
  EXPECT_TRUE(p.TakeForLoadedPage().empty());
}

TEST(PendingEvents, WithoutAPageOnlyAStateWaitsAndAGonePageTakesItsOneOffsAlong) {
  PendingEvents p;
  p.Add("about:open", "about", false);
  p.Add("update:check", "check", false);
  p.Add("tray:host", "tray false", false);
  p.Add("tray:host", "tray true", false);
  EXPECT_EQ(p.TakeForLoadedPage(), (std::vector<std::string>{"tray true"}));

  p.Add("update:check", "check", true);  // a page was coming, then went without loading
  p.Add("tray:host", "tray false", true);
  p.PageGone();
  EXPECT_EQ(p.TakeForLoadedPage(), (std::vector<std::string>{"tray false"}));
}

}  // namespace
}  // namespace orvane::desktop
