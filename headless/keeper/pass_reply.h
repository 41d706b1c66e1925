// What the keeper takes from a pass's reply (see protocol.h). The pass is our own program,
// but its reply is read as outside input: a reply of the wrong shape is refused whole, and
// the keeper goes on with what it had.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::keeper {

using Json = nlohmann::ordered_json;

struct PassReply {
  std::optional<bool> adopted;       // a reload's answer: true with the settings, false when refused
  std::optional<Json> settings;      // an object
  std::optional<Json> carried;       // an object; its "status", when there, an object
  std::optional<int64_t> intervalSec;
};

// The reply's members, or nothing when it is not one JSON object of the shape above.
std::optional<PassReply> ReadPassReply(std::string_view bytes);

}  // namespace orvane::keeper
