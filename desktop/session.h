// The part of a run that both editions share once the guard is held, the settings are
// loaded and the system's GUI is ready: the runner, the App, the door for second starts,
// the tray, the window until the program quits, and the ending's log lines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "desktop/app.h"

namespace orvane::desktop {

struct SessionOptions {
  bool silent = false;           // start in the tray, the window hidden
  std::vector<std::string> args;  // the command line after the program's path (an update restarts with it)
  bool allowAutomation = false;  // the page may be driven by the tests' WebDriver
  // Runs once the App exists, before the tray and the runner start (signal handlers, say).
  std::function<void(App&)> withApp;
  // Ends the process with the exit code, without unwinding: the session's threads (a pass
  // under way, the tray's menu thread) may still run, and its objects must outlive them.
  std::function<void(int code)> end;
};

// What the user is told when the settings file cannot be used at start: why, where the file
// is, and how to start afresh. Logged (the fallback log, before the log is set up) and, on a
// start that is not silent, shown in a window of the program.
std::string SettingsUnusableText(const base::Error& why);

// Runs the program until it quits, then ends it through `options.end`.
[[noreturn]] void RunSession(const config::Config& settings, const SessionOptions& options);

}  // namespace orvane::desktop
