// The process-wide leveled logger. Each message becomes one line per text line:
// "2026-03-05 14:07:09.123 [INFO ] text", written to the rotating file "orvane.log" and then
// copied to the console (standard output unless SetConsoleCopy says otherwise). Before Init (or when Init fails) a fallback logger in the temporary
// directory, at debug level, takes the lines. Logging never fails for its caller.
//
// Callers pass texts that may hold secrets through secret::ScrubText first. Beyond that,
// every line is masked with the registered secret masks (MaskRegistration), because a server may echo a
// secret in any shape the redaction rules do not know.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "applog/rotating_writer.h"
#include "base/error.h"
#include "secret/mask.h"

namespace orvane::applog {

enum class Level : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// Where every logger copies its lines after the file.
enum class ConsoleCopy {
  Stdout,   // standard output, once the file has taken the line (the desktop editions)
  Stderr,   // standard error, whatever became of the file (a service run by hand)
  // Standard error read by the journal: each line led by its syslog priority ("<3>" error,
  // "<4>" warn, "<6>" info, "<7>" debug) and without the time stamp, which the journal keeps.
  Journal,
  None,     // the file alone (a command whose output is its answer)
};
void SetConsoleCopy(ConsoleCopy copy);

// "DEBUG", "INFO ", "WARN ", "ERROR"; any other value "?????".
std::string_view tag(Level level);

inline constexpr std::string_view kLogFileName = "orvane.log";

class Logger {
 public:
  bool enabled(Level level) const { return static_cast<int>(level) >= static_cast<int>(minLevel_); }

  // Writes an already formatted message (no level check here: callers check enabled()).
  void log(Level level, std::string_view message);

  // The line writer's sink: file first, then the console copy (see ConsoleCopy).
  Logger(Level minLevel, std::unique_ptr<RotatingWriter> file)
      : minLevel_(minLevel), file_(std::move(file)) {}

 private:
  void writeLine(Level level, std::string_view stamp, std::string_view text);

  const Level minLevel_;
  std::mutex lineMu_;  // taken before the rotating writer's own mutex
  std::unique_ptr<RotatingWriter> file_;  // null only for the last-resort console logger
};

// A logger for "orvane.log" in `dir`, at debug level when `debug` is set, else info.
[[nodiscard]] base::Result<std::shared_ptr<Logger>> New(const std::string& dir, bool debug);

// New, then install it as the process-wide logger. On an error the current one stays.
[[nodiscard]] base::Result<std::shared_ptr<Logger>> Init(const std::string& dir, bool debug);

// The process-wide logger, making the fallback one on first use.
std::shared_ptr<Logger> get();

// While it lives, every line the loggers write is masked with `mask` (and with every other
// mask registered). Whoever adopts a settings record registers that record's mask.
class MaskRegistration {
 public:
  explicit MaskRegistration(secret::SecretMask mask);
  ~MaskRegistration();
  MaskRegistration(const MaskRegistration&) = delete;
  MaskRegistration& operator=(const MaskRegistration&) = delete;

 private:
  uint64_t id_ = 0;
};

// One message's output lines: split at line feeds, carriage returns dropped, invalid UTF-8
// replaced by U+FFFD; always at least one (possibly empty) line.
std::vector<std::string> splitLines(std::string_view text);

namespace detail {
template <class... Args>
void logf(Level level, fmt::format_string<Args...> format, Args&&... args) {
  auto lg = get();
  if (!lg->enabled(level)) return;
  lg->log(level, fmt::format(format, std::forward<Args>(args)...));
}
}  // namespace detail

template <class... Args>
void Debugf(fmt::format_string<Args...> f, Args&&... a) {
  detail::logf(Level::Debug, f, std::forward<Args>(a)...);
}
template <class... Args>
void Infof(fmt::format_string<Args...> f, Args&&... a) {
  detail::logf(Level::Info, f, std::forward<Args>(a)...);
}
template <class... Args>
void Warnf(fmt::format_string<Args...> f, Args&&... a) {
  detail::logf(Level::Warn, f, std::forward<Args>(a)...);
}
template <class... Args>
void Errorf(fmt::format_string<Args...> f, Args&&... a) {
  detail::logf(Level::Error, f, std::forward<Args>(a)...);
}

}  // namespace orvane::applog
