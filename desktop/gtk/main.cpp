// The desktop program's entry point: silent flag, single-instance guard, settings, logger,
// the display, then the session shared with the Windows edition until the program quits.
// Started with --page-window, the same program is the window process instead.
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applog/applog.h"
#include "apputil/command_line.h"
#include "apputil/single_instance.h"
#include "base/product.h"
#include "config/store.h"
#include "desktop/app.h"
#include "desktop/gtk/page_window.h"
#include "desktop/session.h"
#include "platform/platform.h"

namespace {

// Ends the process without running static destructors under threads that still work
// (runner passes, the tray's menu thread); log lines are already written unbuffered.
[[noreturn]] void endProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

// The window process (desktop/gtk/page_window.h): started by the program with its channel at
// a known descriptor and the window's title; ends with the program.
[[noreturn]] void runPageWindow(int argc, char** argv) {
  using namespace orvane;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) endProcess(0);  // the program ended before the line above
  const bool quietGL = !std::getenv("GDK_GL") && !std::getenv("WAYLAND_DISPLAY");
  if (quietGL) g_setenv("GDK_GL", "disable", TRUE);
  int gtkArgc = 1;
  if (!gtk_init_check(&gtkArgc, &argv)) endProcess(1);
  if (quietGL) g_unsetenv("GDK_GL");
  desktop::WindowOptions options;
  options.title = argc > 2 ? argv[2] : std::string(base::kProductName);
  const char* automation = std::getenv("ORVANE_AUTOMATION");
  options.allowAutomation = automation && std::string(automation) == "1";
  endProcess(desktop::RunPageWindow(desktop::kPageChannelFd, options));
}

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc > 1 && std::string(argv[1]) == desktop::kPageWindowFlag) runPageWindow(argc, argv);
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = apputil::AnswerBeforeRunning(args, [](const std::string& text) { std::fputs(text.c_str(), stdout); })) {
    endProcess(*code);
  }
  // A logout can come at any moment, the first milliseconds included: the ending signals
  // wait until their handlers are in place, then end the program as "退出" does.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signum);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  // The environment is written here, before any thread starts, and never again: passes
  // read it (proxy variables) on threads of their own. Once the window is built, the web
  // process watches its own memory, rarely; without this the program itself would read its
  // cgroup files every few seconds on the web process's behalf, hidden or not.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);

  const bool silent = apputil::isSilent(args);

  auto guard = apputil::EnsureSingleInstance();
  if (!guard.first) {
    // A plain second start brings the running instance's window up; a silent one (a login
    // race) leaves it alone. Either way this process shows nothing.
    if (!silent) {
      if (auto asked = apputil::AskRunningInstanceToShow(); !asked) {
        std::fprintf(stderr, "程序已在运行，但无法通知它显示窗口: %s\n", asked.error().message().c_str());
      }
    }
    endProcess(0);
  }

  auto loaded = config::Load();
  if (!loaded) {
    // The fallback log says why, and a start by the user (not at login) says it on screen.
    std::string told = desktop::SettingsUnusableText(loaded.error());
    applog::Errorf("{}", told);
    std::fprintf(stderr, "%s\n", told.c_str());
    if (!silent && gtk_init_check(&argc, &argv)) {
      GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                              told.c_str());
      gtk_window_set_title(GTK_WINDOW(box), fmt::format("{} {}", base::kProductName, base::kVersion).c_str());
      gtk_dialog_run(GTK_DIALOG(box));
    }
    endProcess(1);
  }
  if (auto logDir = config::LogDir()) (void)applog::Init(*logDir, loaded->Debug);
  applog::Infof("=== {} {} 启动，静默模式={} ===", base::kProductName, base::kVersion, silent ? "true" : "false");
  config::LogUnopened(*loaded);
  std::string runtimeNote;
  if (auto runtime = platform::RuntimeDir(base::kAppId, &runtimeNote); !runtime) {
    applog::Warnf("没有可用的私有运行目录（单实例保护与再次启动显示窗口不可用）: {}", runtime.error().message());
  } else if (!runtimeNote.empty()) {
    applog::Warnf("运行目录改用 {}，因为: {}", *runtime, runtimeNote);
  }

  // On X11, GDK probes OpenGL while it opens the display (to choose visuals), which maps
  // the GL driver, and with Mesa its LLVM, into a program that draws nothing with GL: about
  // a third of its memory in the tray. Our window has no GL of its own and the web view
  // renders through its own processes. The user's own GDK_GL setting wins.
  const bool quietGL = !std::getenv("GDK_GL") && !std::getenv("WAYLAND_DISPLAY");
  if (quietGL) g_setenv("GDK_GL", "disable", TRUE);
  // Started at login, the program may come up a moment before the display accepts
  // connections; a busy display server can refuse one, too. Try for a few seconds.
  bool display = gtk_init_check(&argc, &argv);
  for (int attempt = 1; !display && attempt < 10; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    display = gtk_init_check(&argc, &argv);
  }
  if (quietGL) g_unsetenv("GDK_GL");  // read once at start; not for the processes we start
  if (!display) {
    applog::Errorf("无法打开图形界面（没有可用的显示？请检查 DISPLAY / WAYLAND_DISPLAY）");
    applog::Infof("程序退出");
    endProcess(1);
  }

  desktop::SessionOptions options;
  options.silent = silent;
  options.args.assign(args.begin() + 1, args.end());
  const char* automation = std::getenv("ORVANE_AUTOMATION");
  options.allowAutomation = automation && std::string(automation) == "1";
  options.withApp = [&ending](desktop::App& app) {
    // Logout (SIGTERM), Ctrl+C (SIGINT) and a closed terminal (SIGHUP) end the program as the
    // tray's quit does. The sources run on the GUI loop; quitting may wait for the runner, so
    // it goes to a thread of its own.
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(signum, +[](gpointer data) -> gboolean {
        static std::once_flag once;
        std::call_once(once, [data] {
          applog::Infof("收到结束信号，程序退出中");
          std::thread([app = static_cast<desktop::App*>(data)] { app->Quit(); }).detach();
        });
        return G_SOURCE_CONTINUE;
      }, &app);
    }
    pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  };
  options.end = [&guard](int code) {
    guard.release();
    endProcess(code);
  };
  desktop::RunSession(*loaded, options);
}
