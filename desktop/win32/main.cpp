// The Windows program's entry point: silent flag, single-instance guard, settings, logger,
// the GUI thread's message window, then the session shared with the Linux edition until
// the program quits.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "applog/applog.h"
#include "apputil/command_line.h"
#include "apputil/single_instance.h"
#include "base/product.h"
#include "config/store.h"
#include "desktop/session.h"
#include "desktop/win32/gui_thread.h"
#include "platform/windows/wide.h"

namespace {

std::vector<std::string> commandLine() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(orvane::platform::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

// Ends the process without running static destructors under threads that still work
// (runner passes, the tray's menu thread); log lines are already written unbuffered.
[[noreturn]] void endProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

// A GUI program has no console of its own: the text goes where its output was sent, else to
// the console it was started from, else into a message box.
void tell(const std::string& text) {
  DWORD written = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out && out != INVALID_HANDLE_VALUE && !GetConsoleMode(out, &mode) &&
      WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return;
  }
  std::wstring wide = orvane::platform::Widen(text);
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      WriteConsoleW(console, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
      CloseHandle(console);
      return;
    }
  }
  MessageBoxW(nullptr, wide.c_str(), orvane::platform::Widen(orvane::base::kProductName).c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace orvane;
  const std::vector<std::string> args = commandLine();
  if (auto code = apputil::AnswerBeforeRunning(args, [](const std::string& text) { tell(text); })) endProcess(*code);
  const bool silent = apputil::isSilent(args);

  auto guard = apputil::EnsureSingleInstance();
  if (!guard.first) {
    // A plain second start brings the running instance's window up; a silent one (a login
    // race) leaves it alone. Either way this process shows nothing.
    if (!silent) (void)apputil::AskRunningInstanceToShow();
    endProcess(0);
  }

  auto loaded = config::Load();
  if (!loaded) {
    // Without a console nobody would see why: the log in the temporary folder says it,
    // and a start by the user (not at login) says it on screen as well.
    std::string told = desktop::SettingsUnusableText(loaded.error());
    applog::Errorf("{}", told);
    if (!silent) {
      std::wstring text = platform::Widen(told);
      MessageBoxW(nullptr, text.c_str(), platform::Widen(base::kProductName).c_str(), MB_OK | MB_ICONERROR);
    }
    endProcess(1);
  }
  if (auto logDir = config::LogDir()) (void)applog::Init(*logDir, loaded->Debug);
  applog::Infof("=== {} {} 启动，静默模式={} ===", base::kProductName, base::kVersion, silent ? "true" : "false");
  config::LogUnopened(*loaded);

  if (!desktop::InitGuiThread()) {
    applog::Errorf("无法创建界面消息窗口: {}", platform::WindowsErrorText(GetLastError()));
    applog::Infof("程序退出");
    endProcess(1);
  }

  desktop::SessionOptions options;
  options.silent = silent;
  options.args.assign(args.begin() + 1, args.end());
  options.end = [&guard](int code) {
    guard.release();
    endProcess(code);
  };
  desktop::RunSession(*loaded, options);
}
