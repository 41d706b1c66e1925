/*
 * Tests the log from its pure helpers up to the file it writes. The Logger tests write into a
 * temporary folder and read orvane.log back through fileLines. Those that call Init replace the
 * process-wide logger behind Debugf and Infof, so each sets its own before logging; the others use
 * a separate logger from New.
 */
#include "applog/applog.h"

#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

#include "support/temp_dir.h"

namespace orvane::applog {
namespace {

using orvane::testing::ReadFile;
using orvane::testing::TempDir;

std::vector<std::string> fileLines(const TempDir& dir) {
  std::string text = ReadFile(dir / "orvane.log");
  std::vector<std::string> lines;
  size_t start = 0;
  // Cuts at each line feed: "a\nb\n" gives two lines and leaves start at 4, the text's size. An
  // unfinished last line would leave start short of it.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
  return lines;
}

TEST(Tag, FiveCharactersEach) {
  EXPECT_EQ(tag(Level::Debug), "DEBUG");
  EXPECT_EQ(tag(Level::Info), "INFO ");
  EXPECT_EQ(tag(Level::Warn), "WARN ");
  EXPECT_EQ(tag(Level::Error), "ERROR");
  // A value outside the named levels still gets a tag of the same width.
  EXPECT_EQ(tag(static_cast<Level>(7)), "?????");
}

// A carriage return is dropped wherever it stands, a final line feed yields one more empty line,
// and a byte that is not UTF-8 becomes U+FFFD.
TEST(SplitLines, Cases) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"", {""}},
      {"a\r\nb\n", {"a", "b", ""}},
      {"a\rb", {"ab"}},
      {"x\n\ny", {"x", "", "y"}},
      {"bad\xff byte", {"bad\uFFFD byte"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitLines(c.in), c.want) << c.in;
}

TEST(Logger, WritesStampedLinesOnePerTextLine) {
  TempDir dir;
  auto lg = New(dir.str(), false);
  ASSERT_TRUE(lg);
  (*lg)->log(Level::Warn, "a\r\nb\n");
  (*lg)->log(Level::Error, "中文");
  auto lines = fileLines(dir);
  // The first message gives three lines, "a", "b" and an empty one; the second gives one.
  ASSERT_EQ(lines.size(), 4u);
  std::regex shape(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) \[(WARN |ERROR)\] (.*))");
  std::smatch m[4];
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(std::regex_match(lines[i], m[i], shape)) << lines[i];
  EXPECT_EQ(m[0][3], "a");
  EXPECT_EQ(m[1][3], "b");
  EXPECT_EQ(m[2][3], "");
  // The stamp takes 23 characters: 10 for the date, a space, and 12 for the time with
  // milliseconds.
  EXPECT_EQ(lines[2].substr(23), " [WARN ] ");  // an empty last line still carries its tag
  EXPECT_EQ(m[0][1], m[2][1]);                 // one time stamp for the whole message
  EXPECT_EQ(m[3][3], "中文");
}

TEST(Logger, LevelGateDropsLowerLines) {
  TempDir dir;
  ASSERT_TRUE(Init(dir.str(), false));
  Debugf("hidden {}", 1);
  Infof("shown {} {}", 2, "x");
  auto lines = fileLines(dir);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" [INFO ] shown 2 x"));

  // A second Init moves the process-wide logger to the new folder and level.
  TempDir debugDir;
  ASSERT_TRUE(Init(debugDir.str(), true));
  Debugf("now {}", "visible");
  EXPECT_TRUE(fileLines(debugDir).at(0).ends_with(" [DEBUG] now visible"));
}

TEST(Logger, FailedInitKeepsTheCurrentLogger) {
  TempDir dir;
  ASSERT_TRUE(Init(dir.str(), false));
  auto before = get();
  // The parent folder does not exist either, so the log file cannot be opened.
  auto bad = Init((dir / "missing" / "deeper").string(), false);
  ASSERT_FALSE(bad);
#ifdef _WIN32
  const std::string reason = platform::WindowsErrorText(3);  // ERROR_PATH_NOT_FOUND
#else
  const std::string reason = "No such file or directory";
#endif
  EXPECT_NE(bad.error().message().find(reason), std::string::npos) << bad.error().message();
  // The very same logger object must remain, not an equal new one.
  EXPECT_EQ(get(), before);
}

#ifndef _WIN32  // POSIX modes
TEST(LoggerLinux, LogFileIsPrivate) {
  TempDir dir;
  ASSERT_TRUE(New(dir.str(), false));
  struct stat st{};
  // Only the owner may read and write; the mask strips the file type bits from st_mode.
  ASSERT_EQ(::stat((dir / "orvane.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

// A mask works from its registration to the end of its scope. The first message meets both masks,
// the second only the outer one, and the last none, so its text stays as written.
TEST(Logger, MasksTheSecretValuesOfEveryRegisteredMask) {
  TempDir dir;
  auto lg = New(dir.str(), true);
  ASSERT_TRUE(lg);
  {
    // The quotes in this value make its JSON form differ from the plain one, and the log must hide
    // that form too.
    MaskRegistration first(secret::SecretMask({"canary/\"quoted\"-1234", "CANARY-5678"}));
    {
      // A second owner's mask adds to the first's rather than replacing it.
      MaskRegistration second(secret::SecretMask({"OTHER-9999"}));
      (*lg)->log(Level::Error, "echo: {\"token\":\"canary/\\\"quoted\\\"-1234\"}\nsecond CANARY-5678 OTHER-9999 line");
    }
    (*lg)->log(Level::Info, "cut CANARY-56... OTHER-9999");
  }
  (*lg)->log(Level::Info, "after CANARY-5678");
  auto lines = fileLines(dir);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with("echo: {\"token\":\"***\"}")) << lines[0];  // as JSON escapes it
  EXPECT_TRUE(lines[1].ends_with("second *** *** line")) << lines[1];
  // CANARY-56 is a cut-off start of CANARY-5678 and is masked up to the dots; OTHER-9999 shows
  // because its mask has ended.
  EXPECT_TRUE(lines[2].ends_with("cut ***... OTHER-9999")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("after CANARY-5678")) << lines[3];
}

}  // namespace
}  // namespace orvane::applog
