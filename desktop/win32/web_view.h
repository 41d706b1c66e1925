// The page in the main window: a WebView2 view of the page folder installed beside the
// program, with the page bridge injected before the page's own script. GUI thread only; the
// COM calls live in web_view.cpp alone.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace orvane::desktop {

// The installed WebView2 runtime's version as the loader beside the program reports it;
// nothing when no runtime is installed; an error when the loader cannot be used.
[[nodiscard]] base::Result<std::optional<std::string>> InstalledRuntimeVersion();

struct WebViewHooks {
  std::function<void(const std::string& message)> onMessage;  // a call from the app's own page
  std::function<void()> onLoaded;                             // the page has loaded
  // The view could not be made, or the browser behind it has gone (`remake`: a new view may
  // be made at once). Called from the runtime's handlers: the owner drops the view later,
  // from its own message loop, never inside the call.
  std::function<void(const std::string& reason, bool remake)> onFailed;
};

class WebView {
 public:
  // Starts making the view inside `parent`; it appears when the runtime has made it.
  // Fails at once when the loader or the folders it needs are missing.
  [[nodiscard]] static base::Result<std::unique_ptr<WebView>> Start(HWND parent, WebViewHooks hooks);
  virtual ~WebView() = default;

  // Follows the parent's client area, visibility and position.
  virtual void Resize() = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void ParentMoved() = 0;
  // Sends one web message (JSON) to the page; dropped until the view exists.
  virtual void PostJson(const std::string& json) = 0;
};

}  // namespace orvane::desktop
