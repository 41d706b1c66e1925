// The one way onto the GUI thread from any other: `f` runs there, from the main loop.
#pragma once

#include <functional>

namespace orvane::desktop {

void RunOnGuiThread(std::function<void()> f);

}  // namespace orvane::desktop
