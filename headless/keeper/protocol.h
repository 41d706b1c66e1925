// How `orvane-sync run` and its keeper talk. The runner keeps no network code in memory
// between passes: `orvane-sync run` checks and loads everything, then execs the keeper
// (orvane-sync-keeper, a small program with neither TLS nor HTTP linked) with a hand-over;
// the keeper waits out the interval, answers the status socket and the signals, and starts
// `orvane-sync pass` for each pass, which does the pass and tells what it left.
//
// Every message is one JSON object. The names below are both sides' only copy.
#pragma once

namespace orvane::keeper {

// The keeper's file name; beside orvane-sync in a build tree, in kInstalledFolder when installed.
inline constexpr const char* kProgramName = "orvane-sync-keeper";
inline constexpr const char* kInstalledFolder = "../libexec/orvane-sync";
// The worker's command word: `orvane-sync --config FILE pass`, request on standard input,
// reply on standard output, log lines on standard error as `run` writes them.
inline constexpr const char* kPassCommand = "pass";

// The hand-over, read from the descriptor named on the keeper's command line:
inline constexpr const char* kProgram = "program";        // orvane-sync's path, for the passes
inline constexpr const char* kConfigFile = "config_file"; // its --config
inline constexpr const char* kSocket = "socket";          // the status socket's path
inline constexpr const char* kLogFile = "log_file";       // orvane.log, or "" when none
inline constexpr const char* kJournal = "journal";        // standard error is the journal
inline constexpr const char* kLockFd = "lock_fd";         // the instance lock, held
// ... and in the hand-over, requests and replies alike:
inline constexpr const char* kSettings = "settings";      // the adopted record (config JSON)
inline constexpr const char* kCarried = "carried";        // what the passes left (service::Carried)
inline constexpr const char* kIntervalSec = "interval_sec";
// A request: the record to sync and what the last pass left; with kReload set the worker reads
// the settings file again first, and replies kAdopted false (nothing else) when it is refused.
inline constexpr const char* kReload = "reload";
inline constexpr const char* kAdopted = "adopted";

// In the carried status, the members only the keeper knows.
inline constexpr const char* kStatus = "status";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kNextCheck = "next_check";
inline constexpr const char* kNextCheckUnix = "next_check_unix";

}  // namespace orvane::keeper
