// The byte sink behind the logger: appends to one live file and, before a write would take
// it past kRotateLimit bytes, shifts name -> name.1 -> ... -> name.5 (the oldest dropped)
// and starts a fresh file. The size is tracked in memory. Safe for concurrent writers; the
// logger hands it one whole line per write, so a line is never split across files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace orvane::applog {

inline constexpr int64_t kRotateLimit = 5 * 1048576;
inline constexpr int kGenerations = 5;

class RotatingWriter {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<RotatingWriter>> Open(std::string dir,
                                                                          std::string name);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends `bytes`, rotating first when needed. Returns the count actually written.
  [[nodiscard]] base::Result<size_t> Write(std::string_view bytes);

 private:
  RotatingWriter(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  base::Result<> openExistingOrNew();
  base::Result<> rotateLocked();
  std::string path(int generation) const;

  std::mutex mu_;
  std::string dir_;
  std::string name_;
  std::optional<platform::OutputFile> file_;
  int64_t written_ = 0;
};

}  // namespace orvane::applog
