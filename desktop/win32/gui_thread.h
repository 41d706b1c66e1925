// The Windows side of desktop/gui_thread.h: tasks for the GUI thread are posted to a
// message-only window that the GUI thread owns, and run from its message loop.
#pragma once

namespace orvane::desktop {

// Creates the window that receives the tasks; call once on the GUI thread before anything
// may call RunOnGuiThread. Tasks posted earlier are dropped.
bool InitGuiThread();

}  // namespace orvane::desktop
