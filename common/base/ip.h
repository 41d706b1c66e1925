// IP addresses: strict parsing (IPv4 dotted decimal without leading zeros, IPv6 in any
// standard form), the canonical IPv6 text of RFC 5952, and the address classes that the
// proxy rules and the update check need.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

struct IPAddress {
  // IPv4 addresses are held in their IPv4-mapped form (::ffff:a.b.c.d).
  std::array<uint8_t, 16> bytes{};

  // An IPv4 address, or an IPv6 one that is IPv4-mapped.
  bool Is4() const;
  bool IsLoopback() const;          // 127.0.0.0/8, ::1
  bool IsPrivate() const;           // 10/8, 172.16/12, 192.168/16, fc00::/7
  bool IsLinkLocalUnicast() const;  // 169.254/16, fe80::/10
  bool IsUnspecified() const;       // 0.0.0.0, ::

  // Dotted decimal for IPv4, RFC 5952 text otherwise.
  std::string ToString() const;

  bool operator==(const IPAddress&) const = default;
};

std::optional<IPAddress> ParseIPv4(std::string_view text);
std::optional<IPAddress> ParseIPv6(std::string_view text);
// Either form.
std::optional<IPAddress> ParseIP(std::string_view text);
// An IPv4 address in any of the classic forms that name resolvers still accept as a number:
// one to four parts, each decimal, octal (leading 0) or hexadecimal (0x), the last part
// filling the remaining bytes ("127.1", "0x7f000001", "2130706433", "0177.0.0.1").
std::optional<IPAddress> ParseLegacyIPv4(std::string_view text);

}  // namespace orvane::base
