/*
 * Exercises writing, reading and removing the start-at-login entry on real files. The fixture
 * points XDG_CONFIG_HOME at a temporary folder, which is how SetAutoStart and IsAutoStart come to
 * work on the file that entry() names. The first three tests call them in this process; the last
 * two run a copied probe program through the shell, because the entry records the path of the
 * executable that writes it.
 */
#include "platform/autostart.h"

#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadFile;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;

class AutostartTestLinux : public ::testing::Test {
 protected:
  fs::path entry() const { return xdg / "autostart" / "orvane-client.desktop"; }
  // Returns the first Exec line without its line feed, or an empty text if there is none. The
  // search includes the preceding line feed, so a key merely ending in "Exec" does not match. In
  // "a\nExec=/x\n" the match is at 1 and the next line feed at 9, so 9 - 1 - 1 = 7 characters are
  // taken: "Exec=/x".
  std::string execLine() const {
    std::string text = ReadFile(entry());
    auto at = text.find("\nExec=");
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }
  TempDir xdg;
  // Must stay below xdg: members are initialised in declaration order, and this one reads its
  // path.
  ScopedEnv env{"XDG_CONFIG_HOME", xdg.str()};
};

TEST_F(AutostartTestLinux, EnableTwiceLeavesOneEntryWithTheCurrentPath) {
  auto off = IsAutoStart();
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  ASSERT_TRUE(SetAutoStart(true));
  ASSERT_TRUE(SetAutoStart(true));
  size_t files = 0;
  // Counts whatever lies in the folder, so a leftover temporary file fails the test just as a
  // second entry would.
  for (auto& e : fs::directory_iterator(xdg / "autostart")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(execLine(), "Exec=\"" + *platform::ExecutablePath() + "\" /silent");
  EXPECT_TRUE(ReadFile(entry()).starts_with("[Desktop Entry]\nType=Application\n"));
  auto on = IsAutoStart();
  ASSERT_TRUE(on);
  EXPECT_TRUE(*on);

  ASSERT_TRUE(SetAutoStart(false));
  EXPECT_FALSE(fs::exists(entry()));
  ASSERT_TRUE(SetAutoStart(false));  // nothing to remove: still fine
  EXPECT_FALSE(*IsAutoStart());
}

TEST_F(AutostartTestLinux, ReadingEntriesWrittenByOthers) {
  // When error is set, enabled is not looked at. An entry with another program's path still counts
  // as enabled, and an empty Exec in a later group does not undo the one in the main group.
  struct Case {
    const char* what;
    const char* text;
    bool enabled;
    bool error;
  } cases[] = {
      {"empty command", "[Desktop Entry]\nType=Application\nExec=\n", false, false},
      {"no command", "[Desktop Entry]\nType=Application\n", false, false},
      {"another path", "[Desktop Entry]\nExec=\"/opt/elsewhere/orvane-client\" /silent\n", true, false},
      {"hidden", "[Desktop Entry]\nExec=/x /silent\nHidden=true\n", false, false},
      {"switched off", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false, false},
      {"comments and other groups", "# c\n\n[Desktop Entry]\nExec=/x\n[Desktop Action y]\nExec=\n", true, false},
      {"not a desktop entry", "just some text\n", false, true},
      {"no main group", "[Other]\nExec=/x\n", false, true},
      {"broken line", "[Desktop Entry]\nExec=/x\nthis line has no equals sign\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(entry().parent_path());
    WriteFile(entry(), c.text);
    auto got = IsAutoStart();
    if (c.error) {
      ASSERT_FALSE(got);
      // The error has to name the file, so that a user can find the entry that could not be read.
      EXPECT_NE(got.error().message().find("orvane-client.desktop"), std::string::npos);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.enabled);
    }
  }
}

TEST_F(AutostartTestLinux, FailuresCarryTheirTexts) {
  // The folder is empty, so a removal that also accepts empty directories would wrongly succeed
  // here. It has to survive the failed removal, since the write below relies on it to make the
  // rename fail.
  fs::create_directories(entry());  // a directory where the entry belongs
  auto read = IsAutoStart();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().starts_with("read ")) << read.error().message();
  auto remove = SetAutoStart(false);
  ASSERT_FALSE(remove);
  EXPECT_TRUE(remove.error().message().starts_with("取消开机启动失败: remove ")) << remove.error().message();
  auto write = SetAutoStart(true);
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().message().starts_with("写入开机启动失败: rename ")) << write.error().message();

  // With a regular file as the configuration folder, no autostart folder can be created beneath
  // it, so enabling stops at mkdir.
  WriteFile(xdg / "file", "x");
  ScopedEnv blocked("XDG_CONFIG_HOME", (xdg / "file").string());
  auto open = SetAutoStart(true);
  ASSERT_FALSE(open);
  EXPECT_TRUE(open.error().message().starts_with("打开开机启动注册表项失败: mkdir ")) << open.error().message();

  ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
  auto located = IsAutoStart();
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().message(), "读取开机启动注册表项失败: path in $XDG_CONFIG_HOME is relative");
}

