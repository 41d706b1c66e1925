#include "service/history.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace orvane::service {
namespace {

ChangeEntry change(int i) {
  return {"2026-12-16 10:00:" + std::to_string(10 + i % 50), "home.example.com", "A", "203.0.113." + std::to_string(i),
          "203.0.113." + std::to_string(i + 1)};
}

TEST(History, KeepsTheLastChangesNewestFirst) {
  orvane::testing::TempDir dir;
  std::string path = (dir.path() / "history.jsonl").string();
  EXPECT_TRUE(ReadChanges(path).empty());  // none yet
  for (int i = 0; i < 205; ++i) ASSERT_TRUE(AppendChange(path, change(i)));
  auto kept = ReadChanges(path);
  ASSERT_EQ(kept.size(), kHistoryKeep);
  EXPECT_EQ(kept.front(), change(204));
  EXPECT_EQ(kept.back(), change(5));
}

TEST(History, LinesThatDoNotReadAreSkipped) {
  orvane::testing::TempDir dir;
  std::string path = (dir.path() / "history.jsonl").string();
  ASSERT_TRUE(AppendChange(path, change(1)));
  {
    std::ofstream out(path, std::ios::app);
    out << "{\"time\": \"half a li\n" << "[1,2]\n" << "{\"time\":\"x\"}\n";  // torn, wrong kind, no address
  }
  ASSERT_TRUE(AppendChange(path, change(2)));
  auto kept = ReadChanges(path);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], change(2));
  EXPECT_EQ(kept[1], change(1));
  EXPECT_EQ(ToJson(change(1))["previous"], "203.0.113.1");
}

}  // namespace
}  // namespace orvane::service
