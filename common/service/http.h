// Outbound HTTP: the one client factory, the shared request headers, and error texts made
// fit for log lines.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace orvane::service {

// The error's text with secrets masked (secret::ScrubText); empty for no error.
std::string logErr(const std::optional<base::Error>& err);
inline std::string logErr(const base::Error& err) { return logErr(std::optional<base::Error>(err)); }

}  // namespace orvane::service
