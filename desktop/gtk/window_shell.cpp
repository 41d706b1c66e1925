// The Linux window shell, program side. The window and its WebKit page live in a process of
// their own (page_window.h), started when the window is first needed, so that the tray
// program never loads WebKit. This side relays: the page's bridge calls to the Bridge and
// its answers back, the program's events (held until the page has loaded: PendingEvents),
// show and hide. After the window has been hidden for a while the window process is asked
// to end (it refuses while the settings form holds unsaved edits); the next show starts a
// new one. A window process that dies takes nothing else with it.
#include "desktop/window_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "applog/applog.h"
#include "desktop/gtk/page_channel.h"
#include "desktop/pending_events.h"
#include "desktop/gtk/page_window.h"
#include "desktop/gui_thread.h"
#include "platform/platform.h"

extern char** environ;

namespace orvane::desktop {

struct WindowShell::Impl {
  App& app;
  Bridge& bridge;
  WindowOptions options;
  std::atomic<bool> quitting{false};
  bool trayHost = true;  // GUI thread only; until the tray says otherwise

  // The window process, while one runs (GUI thread only).
  std::unique_ptr<PageChannel> channel;
  uint64_t generation = 0;  // counts window processes: an answer goes only to the page that asked
  pid_t child = -1;
  guint channelWatch = 0;
  pid_t releasing = -1;  // the window process asked to end, until it has (or kept its page)
  bool showAfterRelease = false;  // a show came while that process may have been ending
  bool pageLoaded = false;
  guint releaseTimer = 0;
  PendingEvents pending;  // events for a page not loaded yet
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  Impl(App& a, Bridge& b, WindowOptions o) : app(a), bridge(b), options(std::move(o)) {}

  void send(json::Value message) {
    if (channel) channel->Send(message);
  }

  // An answer goes to the page at once: it asked, so it runs (its load may not have finished).
  void settle(int64_t id, bool ok, const std::string& payload) {
    if (channel) {
      send({{"do", "script"}, {"text", fmt::format("window.__orvaneSettle({}, {}, {});", id, ok ? "true" : "false", payload)}});
    }
  }

  void dispatch(const std::string& message) {
    std::weak_ptr<std::atomic<bool>> weakAlive = alive;
    uint64_t asking = generation;
    bridge.Handle(message, [this, weakAlive, asking](int64_t id, bool ok, std::string payload) {
      RunOnGuiThread([this, weakAlive, asking, id, ok, payload = std::move(payload)] {
        auto a = weakAlive.lock();
        if (a && *a && generation == asking) settle(id, ok, payload);
      });
    });
  }

  void emitNow(const std::string& name, const json::Value& args) {
    std::string script = fmt::format("window.__orvaneEmit && window.__orvaneEmit({}, {});",
                                     json::Write(json::Value(name)), json::Write(args));
    if (channel && pageLoaded) {
      send({{"do", "script"}, {"text", std::move(script)}});
    } else {
      pending.Add(name, std::move(script), channel != nullptr);
    }
  }

  void stopReleaseTimer() {
    if (releaseTimer) g_source_remove(releaseTimer);
    releaseTimer = 0;
  }

  void onPageMessage(const json::Value& m) {
    std::string what = m.value("page", "");
    if (what == "call") {
      dispatch(m.value("text", ""));
    } else if (what == "loaded") {
      applog::Debugf("主窗口页面已载入");
      pageLoaded = true;
      for (auto& script : pending.TakeForLoadedPage()) send({{"do", "script"}, {"text", std::move(script)}});
    } else if (what == "hidden") {
      applog::Infof("主窗口已关闭，程序最小化到系统托盘后台运行");
      stopReleaseTimer();
      releaseTimer = g_timeout_add_seconds(static_cast<guint>(PageReleaseDelay().count()), &Impl::onReleaseTimer, this);
    } else if (what == "shown") {
      stopReleaseTimer();
    } else if (what == "kept") {
      releasing = -1;
      if (std::exchange(showAfterRelease, false)) {
        applog::Debugf("释放页面时用户打开了主窗口，保留页面");
      } else {
        applog::Infof("{}", m.value("text", std::string(Bridge::kKeptForEdits)));
      }
    } else if (what == "quit") {
      std::thread([app = &app] { app->Quit(); }).detach();
    } else if (what == "failed") {
      windowFailed(m.value("text", ""));
    } else if (what == "log") {
      std::string level = m.value("level", "info"), text = m.value("text", "");
      if (level == "error") {
        applog::Errorf("{}", text);
      } else if (level == "warn") {
        applog::Warnf("{}", text);
      } else {
        applog::Infof("{}", text);
      }
    }
  }

