// The single-instance guard and the silent flag of the command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvane::apputil {

struct InstanceGuard {
  bool first = true;              // false only when another instance holds the guard
  std::function<void()> release;  // always callable; releases only what this call took
};

// Takes the per-user, per-session guard (a lock file). When it cannot be set up for any
// reason other than a running instance, the program runs unguarded (first is true).
InstanceGuard EnsureSingleInstance();

// Whether any argument after the program path, trimmed, stripped of leading '-' and '/'
// and lower-cased, reads "silent".
bool isSilent(const std::vector<std::string>& argv);

}  // namespace orvane::apputil
