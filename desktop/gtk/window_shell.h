// The window shell: a GTK window hosting a WebKit view that shows the embedded page from
// the app's own scheme, with the page bridge injected before the page's script. Owns the
// GUI thread while it runs. The shell context exists from the start; the window and its
// page are built by the first operation that shows the window (at once for a plain start)
// and then live until the program ends. Events sent before the page has loaded are
// delivered when it has.
#pragma once

#include <atomic>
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
  bool allowAutomation = false;  // WebDriver may drive the view (tests only)
};

class WindowShell final : public ShellContext {
 public:
  WindowShell(App& app, Bridge& bridge, WindowOptions options);
  ~WindowShell() override;

  // Creates the window, hands the shell context to App::startup and runs the GUI main
  // loop until Quit. GTK must have been initialised.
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
