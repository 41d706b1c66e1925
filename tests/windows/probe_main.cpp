// Test helper for the Windows tests, started as a process of its own:
//   probe guard <ms>     takes the single-instance guard; exit 10 when first (held for <ms>),
//                        20 when another process holds it
//   probe autostart on   registers its own path to start at login (exit 0, or 1 on error)
//   probe box <ms>       exit 0 when a message box is open within <ms>, else 1
//   probe answer no|yes <ms>  answers the first message box open within <ms> with "否" or
//                        "是" (exit 0), or exit 1 when none came
//   probe boxes          exit code: how many message boxes are open
//   probe tray <event>   sends the notification-area icon the shell's message for <event>
//                        (select, keyselect, contextmenu) as a keyboard user's Enter or
//                        Shift+F10 would (exit 0, or 1 when there is no icon window)
//   probe window close   closes the program's main window as its title bar's X would (exit 0,
//                        or 1 when there is none)
//   probe window shown   exit 0 when the main window is visible, 1 when hidden or missing
//   probe fetch <url>    a GET through the program's HTTP engine: prints whether libcurl
//                        speaks HTTP/2, the status and the body; exit 0 on 200, else 1 (the
//                        reason printed)
//   probe /S ...         an installer (or, with "/silent" or "--finish-update" first, the
//                        program an update starts): appends its arguments and where its
//                        standard streams lead ("NUL", "file", "console", "pipe" or "none")
//                        to the file named by ORVANE_TEST_INSTALLER_LOG; ends with
//                        ORVANE_TEST_INSTALLER_EXIT (0 when unset)
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <curl/curl.h>

#include "apputil/single_instance.h"
#include "platform/autostart.h"
#include "service/http.h"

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
  const wchar_t* code = _wgetenv(L"ORVANE_TEST_INSTALLER_EXIT");
  return code ? _wtoi(code) : 0;
}

}  // namespace

int fetch(const std::string& url) {
  std::cout << "http2 " << ((curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) ? "yes" : "no") << "\n";
  auto client = orvane::service::newHTTPClient("", std::chrono::seconds(20));
  if (!client) return std::cout << client.error().message() << std::endl, 1;
  orvane::service::HttpRequest req{.url = url, .headers = orvane::service::commonHeaders()};
  auto res = (*client)->Do(orvane::base::Context::Background(), req);
  if (!res) return std::cout << res.error().message() << std::endl, 1;
  std::cout << "status " << res->status << "\n" << res->body << std::endl;
  return res->status == 200 ? 0 : 1;
}

// The first message box (dialog class "#32770") on the desktop within `ms`, or nothing.
HWND waitForMessageBox(DWORD ms) {
  for (DWORD waited = 0;; waited += 100) {
    if (HWND box = FindWindowW(L"#32770", nullptr)) return box;
    if (waited >= ms) return nullptr;
    Sleep(100);
  }
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "guard") {
    auto guard = orvane::apputil::EnsureSingleInstance();
    if (!guard.first) return 20;
    Sleep(argc > 2 ? static_cast<DWORD>(std::stoul(argv[2])) : 0);
    guard.release();
    return 10;
  }
  if (mode == "/S" || mode == "/silent" || mode == "--finish-update") return actAsInstaller(argc, argv);
  if (mode == "box") return waitForMessageBox(argc > 2 ? static_cast<DWORD>(std::stoul(argv[2])) : 0) ? 0 : 1;
  if (mode == "answer" && argc > 3 && (std::string(argv[2]) == "no" || std::string(argv[2]) == "yes")) {
    HWND box = waitForMessageBox(static_cast<DWORD>(std::stoul(argv[3])));
    if (!box) return 1;
    PostMessageW(box, WM_COMMAND, std::string(argv[2]) == "yes" ? IDYES : IDNO, 0);
    return 0;
  }
  if (mode == "boxes") {
    int count = 0;
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr;) ++count;
    return count;
  }
  if (mode == "tray" && argc > 2) {
    // The icon's window and callback message, as the program registers them.
    HWND icon = FindWindowW(L"OrvaneClientTray", nullptr);
    if (!icon) return 1;
    std::string event = argv[2];
    UINT code = event == "select" ? NIN_SELECT : event == "keyselect" ? NIN_KEYSELECT : WM_CONTEXTMENU;
    // Version 4: the anchor point in wParam, the event and icon ID in lParam.
    return PostMessageW(icon, WM_APP + 2, MAKEWPARAM(900, 650), MAKELPARAM(code, 1)) ? 0 : 1;
  }
  if (mode == "window" && argc > 2) {
    HWND main = FindWindowW(L"OrvaneClientMainWindow", nullptr);
    if (!main) return 1;
    if (std::string(argv[2]) == "close") return PostMessageW(main, WM_CLOSE, 0, 0) ? 0 : 1;
    return IsWindowVisible(main) ? 0 : 1;
  }
  if (mode == "fetch" && argc > 2) return fetch(argv[2]);
  if (mode == "autostart") return orvane::platform::SetAutoStart(argc > 2 && std::string(argv[2]) == "on") ? 0 : 1;
  return 2;
}
