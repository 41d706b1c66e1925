// The tray icon on Windows: a notification-area icon (Shell_NotifyIcon, version 4) whose
// menu is the shared one, owned by a hidden window of its own on the GUI thread.
#include "desktop/tray.h"

#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>

#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

#include "applog/applog.h"
#include "desktop/gui_thread.h"
#include "desktop/win32/resource_ids.h"
#include "platform/windows/wide.h"

namespace orvane::desktop {

namespace {

constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kIconId = 1;
constexpr UINT_PTR kRetryTimer = 1;
constexpr wchar_t kTrayWindowClass[] = L"OrvaneClientTray";
// At logon Explorer may refuse the icon for a while (ERROR_TIMEOUT) and send no
// TaskbarCreated afterwards: adds are tried again, at these waits, for about a minute.
constexpr UINT kRetryWaitsMs[] = {1000, 2000, 4000, 8000, 15000, 15000, 15000};

// Shell_NotifyIconW(NIM_ADD). The tests make the first adds fail, as Explorer does at logon,
// through ORVANE_TEST_TRAY_ADD_FAILURES (a count).
BOOL addIcon(NOTIFYICONDATAW* nid) {
  static int failuresLeft = [] {
    const char* n = std::getenv("ORVANE_TEST_TRAY_ADD_FAILURES");
    return n ? std::atoi(n) : 0;
  }();
  if (failuresLeft > 0) {
    --failuresLeft;
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return Shell_NotifyIconW(NIM_ADD, nid);
}

}  // namespace

struct Tray::Gui {
  HWND hwnd = nullptr;
  HMENU menu = nullptr;
  HICON icon = nullptr;
  UINT taskbarCreated = 0;  // Explorer restarted: the icon must be added again
  bool shown = false;
  bool version4 = false;    // the shell speaks NOTIFYICON_VERSION_4 (keyboard events, anchors)
  size_t retries = 0;       // adds tried again since the last failure
  std::optional<bool> reported;  // what App was last told about the tray
  Tray* tray = nullptr;
  std::wstring tip = platform::Widen(kUsualTooltip);  // the tooltip as last told

  NOTIFYICONDATAW data() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = kIconId;
    return nid;
  }

  bool add() {
    NOTIFYICONDATAW nid = data();
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    nid.uCallbackMessage = kTrayCallback;
    nid.hIcon = icon;
    tip.copy(nid.szTip, std::size(nid.szTip) - 1);
    shown = addIcon(&nid) != 0;
    if (shown) {
      nid.uVersion = NOTIFYICON_VERSION_4;
      version4 = Shell_NotifyIconW(NIM_SETVERSION, &nid) != 0;
    }
    return shown;
  }

  void addOrRetry();
  void openMenu(POINT at);

