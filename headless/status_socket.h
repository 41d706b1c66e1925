// The running instance's status door: a Unix socket in its runtime folder, served by the
// keeper (keeper/keeper.cpp). A client writes "status\n" and reads one line, the status as
// JSON, and the connection closes. The folder is the user's private one (or the system
// service's own), so only they and root reach it.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace orvane::headless {

// Asks the instance listening at `path`: its status JSON; nothing when no instance listens
// there (no socket, or one nobody serves); an error when one may run but did not answer
// (the path is too long for a socket, the answer never came or was cut).
[[nodiscard]] base::Result<std::optional<std::string>> AskStatus(const std::string& path);

}  // namespace orvane::headless
