/*
 * Converts names label by label between Unicode and Punycode. eachLabel splits at the dots and
 * rejoins what its callback returns. One bad label makes ToASCIIName refuse the whole name, while
 * ToUnicodeName keeps such a label unchanged. encodeLabel and decodeLabel must go through the same
 * thresholds and bias updates, or one cannot read what the other wrote.
 */
#include "base/idna.h"

#include <cstdint>
#include <vector>

#include "base/text.h"

namespace orvane::base {

namespace {

// RFC 3492's parameters.
constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;
constexpr std::string_view kAcePrefix = "xn--";
constexpr size_t kMaxLabel = 63;

// Sets the bias for the next number from the size of the last one. For a first delta of 19885 at
// one point: 19885 / 700 = 28, doubled to 56, then 36 * 56 / 94 = 21.
uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char digitOf(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<uint32_t> valueOf(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return std::nullopt;
}

// Clamps k - bias to 1..26. A digit below this threshold ends its number, so both directions need
// the same value at each position.
uint32_t threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

std::optional<std::string> encodeLabel(const std::u32string& in) {
  std::string out;
  for (char32_t c : in) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const uint32_t basic = static_cast<uint32_t>(out.size());
  if (basic > 0) out += '-';
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
  while (handled < in.size()) {
    uint32_t m = UINT32_MAX;
    for (char32_t c : in) {
      // Picks the smallest code point not yet written; handled < in.size() guarantees there is
      // one.
      if (c >= n && c < m) m = c;
    }
    // Dividing keeps the overflow test itself from overflowing.
    if ((m - n) > (UINT32_MAX - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : in) {
      // Each smaller code point is one more insertion position the decoder steps over; a wrap to
      // zero means overflow.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      uint32_t q = delta;
      // For U+4E2D alone, delta is 20013 - 128 = 19885 and the thresholds 1, 1, 26 give the digits
      // 5, 8, 16, written "fiq".
      for (uint32_t k = kBase;; k += kBase) {
        uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += digitOf(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digitOf(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> decodeLabel(std::string_view in) {
  std::u32string out;
  // The last dash is the separator, since the ASCII part may hold dashes itself and the digits
  // never do.
  size_t dash = in.rfind('-');
  size_t pos = 0;
  if (dash != std::string_view::npos) {
    for (size_t j = 0; j < dash; ++j) {
      if (static_cast<unsigned char>(in[j]) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(in[j]);
    }
    pos = dash + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (pos < in.size()) {
    uint32_t old = i, w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (pos >= in.size()) return std::nullopt;
      auto digit = valueOf(in[pos++]);
      if (!digit) return std::nullopt;
      if (*digit > (UINT32_MAX - i) / w) return std::nullopt;
      i += *digit * w;
      uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      if (w > UINT32_MAX / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    uint32_t points = static_cast<uint32_t>(out.size()) + 1;
    bias = adapt(i - old, points, old == 0);
    if (i / points > UINT32_MAX - n) return std::nullopt;
    // i counts positions across successive code points: the quotient advances n, the remainder is
    // where to insert. With i = 4513, points = 2 and n = 20013, n becomes 22269 and the position
    // 1.
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

// Empty labels reach the callback too, so a trailing dot survives.
template <class Each>
std::string eachLabel(std::string_view name, Each each) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    out += each(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> ToASCIIName(std::string_view name) {
  bool failed = false;
  std::string out = eachLabel(name, [&](std::string_view label) -> std::string {
    std::u32string runes;
    bool ascii = true;
    for (size_t pos = 0; pos < label.size();) {
      size_t at = pos;
      char32_t r = DecodeRune(label, pos);
      // A U+FFFD really spelled in the text is accepted; one that stands for malformed bytes fails
      // the name.
      if (r == 0xFFFD && !(label.substr(at, pos - at) == "\xEF\xBF\xBD")) failed = true;
      ascii = ascii && r < 0x80;
      runes += r;
    }
    // ASCII labels, those already starting with "xn--" included, return here before the length
    // check.
    if (ascii) return ToLowerASCII(label);
    for (char32_t& r : runes) {
      if (r >= 'A' && r <= 'Z') r += 'a' - 'A';
    }
    auto encoded = encodeLabel(runes);
    // The prefix counts towards the 63, leaving 59 characters for the encoded part.
    if (!encoded || encoded->size() + kAcePrefix.size() > kMaxLabel) {
      failed = true;
      return {};
    }
    return std::string(kAcePrefix) + *encoded;
  });
  if (failed) return std::nullopt;
  return out;
}

std::string ToUnicodeName(std::string_view name) {
  return eachLabel(name, [](std::string_view label) -> std::string {
    if (label.size() <= kAcePrefix.size() || !EqualFoldASCII(label.substr(0, kAcePrefix.size()), kAcePrefix)) {
      return std::string(label);
    }
    auto decoded = decodeLabel(label.substr(kAcePrefix.size()));
    if (!decoded) return std::string(label);
    std::string out;
    for (char32_t r : *decoded) AppendRune(out, r);
    return out;
  });
}

}  // namespace orvane::base
