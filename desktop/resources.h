// Files compiled into the program: the page folder and the logo at seven sizes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::desktop {

// A page file by its path below the page folder ("index.html", "assets/weixin.png").
std::optional<std::string> PageFile(std::string_view path);
// The logo as PNG bytes at `size` pixels (16, 24, 32, 48, 64, 128 or 256).
std::optional<std::string> LogoPng(int size);
inline constexpr int kLogoSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Writes the logo into an icon theme folder (hicolor/NxN/apps/<app id>.png) under the
// user's runtime directory, for the tray, which takes an icon name and a theme path.
// Returns that folder, or why the logo could not be written there (no private runtime
// folder, a failed write, no logo compiled in).
[[nodiscard]] base::Result<std::string> ExtractIconTheme();

}  // namespace orvane::desktop