  static gboolean onReleaseTimer(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->releaseTimer = 0;
    if (self->channel) {
      self->releasing = self->child;
      self->send({{"do", "release"}});
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean onChannel(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    PageChannel* channel = self->channel.get();
    bool open = channel->Receive([self](const json::Value& m) { self->onPageMessage(m); },
                                 [](std::string_view start) { applog::Warnf("窗口进程发来无法识别的消息: {}", start); });
    if (open || self->channel.get() != channel) return G_SOURCE_CONTINUE;
    self->channelWatch = 0;
    self->childEnded();
    return G_SOURCE_REMOVE;
  }

  // The window process has closed its end: it is ending, as asked or not. The next show
  // starts a new one; how this one ended is told when it is reaped (onChildExit).
  void childEnded() {
    stopReleaseTimer();
    channel.reset();
    pageLoaded = false;
    pending.PageGone();
    child = -1;
    // The release won the race with a show: the window the user asked for comes anew.
    if (std::exchange(showAfterRelease, false) && !quitting) show();
  }

  static void onChildExit(GPid pid, gint status, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_spawn_close_pid(pid);
    const bool asked = pid == self->releasing;
    if (asked) self->releasing = -1;
    if (asked && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      applog::Infof("主窗口隐藏已久，页面已释放（下次显示时重新载入）");
    } else if (!self->quitting) {
      std::string how = WIFSIGNALED(status) ? fmt::format("信号 {}", WTERMSIG(status))
                                            : fmt::format("退出码 {}", WEXITSTATUS(status));
      applog::Warnf("窗口进程意外结束（{}）；托盘与同步不受影响，下次显示主窗口时重新创建", how);
    }
  }

  void windowFailed(const std::string& why) {
    applog::Errorf("无法创建主窗口: {}", why);
    // The tray keeps working; the user still learns why the window did not come.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "无法创建主窗口");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", why.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  }

  // Starts the window process when none runs; false when it could not be started.
  bool ensureWindow() {
    if (channel) return true;
    auto started = startChild();
    if (!started) {
      windowFailed(started.error().message());
      return false;
    }
    return true;
  }

  base::Result<> startChild() {
    auto self = platform::ExecutablePath();
    if (!self) return base::FailWrap("无法确定程序文件的位置", self.error());
    auto pair = MakeSocketPair();
    if (!pair) return base::Fail(pair.error());
    auto [mine, theirs] = *pair;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy: the window process finds its end at a known number.
    posix_spawn_file_actions_adddup2(&actions, theirs, kPageChannelFd);
    std::vector<std::string> args = {*self, kPageWindowFlag, options.title};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int err = posix_spawn(&pid, self->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (err != 0) {
      ::close(mine);
      return base::Fail(platform::SystemError("启动窗口进程", *self, err));
    }
    child = pid;
    g_child_watch_add(pid, &Impl::onChildExit, this);
    ++generation;
    channel = std::make_unique<PageChannel>(mine);
    pageLoaded = false;
    channelWatch = g_unix_fd_add(mine, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Impl::onChannel, this);
    send({{"do", "tray"}, {"present", trayHost}});
    return {};
  }

  void show() {
    if (child > 0 && releasing == child) showAfterRelease = true;
    if (!ensureWindow()) return;
    stopReleaseTimer();
    send({{"do", "show"}});
  }

  void setTrayHost(bool present) {
    trayHost = present;
    // Without a tray, a window out of sight (or not started yet) could never be reached:
    // the window process brings itself up minimised.
    if (!present) ensureWindow();
    send({{"do", "tray"}, {"present", present}});
    emitNow("tray:host", json::Value::array({present}));
  }

  void endChild() {
    pending.PageGone();
    if (!channel) return;
    send({{"do", "quit"}});
    if (channelWatch) g_source_remove(channelWatch);
    channelWatch = 0;
    channel.reset();  // closing our end ends it as well
    child = -1;
  }
};

WindowShell::WindowShell(App& app, Bridge& bridge, WindowOptions options)
    : impl_(std::make_unique<Impl>(app, bridge, std::move(options))) {}

WindowShell::~WindowShell() { *impl_->alive = false; }

base::Result<> WindowShell::Run() {
  // A plain start shows the window at once; a silent one starts no window process until
  // something shows it. WebDriver needs a view to drive, so automation starts it either way.
  if (!impl_->options.startHidden) {
    impl_->show();
  } else if (impl_->options.allowAutomation) {
    impl_->ensureWindow();
  }
  impl_->app.startup(this);
  if (!impl_->quitting) gtk_main();
  *impl_->alive = false;
  impl_->endChild();
  return {};
}

void WindowShell::ShowWindow() {
  RunOnGuiThread([impl = impl_.get()] { impl->show(); });
}

void WindowShell::Unminimise() {
  RunOnGuiThread([impl = impl_.get()] { impl->send({{"do", "unminimise"}}); });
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
