#include "service/history.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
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

// Whatever sits at the history's name, reading it neither blocks, nor ends the program, nor
// costs more than a bounded tail; only a regular file is ever read or replaced.
TEST(History, OnlyABoundedTailOfARegularFileIsRead) {
  orvane::testing::TempDir dir;
  std::string folder = (dir.path() / "folder.jsonl").string();
  std::filesystem::create_directory(folder);
  std::vector<std::string> notFiles{folder};
#ifndef _WIN32  // FIFOs and /dev are POSIX's
  std::string fifo = (dir.path() / "fifo.jsonl").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string zero = (dir.path() / "zero.jsonl").string();
  std::filesystem::create_symlink("/dev/zero", zero);
  notFiles.push_back(fifo);
  notFiles.push_back(zero);
#endif
  for (const auto& path : notFiles) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(ReadChanges(path).empty());
    EXPECT_FALSE(AppendChange(path, change(1)));
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));  // left as it was
#ifndef _WIN32
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(zero));
#endif

  // 100 MB of old lines under the last changes: only the tail is read.
  std::string big = (dir.path() / "big.jsonl").string();
  {
    std::ofstream out(big);
    std::string filler = "{\"time\":\"2026-01-01 00:00:00\",\"note\":\"" + std::string(1000, 'f') + "\"}\n";
    for (int i = 0; i < 100000; ++i) out << filler;
  }
  ASSERT_TRUE(AppendChange(big, change(7)));
  auto kept = ReadChanges(big);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], change(7));
  EXPECT_LT(std::filesystem::file_size(big), 300u * 1024);  // the rewrite keeps only what was read
}

TEST(History, LinesAreReadWithTheJsonRules) {
  orvane::testing::TempDir dir;
  std::string path = (dir.path() / "history.jsonl").string();
  {
    std::ofstream out(path);
    // Any letter case; the later of two duplicates wins; a wrong type makes the line unread.
    out << R"({"TIME":"2026-12-16 10:00:01","Record":"a.example.com","TYPE":"A","address":"1.1.1.1","Address":"203.0.113.9"})" << "\n";
    out << R"({"time":"2026-12-16 10:00:02","address":7})" << "\n";
  }
  auto kept = ReadChanges(path);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], (ChangeEntry{"2026-12-16 10:00:01", "a.example.com", "A", "", "203.0.113.9"}));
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
