#include "apputil/command_line.h"

#include <gtest/gtest.h>

namespace orvane::apputil {
namespace {

TEST(IsSilent, FlagForms) {
  struct Case {
    std::vector<std::string> argv;
    bool want;
  } cases[] = {
      {{"prog", "/silent"}, true},
      {{"prog", "-silent"}, true},
      {{"prog", "--SILENT"}, true},
      {{"prog", "  /Silent  "}, true},
      {{"prog", "silent"}, true},
      {{"prog", "-/-silent"}, true},
      {{"prog", "other", "/silent"}, true},
      {{"prog", "/silent=1"}, false},
      {{"prog", "/s"}, false},
      {{"prog", "silently"}, false},
      {{"prog", "--"}, false},
      {{"prog"}, false},
      {{"/usr/bin/silent"}, false},
      {{"silent"}, false},  // the program path is never the flag
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSilent(c.argv), c.want) << ::testing::PrintToString(c.argv);
  }
}

TEST(CommandLineAsk, VersionAndHelpSpelledAsTheSilentFlagIs) {
  struct Case {
    std::vector<std::string> argv;
    CommandLineAsk want;
  } cases[] = {
      {{"prog"}, CommandLineAsk::Run},
      {{"prog", "/silent"}, CommandLineAsk::Run},
      {{"prog", "--version"}, CommandLineAsk::Version},
      {{"prog", "/VERSION"}, CommandLineAsk::Version},
      {{"prog", "/silent", "-version"}, CommandLineAsk::Version},
      {{"prog", "--help"}, CommandLineAsk::Help},
      {{"prog", "-h"}, CommandLineAsk::Help},
      {{"prog", "/?"}, CommandLineAsk::Help},
      {{"prog", "--versions"}, CommandLineAsk::Run},
      {{"version"}, CommandLineAsk::Run},  // the program path is never a flag
  };
  for (const auto& c : cases) {
    EXPECT_EQ(askOf(c.argv), c.want) << ::testing::PrintToString(c.argv);
  }
#ifdef _WIN32
  EXPECT_EQ(VersionText(), "Orvane Client 1.6.0 (windows-amd64)\n");
#else
  EXPECT_EQ(VersionText(), "Orvane Client 1.6.0 (linux-amd64)\n");
#endif
  EXPECT_NE(HelpText().find("/silent"), std::string::npos);
  EXPECT_NE(HelpText().find("--version"), std::string::npos);
}

}  // namespace
}  // namespace orvane::apputil