  void remove() {
    KillTimer(hwnd, kRetryTimer);
    if (!shown) return;
    NOTIFYICONDATAW nid = data();
    Shell_NotifyIconW(NIM_DELETE, &nid);
    shown = false;
  }
};

Tray::Tray(App& app, std::shared_ptr<service::Runner> runner)
    : app_(app), runner_(std::move(runner)), gui_(std::make_unique<Gui>()) {}

Tray::~Tray() {
  gui_->remove();  // on the GUI thread, at the end
  if (thread_.joinable()) thread_.detach();  // the process is ending; the loop may be blocked
}

void Tray::Start() {
  autoStartChecked_ = app_.IsAutoStart();
  HINSTANCE instance = GetModuleHandleW(nullptr);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.hInstance = instance;
  wc.lpszClassName = kTrayWindowClass;
  wc.lpfnWndProc = +[](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!tray) return DefWindowProcW(hwnd, msg, wParam, lParam);
    Gui& gui = *tray->gui_;
    if (msg == gui.taskbarCreated && gui.taskbarCreated != 0) {
      gui.shown = false;
      gui.addOrRetry();
      return 0;
    }
    if (msg == WM_CLOSE) {
      // Another program (the uninstaller) asks the program to end, as "退出" would.
      applog::Infof("收到关闭程序的请求");
      tray->offer(Item::Quit);
      return 0;
    }
    if (msg == WM_TIMER && wParam == kRetryTimer) {
      KillTimer(hwnd, kRetryTimer);
      gui.addOrRetry();
      return 0;
    }
    if (msg != kTrayCallback) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Version 4 puts the event in lParam's low word and the anchor (where a keyboard user's
    // menu belongs) in wParam; older shells send mouse messages only.
    POINT at{};
    bool openMenu = false;
    switch (LOWORD(lParam)) {
      case WM_LBUTTONDBLCLK:
        tray->offer(Item::ShowWindow);
        break;
      // A left click (NIN_SELECT), Enter or Space (NIN_KEYSELECT), a right click or
      // Shift+F10 (WM_CONTEXTMENU) all open the menu.
      case NIN_SELECT:
      case NIN_KEYSELECT:
      case WM_CONTEXTMENU:
        if (gui.version4) {
          at = {GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)};
          openMenu = true;
        }
        break;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
        if (!gui.version4) {
          GetCursorPos(&at);
          openMenu = true;
        }
        break;
      default:
        break;
    }
    if (openMenu) gui.openMenu(at);
    return 0;
  };
  RegisterClassExW(&wc);
  gui_->hwnd = CreateWindowExW(0, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!gui_->hwnd) {
    applog::Errorf("无法创建托盘窗口: {}", platform::WindowsErrorText(GetLastError()));
    return;
  }
  SetWindowLongPtrW(gui_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  gui_->tray = this;
  gui_->taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

  gui_->menu = CreatePopupMenu();
  for (size_t i = 0; i < Menu().size(); ++i) {
    const MenuEntry& e = Menu()[i];
    if (!e.item) {
      AppendMenuW(gui_->menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    AppendMenuW(gui_->menu, MF_STRING, i + 1, platform::Widen(e.text).c_str());
  }

  gui_->icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  if (!gui_->icon) applog::Errorf("托盘图标资源为空");

  thread_ = std::thread([this] { menuLoop(); });
  // A choice made in the page (or by a save) moves the check mark, drawn when the menu opens.
  app_.OnAutoStartChanged([this](bool enabled) {
    std::lock_guard l(mu_);
    autoStartChecked_ = enabled;
  });
  watchHealth();
  gui_->addOrRetry();
}

// Until an add succeeds there is no tray: the window stands in for it, as on a Linux desktop
// without one.
void Tray::Gui::addOrRetry() {
  if (add()) {
    retries = 0;
    tray->reportTrayHost();
    return;
  }
  DWORD error = GetLastError();
  if (retries < std::size(kRetryWaitsMs)) {
    applog::Warnf("无法添加托盘图标（{}），稍后重试", platform::WindowsErrorText(error));
    SetTimer(hwnd, kRetryTimer, kRetryWaitsMs[retries++], nullptr);
  } else {
    applog::Errorf("无法添加托盘图标（{}），已放弃；资源管理器重新启动后会再试", platform::WindowsErrorText(error));
  }
  tray->reportTrayHost();
}

void Tray::reportTrayHost() {
  if (gui_->reported == gui_->shown) return;
  gui_->reported = gui_->shown;
  app_.SetTrayHost(gui_->shown);
}

void Tray::Gui::openMenu(POINT at) {
  {
    std::lock_guard l(tray->mu_);
    for (size_t i = 0; i < Menu().size(); ++i) {
      if (Menu()[i].check) {
        CheckMenuItem(menu, static_cast<UINT>(i + 1), MF_BYCOMMAND | (tray->autoStartChecked_ ? MF_CHECKED : MF_UNCHECKED));
      }
    }
  }
  // The menu closes when the user clicks elsewhere only if our window is in front.
  SetForegroundWindow(hwnd);
  UINT chosen =
      static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, hwnd, nullptr));
  PostMessageW(hwnd, WM_NULL, 0, 0);
  if (chosen >= 1 && chosen <= Menu().size() && Menu()[chosen - 1].item) tray->offer(*Menu()[chosen - 1].item);
}

// A notice is the icon's balloon; the tooltip tells the state between notices.
void Tray::showHealth(const std::string& tooltip, const std::optional<HealthNotice>& notice) {
  gui_->tip = platform::Widen(tooltip);
  if (!gui_->shown) return;
  NOTIFYICONDATAW nid = gui_->data();
  nid.uFlags = NIF_TIP;
  gui_->tip.copy(nid.szTip, std::size(nid.szTip) - 1);
  if (notice) {
    nid.uFlags |= NIF_INFO;
    platform::Widen(notice->title).copy(nid.szInfoTitle, std::size(nid.szInfoTitle) - 1);
    platform::Widen(notice->body).copy(nid.szInfo, std::size(nid.szInfo) - 1);
    nid.dwInfoFlags = notice->failure ? NIIF_WARNING : NIIF_INFO;
    applog::Infof("桌面通知: {}", notice->title);
  }
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void Tray::hideIcon() {
  RunOnGuiThread([gui = gui_.get()] { gui->remove(); });
}

}  // namespace orvane::desktop
