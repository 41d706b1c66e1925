// Local-time stamps: "2026-03-05 14:07:09" for the status and notifications, and
// "2026-03-05 14:07:09.123" (milliseconds cut off, not rounded) for log lines.
#pragma once

#include <chrono>
#include <string>

namespace orvane::base {

using WallTime = std::chrono::system_clock::time_point;

std::string FormatLocalSeconds(WallTime t);
std::string FormatLocalMillis(WallTime t);

}  // namespace orvane::base
