#include "apputil/single_instance.h"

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
