/*
 * Turns each message into stamped, masked lines and sends every line to the log file and then to
 * the console. log() takes one time stamp and one snapshot of the masks, splits the message, masks
 * each piece and hands it to writeLine(), which keeps file and console in the same order under the
 * logger's line mutex. The loggers share three things: the process-wide logger pointer behind a
 * shared mutex, the atomic console choice, and the mask registry, whose combined mask is rebuilt
 * whenever a registration begins or ends.
 */
#include "applog/applog.h"

#include <algorithm>
#include <atomic>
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
std::atomic<ConsoleCopy> consoleCopy{ConsoleCopy::Stdout};

std::string_view syslogPriority(Level level) {
  switch (level) {
    case Level::Debug: return "<7>";
    case Level::Info: return "<6>";
    case Level::Warn: return "<4>";
    case Level::Error: return "<3>";
  }
  return "<6>";
}

// The registered masks. Never destroyed: a runner's last owner may be a pass thread that
// ends after the process has begun to exit.
struct MaskRegistry {
  std::mutex mu;
  std::vector<std::pair<uint64_t, secret::SecretMask>> masks;  // by registration
  uint64_t nextId = 1;
  // An immutable snapshot that recombine() replaces and never edits, so a thread still holding the
  // old pointer can read it without the lock. It starts as an empty mask, so currentMask() never
  // returns null.
  std::shared_ptr<const secret::SecretMask> combined = std::make_shared<const secret::SecretMask>();

  // Called with mu held.
  void recombine() {
    // Built anew from the whole list: when one of two equal masks is dropped, the other's
    // registration still counts.
    secret::SecretMask all;
    for (const auto& [id, m] : masks) all = all.With(m);
    combined = std::make_shared<const secret::SecretMask>(std::move(all));
  }
};

MaskRegistry& maskRegistry() {
  static auto* registry = new MaskRegistry();
  return *registry;
}

// Only the pointer is copied under the lock; the masking itself runs outside it, so slow masking
// does not hold up registrations.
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

// DecodeRune advances `pos`, which is why the loop has no step of its own. "a\r\nb\n" gives "a",
// "b" and "".
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t pos = 0; pos < text.size();) {
    char32_t r = base::DecodeRune(text, pos);
    if (r == U'\n') {
      lines.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next line is
      // gathered.
      current.clear();
    } else if (r != U'\r') {
      base::AppendRune(current, r);
    }
  }
  // Pushed even when empty, which is how an empty message still yields one line.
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
  // Matched by id and not by content, since two owners may have registered equal masks.
  std::erase_if(r.masks, [this](const auto& m) { return m.first == id_; });
  r.recombine();
}

void SetConsoleCopy(ConsoleCopy copy) { consoleCopy = copy; }

void Logger::log(Level level, std::string_view message) {
  std::string stamp = base::FormatLocalMillis(std::chrono::system_clock::now());
  // One snapshot serves the whole message; a mask registered meanwhile takes effect from the next
  // message.
  auto mask = currentMask();
  for (auto& line : splitLines(message)) {
    if (!mask->empty()) line = mask->Apply(line);
    writeLine(level, stamp, line);
  }
}

void Logger::writeLine(Level level, std::string_view stamp, std::string_view text) {
  std::string line = fmt::format("{} [{}] {}\n", stamp, tag(level), text);
  std::lock_guard lock(lineMu_);
  // Stays true when there is no file, so the last-resort logger still prints to standard output.
  // With a file, a failed or short write makes it false and holds back the standard output copy.
  bool filed = true;
  if (file_) {
    auto n = file_->Write(line);
    filed = n && *n == line.size();
  }
  switch (consoleCopy.load()) {
    case ConsoleCopy::Stdout:
      if (filed) platform::WriteStdout(line);
      break;
    case ConsoleCopy::Stderr: platform::WriteStderr(line); break;
    case ConsoleCopy::Journal:
      platform::WriteStderr(fmt::format("{}[{}] {}\n", syslogPriority(level), tag(level), text));
      break;
    case ConsoleCopy::None: break;
  }
}

base::Result<std::shared_ptr<Logger>> New(const std::string& dir, bool debug) {
  auto file = RotatingWriter::Open(dir, std::string(kLogFileName));
  if (!file) return base::Fail(file.error());
  return std::make_shared<Logger>(debug ? Level::Debug : Level::Info, std::move(*file));
}

base::Result<std::shared_ptr<Logger>> Init(const std::string& dir, bool debug) {
  auto lg = New(dir, debug);
  if (!lg) return lg;
  // Taken after the file is open, so threads in get() wait only for the pointer swap. Threads that
  // already hold the former logger keep it alive until they let go of it.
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
  // Checked again because a shared lock cannot be upgraded: between the two locks another thread
  // may have made the fallback or Init may have installed its logger.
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