#ifdef ORVANE_AUTOSTART_PROBE_PATH
TEST_F(AutostartTestLinux, PathWithBlanksAndQuotesStaysWholeInsideTheQuotes) {
  fs::path dir = xdg / "My Programs" / "it's $here";
  fs::create_directories(dir);
  fs::path probe = dir / "orvane probe";
  fs::copy_file(ORVANE_AUTOSTART_PROBE_PATH, probe);
  fs::permissions(probe, fs::perms::owner_all);
  std::string cmd = "'" + probe.string() + "' on";
  // The quotes in the path are for the shell only: the probe sees its own path.
  cmd = "\"" + std::string(probe.string()).replace(probe.string().find('$'), 1, "\\$") + "\" on";
  // system() returns a wait status, not the exit code, hence the two macros.
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
  // Only the dollar sign is escaped; the blanks and the apostrophe stand unchanged inside double
  // quotes.
  std::string expectQuoted = probe.string();
  expectQuoted.replace(expectQuoted.find('$'), 1, "\\\\$");  // "\$" inside the quotes, "\\" in the file
  EXPECT_EQ(execLine(), "Exec=\"" + expectQuoted + "\" /silent");
}

// After a reinstall while the program runs, /proc/self/exe names the old, deleted file.
TEST_F(AutostartTestLinux, AReplacedProgramFileIsWrittenByItsPathAndAMissingOneNotAtAll) {
  fs::path dir = xdg / "bin";
  fs::create_directories(dir);
  fs::path probe = dir / "orvane-client";
  for (const char* mode : {"reinstalled", "removed"}) {
    SCOPED_TRACE(mode);
    // Clears the entry of the previous round; otherwise the "removed" round would find the one
    // "reinstalled" wrote.
    fs::remove(entry());
    // The first round can leave a program at this path, and without overwriting the second copy
    // would throw.
    fs::copy_file(ORVANE_AUTOSTART_PROBE_PATH, probe, fs::copy_options::overwrite_existing);
    fs::permissions(probe, fs::perms::owner_all);
    std::string cmd = "'" + probe.string() + "' " + mode + " 2>" + (xdg / "stderr").string();
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    if (std::string(mode) == "reinstalled") {
      EXPECT_EQ(WEXITSTATUS(rc), 0);
      // The plain path is expected, without the " (deleted)" that Linux appends to the link of a
      // replaced file.
      EXPECT_EQ(execLine(), "Exec=\"" + probe.string() + "\" /silent");
      EXPECT_TRUE(IsAutoStart().value_or(false));
    } else {
      EXPECT_EQ(WEXITSTATUS(rc), 1);
      EXPECT_FALSE(fs::exists(entry()));
      EXPECT_NE(ReadFile(xdg / "stderr").find("程序文件不存在"), std::string::npos) << ReadFile(xdg / "stderr");
    }
  }
}
#endif

}  // namespace
}  // namespace orvane::platform
