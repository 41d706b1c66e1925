// What the program may ask of the window shell once it runs. Every operation may be called
// from any thread; the shell carries it out on the GUI thread.
#pragma once

#include <string>

#include "base/json.h"

namespace orvane::desktop {

class ShellContext {
 public:
  virtual ~ShellContext() = default;
  virtual void ShowWindow() = 0;   // show (when hidden) and raise
  virtual void Unminimise() = 0;
  // Sends an event to the page; its handlers receive the elements of `args` as arguments.
  virtual void Emit(const std::string& name, json::Value args) = 0;
  // Ends the shell's run without the close hook.
  virtual void Quit() = 0;
  // Puts `text` on the desktop's clipboard.
  virtual void WriteClipboard(std::string text) = 0;
  // Whether the desktop shows tray icons now. Without a tray the window must stay
  // reachable: it is minimised rather than hidden, and a hidden one is brought back
  // minimised.
  virtual void SetTrayHost(bool present) = 0;
};

}  // namespace orvane::desktop
