// How `orvane-sync run` and its keeper talk. The runner keeps no network code in memory
// between passes: `orvane-sync run` checks and loads everything, then execs the keeper
// (orvane-sync-keeper, a small program with neither TLS nor HTTP linked) with a hand-over;
// the keeper waits out the interval, answers the status socket and the signals, and starts
// `orvane-sync pass` for each pass, which does the pass and tells what it left.
//
// Every message is one JSON object. The names below are both sides' only copy.
#pragma once

#include <string_view>

namespace orvane::keeper {

// The keeper's file name; beside orvane-sync in a build tree, in kInstalledFolder when installed.
inline constexpr std::string_view kProgramName = "orvane-sync-keeper";
inline constexpr std::string_view kInstalledFolder = "../libexec/orvane-sync";
// The worker's command word: `orvane-sync --config FILE pass`, request on standard input,
// reply on standard output, log lines on standard error as `run` writes them.
inline constexpr std::string_view kPassCommand = "pass";

// The hand-over, read from the descriptor named on the keeper's command line:
inline constexpr std::string_view kProgram = "program";        // orvane-sync's path, for the passes
inline constexpr std::string_view kConfigFile = "config_file"; // its --config
inline constexpr std::string_view kSocket = "socket";          // the status socket's path
inline constexpr std::string_view kLogFile = "log_file";       // orvane.log, or "" when none
inline constexpr std::string_view kJournal = "journal";        // standard error is the journal
inline constexpr std::string_view kLockFd = "lock_fd";         // the instance lock, held
// ... and in the hand-over, requests and replies alike:
inline constexpr std::string_view kSettings = "settings";      // the adopted record (config JSON)
inline constexpr std::string_view kCarried = "carried";        // what the passes left (service::Carried)
inline constexpr std::string_view kIntervalSec = "interval_sec";
// A request: the record to sync and what the last pass left; with kReload set the worker reads
// the settings file again first, and replies kAdopted false (nothing else) when it is refused.
inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kAdopted = "adopted";

// In the carried status, the members only the keeper knows.
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kNextCheck = "next_check";
inline constexpr std::string_view kNextCheckUnix = "next_check_unix";

}  // namespace orvane::keeper
