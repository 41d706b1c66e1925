// The operating-system facilities the core needs, behind one interface. The Linux
// implementation lives in linux/.
#pragma once

#include <string>

#include "base/error.h"

namespace orvane::platform {

// The system's temporary directory: $TMPDIR when set, else /tmp.
std::string TempDir();

// The user's configuration directory: $XDG_CONFIG_HOME when set, else $HOME/.config.
[[nodiscard]] base::Result<std::string> UserConfigDir();

}  // namespace orvane::platform
