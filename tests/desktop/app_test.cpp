/*
 * Drives App and a runner over temporary directories and a fake internet, and checks that the
 * settings file, the runner, the start-at-login entry and the listeners agree after saves,
 * toggles, failures and concurrent calls. The fixture gives one configuration to both the runner
 * and App, and uses sync stages that answer at once. A test that watches the window calls startup
 * with a recording shell first, then compares the strings that shell collected. Passes run on the
 * runner's own thread once it is started, so their outcome is polled for, while RunNow returns the
 * outcome directly.
 */
#include "desktop/app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "config/store.h"
#include "platform/platform.h"
#include "desktop/recording_shell.h"
#include "support/net_test.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::ReadFile;
using orvane::testing::Reply;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

// Stages that answer at once: the address lookup always succeeds, the record is right.
service::SyncStages quietStages() {
  service::SyncStages s;
  s.getPublicIP = [](const base::Context&, const config::Config&) -> base::Result<std::string> {
    return std::string("203.0.113.7");
  };
  s.newCloudflareClient = [](const config::Config&) -> base::Result<std::unique_ptr<service::RecordSyncer>> {
    struct Right : service::RecordSyncer {
      base::Result<service::EnsureResult> EnsureDNSRecord(const base::Context&, const config::Config& c,
                                                          const std::string& a) override {
        return service::EnsureResult{false, service::DNSRecord{"id", c.RecordName, c.RecordType, a, c.TTL, false}};
      }
    };
    return std::unique_ptr<service::RecordSyncer>(new Right);
  };
  // Takes whatever arguments the stage is called with and drops them, so no test in this fixture
  // sends a notification.
  s.notifyChange = [](auto&&...) {};
  return s;
}

class AppTest : public orvane::testing::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    auto c = ProxiedConfig();
    cfg = std::make_shared<config::Config>(c);
    runner = service::NewRunner(cfg, quietStages());
    app = std::make_unique<App>(cfg, runner);
  }
  // Runs after each test, including those that never start the runner or have already quit, so
  // Stop must accept a runner that is not running.
  void TearDown() override { runner->Stop(); }

  template <class F>
  bool eventually(F cond) {
    // Waits at most 2000 steps of 10 ms, about 20 s, and leaves as soon as the condition holds.
    // The condition is evaluated again for the return value, so it must be cheap and free of side
    // effects.
    for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(10ms);
    return cond();
  }

  // Declaration order matters: the directories exist before the variables that name them, and
  // destruction runs backwards, so App and the fixture's hold on the runner go before the
  // directories do.
  TempDir data;
  TempDir xdg;
  ScopedEnv appData{"APPDATA", data.str()};
  ScopedEnv config{"XDG_CONFIG_HOME", xdg.str()};
  std::shared_ptr<config::Config> cfg;
  std::shared_ptr<service::Runner> runner;
  std::unique_ptr<App> app;
};

