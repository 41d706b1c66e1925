/*
 * Compares runtime versions number by number and recognises the page's own URLs, keeping no state.
 */
#include "desktop/win32/webview_runtime.h"

#include <array>
#include <charconv>
#include <cwctype>
#include <optional>

#include "platform/platform.h"

namespace orvane::desktop {

namespace {

std::optional<std::array<unsigned, 4>> parseVersion(std::string_view text) {
  std::array<unsigned, 4> parts{};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc() || next == p) return std::nullopt;
    p = next;
  }
  // A channel may follow after a blank ("96.0.1054.0 canary"); nothing else may.
  if (p != end && *p != ' ') return std::nullopt;
  return parts;
}

}  // namespace

bool RuntimeIsRecentEnough(std::string_view installed) {
  auto have = parseVersion(installed);
  auto least = parseVersion(kLeastRuntimeVersion);
  return have && least && *have >= *least;
}

std::string PageFolderOf(std::string_view programPath) {
  return platform::JoinPath(platform::FolderOf(programPath), "page");
}

bool IsPageUrl(std::wstring_view url) {
  std::wstring origin = L"https://";
  origin += kPageHost;
  if (url.size() < origin.size()) return false;
  for (size_t i = 0; i < origin.size(); ++i) {
    // Only the URL's letter is lowered, so kPageHost must be written in lower case.
    if (towlower(url[i]) != origin[i]) return false;
  }
  return url.size() == origin.size() || url[origin.size()] == L'/';
}

}  // namespace orvane::desktop
