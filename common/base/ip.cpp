#include "base/ip.h"

#include <arpa/inet.h>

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

std::optional<IPAddress> ParseIPv4(std::string_view text) {
  // inet_pton takes exactly four decimal fields of 0-255 and refuses leading zeros.
  std::string s(text);
  in_addr a{};
  if (s.empty() || inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  IPAddress ip;
  std::memcpy(ip.bytes.data(), kMappedPrefix.data(), 12);
  std::memcpy(ip.bytes.data() + 12, &a, 4);
  return ip;
}

std::optional<IPAddress> ParseIPv6(std::string_view text) {
  std::string s(text);
  in6_addr a{};
  if (s.empty() || inet_pton(AF_INET6, s.c_str(), &a) != 1) return std::nullopt;
  IPAddress ip;
  std::memcpy(ip.bytes.data(), &a, 16);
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
