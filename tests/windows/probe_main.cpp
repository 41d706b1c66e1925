// Test helper for the Windows tests, started as a process of its own:
//   probe guard <ms>     takes the single-instance guard; exit 10 when first (held for <ms>),
//                        20 when another process holds it
//   probe autostart on   registers its own path to start at login (exit 0, or 1 on error)
//   probe /S ...         an installer: appends its arguments and where its standard streams
//                        lead ("NUL", "file", "console", "pipe" or "none") to the file named
//                        by ORVANE_TEST_INSTALLER_LOG
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "apputil/single_instance.h"
#include "service/autostart.h"

namespace {

std::string streamKind(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: return "file";
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_CHAR: {
      DWORD mode;
      return GetConsoleMode(h, &mode) ? "console" : "NUL";
    }
    default: return "unknown";
  }
}

int actAsInstaller(int argc, char** argv) {
  const wchar_t* log = _wgetenv(L"ORVANE_TEST_INSTALLER_LOG");
  if (!log) return 3;
  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
  std::ofstream(std::filesystem::path(log), std::ios::app | std::ios::binary) << "args:" << argc - 1 << ":" << args << "\nin:" << streamKind(STD_INPUT_HANDLE)
                                    << "\nout:" << streamKind(STD_OUTPUT_HANDLE)
                                    << "\nerr:" << streamKind(STD_ERROR_HANDLE) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "guard") {
    auto guard = orvane::apputil::EnsureSingleInstance();
    if (!guard.first) return 20;
    Sleep(argc > 2 ? static_cast<DWORD>(std::stoul(argv[2])) : 0);
    guard.release();
    return 10;
  }
  if (mode == "/S") return actAsInstaller(argc, argv);
  if (mode == "autostart") return orvane::service::SetAutoStart(argc > 2 && std::string(argv[2]) == "on") ? 0 : 1;
  return 2;
}
