#include "base/ip.h"

#include <cstring>

#include <fmt/format.h>

namespace orvane::base {

namespace {
constexpr std::array<uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
}

bool IPAddress::Is4() const { return std::memcmp(bytes.data(), kMappedPrefix.data(), 12) == 0; }

bool IPAddress::IsLoopback() const {
  if (Is4()) return bytes[12] == 127;
  static constexpr std::array<uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == one;
}

bool IPAddress::IsPrivate() const {
  if (Is4()) {
    return bytes[12] == 10 || (bytes[12] == 172 && (bytes[13] & 0xf0) == 16) ||
           (bytes[12] == 192 && bytes[13] == 168);
  }
  return (bytes[0] & 0xfe) == 0xfc;
}

bool IPAddress::IsLinkLocalUnicast() const {
  if (Is4()) return bytes[12] == 169 && bytes[13] == 254;
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

bool IPAddress::IsUnspecified() const {
  if (Is4()) return bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0;
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::string IPAddress::ToString() const {
  if (Is4()) return fmt::format("{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]);
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of two or more zero groups, the first one on a tie, becomes "::".
  int bestStart = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLen) bestStart = i, bestLen = j - i;
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

namespace {

// Exactly four decimal fields of 0-255, each one to three digits without a leading zero:
// the dotted-quad form that the C library's inet_pton takes, and nothing else.
bool parseDottedQuad(std::string_view s, uint8_t* out) {
  size_t field = 0;
  size_t i = 0;
  for (;;) {
    size_t digits = 0;
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (digits > 0 && value == 0) return false;  // a leading zero
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      if (++digits > 3 || value > 255) return false;
      ++i;
    }
    if (digits == 0) return false;
    out[field++] = static_cast<uint8_t>(value);
    if (field == 4) return i == s.size();
    if (i == s.size() || s[i] != '.') return false;
    ++i;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text forms of RFC 4291: eight groups of one to four hex digits, at most one "::"
// standing for one or more zero groups, and optionally a dotted quad as the last 32 bits.
bool parseIPv6Text(std::string_view s, uint8_t* out) {
  std::array<uint8_t, 16> bytes{};
  size_t at = 0;        // next byte to fill
  int gap = -1;         // where "::" stood
  size_t i = 0;
  if (s.starts_with("::")) {
    gap = 0;
    i = 2;
    if (i == s.size()) {
      std::memcpy(out, bytes.data(), 16);
      return true;
    }
  } else if (s.starts_with(":")) {
    return false;
  }
  for (;;) {
    size_t start = i;
    unsigned value = 0;
    while (i < s.size() && hexValue(s[i]) >= 0 && i - start < 5) {
      value = value * 16 + static_cast<unsigned>(hexValue(s[i]));
      ++i;
    }
    if (i < s.size() && s[i] == '.') {  // the dotted quad: the rest of the text
      if (at > 12 || !parseDottedQuad(s.substr(start), bytes.data() + at)) return false;
      at += 4;
      break;
    }
    size_t digits = i - start;
    if (digits == 0 || digits > 4 || at > 14) return false;
    bytes[at++] = static_cast<uint8_t>(value >> 8);
    bytes[at++] = static_cast<uint8_t>(value & 0xff);
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (gap >= 0) return false;  // a second "::"
      gap = static_cast<int>(at);
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // a single trailing ':'
    }
  }
  if (gap >= 0) {
    if (at == 16) return false;  // "::" must stand for at least one group
    size_t tail = at - static_cast<size_t>(gap);
    std::memmove(bytes.data() + 16 - tail, bytes.data() + gap, tail);
    std::memset(bytes.data() + gap, 0, 16 - tail - static_cast<size_t>(gap));
  } else if (at != 16) {
    return false;
  }
  std::memcpy(out, bytes.data(), 16);
  return true;
}

}  // namespace

std::optional<IPAddress> ParseIPv4(std::string_view text) {
  IPAddress ip;
  std::memcpy(ip.bytes.data(), kMappedPrefix.data(), 12);
  if (!parseDottedQuad(text, ip.bytes.data() + 12)) return std::nullopt;
  return ip;
}

std::optional<IPAddress> ParseIPv6(std::string_view text) {
  IPAddress ip;
  if (!parseIPv6Text(text, ip.bytes.data())) return std::nullopt;
  return ip;
}

std::optional<IPAddress> ParseIP(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ParseIPv6(text);
  return ParseIPv4(text);
}

std::optional<IPAddress> ParseLegacyIPv4(std::string_view text) {
  std::array<uint64_t, 4> parts{};
  size_t count = 0;
  size_t i = 0;
  while (true) {
    if (count == parts.size() || i >= text.size()) return std::nullopt;
    int base = 10;
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (text[i] == '0') {
      base = 8;
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] != '.'; ++i, ++digits) {
      char c = text[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
      if (d >= base) return std::nullopt;
      value = value * base + d;
      if (value > 0xffffffffULL) return std::nullopt;
    }
    if (digits == 0 && base != 16) return std::nullopt;  // "0x" alone reads as 0, as resolvers do
    parts[count++] = value;
    if (i == text.size()) break;
    ++i;  // the dot; a trailing one leaves nothing to read and is refused above
  }
  uint64_t addr = 0;
  for (size_t k = 0; k + 1 < count; ++k) {
    if (parts[k] > 0xff) return std::nullopt;
    addr |= parts[k] << (8 * (3 - k));
  }
  uint64_t room = count == 1 ? 0xffffffffULL : 0xffffffffULL >> (8 * (count - 1));
  if (parts[count - 1] > room) return std::nullopt;
  addr |= parts[count - 1];
  IPAddress ip;
  std::memcpy(ip.bytes.data(), kMappedPrefix.data(), 12);
  for (int k = 0; k < 4; ++k) ip.bytes[12 + k] = static_cast<uint8_t>(addr >> (8 * (3 - k)));
  return ip;
}

}  // namespace orvane::base
