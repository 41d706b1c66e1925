// The secret values of a settings record, masked wherever they appear in a text: the API
// token, zone ID, the robots' tokens and keys, the proxy password. Whoever adopts a record
// owns its mask; the logger masks every line with the masks registered with it
// (applog::RegisterMask), and page texts are masked with the record's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::secret {

// Values shorter than this are not masked: masking one or two characters everywhere would
// make the text unreadable and hide little.
inline constexpr size_t kMinMaskedLength = 4;

// A value: cheap to copy, safe to share between threads once made.
class SecretMask {
 public:
  SecretMask() = default;
  explicit SecretMask(const std::vector<std::string>& values);

  // `text` with each value as "***" wherever it appears (also JSON-escaped), and the start
  // of one (kMinMaskedLength characters or more) that a cut left at the end or before "...".
  std::string Apply(std::string_view text) const;
  bool empty() const { return forms_.empty(); }
  // The values of both masks.
  SecretMask With(const SecretMask& other) const;

 private:
  std::vector<std::string> forms_;  // each value and its JSON-escaped form, longest first
};

}  // namespace orvane::secret
