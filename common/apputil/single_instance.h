// The single-instance guard and what the command line asks (the silent flag, the version,
// the usage).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"

namespace orvane::apputil {

struct InstanceGuard {
  bool first = true;              // false only when another instance holds the guard
  std::function<void()> release;  // always callable; releases only what this call took
};

// Takes the per-user, per-session guard (platform::InstanceLock). When it cannot be set up for any
// reason other than a running instance, the program runs unguarded (first is true).
InstanceGuard EnsureSingleInstance();

// The running instance's door for later starts: a plain second start asks it to show its
// window. `showWindow` runs on the listener's thread. Call only while holding the guard.
[[nodiscard]] base::Result<std::unique_ptr<platform::LocalListener>> ListenForSecondStarts(
    std::function<void()> showWindow);
// From a second start: asks the running instance to show and raise its window.
[[nodiscard]] base::Result<> AskRunningInstanceToShow();

// Whether any argument after the program path, trimmed, stripped of leading '-' and '/'
// and lower-cased, reads "silent".
bool isSilent(const std::vector<std::string>& argv);

// What the command line asks besides running. Spelled as the silent flag is ("--version",
// "-version", "/version"; "--help", "-h", "/?"); answered before anything starts.
enum class CommandLineAsk { Run, Version, Help };
CommandLineAsk askOf(const std::vector<std::string>& argv);
// "Orvane Client 1.6.0 (linux-amd64)" and a line break.
std::string VersionText();
// The usage: the flags and what they do, and where the settings are kept.
std::string HelpText();

// What runs before the program proper, on both systems: an update's waiter
// (service::kFinishUpdateFlag, logging to the program's log), "--version" and "--help" (their
// text goes to `tell`). The exit code when the command line asked for one of them, else nothing.
std::optional<int> AnswerBeforeRunning(const std::vector<std::string>& argv,
                                       const std::function<void(const std::string&)>& tell);

}  // namespace orvane::apputil
