/*
 * Runs a GTK main loop that joins two streams of messages: JSON orders from the program, taken in
 * by onChannel and carried out by handle, and strings posted by the page, sorted by onPageMessage.
 * Most page messages are passed on to the program, but clipboard writes and the answer about
 * unsaved edits are dealt with here. A release needs both streams: handle asks the page, and its
 * later answer ends the loop or keeps the window. The window and view must be built before the
 * channel is watched, because handle uses the window unchecked.
 */
#include "desktop/gtk/page_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/product.h"
#include "desktop/bridge.h"
#include "desktop/gtk/page_channel.h"
#include "desktop/gtk/page_view.h"
#include "desktop/resources.h"

namespace orvane::desktop {

namespace {

// Asks the page whether its settings form holds edits not saved (page_bridge.js); the answer
// comes back as a message of its own beside the bridge's calls.
constexpr const char* kUnsavedProbe = "window.__orvaneReportPageState && window.__orvaneReportPageState();";

// The page hooks, signal handlers and channel watch all hold a bare pointer to this object, so it
// must stay at one address until the main loop has returned.
struct PageWindow {
  PageChannel channel;
  WindowOptions options;
  GtkWidget* window = nullptr;
  std::unique_ptr<PageView> page;
  // Assumed until a "tray" message says otherwise; the program sends one as soon as it has started
  // this process.
  bool trayHost = true;
  bool loaded = false;
  bool releasing = false;  // asked to end, waiting for the page's answer on unsaved edits
  int exitCode = 0;

  PageWindow(int fd, WindowOptions o) : channel(fd), options(std::move(o)) {}

  void tell(json::Value message) { channel.Send(message); }
  void log(const char* level, const std::string& text) { tell({{"page", "log"}, {"level", level}, {"text", text}}); }

  // Only asks the main loop to stop: the caller runs on, and RunPageWindow returns the code once
  // gtk_main is left.
  void end(int code) {
    exitCode = code;
    gtk_main_quit();
  }

  static gboolean onDelete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* self = static_cast<PageWindow*>(data);
    if (self->trayHost) {
      gtk_widget_hide(window);
      // Starts the program's countdown to releasing the page; "shown" stops it again.
      self->tell({{"page", "hidden"}});
    } else {
      // Hidden without a tray, the program could not be reached again.
      gtk_window_iconify(GTK_WINDOW(window));
      self->log("info", "主窗口已最小化（当前桌面没有系统托盘）");
    }
    // TRUE keeps GTK's default handler from destroying the window, which later messages still use.
    return TRUE;
  }

  // Answers to the unsaved-edits probe are picked out first, then clipboard writes; whatever is
  // left goes to the program's bridge unchanged.
  void onPageMessage(const std::string& message) {
    if (auto keep = Bridge::PageKeepReason(message)) {
      if (!releasing) return;  // a show came meanwhile and cancelled the release
      releasing = false;
      // An empty reason means nothing would be lost, so the process ends; any other text goes back
      // as the reason for staying.
      if (!keep->empty()) {
        tell({{"page", "kept"}, {"text", *keep}});
      } else {
        end(0);
      }
      return;
    }
    if (writeClipboard(message)) return;
    tell({{"page", "call"}, {"text", message}});
  }

  // The page's clipboard.writeText is answered here: the window process owns the focused
  // window, and Wayland compositors take the clipboard only from such a client. True when
  // `message` was that call.
  bool writeClipboard(const std::string& message) {
    // A cheap text search spares parsing every other call. The name could also turn up inside
    // another call's arguments, so the parsed method decides.
    if (message.find(R"("clipboard.writeText")") == std::string::npos) return false;
    auto call = json::Parse(message);
    if (!call || !call->is_object() || call->value("method", json::Value()) != "clipboard.writeText") return false;
    auto id = call->find("id");
    auto args = call->find("args");
    if (id == call->end() || !id->is_number_integer() || args == call->end() || !args->is_array() ||
        args->size() != 1 || !(*args)[0].is_string()) {
      return false;  // the bridge answers a malformed call
    }
    // Refers into `call`, which has to outlive its use below.
    const std::string& text = (*args)[0].get_ref<const std::string&>();
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(gtk_widget_get_display(window), GDK_SELECTION_CLIPBOARD);
    bool ok = clipboard != nullptr;
    if (ok) gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Settles the page's promise directly, since the program never sees this call: id 7 gives
    // `window.__orvaneSettle(7, true, null);`. An error text goes through json::Write so that it
    // arrives as a quoted script string.
    page->Evaluate(fmt::format("window.__orvaneSettle({}, {}, {});", id->get<int64_t>(), ok ? "true" : "false",
                               ok ? "null" : json::Write(json::Value("剪贴板不可用"))));
    return true;
  }

