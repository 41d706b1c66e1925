// Text crosses every Win32 call as UTF-16; the rest of the program speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// Invalid UTF-8 or UTF-16 is replaced by U+FFFD rather than dropped or cut short.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for a Win32 error code, without a trailing line break.
std::string WindowsErrorText(unsigned long code);

}  // namespace orvane::platform
