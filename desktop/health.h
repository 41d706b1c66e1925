// How the program tells, outside its window, whether it keeps the record in sync: the
// tray's tooltip follows every pass, and a notice goes out on the first failed pass after a
// good one and on the first good pass after failures, never one per pass. Settings that are
// not complete yet are not a failure to be told about.
#pragma once

#include <optional>
#include <string>

#include "service/runner.h"

namespace orvane::desktop {

// The tray's tooltip while all is well.
inline constexpr const char* kUsualTooltip = "Orvane Client - Cloudflare DDNS 后台运行中";

struct HealthNotice {
  std::string title;
  std::string body;
  bool failure = false;
};

class HealthWatch {
 public:
  // Takes the status after a pass and, when it failed, what to tell of it (its hint or its
  // reason, secrets masked); the notice this pass calls for, if any.
  std::optional<HealthNotice> PassEnded(const service::Status& s, const std::string& failureText);
  // The tooltip for the last pass taken (the usual one while all is well).
  const std::string& Tooltip() const { return tooltip_; }

 private:
  bool hadGoodPass_ = false;
  bool failing_ = false;
  std::string tooltip_;
};

}  // namespace orvane::desktop