  // Offers GTK each logo size that is present and decodes; a missing or broken one is skipped and
  // the rest still count.
  void setIcons() {
    GList* icons = nullptr;
    for (int size : kLogoSizes) {
      auto png = LogoPng(size);
      if (!png) continue;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      // The image is complete only once the loader has been closed, so both calls must succeed
      // before it is taken.
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns the pixbuf and is released just below, so the list needs a reference of
        // its own.
        if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pix));
      }
      g_object_unref(loader);
    }
    gtk_window_set_default_icon_list(icons);
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);
  }

  // The view is made before the window, so a page module that fails to load leaves no window
  // behind. Nothing is visible on return: a "show" or "tray" message brings the window up.
  base::Result<> build() {
    PageViewHooks hooks;
    hooks.pageFile = [](const std::string& path) { return PageFile(path); };
    hooks.onMessage = [this](const std::string& message) { onPageMessage(message); };
    hooks.onLoaded = [this] {
      loaded = true;
      tell({{"page", "loaded"}});
    };
    hooks.warn = [this](const std::string& line) { log("warn", line); };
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
    // Ctrl+Q quits the program from the window, which matters most on desktops without a tray.
    GtkAccelGroup* keys = gtk_accel_group_new();
    // The swapped closure passes `this` as the first argument. The key only tells the program,
    // which shuts down in its own order and ends this process with it.
    gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                            g_cclosure_new_swap(G_CALLBACK(+[](gpointer self) -> gboolean {
                                                  static_cast<PageWindow*>(self)->tell({{"page", "quit"}});
                                                  return TRUE;
                                                }),
                                                this, nullptr));
    gtk_window_add_accel_group(GTK_WINDOW(window), keys);
    g_object_unref(keys);
    gtk_widget_realize(window);
    return {};
  }

  void show() {
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
    tell({{"page", "shown"}});
  }

  void handle(const json::Value& m) {
    std::string what = m.value("do", "");
    if (what == "script") {
      if (page) page->Evaluate(m.value("text", ""));
    } else if (what == "show") {
      // The user asked for the window: a release under way is off.
      if (std::exchange(releasing, false)) tell({{"page", "kept"}});
      show();
    } else if (what == "unminimise") {
      gtk_window_deiconify(GTK_WINDOW(window));
    } else if (what == "tray") {
      trayHost = m.value("present", true);
      // Without a tray, a window out of sight could never be reached.
      if (!trayHost && !gtk_widget_get_visible(window)) {
        // Iconified before being shown, so that it comes up minimised instead of opening over the
        // user's work.
        gtk_window_iconify(GTK_WINDOW(window));
        gtk_widget_show(window);
      }
    } else if (what == "release") {
      // A page that has not finished loading is not asked about edits; the process ends at once.
      if (!loaded) {
        end(0);
      } else {
        // Set before the question is put, because onPageMessage drops an answer that arrives while
        // no release is under way.
        releasing = true;
        page->Evaluate(kUnsavedProbe);
      }
    } else if (what == "quit") {
      end(0);
    }
  }

  static gboolean onChannel(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<PageWindow*>(data);
    bool open = self->channel.Receive([self](const json::Value& m) { self->handle(m); },
                                      [self](std::string_view start) {
                                        self->log("warn", fmt::format("窗口进程收到无法识别的消息: {}", start));
                                      });
    if (!open) {
      self->end(0);  // the program is gone
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

// A failed build is reported over the channel, where the program turns it into an error dialog,
// and gives exit code 1. Each end() passes 0, which the program reads as a proper release if it
// had asked for one.
int RunPageWindow(int channelFd, const WindowOptions& options) {
  PageWindow w(channelFd, options);
  if (auto built = w.build(); !built) {
    w.tell({{"page", "failed"}, {"text", built.error().message()}});
    return 1;
  }
  // Hang-up and error are watched too, so the loop wakes when the program goes away. Orders sent
  // during the build wait in the socket until now.
  g_unix_fd_add(channelFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &PageWindow::onChannel, &w);
  gtk_main();
  return w.exitCode;
}

}  // namespace orvane::desktop
