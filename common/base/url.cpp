/*
 * Splits a URL into its parts by cutting at delimiters first and decoding percent escapes
 * afterwards, so an escaped delimiter stays data. ParseUrl takes off the fragment,
 * parseWithoutFragment the scheme, query and path, and parseAuthority the login and host. Inner
 * failures carry a bare reason, which ParseUrl wraps with the quoted input. The rest of the code
 * builds text: quoted strings for messages and encoded query strings.
 */
#include "base/url.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace orvane::base {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts an empty text, a lone ":" and ":" with digits. The number's range is not checked here,
// so ":99999" passes.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), isDigit);
}

// Characters that may stand unescaped in a host name.
bool hostCharAllowed(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(c) != std::string_view::npos;
}

// `host` adds a check of raw ASCII characters; bytes from 0x80 up and decoded escapes are not put
// through it. A "+" stays a "+", as this is not form decoding.
Result<std::string> unescape(std::string_view s, bool host) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both hex digits must lie inside the text; this also means that std::stoi below gets two
      // valid digits and cannot throw.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
        return Fail(fmt::format("invalid URL escape {}", Quote(bad)));
      }
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
      continue;
    }
    if (host && static_cast<unsigned char>(c) < 0x80 && !hostCharAllowed(c)) {
      return Fail(fmt::format("invalid character {} in host name", Quote(std::string(1, c))));
    }
    out += c;
  }
  return out;
}

// A bracketed host is checked for a port only after its "]", because the colons of an IPv6 address
// would otherwise look like port separators. The port stays in the returned text.
Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return Fail(fmt::format("invalid port {} after host", Quote(colonPort)));
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return Fail(fmt::format("invalid port {} after host", Quote(colonPort)));
    }
  }
  return unescape(host, true);
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlpha(c) || isDigit(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// For "u:p@h:80" this stores host "h:80", username "u" and password "p". The split is at the last
// "@", and the host is parsed first, so its error is the one reported when both halves are bad.
Result<> parseAuthority(std::string_view authority, Url& u) {
  auto at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  u.host = *host;
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return Fail("net/url: invalid userinfo");
  u.hasUserinfo = true;
  // Splitting before decoding lets a username hold an escaped colon: "a%3Ab:c" gives "a:b" and
  // "c".
  auto colon = userinfo.find(':');
  auto user = unescape(userinfo.substr(0, colon), false);
  if (!user) return Fail(user.error());
  u.username = *user;
  if (colon != std::string_view::npos) {
    auto pass = unescape(userinfo.substr(colon + 1), false);
    if (!pass) return Fail(pass.error());
    // Set apart from the text so that "u:@h", with an empty password, differs from "u@h", with
    // none.
    u.hasPassword = true;
    u.password = *pass;
  }
  return {};
}

Result<Url> parseWithoutFragment(std::string_view rest) {
  Url u;
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Fail("net/url: invalid control character in URL");
    }
  }
  // Scheme: letters first, then letters, digits, "+", "-", "." up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    // The loop must end once the prefix is removed, because `i` no longer matches positions in the
    // shortened `rest`.
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      u.scheme = ToLowerASCII(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
    break;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    auto slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }
  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (auto r = parseAuthority(authority, u); !r) return Fail(r.error());
  }
  auto path = unescape(rest, false);
  if (!path) return Fail(path.error());
  u.path = *path;
  return u;
}

}  // namespace

// "[::1]:80" gives "::1", and "h:80" gives "h".
std::string Url::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
  }
  if (auto colon = h.rfind(':'); colon != std::string_view::npos) h = h.substr(0, colon);
  return std::string(h);
}

std::string Url::Port() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    if (close == std::string_view::npos) return {};
    // Skips the bracketed address, or the last colon of "[::1]" would yield "1]" as a port.
    h = h.substr(close + 1);
  }
  auto colon = h.rfind(':');
  return colon == std::string_view::npos ? std::string() : std::string(h.substr(colon + 1));
}

Result<Url> ParseUrl(std::string_view text) {
  std::string_view rest = text;
  std::string fragment;
  // The fragment goes first, so a "?", "/" or "@" behind the "#" is not mistaken for a delimiter
  // of the earlier parts.
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    auto f = unescape(text.substr(hash + 1), false);
    if (!f) return Fail(UrlError("parse", text, f.error().message()));
    fragment = *f;
    rest = text.substr(0, hash);
  }
  auto u = parseWithoutFragment(rest);
  if (!u) return Fail(UrlError("parse", text, u.error().message()));
  u->fragment = std::move(fragment);
  return u;
}

Error UrlError(std::string_view op, std::string_view url, std::string_view reason) {
  return Error(fmt::format("{} {}: {}", op, Quote(url), reason));
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t pos = 0; pos < s.size();) {
    size_t start = pos;
    char32_t r = DecodeRune(s, pos);
    // A genuine U+FFFD in the text takes three bytes, so an advance of one byte marks a decoding
    // failure. That byte is then shown as \x and two hex digits.
    bool invalid = r == U'\uFFFD' && pos - start == 1;
    if (invalid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x20 || r == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // The cast keeps bytes from 0x80 up from being formatted as negative numbers: "é" becomes
      // "%C3%A9".
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Sorting uses the unescaped keys, and the stable sort keeps pairs with equal keys in the order
// given.
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

}  // namespace orvane::base
