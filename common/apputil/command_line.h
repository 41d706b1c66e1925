// What the command line asks: the silent flag, the version, the usage, and an update's waiter.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::apputil {

// Whether any argument after the program path, trimmed, stripped of leading '-' and '/'
// and lower-cased, reads "silent".
bool isSilent(const std::vector<std::string>& argv);

// What the command line asks besides running. Spelled as the silent flag is ("--version",
// "-version", "/version"; "--help", "-h", "/?"); answered before anything starts.
enum class CommandLineAsk { Run, Version, Help };
CommandLineAsk askOf(const std::vector<std::string>& argv);
// "Orvane Client 1.6.0 (linux-amd64)" and a line break.
std::string VersionText();
// The usage: the flags and what they do, and where the settings are kept.
std::string HelpText();

// What runs before the program proper, on both systems: an update's waiter
// (service::kFinishUpdateFlag, logging to the program's log), "--version" and "--help" (their
// text goes to `tell`). The exit code when the command line asked for one of them, else nothing.
std::optional<int> AnswerBeforeRunning(const std::vector<std::string>& argv,
                                       const std::function<void(const std::string&)>& tell);

}  // namespace orvane::apputil
