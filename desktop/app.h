// The object the page (and the tray) act through: settings, status, run-now, update and
// start-at-login, and the window operations. Methods run on whichever thread calls them;
// `mu_` guards the current record pointer (the record itself is never edited: a change
// swaps in a changed copy) and `upgrading_`, and is never held across a call into another
// subsystem.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <shared_mutex>

#include "base/error.h"
#include "config/config.h"
#include "desktop/health.h"
#include "desktop/shell_context.h"
#include "service/connection_check.h"
#include "service/explain.h"
#include "service/notify.h"
#include "service/runner.h"
#include "service/update.h"

namespace orvane::desktop {

class App {
 public:
  // `startArgs`: the arguments the program was started with, after its path; an update starts
  // it again with them.
  App(config::SharedConfig cfg, std::shared_ptr<service::Runner> runner, std::vector<std::string> startArgs = {});

  // Called once by the window shell; before it, window and event operations do nothing.
  // A tray state reported before (the icon refused at start) reaches the shell here.
  void startup(ShellContext* ctx);

  config::Config GetConfig() const;
  // Per field, what keeps a record from syncing (nothing when it will sync) and what syncs but
  // some Cloudflare zones refuse.
  struct FieldNotes {
    std::vector<config::Problem> problems;
    std::vector<config::Problem> advice;
  };
  // A saved record as adopted (normalised: an interval of 5 reads 30) and its notes.
  struct SaveVerdict {
    config::Config adopted;
    FieldNotes notes;
  };
  [[nodiscard]] base::Result<SaveVerdict> SaveConfig(config::Config c);
  service::Status GetStatus() const;
  // Why the pass behind `s` failed (redacted, with a hint), or nothing when it did not.
  std::optional<service::FailureExplanation> ExplainFailure(const service::Status& s) const;
  // The notes on `c` (the checks of a pass); nothing is saved.
  FieldNotes ValidateConfig(config::Config c) const;
  // Every step of a pass with `c` (the form's settings, saved or not), writing nothing. A new
  // test, CancelConnectionTest or Quit cancels the one under way.
  std::vector<service::CheckStep> TestConnection(config::Config c);
  void CancelConnectionTest();
  // A short test text to each robot `c` (the form's settings, saved or not) fills in: each
  // robot's outcome in words.
  std::vector<service::RobotOutcome> SendTestMessage(config::Config c);
  // The changes passes made to the record, newest first (the last 200).
  std::vector<service::ChangeEntry> GetHistory() const;
  [[nodiscard]] base::Result<> RunNow();
  [[nodiscard]] base::Result<service::UpdateCheck> CheckUpdate();
  // What a request for an update led to (failures are errors).
  struct UpgradeAnswer {
    enum class Kind {
      WaiterStarted,          // the program quits; the waiter installs and starts it again
      LeftToPackageManager,   // nothing runs; `message` says how to install the kept package
      AlreadyUnderWay,        // an earlier request is still downloading: nothing else happens
    };
    Kind kind;
    std::string message;
  };
  // Downloads and verifies the installer, then leaves it to its waiter (and quits) or to the
  // system's package manager. A request while one runs changes nothing.
  [[nodiscard]] base::Result<UpgradeAnswer> StartUpgrade(const service::UpdateInfo& info);
  // Registers the entry, then keeps the choice in the settings file and tells the page
  // ("autostart:changed") and the tray, whichever of them made it.
  [[nodiscard]] base::Result<> SetAutoStart(bool enabled);
  bool IsAutoStart() const;
  // Called (on the calling thread) with each start-at-login choice that took effect; the
  // tray follows it with its check mark. Set once, before the first call.
  void OnAutoStartChanged(std::function<void(bool)> listener) { autoStartListener_ = std::move(listener); }
  void ShowWindow();
  void OpenAbout();
  void OpenUpdate();
  // The page's clipboard.writeText: the shell puts the text on the desktop's clipboard.
  void WriteClipboard(std::string text);
  // The tray reports whether the desktop has a tray host (it follows it as it comes and goes).
  void SetTrayHost(bool present);
  // Stops the runner and ends the program: through the shell when it runs, else at once.
  void Quit();

  // After each pass (from the runner's thread): follows whether the record stays in sync,
  // and tells the health listener the tooltip and, on a change of state, a notice.
  void PassEnded(const service::Status& s);
  using HealthListener = std::function<void(const std::string& tooltip, const std::optional<HealthNotice>& notice)>;
  void OnHealthChanged(HealthListener listener);

 private:
  std::string proxyUrl() const;
  void announceAutoStart(bool enabled);

  std::atomic<ShellContext*> ctx_{nullptr};
  std::atomic<int> trayHost_{-1};  // as last reported: -1 not yet, 0 none, 1 present
  // Adopting a record (a save, a start-at-login change) is one step: the file, the
  // start-at-login entry, cfg_ and the runner change in the same order for every caller,
  // so concurrent calls leave all of them on the last one. Taken before mu_.
  std::mutex adoptMu_;
  mutable std::shared_mutex mu_;
  config::SharedConfig cfg_;
  std::shared_ptr<service::Runner> runner_;
  const std::vector<std::string> startArgs_;
  bool upgrading_ = false;
  std::function<void(bool)> autoStartListener_;
  std::mutex testMu_;  // guards testCtx_
  std::optional<base::CancelableContext> testCtx_;
  std::mutex healthMu_;  // guards health_ and healthListener_
  HealthWatch health_;
  HealthListener healthListener_;
};

}  // namespace orvane::desktop
