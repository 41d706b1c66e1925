// Internationalised domain names: a name's labels in their ASCII form (RFC 3492 Punycode after
// "xn--") for the DNS and Cloudflare, and back for showing. A label is taken as the user typed
// it, ASCII letters lower-cased; no other mapping is made (the scripts a user of this program
// writes names in have no case).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// "nas.中国" → "nas.xn--fiqs8s"; an ASCII name as it is. Nothing when a label is not valid
// UTF-8 or too long to encode.
std::optional<std::string> ToASCIIName(std::string_view name);

// "nas.xn--fiqs8s" → "nas.中国"; a label that does not decode stays as it is.
std::string ToUnicodeName(std::string_view name);

}  // namespace orvane::base
