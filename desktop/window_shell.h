// The window shell: the main window hosting a web view that shows the embedded page, with
// the page bridge injected before the page's script; it owns the GUI thread while it runs.
// One implementation per shell: gtk/ (a GTK window with WebKit, built by the first
// operation that shows it) and win32/ (a Win32 window, made at start and hidden for a
// silent one, with a WebView2 view made when it is first shown, once the runtime is found).
// Either way a plain start shows the page at once, a silent one makes no web view until the
// window is shown, and events sent before the page has loaded are delivered when it has.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "desktop/app.h"
#include "desktop/bridge.h"
#include "desktop/shell_context.h"

namespace orvane::desktop {

struct WindowOptions {
  std::string title;
  int width = 1000;
  int height = 760;
  int minWidth = 860;
  int minHeight = 640;
  bool startHidden = false;
  bool allowAutomation = false;  // WebDriver may drive the view (tests only; GTK)
};

// How long a hidden window keeps its page before it lets it go (the next show loads it
// again): 10 minutes, or ORVANE_PAGE_RELEASE_SECONDS (for the bench and the tests). Not while
// the settings form holds edits the user has not saved.
std::chrono::seconds PageReleaseDelay();

class WindowShell final : public ShellContext {
 public:
  WindowShell(App& app, Bridge& bridge, WindowOptions options);
  ~WindowShell() override;

  // Creates the window, hands the shell context to App::startup and runs the GUI main
  // loop until Quit. Call on the GUI thread once the toolkit is set up (gtk_init).
  [[nodiscard]] base::Result<> Run();

  void ShowWindow() override;
  void Unminimise() override;
  void Emit(const std::string& name, json::Value args) override;
  void Quit() override;
  void WriteClipboard(std::string text) override;
  void SetTrayHost(bool present) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::desktop