TEST_F(AppTest, LenientProblemsDoNotBlockASaveAndTheNextPassIsSkipped) {
  runner->Start();
  config::Config next = app->GetConfig();
  next.ZoneID = "123";
  // The token in this address is the bait for the last check: the log names the webhook as invalid
  // but must not quote it.
  next.DingtalkWebhook = "https://evil.example.com/robot/send?access_token=SECRET";
  // Below the accepted minimum, so the save raises it to 30 instead of listing it as a problem.
  next.CheckIntervalSec = 5;
  auto verdict = app->SaveConfig(next);
  ASSERT_TRUE(verdict) << verdict.error().message();
  // The answer is about the record adopted, not the one sent.
  EXPECT_EQ(verdict->adopted.CheckIntervalSec, 30);
  ASSERT_EQ(verdict->notes.problems.size(), 2u);
  EXPECT_EQ(verdict->notes.problems[0].field, "zone_id");
  EXPECT_EQ(verdict->notes.problems[1].field, "dingtalk_webhook");
  EXPECT_TRUE(fs::exists(data / "ORVANE" / "config.json"));
  EXPECT_EQ(app->GetConfig().ZoneID, "123");
  // The pass that follows the save runs on another thread, so its result may not be there yet. An
  // incomplete record skips the pass but leaves the runner running.
  ASSERT_TRUE(eventually([&] { return runner->Snapshot().LastResult == "配置不完整，已跳过"; }));
  EXPECT_TRUE(runner->Snapshot().Running);
  std::string text = log();
  EXPECT_NE(text.find("[WARN ] 保存配置时存在未通过的校验项: Zone ID 应为 32 位十六进制字符；钉钉 Webhook 无效: 主机名必须属于 dingtalk.com"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[INFO ] 配置已保存\n"), std::string::npos);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
}


// Two saves at once, round after round: when they return, the file, App, the runner and the
// start-at-login entry all hold the same record, and the runner runs.
TEST_F(AppTest, ConcurrentSavesLeaveEverythingOnOneRecord) {
  runner->Start();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    config::Config a = app->GetConfig();
    config::Config b = a;
    a.RecordName = "a" + std::to_string(round) + ".example.com";
    b.RecordName = "b" + std::to_string(round) + ".example.com";
    a.AutoStart = round % 2 == 0;
    // The two saves always differ in both name and choice, so a mix of them shows up as a
    // mismatch. In round 0, a turns start-at-login on and b turns it off.
    b.AutoStart = !a.AutoStart;
    std::atomic<int> failed{0};
    // The threads only count failures; the assertion waits until both have joined, because a fatal
    // assertion in a thread would not end the test.
    std::thread ta([&] { failed += !app->SaveConfig(a); });
    std::thread tb([&] { failed += !app->SaveConfig(b); });
    ta.join();
    tb.join();
    ASSERT_EQ(failed, 0);
    // Either save may win. Only agreement is checked, with App's record as the reference for the
    // others.
    config::Config now = app->GetConfig();
    auto onDisk = config::Load();
    ASSERT_TRUE(onDisk) << onDisk.error().message();
    EXPECT_EQ(onDisk->RecordName, now.RecordName);
    EXPECT_EQ(onDisk->AutoStart, now.AutoStart);
    service::Status s = runner->Snapshot();
    EXPECT_EQ(s.RecordName, now.RecordName);
    EXPECT_TRUE(s.Running);
    EXPECT_EQ(app->IsAutoStart(), now.AutoStart);
  }
}

// Whichever path made the choice, the settings file, the page and the tray hear of it, so
// that a later save from the page keeps it.
TEST_F(AppTest, StartAtLoginChosenAnywhereReachesTheFileThePageAndTheTray) {
  RecordingShell shell;
  app->startup(&shell);
  std::vector<bool> tray;
  app->OnAutoStartChanged([&](bool on) { tray.push_back(on); });
  ASSERT_TRUE(app->SetAutoStart(true));
  auto onDisk = config::Load();
  ASSERT_TRUE(onDisk);
  EXPECT_TRUE(onDisk->AutoStart);
  EXPECT_TRUE(app->IsAutoStart());

  config::Config next = app->GetConfig();  // what a page that heard the event sends
  next.AutoStart = false;
  ASSERT_TRUE(app->SaveConfig(next));
  EXPECT_FALSE(app->IsAutoStart());
  // The exact list matters: one call to the listener for each change, whether it came from the
  // toggle or from a save.
  EXPECT_EQ(tray, (std::vector<bool>{true, false}));
  auto calls = shell.calls();
  // Searches the list rather than comparing it whole, so other calls to the shell do not matter
  // here.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "emit autostart:changed [true]"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "emit autostart:changed [false]"), calls.end());
}

TEST_F(AppTest, ManyStartAtLoginCallsAtOnceAllSucceed) {
  std::atomic<int> failed{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    // Eight threads make 25 calls each, 200 in all, each asking for the same state. Setting what
    // is already set must count as success, even while another caller is writing.
    callers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) failed += !app->SetAutoStart(true);
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(app->IsAutoStart());
  EXPECT_TRUE(app->GetConfig().AutoStart);
}

// Run under ThreadSanitizer: the tray's toggle and a save from the page at the same time.
TEST_F(AppTest, ToggleAndSaveAtOnceShareNoRecord) {
  std::atomic<bool> stop{false};
  std::thread tray([&] {
    // Results are ignored because only the record matters here; the loop keeps toggling until the
    // last save has returned.
    for (int i = 0; !stop; ++i) (void)app->SetAutoStart(i % 2 == 0);
  });
  for (int i = 0; i < 20; ++i) {
    config::Config next = app->GetConfig();
    next.TTL = 100 + i;
    ASSERT_TRUE(app->SaveConfig(next));
  }
  stop = true;
  tray.join();
  // The last save wrote 100 + 19. A toggle that wrote back a whole record read before that save
  // would bring an older TTL back, both here and in the file.
  EXPECT_EQ(app->GetConfig().TTL, 119);
  auto saved = config::Load();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->TTL, 119);
}

