// URL parsing in the common "scheme://userinfo@host:port/path?query#fragment" form.
// The scheme and host are kept as written except that the scheme is lower-cased. Errors
// read `parse "<url>": <reason>`, the URL quoted with escapes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvane::base {

struct Url {
  std::string scheme;  // lower case; empty when the text has none
  std::string opaque;  // the rest after "scheme:" when no "//" follows
  bool hasUserinfo = false;
  std::string username;
  bool hasPassword = false;
  std::string password;
  std::string host;  // as written, with port and IPv6 brackets
  std::string path;
  std::string rawQuery;
  std::string fragment;

  // The host without port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port text after the host's last colon, or empty.
  std::string Port() const;
};

[[nodiscard]] Result<Url> ParseUrl(std::string_view text);

// An error of the URL kind: `<op> "<url>": <reason>`.
Error UrlError(std::string_view op, std::string_view url, std::string_view reason);

// A text in double quotes with Go-style escapes for quotes, backslashes and control bytes.
std::string Quote(std::string_view s);

// Standard form encoding of one key or value: letters, digits and "-_.~" stay, a blank
// becomes "+", every other byte "%XX".
std::string QueryEscape(std::string_view s);
// Pairs encoded as key=value joined by "&", keys in ascending byte order.
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace orvane::base
