#include "applog/applog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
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

// The registered masks. Never destroyed: a runner's last owner may be a pass thread that
// ends after the process has begun to exit.
struct MaskRegistry {
  std::mutex mu;
  std::vector<std::pair<uint64_t, secret::SecretMask>> masks;  // by registration
  uint64_t nextId = 1;
  std::shared_ptr<const secret::SecretMask> combined = std::make_shared<const secret::SecretMask>();

  // Called with mu held.
  void recombine() {
    secret::SecretMask all;
    for (const auto& [id, m] : masks) all = all.With(m);
    combined = std::make_shared<const secret::SecretMask>(std::move(all));
  }
};

MaskRegistry& maskRegistry() {
  static auto* registry = new MaskRegistry();
  return *registry;
}

std::shared_ptr<const secret::SecretMask> currentMask() {
  MaskRegistry& r = maskRegistry();
  std::lock_guard lock(r.mu);
  return r.combined;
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

MaskRegistration::MaskRegistration(secret::SecretMask mask) {
  MaskRegistry& r = maskRegistry();
  std::lock_guard lock(r.mu);
  id_ = r.nextId++;
  r.masks.emplace_back(id_, std::move(mask));
  r.recombine();
}

MaskRegistration::~MaskRegistration() {
  MaskRegistry& r = maskRegistry();
  std::lock_guard lock(r.mu);
  std::erase_if(r.masks, [this](const auto& m) { return m.first == id_; });
  r.recombine();
}

void Logger::log(Level level, std::string_view message) {
  std::string stamp = base::FormatLocalMillis(std::chrono::system_clock::now());
  auto mask = currentMask();
  for (auto& line : splitLines(message)) {
    if (!mask->empty()) line = mask->Apply(line);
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
  platform::WriteStdout(line);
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
