// Runs in a process of its own: the fallback logger is made by the first log call.
#include <cstdlib>

#include <gtest/gtest.h>

#include "applog/applog.h"
#include "support/temp_dir.h"

namespace orvane::applog {
namespace {

using orvane::testing::ReadFile;
using orvane::testing::TempDir;

TEST(FallbackLogger, LinesBeforeInitGoToTheTempDirAtDebugLevel) {
  TempDir tmp;
  TempDir logs;
  ASSERT_EQ(::setenv("TMPDIR", tmp.str().c_str(), 1), 0);

  Debugf("before init {}", 1);
  std::string early = ReadFile(tmp / "orvane.log");
  EXPECT_NE(early.find(" [DEBUG] before init 1\n"), std::string::npos) << early;

  ASSERT_TRUE(Init(logs.str(), false));
  Infof("after init");
  EXPECT_EQ(ReadFile(tmp / "orvane.log"), early);
  EXPECT_NE(ReadFile(logs / "orvane.log").find(" [INFO ] after init\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane::applog
