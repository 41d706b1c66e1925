// The window's web page: a WebKit view showing the embedded page from the app's own scheme,
// with the page bridge injected before the page's script. It lives in a module of its own
// (orvane-page.so), loaded when the window is first built, so that a program sitting in the
// tray never maps WebKit and the libraries it pulls in. GUI thread only, like GTK.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace orvane::desktop {

struct PageViewHooks {
  // A file of the embedded page by its path below the page folder.
  std::function<std::optional<std::string>(const std::string& path)> pageFile;
  // A message the app's own page posted to the bridge (from nowhere else).
  std::function<void(const std::string& message)> onMessage;
  // The page has finished loading.
  std::function<void()> onLoaded;
  std::function<void(const std::string& line)> warn;  // for the log
  bool allowAutomation = false;  // WebDriver may drive the view (tests only)
  std::string appName;           // how the view introduces itself to WebDriver
};

class PageView {
 public:
  virtual ~PageView() = default;
  // The view, to be put in the window; it starts loading the page when made.
  virtual GtkWidget* Widget() = 0;
  virtual void Evaluate(const std::string& script) = 0;
};

// Loads the page module (beside the program, else in its library folder) and makes the view.
// Fails, saying why, when the module is missing or cannot be loaded.
[[nodiscard]] base::Result<std::unique_ptr<PageView>> LoadPageView(PageViewHooks hooks);

}  // namespace orvane::desktop

// The module's one entry point.
extern "C" orvane::desktop::PageView* orvane_page_view_new(const orvane::desktop::PageViewHooks* hooks);
