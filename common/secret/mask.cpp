#include "secret/mask.h"

#include <algorithm>

#include "base/json.h"

namespace orvane::secret {

namespace {

void replaceAll(std::string& text, const std::string& value) {
  for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 3)) {
    text.replace(at, value.size(), "***");
  }
}

// Where a cut may have ended a text: before each "..." and at the end.
std::vector<size_t> cutPoints(const std::string& line) {
  std::vector<size_t> points;
  for (size_t at = line.find("..."); at != std::string::npos; at = line.find("...", at + 3)) points.push_back(at);
  points.push_back(line.size());
  return points;
}

void sortLongestFirst(std::vector<std::string>& forms) {
  // Longest first, so that a value inside another is masked as part of the longer one.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
}

}  // namespace

SecretMask::SecretMask(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    if (v.size() < kMinMaskedLength) continue;
    std::string escaped = json::Write(json::Value(v));
    escaped = escaped.substr(1, escaped.size() - 2);
    if (escaped != v) forms_.push_back(std::move(escaped));
    forms_.push_back(v);
  }
  sortLongestFirst(forms_);
}

SecretMask SecretMask::With(const SecretMask& other) const {
  SecretMask both = *this;
  both.forms_.insert(both.forms_.end(), other.forms_.begin(), other.forms_.end());
  sortLongestFirst(both.forms_);
  return both;
}

std::string SecretMask::Apply(std::string_view text) const {
  const auto& values = forms_;
  std::string out(text);
  for (const auto& v : values) {
    if (v.size() >= kMinMaskedLength) replaceAll(out, v);
  }
  // A cut piece: the longest start of a value that ends right at a cut point.
  auto points = cutPoints(out);
  std::vector<size_t> longest(points.size(), 0);
  for (const auto& v : values) {
    if (v.size() < kMinMaskedLength) continue;
    // Knuth-Morris-Pratt: after each byte, the longest start of `v` the text ends with.
    std::vector<size_t> fail(v.size(), 0);
    for (size_t i = 1, k = 0; i < v.size(); ++i) {
      while (k > 0 && v[i] != v[k]) k = fail[k - 1];
      if (v[i] == v[k]) ++k;
      fail[i] = k;
    }
    size_t matched = 0, next = 0;
    for (size_t i = 0; i <= out.size() && next < points.size(); ++i) {
      while (next < points.size() && points[next] == i) {
        if (matched >= kMinMaskedLength && matched < v.size()) longest[next] = std::max(longest[next], matched);
        ++next;
      }
      if (i == out.size()) break;
      if (matched == v.size()) matched = fail[matched - 1];
      while (matched > 0 && out[i] != v[matched]) matched = fail[matched - 1];
      if (out[i] == v[matched]) ++matched;
    }
  }
  for (size_t n = points.size(); n-- > 0;) {
    if (longest[n] > 0) out.replace(points[n] - longest[n], longest[n], "***");
  }
  return out;
}

}  // namespace orvane::secret
