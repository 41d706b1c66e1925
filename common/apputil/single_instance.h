// The single-instance guard and the door through which a second start reaches the first.
#pragma once

#include <functional>
#include <memory>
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

}  // namespace orvane::apputil
