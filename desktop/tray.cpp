#include "desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "applog/applog.h"
#include "base/product.h"
#include "desktop/gui_thread.h"
#include "desktop/resources.h"
#include "desktop/x11_tray_watch.h"

namespace orvane::desktop {

struct Tray::Gui {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* autoStartItem = nullptr;
  gulong autoStartHandler = 0;
  guint watch = 0;
  // Where the icon can show: a StatusNotifierWatcher on the bus, or, where there is none and
  // the indicator falls back to an XEmbed icon, an X11 system tray.
  bool notifierWatcher = false;
  bool busAnswered = false;  // nothing is told before the bus watch has reported
  std::unique_ptr<X11TrayWatch> xembed;
  std::optional<bool> told;  // what App was last told
};

namespace {

struct ItemBinding {
  Tray* tray;
  Tray::Item item;
};

}  // namespace

Tray::Tray(App& app, std::shared_ptr<service::Runner> runner)
    : app_(app), runner_(std::move(runner)), gui_(std::make_unique<Gui>()) {}

Tray::~Tray() {
  if (thread_.joinable()) thread_.detach();  // the process is ending; the loop may be blocked
}

void Tray::Start() {
  autoStartChecked_ = app_.IsAutoStart();

  auto theme = ExtractIconTheme();
  std::string appId(base::kAppId);
  gui_->indicator = app_indicator_new(appId.c_str(), theme ? appId.c_str() : "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (theme) {
    app_indicator_set_icon_theme_path(gui_->indicator, theme->c_str());
    app_indicator_set_icon_full(gui_->indicator, appId.c_str(), "Orvane Client");
  } else {
    applog::Errorf("托盘图标资源为空");
  }
  app_indicator_set_title(gui_->indicator, "Orvane Client - Cloudflare DDNS 后台运行中");

  GtkWidget* menu = gtk_menu_new();
  struct Entry {
    const char* text;
    const char* tooltip;
    std::optional<Item> item;  // nothing: a separator
    bool check = false;
  } entries[] = {
      {"显示主窗口", "显示主窗口", Item::ShowWindow},
      {"立即检查", "立即执行一次 DDNS 检查", Item::CheckNow},
      {nullptr, nullptr, std::nullopt},
      {"开机静默启动", "开机后后台静默运行", Item::AutoStart, true},
      {"检查更新", "检查并升级到新版本", Item::CheckUpdate},
      {nullptr, nullptr, std::nullopt},
      {"关于/赞助作者", "软件信息与赞助方式", Item::About},
      {"退出", "完全退出程序", Item::Quit},
  };
  for (const auto& e : entries) {
    if (!e.item) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* w = e.check ? gtk_check_menu_item_new_with_label(e.text) : gtk_menu_item_new_with_label(e.text);
    gtk_widget_set_tooltip_text(w, e.tooltip);
    if (e.check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), autoStartChecked_);
    auto* binding = new ItemBinding{this, *e.item};
    gulong handler = g_signal_connect_data(
        w, "activate",
        G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
          auto* b = static_cast<ItemBinding*>(data);
          if (b->tray->offer(b->item) || b->item != Item::AutoStart) return;
          // Dropped: put the check mark back where it was.
          Gui& gui = *b->tray->gui_;
          g_signal_handler_block(mi, gui.autoStartHandler);
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mi), !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mi)));
          g_signal_handler_unblock(mi, gui.autoStartHandler);
        }),
        binding, [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }, GConnectFlags(0));
    if (e.check) {
      gui_->autoStartItem = w;
      gui_->autoStartHandler = handler;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  gui_->menu = menu;
  app_indicator_set_menu(gui_->indicator, GTK_MENU(menu));
  app_indicator_set_status(gui_->indicator, APP_INDICATOR_STATUS_ACTIVE);

  thread_ = std::thread([this] { menuLoop(); });

  // A choice made in the page (or by a save) moves the check mark too.
  app_.OnAutoStartChanged([this](bool enabled) {
    {
      std::lock_guard l(mu_);
      autoStartChecked_ = enabled;
    }
    RunOnGuiThread([gui = gui_.get(), enabled] {
      if (!gui->autoStartItem) return;
      auto* item = GTK_CHECK_MENU_ITEM(gui->autoStartItem);
      if (gtk_check_menu_item_get_active(item) == enabled) return;
      g_signal_handler_block(item, gui->autoStartHandler);
      gtk_check_menu_item_set_active(item, enabled);
      g_signal_handler_unblock(item, gui->autoStartHandler);
    });
  });

  // The desktop shows indicators through a StatusNotifierWatcher on the session bus; without
  // one the indicator falls back to an XEmbed icon, which an X11 system tray shows. Both are
  // followed as they come and go (every callback runs on the GUI thread). The bus watch
  // reports first, so App hears once both are known.
  gui_->xembed = X11TrayWatch::Start([this](bool) { reportTrayHost(); });
  gui_->watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        tray->gui_->notifierWatcher = true;
        tray->gui_->busAnswered = true;
        tray->reportTrayHost();
      },
      +[](GDBusConnection*, const gchar*, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        tray->gui_->notifierWatcher = false;
        tray->gui_->busAnswered = true;
        tray->reportTrayHost();
      },
      this, nullptr);
}

void Tray::reportTrayHost() {
  Gui& gui = *gui_;
  if (!gui.busAnswered) return;
  bool present = gui.notifierWatcher || (gui.xembed && gui.xembed->present());
  if (gui.told == present) return;
  gui.told = present;
  app_.SetTrayHost(present);
}

bool Tray::offer(Item item) {
  std::lock_guard l(mu_);
  if (busy_ || pending_ || removed_) return false;
  if (item == Item::AutoStart) autoStartChecked_ = !autoStartChecked_;  // flipped first, as shown
  pending_ = item;
  cv_.notify_one();
  return true;
}

void Tray::removeOnce() {
  {
    std::lock_guard l(mu_);
    if (removed_) return;
    removed_ = true;
  }
  RunOnGuiThread([gui = gui_.get()] {
    if (gui->indicator) app_indicator_set_status(gui->indicator, APP_INDICATOR_STATUS_PASSIVE);
  });
}

void Tray::menuLoop() {
  for (;;) {
    Item item;
    bool checked = false;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [this] { return pending_.has_value(); });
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
