#include "platform/platform.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadFile;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;

#ifndef _WIN32  // runtime folders, POSIX modes and Unix sockets (Windows: windows_edition_test)
constexpr const char* kApp = "orvane-client";

unsigned modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A scratch home with no runtime folder of the session, as under su or sudo.
struct NoSessionRuntime {
  TempDir root;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv tmp{"TMPDIR", (root / "tmp").string()};
  ScopedEnv cache{"XDG_CACHE_HOME", (root / "cache").string()};
  NoSessionRuntime() { fs::create_directory(root / "tmp"); }
  fs::path sharedName() const { return root / "tmp" / fmt::format("{}-{}", kApp, ::geteuid()); }
  fs::path cacheName() const { return root / "cache" / kApp / "run"; }
};

TEST(RuntimeDirLinux, SessionRuntimeFolderFirst) {
  TempDir runtime;  // mkdtemp: 0700, ours
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.str());
  std::string why = "unset";
  auto dir = RuntimeDir(kApp, &why);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, (runtime / kApp).string());
  EXPECT_EQ(modeOf(*dir), 0700u);
  EXPECT_EQ(why, "");
}

TEST(RuntimeDirLinux, WithoutSessionRuntimeAPrivateFolderPerUserInTheTemporaryFolder) {
  NoSessionRuntime s;
  auto dir = RuntimeDir(kApp);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, s.sharedName().string());
  EXPECT_EQ(modeOf(*dir), 0700u);
  EXPECT_TRUE(RuntimeDir(kApp));  // the folder it made is accepted again
}

// Whatever another user prepared under the predictable name is neither followed, nor used,
// nor changed: the program moves to a folder under the user's own cache.
TEST(RuntimeDirLinux, APreparedSharedNameIsNeverUsed) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& name, const fs::path& decoy);
  } cases[] = {
      {"symlink to a folder", [](const fs::path& n, const fs::path& d) { fs::create_directory_symlink(d, n); }},
      {"folder of another user",
       [](const fs::path& n, const fs::path&) {
         fs::create_directory(n);
         ::chmod(n.c_str(), 0700);
         ASSERT_EQ(::chown(n.c_str(), 12345, 12345), 0);
       }},
      {"folder open to others",
       [](const fs::path& n, const fs::path&) {
         fs::create_directory(n);
         ::chmod(n.c_str(), 0777);
       }},
      {"plain file", [](const fs::path& n, const fs::path&) { WriteFile(n, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NoSessionRuntime s;
    fs::path decoy = s.root / "decoy";
    fs::create_directory(decoy);
    c.plant(s.sharedName(), decoy);
    struct stat before{};
    ::lstat(s.sharedName().c_str(), &before);

    std::string why;
    auto dir = RuntimeDir(kApp, &why);
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, s.cacheName().string());
    EXPECT_EQ(modeOf(*dir), 0700u);
    EXPECT_NE(why.find(s.sharedName().string()), std::string::npos) << why;
    EXPECT_TRUE(fs::is_empty(decoy));
    struct stat after{};
    ::lstat(s.sharedName().c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
}

TEST(RuntimeDirLinux, SessionRuntimeFolderOpenToOthersIsNotTrusted) {
  NoSessionRuntime s;
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0755);
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.str());
  std::string why;
  auto dir = RuntimeDir(kApp, &why);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, s.sharedName().string());
  EXPECT_NE(why.find("XDG_RUNTIME_DIR"), std::string::npos);
  EXPECT_FALSE(fs::exists(runtime / kApp));
}

