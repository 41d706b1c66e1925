// Small text operations on UTF-8 strings that several subsystems need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::base {

// Decodes one code point at `pos`. Returns the code point and advances `pos`; an invalid
// or truncated sequence yields U+FFFD and advances by one byte.
char32_t DecodeRune(std::string_view s, size_t& pos);
void AppendRune(std::string& out, char32_t r);

// Unicode white space: tab, LF, VT, FF, CR, blank, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsUnicodeSpace(char32_t r);

// Trims Unicode white space from both ends.
std::string TrimSpace(std::string_view s);

// `s` when it has at most `maxBytes` bytes; else its first bytes up to a character boundary
// within `maxBytes`, followed by `mark`.
std::string CutUTF8(std::string_view s, size_t maxBytes, std::string_view mark);

std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace orvane::base
