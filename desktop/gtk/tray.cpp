// The tray icon on Linux desktops: an Ayatana AppIndicator (StatusNotifierItem, or an XEmbed
// icon where only an X11 system tray exists).
#include "desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "applog/applog.h"
#include "base/product.h"
#include "desktop/gui_thread.h"
#include "desktop/resources.h"
#include "desktop/gtk/x11_tray_watch.h"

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
    applog::Errorf("托盘图标无法准备，托盘将显示默认图标: {}", theme.error().message());
  }
  app_indicator_set_title(gui_->indicator, kUsualTooltip);
  watchHealth();

  GtkWidget* menu = gtk_menu_new();
  for (const auto& e : Menu()) {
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

// A notice goes to the desktop's notification service (org.freedesktop.Notifications);
// without one, the log says so and the tooltip still tells.
void Tray::showHealth(const std::string& tooltip, const std::optional<HealthNotice>& notice) {
  if (gui_->indicator) app_indicator_set_title(gui_->indicator, tooltip.c_str());
  if (!notice) return;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    applog::Warnf("无法发送桌面通知（没有会话总线）: {}", err ? err->message : "");
    if (err) g_error_free(err);
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notice->failure ? 1 : 0));
  std::string appId(base::kAppId);
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", "Orvane Client", 0u, appId.c_str(), notice->title.c_str(), notice->body.c_str(),
                    &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* callErr = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &callErr);
        if (reply) {
          g_variant_unref(reply);
        } else {
          applog::Warnf("无法发送桌面通知: {}", callErr ? callErr->message : "");
          if (callErr) g_error_free(callErr);
        }
      },
      nullptr);
  g_object_unref(bus);
  applog::Infof("桌面通知: {}", notice->title);
}

void Tray::hideIcon() {
  RunOnGuiThread([gui = gui_.get()] {
    if (gui->indicator) app_indicator_set_status(gui->indicator, APP_INDICATOR_STATUS_PASSIVE);
  });
}

}  // namespace orvane::desktop
