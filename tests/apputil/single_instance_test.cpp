#include "apputil/single_instance.h"

#include "service/update.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::apputil {
namespace {

using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;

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
  EXPECT_EQ(VersionText(), std::string("Orvane Client 1.6.0 (") + std::string(service::kEditionKey) + ")\n");
  EXPECT_NE(HelpText().find("/silent"), std::string::npos);
  EXPECT_NE(HelpText().find("--version"), std::string::npos);
}

#ifndef _WIN32  // the lock file (Windows: the named mutex in windows_edition_test)
// Runs EnsureSingleInstance in a child process and reports `first` through a pipe; the
// child then holds whatever it took until it is killed.
struct Holder {
  pid_t pid = -1;
  bool first = false;

  static Holder Start() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    Holder h;
    h.pid = ::fork();
    if (h.pid == 0) {
      ::close(fds[0]);
      auto guard = EnsureSingleInstance();
      char c = guard.first ? '1' : '0';
      (void)::write(fds[1], &c, 1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char c = 0;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);
    ::close(fds[0]);
    h.first = c == '1';
    return h;
  }
  void Kill() {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST(EnsureSingleInstanceLinux, SecondHolderIsRefusedUntilTheFirstEnds) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.str());

  Holder other = Holder::Start();
  ASSERT_TRUE(other.first);
  auto refused = EnsureSingleInstance();
  EXPECT_FALSE(refused.first);
  refused.release();  // harmless: it took nothing
  other.Kill();       // a holder that dies frees the guard

  auto mine = EnsureSingleInstance();
  EXPECT_TRUE(mine.first);
  Holder blocked = Holder::Start();
  EXPECT_FALSE(blocked.first);
  blocked.Kill();

  mine.release();
  mine.release();  // twice is fine
  Holder after = Holder::Start();
  EXPECT_TRUE(after.first);
  after.Kill();
}

TEST(EnsureSingleInstanceLinux, UnusableLockPlaceRunsUnguarded) {
  TempDir root;
  WriteFile(root / "file", "x");
  ScopedEnv runtime("XDG_RUNTIME_DIR", (root / "missing").string());
  ScopedEnv tmp("TMPDIR", (root / "file").string());
  ScopedEnv cache("XDG_CACHE_HOME", (root / "file").string());
  auto guard = EnsureSingleInstance();
  EXPECT_TRUE(guard.first);
  guard.release();
}

#endif

}  // namespace
}  // namespace orvane::apputil