TEST(WriteFileAtomicLinux, APlantedLinkAtTheTemporaryNameIsReplacedNotFollowed) {
  TempDir dir;
  fs::path victim = dir / "victim";
  WriteFile(victim, "precious");
  ::chmod(victim.c_str(), 0644);
  const fs::path tmp = TempPathFor((dir / "config.json").string());
  fs::create_symlink(victim, tmp);

  ASSERT_TRUE(WriteFileAtomic((dir / "config.json").string(), "{}", 0600));
  EXPECT_EQ(ReadFile(dir / "config.json"), "{}");
  EXPECT_EQ(modeOf(dir / "config.json"), 0600u);
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(modeOf(victim), 0644u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
}

TEST(WriteFileAtomicLinux, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  fs::path file = dir / "config.json";
  WriteFile(file, "old");
  // A full disk, as far as this process can tell: writes past 4 bytes fail with EFBIG.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = WriteFileAtomic(file.string(), "new content that does not fit", 0600);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);

  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find(TempPathFor(file.string())), std::string::npos) << r.error().message();
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_FALSE(fs::exists(TempPathFor(file.string())));
}

// The lines a listener delivers, as they come.
struct LineRecorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::function<void(std::string)> sink() {
    return [this](std::string line) {
      std::lock_guard l(mu);
      lines.push_back(std::move(line));
      cv.notify_all();
    };
  }
};

// Connections that trickle their line, or send none, never keep the door shut for others.
TEST(LocalListenerLinux, SlowConnectionsDoNotHoldUpOthers) {
  TempDir dir;
  const std::string path = (dir / "instance.sock").string();
  LineRecorder rec;
  auto listener = LocalListener::Start(path, rec.sink());
  ASSERT_TRUE(listener) << listener.error().message();
  auto connect = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  std::vector<int> slow;
  for (int i = 0; i < 24; ++i) slow.push_back(connect());  // more than the listener keeps waiting
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (int fd : slow) (void)::send(fd, "s", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  ASSERT_TRUE(SendLocalLine(path, "show", std::chrono::milliseconds(500)));
  {
    std::unique_lock l(rec.mu);
    EXPECT_TRUE(rec.cv.wait_for(l, std::chrono::seconds(5), [&] {
      return std::find(rec.lines.begin(), rec.lines.end(), "show") != rec.lines.end();
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past every trickler's second
  {
    // They were closed unread (or made way for newer ones), never delivered as a line.
    std::lock_guard l(rec.mu);
    EXPECT_EQ(rec.lines, std::vector<std::string>{"show"});
  }
  stop = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
}

TEST(LocalListenerLinux, ReplacesAStaleSocketAndDeliversLines) {
  TempDir dir;
  const std::string path = (dir / "instance.sock").string();
  EXPECT_FALSE(SendLocalLine(path, "show", std::chrono::milliseconds(500)));  // nobody listens yet
  {
    // A socket file left by a process that ended.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  LineRecorder rec;
  auto listener = LocalListener::Start(path, rec.sink());
  ASSERT_TRUE(listener) << listener.error().message();
  ASSERT_TRUE(SendLocalLine(path, "show", std::chrono::milliseconds(500)));
  ASSERT_TRUE(SendLocalLine(path, "again", std::chrono::milliseconds(500)));
  std::unique_lock l(rec.mu);
  ASSERT_TRUE(rec.cv.wait_for(l, std::chrono::seconds(5), [&] { return rec.lines.size() == 2; }));
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"show", "again"}));
  l.unlock();
  listener->reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST(StartedProgramsLinux, BeginWithNoSignalBlockedInASessionOfTheirOwnAndTheirExitCodeIsRead) {
  // The program blocks the ending signals on its threads; what it starts must not inherit that.
  TempDir tmp;
  const std::string out = (tmp / "child").string();
  sigset_t ending, before;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &ending, &before), 0);
  auto code = RunAndWait("/bin/sh",
                         {"-c", "grep SigBlk /proc/$$/status > \"$0\"; cut -d' ' -f6 /proc/$$/stat >> \"$0\"; exit 7", out},
                         std::chrono::seconds(30));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 7);
  std::string seen = ReadFile(out);
  EXPECT_TRUE(seen.starts_with("SigBlk:\t0000000000000000\n")) << seen;
  EXPECT_NE(seen.substr(seen.find('\n') + 1), std::to_string(getsid(0)) + "\n");

  auto slow = RunAndWait("/bin/sh", {"-c", "sleep 5"}, std::chrono::seconds(1));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "/bin/sh 在 1 秒内没有结束");
}

