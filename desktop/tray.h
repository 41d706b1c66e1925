// The tray icon and its menu. The menu and what its items do are shared (tray.cpp); each
// shell draws the icon (gtk/tray.cpp, win32/tray.cpp). The icon's objects live on the GUI
// thread; clicks are handed to the tray's own menu thread, which acts on App and the
// runner. A click that arrives while the previous one is still being handled is dropped,
// not queued.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "desktop/app.h"
#include "service/runner.h"

namespace orvane::desktop {

class Tray {
 public:
  enum class Item { ShowWindow, CheckNow, AutoStart, CheckUpdate, About, Quit };
  struct MenuEntry {
    const char* text = nullptr;      // nothing: a separator
    const char* tooltip = nullptr;
    std::optional<Item> item;
    bool check = false;              // a check item (start at login)
  };
  // The menu, top to bottom.
  static std::span<const MenuEntry> Menu();

  Tray(App& app, std::shared_ptr<service::Runner> runner);
  ~Tray();

  // Builds the icon and the menu (on the GUI thread, which must be this one) and starts the
  // menu thread.
  void Start();

  struct Gui;

 private:
  void menuLoop();
  // Called on the GUI thread for every click; false when the click was dropped.
  bool offer(Item item);
  void removeOnce();
  // The shell's part of removing: hides the icon (from any thread).
  void hideIcon();
  // Tells App whether the icon can be seen, when that changed (GUI thread).
  void reportTrayHost();
  // Follows App's account of the sync: the tooltip, and a notice when the state changed.
  void watchHealth();
  // The shell's part: shows them (GUI thread).
  void showHealth(const std::string& tooltip, const std::optional<HealthNotice>& notice);

  App& app_;
  std::shared_ptr<service::Runner> runner_;
  std::unique_ptr<Gui> gui_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Item> pending_;
  bool busy_ = false;
  bool autoStartChecked_ = false;  // the tray's own state after the first read
  bool removed_ = false;
  std::thread thread_;
};

}  // namespace orvane::desktop
