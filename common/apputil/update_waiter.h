// The waiter an update leaves behind: a copy of the program, started with
// service::kFinishUpdateFlag just before the program quits.
#pragma once

#include <chrono>

#include "service/update.h"

namespace orvane::apputil {

struct WaiterTimes {
  std::chrono::milliseconds programEnd = std::chrono::seconds(60);  // for the program to let go of its guard
  std::chrono::milliseconds installer = std::chrono::minutes(30);   // for the installer to end
};

// Once the program has let go of its single-instance guard (or `times.programEnd` passed), runs
// the installer with "/S" while holding the guard, waits for it, and starts the program again
// with the arguments it had, whether the installer succeeded or not. Each step goes to the
// log. The waiter's exit code: 0 when the program was started again.
int FinishUpdate(const service::WaiterJob& job, const WaiterTimes& times = {});

}  // namespace orvane::apputil
