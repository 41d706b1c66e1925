// The tray icon on Windows: a notification-area icon (Shell_NotifyIcon) whose right-click
// menu is the shared one, owned by a hidden window of its own on the GUI thread.
#include "desktop/tray.h"

#include <windows.h>
#include <shellapi.h>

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
constexpr wchar_t kTrayWindowClass[] = L"OrvaneClientTray";

}  // namespace

struct Tray::Gui {
  HWND hwnd = nullptr;
  HMENU menu = nullptr;
  HICON icon = nullptr;
  UINT taskbarCreated = 0;  // Explorer restarted: the icon must be added again
  bool shown = false;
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
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kTrayCallback;
    nid.hIcon = icon;
    tip.copy(nid.szTip, std::size(nid.szTip) - 1);
    shown = Shell_NotifyIconW(NIM_ADD, &nid) != 0;
    return shown;
  }

  void remove() {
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
      gui.add();
      return 0;
    }
    if (msg != kTrayCallback) return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (LOWORD(lParam)) {
      case WM_LBUTTONDBLCLK:
        tray->offer(Item::ShowWindow);
        break;
      // Either button opens the menu.
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
      case WM_CONTEXTMENU: {
        {
          std::lock_guard l(tray->mu_);
          for (size_t i = 0; i < Menu().size(); ++i) {
            if (Menu()[i].check) {
              CheckMenuItem(gui.menu, static_cast<UINT>(i + 1),
                            MF_BYCOMMAND | (tray->autoStartChecked_ ? MF_CHECKED : MF_UNCHECKED));
            }
          }
        }
        POINT at{};
        GetCursorPos(&at);
        // The menu closes when the user clicks elsewhere only if our window is in front.
        SetForegroundWindow(hwnd);
        UINT chosen = static_cast<UINT>(TrackPopupMenu(gui.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                                       at.x, at.y, 0, hwnd, nullptr));
        PostMessageW(hwnd, WM_NULL, 0, 0);
        if (chosen >= 1 && chosen <= Menu().size() && Menu()[chosen - 1].item) tray->offer(*Menu()[chosen - 1].item);
        break;
      }
      default:
        break;
    }
    return 0;
  };
  RegisterClassExW(&wc);
  gui_->hwnd = CreateWindowExW(0, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!gui_->hwnd) {
    applog::Errorf("无法创建托盘窗口: {}", platform::WindowsErrorText(GetLastError()));
    return;
  }
  SetWindowLongPtrW(gui_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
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
  if (!gui_->add()) applog::Warnf("无法添加托盘图标（通知区域不可用？）: {}", platform::WindowsErrorText(GetLastError()));

  thread_ = std::thread([this] { menuLoop(); });
  // A choice made in the page (or by a save) moves the check mark, drawn when the menu opens.
  app_.OnAutoStartChanged([this](bool enabled) {
    std::lock_guard l(mu_);
    autoStartChecked_ = enabled;
  });
  watchHealth();
  reportTrayHost();
}

void Tray::reportTrayHost() { app_.SetTrayHost(true); }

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
