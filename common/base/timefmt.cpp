/*
 * Turns wall-clock times into local-time text through one shared conversion to calendar fields.
 */
#include "base/timefmt.h"

#include <ctime>

#include <fmt/format.h>

namespace orvane::base {

namespace {
std::tm localParts(WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}
}  // namespace

std::string FormatLocalSeconds(WallTime t) {
  std::tm tm = localParts(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string FormatLocalMillis(WallTime t) {
  // Flooring keeps the remainder within 0 to 999 even before 1970: -1 ms becomes second -1 plus
  // 999 ms.
  auto floored = std::chrono::floor<std::chrono::seconds>(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - floored).count();
  return fmt::format("{}.{:03}", FormatLocalSeconds(floored), ms);
}

}  // namespace orvane::base
