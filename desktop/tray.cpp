// The tray's menu and what its items do, whichever shell draws the icon.
#include "desktop/tray.h"

#include "applog/applog.h"
#include "desktop/gui_thread.h"

namespace orvane::desktop {

// The empty entries are separators, with null text and no item. The array is static, so the
// returned span stays valid.
std::span<const Tray::MenuEntry> Tray::Menu() {
  static constexpr MenuEntry kMenu[] = {
      {"显示主窗口", "显示主窗口", Item::ShowWindow},
      {"立即检查", "立即执行一次 DDNS 检查", Item::CheckNow},
      {},
      {"开机静默启动", "开机后后台静默运行", Item::AutoStart, true},
      {"检查更新", "检查并升级到新版本", Item::CheckUpdate},
      {},
      {"关于/赞助作者", "软件信息与赞助方式", Item::About},
      {"退出", "完全退出程序", Item::Quit},
  };
  return kMenu;
}

void Tray::watchHealth() {
  app_.OnHealthChanged([this](const std::string& tooltip, const std::optional<HealthNotice>& notice) {
    // The tooltip and notice are captured by value because the task may run after the references
    // passed in have ended.
    RunOnGuiThread([this, tooltip, notice] { showHealth(tooltip, notice); });
  });
}

// pending_ covers a click the menu thread has not picked up yet, busy_ one it is handling; either
// refuses the new click. The check flips only for an accepted click, under the same lock.
bool Tray::offer(Item item) {
  std::lock_guard l(mu_);
  if (busy_ || pending_ || removed_) return false;
  if (item == Item::AutoStart) autoStartChecked_ = !autoStartChecked_;  // flipped first, as shown
  pending_ = item;
  cv_.notify_one();
  return true;
}

// The first caller hides the icon and later ones return at once. Setting removed_ also makes offer
// refuse further clicks.
void Tray::removeOnce() {
  {
    std::lock_guard l(mu_);
    if (removed_) return;
    removed_ = true;
  }
  hideIcon();
}

void Tray::menuLoop() {
  for (;;) {
    Item item;
    bool checked = false;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [this] { return pending_.has_value(); });
      // Taking the item and setting busy_ under one lock leaves no gap in which offer could accept
      // a second click.
      item = *pending_;
      pending_.reset();
      busy_ = true;
      checked = autoStartChecked_;
    }
    switch (item) {
      case Item::Quit:
        applog::Infof("托盘菜单退出程序");
        removeOnce();
        app_.Quit();
        return;
      case Item::About:
        app_.OpenAbout();
        break;
      case Item::CheckUpdate:
        app_.OpenUpdate();
        break;
      case Item::AutoStart:
        (void)app_.SetAutoStart(checked);  // the check mark keeps its new state regardless
        break;
      case Item::CheckNow:
        applog::Infof("托盘菜单触发立即检查");
        // The pass runs on its own detached thread, so the menu takes clicks again without waiting
        // for it; the captured shared_ptr keeps the runner alive meanwhile.
        std::thread([runner = runner_] { (void)runner->RunNow(); }).detach();
        break;
      case Item::ShowWindow:
        app_.ShowWindow();
        break;
    }
    std::lock_guard l(mu_);
    busy_ = false;
  }
}

}  // namespace orvane::desktop
