#include "applog/applog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <shared_mutex>

#include "base/json.h"
#include "base/product.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "platform/platform.h"

namespace orvane::applog {

namespace {

std::shared_mutex globalMu;
std::shared_ptr<Logger> globalLogger;

std::shared_mutex secretsMu;
std::shared_ptr<const std::vector<std::string>> secretValues =
    std::make_shared<const std::vector<std::string>>();

std::shared_ptr<const std::vector<std::string>> currentSecrets() {
  std::shared_lock lock(secretsMu);
  return secretValues;
}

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

void writeStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string_view tag(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO ";
    case Level::Warn: return "WARN ";
    case Level::Error: return "ERROR";
  }
  return "?????";
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t pos = 0; pos < text.size();) {
    char32_t r = base::DecodeRune(text, pos);
    if (r == U'\n') {
      lines.push_back(std::move(current));
      current.clear();
    } else if (r != U'\r') {
      base::AppendRune(current, r);
    }
  }
  lines.push_back(std::move(current));
  return lines;
}

void SetSecretValues(std::vector<std::string> values) {
  std::vector<std::string> forms;
  for (auto& v : values) {
    if (v.size() < kMinMaskedLength) continue;
    std::string escaped = json::Write(json::Value(v));
    escaped = escaped.substr(1, escaped.size() - 2);
    if (escaped != v) forms.push_back(std::move(escaped));
    forms.push_back(std::move(v));
  }
  // Longest first, so that a value inside another is masked as part of the longer one.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(forms));
  std::unique_lock lock(secretsMu);
  secretValues = std::move(shared);
}

std::string MaskSecretValues(std::string_view line, const std::vector<std::string>& values) {
  std::string out(line);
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

void Logger::log(Level level, std::string_view message) {
  std::string stamp = base::FormatLocalMillis(std::chrono::system_clock::now());
  auto secrets = currentSecrets();
  for (auto& line : splitLines(message)) {
    if (!secrets->empty()) line = MaskSecretValues(line, *secrets);
    writeLine(fmt::format("{} [{}] {}", stamp, tag(level), line));
  }
}

void Logger::writeLine(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(lineMu_);
  if (file_) {
    auto n = file_->Write(line);
    if (!n || *n != line.size()) return;
  }
  writeStdout(line);
}

base::Result<std::shared_ptr<Logger>> New(const std::string& dir, bool debug) {
  auto file = RotatingWriter::Open(dir, std::string(kLogFileName));
  if (!file) return base::Fail(file.error());
  return std::make_shared<Logger>(debug ? Level::Debug : Level::Info, std::move(*file));
}

base::Result<std::shared_ptr<Logger>> Init(const std::string& dir, bool debug) {
  auto lg = New(dir, debug);
  if (!lg) return lg;
  std::unique_lock lock(globalMu);
  globalLogger = *lg;
  return lg;
}

std::shared_ptr<Logger> get() {
  {
    std::shared_lock lock(globalMu);
    if (globalLogger) return globalLogger;
  }
  std::unique_lock lock(globalMu);
  if (!globalLogger) {
    // The private runtime folder: a shared temporary folder would let another user plant
    // or read the file.
    if (auto dir = platform::RuntimeDir(base::kAppId)) {
      if (auto lg = New(*dir, true)) globalLogger = *lg;
    }
    // Without even that file, keep the lines on standard output.
    if (!globalLogger) globalLogger = std::make_shared<Logger>(Level::Debug, nullptr);
  }
  return globalLogger;
}

}  // namespace orvane::applog
