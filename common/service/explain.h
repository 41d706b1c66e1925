// Why the last pass failed, in words the page can show: the error text with secrets masked,
// and one short hint for the common causes (token, zone, proxy, no public address, settings
// incomplete).
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "service/runner.h"

namespace orvane::service {

struct FailureExplanation {
  std::string reason;  // the status's error text, redacted
  std::string hint;    // empty when no common cause matches
};

// Nothing when the last pass did not fail (or none has ended yet).
std::optional<FailureExplanation> ExplainFailure(const Status& s, const config::Config& cfg);

}  // namespace orvane::service
