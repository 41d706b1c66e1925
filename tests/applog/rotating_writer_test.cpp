#include "applog/rotating_writer.h"

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane::applog {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadFile;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;

std::unique_ptr<RotatingWriter> open(const TempDir& dir) {
  auto w = RotatingWriter::Open(dir.str(), "orvane.log");
  EXPECT_TRUE(w);
  return w ? std::move(*w) : nullptr;
}

TEST(RotatingWriter, RotatesOnlyPastTheLimit) {
  TempDir dir;
  WriteFile(dir / "orvane.log", std::string(5242000, 'x'));
  auto w = open(dir);
  ASSERT_TRUE(w->Write(std::string(880, 'y')));
  EXPECT_EQ(fs::file_size(dir / "orvane.log"), 5242880u);
  EXPECT_FALSE(fs::exists(dir / "orvane.log.1"));

  ASSERT_TRUE(w->Write("z"));  // one byte more: the full file moves to .1
  EXPECT_EQ(fs::file_size(dir / "orvane.log.1"), 5242880u);
  EXPECT_EQ(ReadFile(dir / "orvane.log"), "z");
}

TEST(RotatingWriter, ShiftsGenerationsAndDropsTheOldest) {
  TempDir dir;
  for (int g = 1; g <= 5; ++g) WriteFile(dir / ("orvane.log." + std::to_string(g)), "gen" + std::to_string(g));
  WriteFile(dir / "orvane.log", std::string(kRotateLimit, 'x'));
  auto w = open(dir);
  ASSERT_TRUE(w->Write("new"));
  EXPECT_EQ(ReadFile(dir / "orvane.log"), "new");
  EXPECT_EQ(fs::file_size(dir / "orvane.log.1"), static_cast<uintmax_t>(kRotateLimit));
  for (int g = 2; g <= 5; ++g) {
    EXPECT_EQ(ReadFile(dir / ("orvane.log." + std::to_string(g))), "gen" + std::to_string(g - 1));
  }
  EXPECT_FALSE(fs::exists(dir / "orvane.log.6"));
}

TEST(RotatingWriter, SkipsMissingGenerations) {
  TempDir dir;
  WriteFile(dir / "orvane.log.1", "one");
  WriteFile(dir / "orvane.log.3", "three");
  WriteFile(dir / "orvane.log", std::string(kRotateLimit, 'x'));
  auto w = open(dir);
  ASSERT_TRUE(w->Write("n"));
  EXPECT_EQ(ReadFile(dir / "orvane.log.2"), "one");
  EXPECT_EQ(ReadFile(dir / "orvane.log.4"), "three");
  EXPECT_FALSE(fs::exists(dir / "orvane.log.3"));
  EXPECT_EQ(fs::file_size(dir / "orvane.log.1"), static_cast<uintmax_t>(kRotateLimit));
}

TEST(RotatingWriter, OversizedWriteIntoEmptyFileRotatesThenLandsWhole) {
  TempDir dir;
  auto w = open(dir);
  std::string big(kRotateLimit + 10, 'b');
  auto n = w->Write(big);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, big.size());
  EXPECT_EQ(fs::file_size(dir / "orvane.log.1"), 0u);
  EXPECT_EQ(fs::file_size(dir / "orvane.log"), big.size());
}

TEST(RotatingWriter, ExistingSizeCountsTowardsTheLimit) {
  TempDir dir;
  WriteFile(dir / "orvane.log", std::string(3 * 1048576, 'x'));
  auto w = open(dir);
  ASSERT_TRUE(w->Write(std::string(2 * 1048576, 'y')));
  EXPECT_FALSE(fs::exists(dir / "orvane.log.1"));
  ASSERT_TRUE(w->Write("!"));
  EXPECT_TRUE(fs::exists(dir / "orvane.log.1"));
}

TEST(RotatingWriter, ConcurrentWritersNeverSplitALine) {
  TempDir dir;
  auto w = open(dir);
  constexpr int kThreads = 4;
  constexpr int kLines = 8000;
  // 4 x 8000 lines of ~1 KiB = about 32 MiB: several rotations, none beyond .5.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string line = std::string(1000, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < kLines; ++i) ASSERT_TRUE(w->Write(line));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(fs::exists(dir / "orvane.log.6"));
  for (const char* name : {"orvane.log", "orvane.log.1", "orvane.log.2", "orvane.log.3",
                           "orvane.log.4", "orvane.log.5"}) {
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    std::string text = ReadFile(dir / name);
    EXPECT_LE(text.size(), static_cast<size_t>(kRotateLimit));
    ASSERT_EQ(text.size() % 1001, 0u) << name;
    for (size_t off = 0; off < text.size(); off += 1001) {
      ASSERT_EQ(text.find_first_not_of(text[off], off), off + 1000) << name << " at " << off;
      ASSERT_EQ(text[off + 1000], '\n');
    }
  }
}

TEST(RotatingWriter, OpenFailsInAMissingDirectory) {
  TempDir dir;
  auto w = RotatingWriter::Open((dir / "nope").string(), "orvane.log");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().message().find((dir / "nope").string()), std::string::npos);
  EXPECT_NE(w.error().message().find("orvane.log"), std::string::npos);
}

}  // namespace
}  // namespace orvane::applog
