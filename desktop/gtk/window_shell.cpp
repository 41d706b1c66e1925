#include "desktop/window_shell.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <thread>
#include <utility>
#include <vector>

#include "applog/applog.h"
#include "base/product.h"
#include "desktop/gui_thread.h"
#include "desktop/gtk/page_view.h"
#include "desktop/resources.h"

namespace orvane::desktop {

struct WindowShell::Impl {
  App& app;
  Bridge& bridge;
  WindowOptions options;
  GtkWidget* window = nullptr;
  std::unique_ptr<PageView> page;
  std::atomic<bool> quitting{false};
  bool trayHost = true;  // GUI thread only; until the tray says otherwise
  // The window and its page are built by the first operation that needs them (GUI thread).
  bool pageLoaded = false;
  std::vector<std::string> beforeLoad;  // events for the page, delivered once it has loaded
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  Impl(App& a, Bridge& b, WindowOptions o) : app(a), bridge(b), options(std::move(o)) {}

  void evaluate(const std::string& script) {
    if (page) page->Evaluate(script);
  }

  void settle(int64_t id, bool ok, const std::string& payload) {
    evaluate(fmt::format("window.__orvaneSettle({}, {}, {});", id, ok ? "true" : "false", payload));
  }

  // The view lets only the app's own page through; the bridge reads the message.
  void dispatch(const std::string& message) {
    std::weak_ptr<std::atomic<bool>> weakAlive = alive;
    bridge.Handle(message, [this, weakAlive](int64_t id, bool ok, std::string payload) {
      RunOnGuiThread([this, weakAlive, id, ok, payload = std::move(payload)] {
        auto a = weakAlive.lock();
        if (a && *a) settle(id, ok, payload);
      });
    });
  }

  static gboolean onDelete(GtkWidget* window, GdkEvent*, gpointer data) {
    if (static_cast<Impl*>(data)->trayHost) {
      gtk_widget_hide(window);
      applog::Infof("主窗口已关闭，程序最小化到系统托盘后台运行");
    } else {
      // Hidden without a tray, the program could not be reached again.
      gtk_window_iconify(GTK_WINDOW(window));
      applog::Infof("主窗口已最小化（当前桌面没有系统托盘）");
    }
    return TRUE;
  }

  void setTrayHost(bool present) {
    trayHost = present;
    // Without a tray, a window out of sight (or not built yet) could never be reached.
    if (!present && (!window || !gtk_widget_get_visible(window)) && ensureWindow()) {
      gtk_window_iconify(GTK_WINDOW(window));
      gtk_widget_show(window);
    }
    emitNow("tray:host", json::Value::array({present}));
  }

  void emitNow(const std::string& name, const json::Value& args) {
    std::string script = fmt::format("window.__orvaneEmit && window.__orvaneEmit({}, {});",
                                     json::Write(json::Value(name)), json::Write(args));
    if (pageLoaded) {
      evaluate(script);
    } else if (beforeLoad.size() < 64) {  // a bound: nothing piles up for a page never shown
      beforeLoad.push_back(std::move(script));
    }
  }

  void onLoaded() {
    if (pageLoaded) return;
    pageLoaded = true;
    for (const auto& script : std::exchange(beforeLoad, {})) evaluate(script);
  }

  // Builds the window and its page when they do not exist yet; false when that failed.
  bool ensureWindow() {
    if (window) return true;
    if (auto built = build(); !built) {
      applog::Errorf("无法创建主窗口: {}", built.error().message());
      // The tray keeps working; the user still learns why the window did not come.
      GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                                 GTK_BUTTONS_CLOSE, "无法创建主窗口");
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", built.error().message().c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
      g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(dialog);
      return false;
    }
    return true;
  }

  void show() {
    if (!ensureWindow()) return;
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  void setIcons() {
    GList* icons = nullptr;
    for (int size : kLogoSizes) {
      auto png = LogoPng(size);
      if (!png) continue;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pix));
      }
      g_object_unref(loader);
    }
    gtk_window_set_default_icon_list(icons);
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);
  }

  base::Result<> build() {
    PageViewHooks hooks;
    hooks.pageFile = [](const std::string& path) { return PageFile(path); };
    hooks.onMessage = [this](const std::string& message) { dispatch(message); };
    hooks.onLoaded = [this] { onLoaded(); };
    hooks.warn = [](const std::string& line) { applog::Warnf("{}", line); };
    hooks.allowAutomation = options.allowAutomation;
    hooks.appName = base::kAppId;
    auto made = LoadPageView(std::move(hooks));
    if (!made) return base::Fail(made.error());
    page = std::move(*made);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    GdkGeometry hints{};
    hints.min_width = options.minWidth;
    hints.min_height = options.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    setIcons();
    gtk_container_add(GTK_CONTAINER(window), page->Widget());
    g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), this);
    // Ctrl+Q quits from the window, which matters most on desktops without a tray.
    GtkAccelGroup* keys = gtk_accel_group_new();
    gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                            g_cclosure_new_swap(G_CALLBACK(+[](gpointer app) -> gboolean {
                                                  std::thread([app] { static_cast<App*>(app)->Quit(); }).detach();
                                                  return TRUE;
                                                }),
                                                &app, nullptr));
    gtk_window_add_accel_group(GTK_WINDOW(window), keys);
    g_object_unref(keys);
    gtk_widget_realize(window);
    return {};
  }
};

WindowShell::WindowShell(App& app, Bridge& bridge, WindowOptions options)
    : impl_(std::make_unique<Impl>(app, bridge, std::move(options))) {}

WindowShell::~WindowShell() { *impl_->alive = false; }

base::Result<> WindowShell::Run() {
  // A plain start shows the window at once; a silent one builds nothing until something
  // shows it, so no web process runs while the program sits in the tray. WebDriver needs a
  // view to drive, so automation builds it either way.
  if ((!impl_->options.startHidden || impl_->options.allowAutomation) && impl_->ensureWindow() &&
      !impl_->options.startHidden) {
    gtk_widget_show(impl_->window);
  }
  impl_->app.startup(this);
  if (!impl_->quitting) gtk_main();
  *impl_->alive = false;
  return {};
}

void WindowShell::ShowWindow() {
  RunOnGuiThread([impl = impl_.get()] { impl->show(); });
}

void WindowShell::Unminimise() {
  RunOnGuiThread([impl = impl_.get()] {
    if (impl->window) gtk_window_deiconify(GTK_WINDOW(impl->window));
  });
}

void WindowShell::Emit(const std::string& name, json::Value args) {
  RunOnGuiThread([impl = impl_.get(), name, args = std::move(args)] { impl->emitNow(name, args); });
}

void WindowShell::SetTrayHost(bool present) {
  RunOnGuiThread([impl = impl_.get(), present] { impl->setTrayHost(present); });
}

void WindowShell::WriteClipboard(std::string text) {
  RunOnGuiThread([text = std::move(text)] {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
  });
}

void WindowShell::Quit() {
  impl_->quitting = true;
  RunOnGuiThread([] { gtk_main_quit(); });
}

}  // namespace orvane::desktop
