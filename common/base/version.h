// The program's version, as shown in the status, the window title, notifications, the
// update comparison and the User-Agent of every outbound request.
#pragma once

#include <string_view>

namespace orvane::base {

inline constexpr std::string_view kVersion = "1.6.0";
inline constexpr std::string_view kUserAgent = "Orvane Client/1.6.0";

}  // namespace orvane::base
