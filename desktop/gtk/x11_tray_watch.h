// Whether an X11 system tray (an XEmbed tray manager) runs on the display: where the
// indicator shows its icon when the desktop has no StatusNotifierWatcher. Followed as
// managers come and go, on the GUI thread.
#pragma once

#include <functional>
#include <memory>

namespace orvane::desktop {

class X11TrayWatch {
 public:
  // Starts following on the GUI thread (which must be this one); `changed` runs there with
  // each new state. Nothing on a display that is not X11.
  static std::unique_ptr<X11TrayWatch> Start(std::function<void(bool present)> changed);
  ~X11TrayWatch();
  X11TrayWatch(const X11TrayWatch&) = delete;
  X11TrayWatch& operator=(const X11TrayWatch&) = delete;

  bool present() const;

  struct State;

 private:
  explicit X11TrayWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvane::desktop
