/*
 * Converts between bytes and padded base64 in groups of three bytes and four characters, each
 * group passing through one 24-bit number. Decoding drops line breaks first, so that group
 * positions and padding are judged on the remaining text.
 */
#include "base/base64.h"

#include <cstdint>
#include <cstring>

namespace orvane::base {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    // "Ma" gives 0x4D6100, whose six-bit parts 19, 22 and 4 become "TWE", followed by one "=". The
    // unsigned casts keep bytes above 127 from spreading sign bits over the number.
    uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kB64[n & 63] : '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view in) {
  std::string clean;
  for (char c : in) {
    if (c != '\r' && c != '\n') clean += c;
  }
  // Empty input passes and decodes to an empty string.
  if (clean.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    const char* p = std::strchr(kB64, c);
    // strchr also finds the terminating zero, so a NUL character is excluded by hand.
    return c != '\0' && p ? static_cast<int>(p - kB64) : -1;
  };
  std::string out;
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int pad = 0;
    // Padding is recognised only at the end of the last group; an "=" elsewhere has no value and
    // makes the decoding fail.
    if (last && clean[i + 3] == '=') pad = clean[i + 2] == '=' ? 2 : 1;
    uint32_t n = 0;
    for (int j = 0; j < 4; ++j) {
      int v = 0;
      if (j >= 4 - pad) {
        v = 0;
      } else if ((v = value(clean[i + j])) < 0) {
        return std::nullopt;
      }
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    // "TWE=" has one pad character, so two bytes come out; with two pad characters only the first
    // does.
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace orvane::base
