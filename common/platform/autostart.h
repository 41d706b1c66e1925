// Start-at-login: an XDG autostart entry "<app id>.desktop" in the user's autostart
// directory whose command is the quoted program path followed by " /silent".
#pragma once

#include "base/error.h"

namespace orvane::platform {

// Writes (enable) or removes (disable) the entry. Removing a missing entry succeeds.
[[nodiscard]] base::Result<> SetAutoStart(bool enable);

// Whether the entry exists with a non-empty command and is not switched off. A missing
// entry is not enabled; an entry that is not a valid desktop entry is an error.
[[nodiscard]] base::Result<bool> IsAutoStart();

}  // namespace orvane::platform
