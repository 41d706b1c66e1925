#include "apputil/update_waiter.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "applog/applog.h"
#include "apputil/single_instance.h"
#include "crypto/crypto.h"
#include "support/scoped_env.h"
#include "support/stand_in_program.h"
#include "support/temp_dir.h"

namespace orvane::apputil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::ReadFile;
using orvane::testing::ScopedEnv;
using orvane::testing::StandInRan;
using orvane::testing::TempDir;

class UpdateWaiterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(applog::Init(logs.str(), false)); }
  std::string log() const { return ReadFile(logs / "orvane.log"); }
  // The stand-in's records once the program's own start is among them.
  std::string started() const {
    const std::string restarted = StandInRan({"/silent"});
    for (int i = 0; i < 500 && ReadFile(tmp / "started.log").find(restarted) == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return ReadFile(tmp / "started.log");
  }
  // The job for `installer` as its download verified it.
  service::WaiterJob job(const std::string& installer) const {
    crypto::Sha256 digest;
    digest.Update(ReadFile(fs::path(std::u8string(installer.begin(), installer.end()))));
    return service::WaiterJob{installer, digest.HexDigest().value(), service::RestartPlan{program, {"/silent"}}};
  }

  TempDir logs;  // a folder of its own, as the log file stays open after the test
  TempDir tmp;
  // The guard lives in the private runtime folder (the session's named mutex on Windows).
  ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", tmp.str()};
  ScopedEnv tmpEnv{"TMP", tmp.str()};
  ScopedEnv tempEnv{"TEMP", tmp.str()};
  ScopedEnv startedLog{"ORVANE_TEST_INSTALLER_LOG", (tmp / "started.log").string()};
  // Installer and program alike, in a folder whose name has Chinese and a blank.
  std::string program = orvane::testing::WriteStandIn(tmp.path() / fs::path(u8"程序 目录"));
};

TEST_F(UpdateWaiterTest, TheProgramComesBackWithItsFlagsWhateverTheInstallerDid) {
  struct Case {
    const char* exitCode;
    const char* logLine;
  } cases[] = {
      {"0", "[INFO ] 升级安装程序已完成，重新启动程序\n"},
      {"3", "[ERROR] 升级安装程序失败（退出码 3），重新启动原来的程序\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exitCode);
    fs::remove(tmp / "started.log");
    ScopedEnv exitCode("ORVANE_TEST_INSTALLER_EXIT", c.exitCode);
    EXPECT_EQ(FinishUpdate(job(program)), 0);
    // The installer silently and to its end, then the program with what it had.
    EXPECT_EQ(started(), StandInRan({"/S"}) + StandInRan({"/silent"}));
    EXPECT_NE(log().find(c.logLine), std::string::npos) << log();
  }
}

TEST_F(UpdateWaiterTest, AnInstallerThatCannotRunStillBringsTheProgramBack) {
  const std::string broken = (tmp / "not-a-program.exe").string();
  orvane::testing::WriteFile(tmp / "not-a-program.exe", "not a program at all");
  EXPECT_EQ(FinishUpdate(job(broken)), 0);
  EXPECT_EQ(started(), StandInRan({"/silent"}));
  EXPECT_NE(log().find("[ERROR] 升级安装程序未能完成: start " + broken), std::string::npos) << log();
}

TEST_F(UpdateWaiterTest, AnInstallerChangedSinceItsDownloadIsNeverRun) {
  const std::string setup = (tmp / "setup.exe").string();
  fs::copy_file(fs::path(std::u8string(program.begin(), program.end())), tmp / "setup.exe");
  service::WaiterJob verified = job(setup);
  orvane::testing::WriteFile(tmp / "setup.exe", "swapped in after the check");
  EXPECT_EQ(FinishUpdate(verified), 1);
  EXPECT_EQ(started(), StandInRan({"/silent"}));  // the program only, no installer
  EXPECT_NE(log().find("[ERROR] 升级安装程序在运行前的 SHA256 校验未通过（文件已被改动），已放弃升级"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(tmp / "setup.exe"));
}

TEST_F(UpdateWaiterTest, TheInstallerWaitsUntilTheProgramLetsGoOfItsGuard) {
  InstanceGuard running = EnsureSingleInstance();
  ASSERT_TRUE(running.first);
  std::thread quitting([&] {
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(fs::exists(tmp / "started.log"));  // nothing ran while the program held it
    running.release();
  });
  EXPECT_EQ(FinishUpdate(job(program)), 0);
  quitting.join();
  EXPECT_EQ(started(), StandInRan({"/S"}) + StandInRan({"/silent"}));
  EXPECT_EQ(log().find("没有退出"), std::string::npos);
}

TEST_F(UpdateWaiterTest, AProgramThatNeverQuitsDelaysTheInstallerOnlySoLong) {
  InstanceGuard running = EnsureSingleInstance();
  ASSERT_TRUE(running.first);
  WaiterTimes times;
  times.programEnd = 1s;
  EXPECT_EQ(FinishUpdate(job(program), times), 0);
  EXPECT_EQ(started(), StandInRan({"/S"}) + StandInRan({"/silent"}));
  EXPECT_NE(log().find("[WARN ] 旧版程序在 1 秒内没有退出，仍继续升级\n"), std::string::npos) << log();
  running.release();
}

}  // namespace
}  // namespace orvane::apputil