#endif

TEST(WriteFileAtomic, WritersOfOnePathAtOnceNeverFailOrTear) {
  TempDir dir;
  const std::string path = (dir / "entry").string();
  std::vector<std::string> contents;
  for (char c = 'a'; c < 'a' + 8; ++c) contents.push_back(std::string(64 * 1024, c));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (const auto& content : contents) {
    writers.emplace_back([&, content] {
      for (int i = 0; i < 25; ++i) {
        if (!WriteFileAtomic(path, content, 0600)) ++failures;
      }
    });
  }
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string now = ReadFile(path);
      if (!now.empty() && std::find(contents.begin(), contents.end(), now) == contents.end()) ++torn;
    }
  });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_NE(std::find(contents.begin(), contents.end(), ReadFile(path)), contents.end());
  EXPECT_FALSE(fs::exists(TempPathFor(path)));
}

// The update waiter appends to the log while the program that started it still holds it.
TEST(OutputFile, TwoAppendersOfOneLogBothWriteWholeLines) {
  TempDir dir;
  const std::string path = (dir / "orvane.log").string();
  auto program = OutputFile::Open(path, OutputFile::Mode::Append);
  ASSERT_TRUE(program) << program.error().message();
  ASSERT_TRUE(program->Write("program line\n"));
  auto waiter = OutputFile::Open(path, OutputFile::Mode::Append);
  ASSERT_TRUE(waiter) << waiter.error().message();
  ASSERT_TRUE(waiter->Write("waiter line\n"));
  ASSERT_TRUE(program->Write("program again\n"));
  EXPECT_EQ(ReadFile(path), "program line\nwaiter line\nprogram again\n");
}

TEST(PathParts, FileNameAndFolderOf) {
  struct Case {
    std::string path, name, folder;
  };
  std::vector<Case> cases = {
      {"/opt/orvane/orvane-client", "orvane-client", "/opt/orvane"},
      {"orvane-client", "orvane-client", "."},
      {"/orvane-client", "orvane-client", ""},
      {"/opt/orvane/", "", "/opt/orvane"},
#ifdef _WIN32
      {"C:\\Users\\张 三\\Orvane-Client.exe", "Orvane-Client.exe", "C:\\Users\\张 三"},
      {"C:/Programs\\Orvane-Client.exe", "Orvane-Client.exe", "C:/Programs"},
#else
      {"/home/a\\b/orvane-client", "orvane-client", "/home/a\\b"},  // "\\" is a plain character here
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileName(c.path), c.name) << c.path;
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
  }
  EXPECT_EQ(JoinPath(FolderOf("orvane-client"), "page"), JoinPath(".", "page"));
}

TEST(CopyToNewFile, CopiesWholeAndNeverOverwritesOrLeavesAHalfCopy) {
  TempDir dir;
  const std::string from = (dir / "program").string();
  std::string content(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(WriteFileAtomic(from, content, 0700));

  const std::string copy = (dir / "copy").string();
  ASSERT_TRUE(CopyToNewFile(from, copy));
  EXPECT_EQ(ReadFile(copy), content);

  const std::string taken = (dir / "taken").string();
  ASSERT_TRUE(WriteFileAtomic(taken, "someone else's", 0600));
  EXPECT_FALSE(CopyToNewFile(from, taken));
  EXPECT_EQ(ReadFile(taken), "someone else's");

  const std::string fromNothing = (dir / "from-nothing").string();
  EXPECT_FALSE(CopyToNewFile((dir / "missing").string(), fromNothing));
  EXPECT_FALSE(fs::exists(fromNothing));
}

}  // namespace
}  // namespace orvane::platform
