// The headless edition's commands. Each returns the process's exit status; what it has to
// say goes to standard output, and why it failed to standard error.
#pragma once

#include <string>
#include <vector>

#include "headless/locations.h"

namespace orvane::headless {

// Exit statuses beside 0 (done): sysexits' meanings, which systemd names as well.
inline constexpr int kFailed = 1;         // the pass or the check failed
inline constexpr int kNotRunning = 3;     // status: no instance runs (as LSB status says)
inline constexpr int kUsage = 64;         // the command line is wrong
inline constexpr int kBusy = 75;          // another instance runs with this settings file
inline constexpr int kBadSettings = 78;   // the settings file cannot be used

// The runner in the foreground until SIGTERM or SIGINT; SIGHUP reads the settings again.
// Once the settings are loaded the process becomes the keeper (keeper/protocol.h).
int RunService(const Locations& where);
// One pass for the keeper: its request on standard input, its reply on standard output.
int RunPass(const Locations& where);
// One pass.
int RunOnce(const Locations& where);
// The connection test's steps; nothing is written.
int Check(const Locations& where, bool asJson);
// A test message to each robot the settings fill in; 0 when every one took it.
int NotifyTest(const Locations& where, bool asJson);
// The running instance's status, else the last changes in the history.
int ShowStatus(const Locations& where, bool asJson);
// The settings with every secret masked.
int ShowConfig(const Locations& where, bool asJson);
// KEY VALUE pairs; the API token only from standard input or a prompt.
int SetConfig(const Locations& where, const std::vector<std::string>& pairs);

}  // namespace orvane::headless
