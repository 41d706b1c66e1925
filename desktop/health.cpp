/*
 * Turns each finished pass into a tooltip and, where a run of failures starts or ends, a notice.
 */
#include "desktop/health.h"

#include <fmt/format.h>

namespace orvane::desktop {

std::optional<HealthNotice> HealthWatch::PassEnded(const service::Status& s, const std::string& failureText) {
  const bool failed = s.FailuresInARow > 0;
  const bool unset = failed && s.FailureKind == base::ErrorKind::SettingsIncomplete;
  if (!failed) {
    tooltip_ = kUsualTooltip;
  } else if (unset) {
    tooltip_ = "Orvane Client - 设置尚未完成，暂不同步";
  } else {
    tooltip_ = fmt::format("Orvane Client - 自 {} 起同步失败（已连续 {} 次）", s.FailingSince, s.FailuresInARow);
  }
  std::optional<HealthNotice> notice;
  // Good, failed, failed, good gives notices on the second and fourth pass. Failures from the very
  // first pass stay silent, but they set failing_, so the first good pass still reports recovery.
  if (failed && !failing_ && hadGoodPass_ && !unset) {
    notice = HealthNotice{"Orvane Client 同步失败", failureText.empty() ? s.LastResult : failureText, true};
  } else if (!failed && failing_) {
    notice = HealthNotice{"Orvane Client 已恢复同步", s.LastResult, false};
  }
  // Incomplete settings neither start nor end a run of failures worth a notice.
  if (!unset) failing_ = failed;
  if (!failed) hadGoodPass_ = true;
  return notice;
}

}  // namespace orvane::desktop
