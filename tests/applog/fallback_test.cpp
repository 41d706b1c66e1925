// Runs in a process of its own: the fallback logger is made by the first log call.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "applog/applog.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::applog {
namespace {

using orvane::testing::ReadFile;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

// Without a session runtime folder the fallback log is in the user's private folder under
// the temporary folder, never at a shared name another user could prepare; on Windows in
// the user's local application data (a %TEMP% may be shared).
TEST(FallbackLogger, LinesBeforeInitGoToThePrivateRuntimeFolderAtDebugLevel) {
  TempDir tmp;
  TempDir logs;
#ifdef _WIN32
  ScopedEnv localAppData("LOCALAPPDATA", tmp.str());
  const auto file = tmp / "ORVANE" / "orvane-client" / "orvane.log";
#else
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmpDir("TMPDIR", tmp.str());
  const auto file = tmp / ("orvane-client-" + std::to_string(::geteuid())) / "orvane.log";
#endif

  Debugf("before init {}", 1);
  std::string early = ReadFile(file);
  EXPECT_NE(early.find(" [DEBUG] before init 1\n"), std::string::npos) << early;
  EXPECT_FALSE(std::filesystem::exists(tmp / "orvane.log"));

  ASSERT_TRUE(Init(logs.str(), false));
  Infof("after init");
  EXPECT_EQ(ReadFile(file), early);
  EXPECT_NE(ReadFile(logs / "orvane.log").find(" [INFO ] after init\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane::applog