// A refused save changes nothing: the runner and App keep the saved record, so a later tray
// toggle writes that record with only the start-at-login choice changed.
TEST_F(AppTest, FailedWriteRejectsAndEverythingKeepsTheSavedRecord) {
  const fs::path tmp = platform::TempPathFor((data / "ORVANE" / "config.json").string());
  // A directory sitting at the temporary file's path makes opening it for writing fail. Unlike a
  // read-only folder, this also stops a test run as root.
  fs::create_directories(tmp);
  config::Config next = app->GetConfig();
  next.RecordName = "other.example.org";
  auto r = app->SaveConfig(next);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("写入配置文件失败: open ")) << r.error().message();
  EXPECT_EQ(runner->Snapshot().RecordName, "home.example.com");
  // A pass run after the refusal must still work from the old record and must not bring the
  // refused name into App.
  ASSERT_TRUE(runner->RunNow());
  EXPECT_EQ(app->GetConfig().RecordName, "home.example.com");

  // With the obstacle gone the next write can succeed, and that write would expose a refused name
  // still held in memory.
  fs::remove_all(tmp);
  // Toggles away from the current value, so the check on the file below proves a real change.
  const bool was = app->GetConfig().AutoStart;
  ASSERT_TRUE(app->SetAutoStart(!was));
  auto saved = config::Load();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->RecordName, "home.example.com") << "the refused record never reaches the file";
  EXPECT_EQ(saved->AutoStart, !was);
}

TEST_F(AppTest, AutostartFailureIsLoggedAndTheSaveStillSucceeds) {
  // XDG_CONFIG_HOME is about to name a regular file, so no directory can be made beneath it. The
  // settings live under APPDATA and can still be written.
  orvane::testing::WriteFile(xdg / "blocker", "x");
  ScopedEnv blocked("XDG_CONFIG_HOME", (xdg / "blocker").string());
  config::Config next = app->GetConfig();
  next.AutoStart = true;
  ASSERT_TRUE(app->SaveConfig(next));
  EXPECT_NE(log().find("[ERROR] 同步开机启动设置失败: 打开开机启动注册表项失败: mkdir "), std::string::npos) << log();
  // Nothing in this test starts the runner; the save does, and the failed start-at-login entry
  // must not prevent it.
  EXPECT_TRUE(runner->Snapshot().Running);
}

TEST_F(AppTest, SetAutoStartUpdatesTheRecordOnlyOnSuccess) {
  // Succeeds first, so that there is a true value for the failed call below to leave alone.
  ASSERT_TRUE(app->SetAutoStart(true));
  EXPECT_TRUE(app->GetConfig().AutoStart);
  EXPECT_TRUE(app->IsAutoStart());
  orvane::testing::WriteFile(xdg / "blocker", "x");
  ScopedEnv blocked("XDG_CONFIG_HOME", (xdg / "blocker").string());
  EXPECT_FALSE(app->SetAutoStart(false));
  EXPECT_TRUE(app->GetConfig().AutoStart);
  EXPECT_FALSE(app->IsAutoStart());  // an error reads as not enabled
}

TEST_F(AppTest, OverlappingUpgradesStartOneDownloadAndAFailureAllowsAnother) {
  // The delay keeps the first download open long enough for the second call to overlap it.
  net.On("downloads.example.org", Reply{.status = 404, .delay = 1500ms});
  RecordingShell shell;
  app->startup(&shell);
  service::UpdateInfo info{"1.6.0", "1.7.0", "", "https://downloads.example.org/setup.bin", "ab"};
  // Written by the thread and read only after the join, so it needs no lock.
  base::Result<App::UpgradeAnswer> first;
  std::thread t([&] { first = app->StartUpgrade(info); });
  // Waits for the first request to arrive; otherwise the second call could run first and become
  // the one that downloads.
  ASSERT_TRUE(eventually([&] { return net.Requests("downloads.example.org").size() == 1; }));
  auto second = app->StartUpgrade(info);  // at once, without a second download
  ASSERT_TRUE(second) << second.error().message();  // not a failure: the first one runs on
  EXPECT_EQ(second->kind, App::UpgradeAnswer::Kind::AlreadyUnderWay);
  t.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "下载安装包失败: HTTP 404");
  EXPECT_EQ(net.Requests("downloads.example.org").size(), 1u);

  EXPECT_FALSE(app->StartUpgrade(info));  // the failure cleared the flag
  EXPECT_EQ(net.Requests("downloads.example.org").size(), 2u);
  // A failed upgrade must leave the application open, so the shell is never asked to quit.
  for (const auto& c : shell.calls()) EXPECT_NE(c, "quit");
}

