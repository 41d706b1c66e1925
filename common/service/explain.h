// Why the last pass failed, in words the page can show: the error text with secrets masked,
// and one short hint for the common causes, chosen by the error's kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "service/runner.h"

namespace orvane::service {

struct FailureExplanation {
  std::string reason;  // the status's error text, redacted
  std::string hint;    // empty when no common cause matches
  std::string brief;   // the reason in short (Cloudflare's codes and messages), redacted
};

// Who reads the hint: the page (settings are fields of a form) or a command line (keys that
// `orvane-sync config set` changes).
enum class Audience { Page, CommandLine };

// A short hint for a failure of `kind` at `stage` with the settings `cfg` ("" when there is
// none). The stage names what could not be reached: the address sources or Cloudflare.
std::string HintFor(base::ErrorKind kind, PassStage stage, const config::Config& cfg,
                    Audience audience = Audience::Page);
// What a group robot's refusal code usually means ("dingtalk", "wecom", "feishu"; "" when the
// code is not known): signature wrong, keyword missing, address not allowed, robot removed.
std::string RobotRefusalHint(std::string_view robot, int64_t code);

// An error text fit to show: secrets masked.
std::string Redacted(const std::string& error, const config::Config& cfg);

// Nothing when the last pass did not fail (or none has ended yet): Status::FailuresInARow.
std::optional<FailureExplanation> ExplainFailure(const Status& s, const config::Config& cfg,
                                                 Audience audience = Audience::Page);

}  // namespace orvane::service
