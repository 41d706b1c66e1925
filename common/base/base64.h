// Standard base64 (RFC 4648, "+" and "/", padded): sealed values and the robots' signatures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

std::string Base64Encode(std::string_view bytes);
// Nothing when `text` is not padded base64 of the standard alphabet (line breaks are skipped,
// as some encoders insert them).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace orvane::base
