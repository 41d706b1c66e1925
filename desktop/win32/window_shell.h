// The window shell on Windows: the main window (title, sizes, centred, hidden instead of
// closed) and the GUI thread's message loop. The page's web view is made inside this
// window; until it exists, events for the page are dropped.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "desktop/app.h"
#include "desktop/bridge.h"
#include "desktop/shell_context.h"

namespace orvane::desktop {

struct WindowOptions {
  std::string title;
  int width = 1000;       // logical pixels, scaled to the monitor's DPI
  int height = 760;
  int minWidth = 860;
  int minHeight = 640;
  bool startHidden = false;
};

class WindowShell final : public ShellContext {
 public:
  WindowShell(App& app, Bridge& bridge, WindowOptions options);
  ~WindowShell() override;

  // Creates the window (shown unless startHidden), hands the shell context to App::startup
  // and runs the message loop until Quit. Call on the GUI thread.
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
