/*
 * Carries out what the page and the tray ask for, handing the work to the runner, the settings
 * store, the platform layer and the update service. The current settings record is shared and
 * immutable: readers copy it under mu_, and a change builds a new record and swaps the pointer.
 * SaveConfig and SetAutoStart both replace it, so each holds adoptMu_ for its whole length and
 * takes mu_ exclusively just for the swap. Slow work, such as a connection test or a download,
 * runs on the calling thread without mu_. Events for the page go through ctx_, which is null until
 * startup stores the shell.
 */
#include "desktop/app.h"

#include <chrono>
#include <cstdlib>

#include "applog/applog.h"
#include "config/store.h"
#include "platform/platform.h"
#include "secret/scrub.h"
#include "service/history.h"
#include "platform/autostart.h"

namespace orvane::desktop {

namespace {
constexpr auto kCheckBudget = std::chrono::seconds(30);
}

App::App(config::SharedConfig cfg, std::shared_ptr<service::Runner> runner, std::vector<std::string> startArgs)
    : cfg_(std::move(cfg)), runner_(std::move(runner)), startArgs_(std::move(startArgs)) {}

config::Config App::GetConfig() const {
  std::shared_lock l(mu_);
  return *cfg_;
}

std::string App::proxyUrl() const {
  std::shared_lock l(mu_);
  return cfg_->ProxyURL;
}

base::Result<App::SaveVerdict> App::SaveConfig(config::Config c) {
  // Problems are logged but do not stop the save: an incomplete record is kept, and the returned
  // notes tell the page what is still wrong.
  if (auto problems = c.Validate(false); !problems) {
    applog::Warnf("保存配置时存在未通过的校验项: {}", secret::ScrubText(problems.error().message()));
  }
  std::lock_guard adopting(adoptMu_);
  // The page's record says nothing of sealed fields that could not be opened: they read
  // empty, and until the user fills one in the file keeps its sealed text.
  c.Unopened = GetConfig().Unopened;
  // Neither the runner nor a later start-at-login change sees this record before the save
  // has succeeded; until then both keep the saved one.
  if (auto saved = config::saveDisk(c); !saved) return base::Fail(saved.error());
  {
    std::unique_lock l(mu_);
    cfg_ = std::make_shared<const config::Config>(c);
  }
  // The record is already on disk and in cfg_ here, so a failed registration is logged and the
  // save still succeeds; listeners hear only of a choice that took effect.
  if (auto autostart = platform::SetAutoStart(c.AutoStart); !autostart) {
    applog::Errorf("同步开机启动设置失败: {}", autostart.error().message());
  } else {
    announceAutoStart(c.AutoStart);
  }
  runner_->Restart(std::make_shared<const config::Config>(c));
  applog::Infof("配置已保存");
  FieldNotes notes = ValidateConfig(c);
  return SaveVerdict{std::move(c), std::move(notes)};
}

service::Status App::GetStatus() const { return runner_->Snapshot(); }

std::optional<service::FailureExplanation> App::ExplainFailure(const service::Status& s) const {
  return service::ExplainFailure(s, GetConfig());
}

App::FieldNotes App::ValidateConfig(config::Config c) const {
  // Works on the by-value copy, so the caller's record stays as it was. Normalising comes first
  // because Advice() then reads the normalised values.
  auto problems = c.NormalizeAndListProblems(true);
  return FieldNotes{std::move(problems), c.Advice()};
}

std::vector<service::CheckStep> App::TestConnection(config::Config c) {
  auto scoped = base::WithCancel(base::Context::Background());
  base::Context ctx = scoped.ctx;
  {
    // The lock covers only the swap of contexts. Held during the check, it would make
    // CancelConnectionTest and a newer test wait for the very run they mean to cancel. ctx was
    // copied out beforehand because scoped is moved into testCtx_.
    std::lock_guard l(testMu_);
    if (testCtx_) testCtx_->cancel();
    testCtx_.emplace(std::move(scoped));
  }
  applog::Infof("测试连接（不写入任何记录）");
  return service::CheckConnection(ctx, std::move(c));
}

std::vector<service::RobotOutcome> App::SendTestMessage(config::Config c) {
  c.normalize();
  applog::Infof("发送机器人测试消息（使用表单中的设置，不保存）");
  auto scoped = base::WithTimeout(base::Context::Background(), kCheckBudget);
  return service::SendTestMessage(scoped.ctx, c);
}

void App::CancelConnectionTest() {
  std::lock_guard l(testMu_);
  if (testCtx_) testCtx_->cancel();
}

std::vector<service::ChangeEntry> App::GetHistory() const {
  auto path = service::HistoryPath();
  return path ? service::ReadChanges(*path) : std::vector<service::ChangeEntry>{};
}

base::Result<> App::RunNow() { return runner_->RunNow(); }

base::Result<service::UpdateCheck> App::CheckUpdate() {
  auto scoped = base::WithTimeout(base::Context::Background(), kCheckBudget);
  return service::CheckForUpdate(scoped.ctx, proxyUrl(), service::kEditionKey);
}

base::Result<App::UpgradeAnswer> App::StartUpgrade(const service::UpdateInfo& info) {
  {
    // Test and set happen under one exclusive lock, so of two simultaneous requests one downloads
    // and the other gets AlreadyUnderWay.
    std::unique_lock l(mu_);
    if (upgrading_) return UpgradeAnswer{UpgradeAnswer::Kind::AlreadyUnderWay, {}};
    upgrading_ = true;
  }
  auto progress = [this](int64_t downloaded, int64_t total) {
    if (ShellContext* ctx = ctx_.load()) ctx->Emit("upgrade:progress", json::Value::array({downloaded, total}));
  };
  auto self = platform::ExecutablePath();
  base::Result<service::UpgradeOutcome> done =
      self ? service::DownloadAndInstall(base::Context::Background(), proxyUrl(), &info,
                                         service::RestartPlan{*self, startArgs_}, progress)
           : base::FailWrap("无法确定程序文件的位置", self.error());
  if (done && done->kind == service::UpgradeOutcome::Kind::WaiterStarted) {
    if (ShellContext* ctx = ctx_.load()) ctx->Quit();
    return UpgradeAnswer{UpgradeAnswer::Kind::WaiterStarted, {}};  // upgrading_ stays: the program ends
  }
  {
    // Reached after a failure or when the package manager takes over; the program keeps running,
    // so a later request must be able to start again.
    std::unique_lock l(mu_);
    upgrading_ = false;
  }
  if (!done) return base::Fail(done.error());
  return UpgradeAnswer{UpgradeAnswer::Kind::LeftToPackageManager, done->message};
}

base::Result<> App::SetAutoStart(bool enabled) {
  std::lock_guard adopting(adoptMu_);
  // Registration comes first, unlike in SaveConfig: if it fails, cfg_ and the settings file are
  // left untouched. A failed write further down is only logged, since the choice is already in
  // effect.
  if (auto r = platform::SetAutoStart(enabled); !r) {
    applog::Errorf("设置开机启动失败: {}", r.error().message());  // the tray's click has no other reader
    return r;
  }
  config::Config changed = GetConfig();
  changed.AutoStart = enabled;
  {
    std::unique_lock l(mu_);
    cfg_ = std::make_shared<const config::Config>(changed);
  }
  // The settings file agrees with what is registered, so the next start reads the choice.
  if (auto saved = config::saveDisk(changed); !saved) {
    applog::Errorf("开机启动已设置，但保存配置失败: {}", saved.error().message());
  }
  announceAutoStart(enabled);
  return {};
}

// Both callers hold adoptMu_, which is not recursive, so a listener must not call SaveConfig or
// SetAutoStart on the same thread.
void App::announceAutoStart(bool enabled) {
  if (autoStartListener_) autoStartListener_(enabled);
  if (ShellContext* ctx = ctx_.load()) ctx->Emit("autostart:changed", json::Value::array({enabled}));
}

bool App::IsAutoStart() const {
  auto on = platform::IsAutoStart();
  return on && *on;
}

void App::ShowWindow() {
  if (ShellContext* ctx = ctx_.load()) {
    ctx->ShowWindow();
    ctx->Unminimise();
  }
}

void App::OpenAbout() {
  ShowWindow();
  if (ShellContext* ctx = ctx_.load()) ctx->Emit("about:open", json::Value::array());
}

void App::OpenUpdate() {
  ShowWindow();
  if (ShellContext* ctx = ctx_.load()) ctx->Emit("update:check", json::Value::array());
}

void App::WriteClipboard(std::string text) {
  if (ShellContext* ctx = ctx_.load()) ctx->WriteClipboard(std::move(text));
}

void App::startup(ShellContext* ctx) {
  // Stores ctx_ before reading trayHost_, while SetTrayHost stores trayHost_ before reading ctx_.
  // Whichever way the two interleave, an absent tray reaches the shell; it may be told twice.
  ctx_.store(ctx);
  if (trayHost_.load() == 0) ctx->SetTrayHost(false);
}

void App::SetTrayHost(bool present) {
  trayHost_.store(present ? 1 : 0);
  if (present) {
    applog::Infof("系统托盘可用");
  } else {
    applog::Infof("当前桌面没有系统托盘：关闭主窗口将只最小化，退出请用窗口中的“退出程序”或 Ctrl+Q");
  }
  if (ShellContext* ctx = ctx_.load()) ctx->SetTrayHost(present);
}

void App::Quit() {
  CancelConnectionTest();
  runner_->Stop();
  if (ShellContext* ctx = ctx_.load()) {
    ctx->Quit();
    return;
  }
  // No shell yet (a signal during start-up): nothing else to tear down. Log lines are
  // written unbuffered.
  applog::Infof("程序退出");
  std::_Exit(0);
}

void App::PassEnded(const service::Status& s) {
  std::string told;
  // Prefers the hint and falls back to the reason; the text stays empty when the pass did not
  // fail. It is worked out before healthMu_ is taken, so that lock is never held while waiting for
  // mu_.
  if (auto why = ExplainFailure(s)) told = why->hint.empty() ? why->reason : why->hint;
  std::lock_guard l(healthMu_);
  auto notice = health_.PassEnded(s, told);
  if (healthListener_) healthListener_(health_.Tooltip(), notice);
}

void App::OnHealthChanged(HealthListener listener) {
  std::lock_guard l(healthMu_);
  healthListener_ = std::move(listener);
}

}  // namespace orvane::desktop
