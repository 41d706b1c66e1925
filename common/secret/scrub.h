// Masks the secrets that error texts can carry before they reach the log: credential-like
// query parameters, user name and password in a URL, and the zone ID in API paths.
#pragma once

#include <string>
#include <string_view>

namespace orvane::secret {

// Pure and thread-safe; every other part of the text passes unchanged.
std::string ScrubText(std::string_view text);

}  // namespace orvane::secret
