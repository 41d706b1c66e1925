// A stand-in for the programs an update starts (the waiter, the installer, the program
// itself): it appends its arguments and where its standard streams lead to the file named by
// $ORVANE_TEST_INSTALLER_LOG, and ends with $ORVANE_TEST_INSTALLER_EXIT (0 when unset). Bytes
// may be added at its end without changing what it does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

namespace orvane::testing {

#ifdef _WIN32
// The Windows tests' probe (tests/windows/probe_main.cpp) records for these first arguments.
inline std::string StandInProgram() {
  auto self = platform::ExecutablePath();
  std::string dir = self ? self->substr(0, self->find_last_of("\\/") + 1) : "";
  return ReadFile(std::filesystem::path(platform::Widen(dir + "windows_probe.exe")));
}
inline constexpr const char* kNullStreams = "in:NUL\nout:NUL\nerr:NUL\n";
inline constexpr const char* kStandInName = "stand-in.exe";
#else
inline std::string StandInProgram() {
  return "#!/bin/sh\n"
         "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
         "printf 'args:%s:%s\\nin:%s\\nout:%s\\nerr:%s\\n' \"$#\" \"$*\" \"$in\" \"$out\" \"$err\" >> \"$ORVANE_TEST_INSTALLER_LOG\"\n"
         "exit \"${ORVANE_TEST_INSTALLER_EXIT:-0}\"\n";
}
inline constexpr const char* kNullStreams = "in:/dev/null\nout:/dev/null\nerr:/dev/null\n";
inline constexpr const char* kStandInName = "stand-in";
#endif

// The stand-in written to `dir`, runnable; its path.
inline std::string WriteStandIn(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto path = dir / kStandInName;
  WriteFile(path, StandInProgram());
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
#ifdef _WIN32
  return platform::Narrow(path.wstring());
#else
  return path.string();
#endif
}

// What the stand-in records for one run with `args` and null streams.
inline std::string StandInRan(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  return "args:" + std::to_string(args.size()) + ":" + joined + "\n" + kNullStreams;
}

}  // namespace orvane::testing
