/*
 * Builds the objects of a run in dependency order, blocks in the window's main loop, then ends the
 * process. Callbacks from the second-start listener and the runner hold references to the local
 * App, which stays valid because this function never returns.
 */
#include "desktop/session.h"

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "applog/applog.h"
#include "apputil/single_instance.h"
#include "base/product.h"
#include "config/store.h"
#include "desktop/bridge.h"
#include "desktop/tray.h"
#include "desktop/window_shell.h"
#include "service/runner.h"

namespace orvane::desktop {

std::string SettingsUnusableText(const base::Error& why) {
  auto path = config::Path();
  std::string where = path ? *path : std::string("（未知）");
  return fmt::format("无法读取配置，程序退出：\n{}\n\n配置文件：{}\n"
                     "如果要从头设置，请把这个文件移到别处（例如改名为 config.json.bak），再启动程序。",
                     why.message(), where);
}

// Unset, non-numeric, zero or negative values all give 600 seconds; "90" gives 90, and so does
// "90s", since strtol stops at the first non-digit.
std::chrono::seconds PageReleaseDelay() {
  const char* s = std::getenv("ORVANE_PAGE_RELEASE_SECONDS");
  long v = s ? std::strtol(s, nullptr, 10) : 0;
  return std::chrono::seconds(v > 0 ? v : 600);
}

void RunSession(const config::Config& settings, const SessionOptions& options) {
  auto cfg = std::make_shared<const config::Config>(settings);
  auto runner = service::NewRunner(cfg);
  App app(cfg, runner, options.args);
  if (options.withApp) options.withApp(app);

  auto door = apputil::ListenForSecondStarts([&app] { app.ShowWindow(); });
  // Failing to listen is not fatal: the session goes on without the second-start door.
  if (!door) applog::Warnf("无法监听再次启动的请求（再次启动将不会显示窗口）: {}", door.error().message());

  Tray tray(app, runner);
  tray.Start();
  // Registered before Start, so that even the first pass reaches App.
  runner->OnPassEnded([&app](const service::Status& s) { app.PassEnded(s); });
  runner->Start();

  Bridge bridge(app);
  WindowOptions window;
  window.title = fmt::format("{} {}", base::kProductName, base::kVersion);
  window.startHidden = options.silent;
  window.allowAutomation = options.allowAutomation;
  WindowShell shell(app, bridge, window);
  auto ran = shell.Run();

  applog::Infof("程序退出");
  runner->Stop();
  if (!ran) {
    applog::Errorf("窗口运行失败: {}", ran.error().message());
    options.end(1);
  } else {
    if (door) door->reset();  // no more second starts
    options.end(0);
  }
  std::abort();  // `end` does not return
}

}  // namespace orvane::desktop
