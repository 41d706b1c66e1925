#include "applog/applog.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <shared_mutex>

#include "base/product.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "platform/platform.h"

namespace orvane::applog {

namespace {

std::shared_mutex globalMu;
std::shared_ptr<Logger> globalLogger;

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

void Logger::log(Level level, std::string_view message) {
  std::string stamp = base::FormatLocalMillis(std::chrono::system_clock::now());
  for (auto& line : splitLines(message)) {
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
    auto dir = platform::RuntimeDir(base::kAppId);
    auto lg = dir ? New(*dir, true) : base::Result<std::shared_ptr<Logger>>(base::Fail(dir.error()));
    // Without even a temporary file, keep the lines on standard output.
    globalLogger = lg ? *lg : std::make_shared<Logger>(Level::Debug, nullptr);
  }
  return globalLogger;
}

}  // namespace orvane::applog