TEST_F(AppTest, ProgressReachesThePageAsTwoNumbers) {
  net.On("downloads.example.org", Reply{200, "abc"});
  RecordingShell shell;
  app->startup(&shell);
  service::UpdateInfo info{"1.6.0", "1.7.0", "", "https://downloads.example.org/setup.bin", "00"};
  // The body is three bytes and the expected digest is "00", so the download completes and is then
  // refused. The final progress event therefore reads 3 of 3, and nothing reaches the shell after
  // it.
  EXPECT_FALSE(app->StartUpgrade(info));  // digest mismatch
  auto calls = shell.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "emit upgrade:progress [3,3]");
}

TEST_F(AppTest, WindowOperationsNeedTheShell) {
  app->ShowWindow();
  app->OpenAbout();
  app->OpenUpdate();  // nothing to do yet, and no crash
  RecordingShell shell;
  app->startup(&shell);
  app->OpenAbout();
  app->OpenUpdate();
  // The window is shown and restored before the page gets its event. The list is exact, so it also
  // proves that the three calls made before startup were dropped, not queued and replayed.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show", "unminimise", "emit about:open []", "show",
                                                     "unminimise", "emit update:check []"}));
}

TEST_F(AppTest, CheckUpdateWithThePlaceholderAddressFails) {
  auto r = app->CheckUpdate();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(service::PlaceholderURL()));
}

TEST_F(AppTest, QuitWithAShellStopsTheRunnerAndAsksTheShellToQuit) {
  // Started first, so that finding it stopped afterwards is the work of Quit.
  runner->Start();
  RecordingShell shell;
  app->startup(&shell);
  app->Quit();
  EXPECT_FALSE(runner->Snapshot().Running);
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"quit"});
}

using AppDeathTest = AppTest;
TEST_F(AppDeathTest, QuitBeforeTheShellExistsEndsTheProcessWithZero) {
  // This style runs the death test in a freshly started process instead of carrying on from a
  // fork, which is unreliable once a program has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(app->Quit(), ::testing::ExitedWithCode(0), "");
}

// Passes through the fake internet reach the tray's listener: the tooltip after each, and
// one notice per change of state, with the hint and no secret.
TEST_F(AppTest, PassesReachTheHealthListenerOncePerChangeOfState) {
  // Built without the quiet stages, so its passes make real requests, which the fake internet
  // answers.
  auto live = service::NewRunner(cfg);
  App watched(cfg, live);
  // Guards what the listener writes, so the test does not depend on which thread calls it.
  std::mutex mu;
  std::vector<std::string> notices;
  std::string tooltip;
  watched.OnHealthChanged([&](const std::string& tip, const std::optional<HealthNotice>& n) {
    std::lock_guard l(mu);
    tooltip = tip;
    if (n) notices.push_back(n->title + "|" + n->body);
  });
  // The fixture does not connect a runner to App's health tracking, so this test joins the two
  // itself.
  live->OnPassEnded([&](const service::Status& s) { watched.PassEnded(s); });
  net.On("api.ipify.org", Reply{200, "203.0.113.7"});
  ASSERT_TRUE(live->RunNow());
  // Stays in force until it is lifted with nullopt below, so both of the next passes fail in the
  // same way.
  net.Cloudflare().Override(Reply{403, R"({"success":false,"errors":[{"code":9109,"message":"Invalid access token"}]})",
                                  "application/json"});
  EXPECT_FALSE(live->RunNow());
  EXPECT_FALSE(live->RunNow());
  {
    // The lock must be released before the next RunNow, whose listener takes the same mutex; held
    // across that call, the pass would never finish.
    std::lock_guard l(mu);
    EXPECT_TRUE(tooltip.ends_with("起同步失败（已连续 2 次）")) << tooltip;
  }
  net.Cloudflare().Override(std::nullopt);
  ASSERT_TRUE(live->RunNow());
  std::lock_guard l(mu);
  // Four passes ran: success, failure, failure, success. The first success and the repeated
  // failure change nothing, which leaves one notice for the failure and one for the recovery.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[0].starts_with("Orvane Client 同步失败|API Token 无效或权限不足")) << notices[0];
  EXPECT_EQ(notices[1], "Orvane Client 已恢复同步|IP 未变化 (203.0.113.7)");
  EXPECT_EQ(tooltip, "Orvane Client - Cloudflare DDNS 后台运行中");
  for (const auto& n : notices) EXPECT_EQ(n.find(orvane::testing::FakeCloudflare::kToken), std::string::npos) << n;
}

}  // namespace
}  // namespace orvane::desktop
