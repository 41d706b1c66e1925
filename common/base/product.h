// The program's identity: names and the version shown in the status, the window title,
// notifications, the update comparison and the User-Agent of every outbound request.
#pragma once

#include <string_view>

namespace orvane::base {

inline constexpr std::string_view kProductName = "Orvane Client";
inline constexpr std::string_view kVersion = "1.6.0";
inline constexpr std::string_view kUserAgent = "Orvane Client/1.6.0";
// The per-user data directory's name under the application-data root.
inline constexpr std::string_view kDataDirName = "ORVANE";
// Names the program's file, its single-instance guard and its version record.
inline constexpr std::string_view kInstanceName = "Orvane-Client";
// Names the autostart entry, the launcher and the icons.
inline constexpr std::string_view kAppId = "orvane-client";

}  // namespace orvane::base
