/*
 * Decodes, classifies, trims and cuts UTF-8 text held in plain byte strings. DecodeRune is the
 * base: TrimSpace steps through the text with it and passes each result to IsUnicodeSpace. The
 * case helpers and CutUTF8 work on bytes and leave multi-byte characters whole.
 */
#include "base/text.h"

namespace orvane::base {

// `pos` must be below s.size(), since the lead byte is read unchecked. The bytes C3 A9 give 0x03,
// then 0x03 << 6 | 0x29 = U+00E9.
char32_t DecodeRune(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t r = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return U'\uFFFD';
  }
  if (pos + len > s.size()) {
    ++pos;
    return U'\uFFFD';
  }
  for (int i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return U'\uFFFD';
    }
    r = (r << 6) | (b & 0x3F);
  }
  // `min` refuses overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte sequence must
  // reach. Surrogates are refused too.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++pos;
    return U'\uFFFD';
  }
  pos += len;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!IsUnicodeSpace(DecodeRune(s, next))) break;
    start = next;
  }
  // `end` follows the last non-space character, so inner blanks survive: " a b " gives start 1 and
  // end 4. Text of blanks alone leaves both at s.size().
  size_t end = start;
  for (size_t pos = start; pos < s.size();) {
    if (!IsUnicodeSpace(DecodeRune(s, pos))) end = pos;
  }
  return std::string(s.substr(start, end - start));
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerASCII(a) == ToLowerASCII(b);
}

// `mark` is not counted in `maxBytes`, so a cut result may be longer than that limit.
std::string CutUTF8(std::string_view s, size_t maxBytes, std::string_view mark) {
  if (s.size() <= maxBytes) return std::string(s);
  size_t end = maxBytes;
  // Back over continuation bytes, so that no character is split.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  std::string out(s.substr(0, end));
  out += mark;
  return out;
}

}  // namespace orvane::base
