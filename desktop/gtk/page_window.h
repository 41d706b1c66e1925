// The window process: the same program started with kPageWindowFlag by the tray program when
// the window is first needed. It owns the GTK window and the WebKit page (the only process
// that ever loads WebKit) and relays the page's bridge calls and the program's answers and
// events over the inherited channel (page_channel.h). It holds nothing that matters: the
// program ends it after a long hide, and it ends by itself when the program does.
#pragma once

#include "desktop/window_shell.h"

namespace orvane::desktop {

inline constexpr const char* kPageWindowFlag = "--page-window";
// The descriptor the window process finds its end of the channel at.
inline constexpr int kPageChannelFd = 3;

// Runs the window until the program asks it to end (or goes away); the process's exit code.
// Call on the GUI thread once GTK is set up.
int RunPageWindow(int channelFd, const WindowOptions& options);

}  // namespace orvane::desktop
