#include "desktop/window_shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/product.h"
#include "desktop/gui_thread.h"
#include "desktop/pending_events.h"
#include "desktop/win32/resource_ids.h"
#include "desktop/win32/web_view.h"
#include "desktop/win32/webview_runtime.h"
#include "platform/windows/wide.h"

namespace orvane::desktop {

namespace {

constexpr wchar_t kWindowClass[] = L"OrvaneClientMainWindow";
// Posted when the view has failed: it is dropped from the message loop, never inside the
// runtime's handler that reported it. wParam: 1 when a new view may be made at once.
constexpr UINT kViewFailed = WM_APP + 1;
// Fires when the window has been hidden for the release period.
constexpr UINT_PTR kReleaseTimer = 1;

// The DPI of the monitor the window is on (96 where the system cannot tell: Windows 7).
UINT dpiOf(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static auto fn = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = fn && hwnd ? fn(hwnd) : 0;
  if (dpi == 0) {
    HDC screen = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return dpi ? dpi : 96;
}

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

}  // namespace

struct WindowShell::Impl {
  App& app;
  Bridge& bridge;
  WindowOptions options;
  HWND hwnd = nullptr;
  std::atomic<bool> quitting{false};
  // The page: its view is made when the window is first shown (GUI thread only).
  std::unique_ptr<WebView> view;
  bool viewWanted = false;
  bool pageLoaded = false;
  PendingEvents pending;                // events for a page not loaded yet
  std::optional<std::string> failure;   // why the run ends with an error
  std::wstring pageProblem;             // shown in the window while it has no page
  bool asking = false;                  // the runtime question is open
  bool trayHost = true;                 // the icon is in the notification area
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  Impl(App& a, Bridge& b, WindowOptions o) : app(a), bridge(b), options(std::move(o)) {}

  // Ends the run with an error: "程序退出" and exit code 1 follow.
  void endRun(std::string why) {
    failure = std::move(why);
    quitting = true;
    if (hwnd) DestroyWindow(hwnd);
  }

  // Before the first view, the runtime it needs. Missing or too old: the user may get it
  // (the download page opens in the browser; the window waits in the tray until shown
  // again) or decline, which ends the run.
  bool runtimeReady() {
    if (asking) return false;  // the question is open already
    auto installed = InstalledRuntimeVersion();
    if (!installed) {
      applog::Errorf("无法检查 WebView2 运行时: {}", installed.error().message());
      endRun("无法检查 WebView2 运行时: " + installed.error().message());
      return false;
    }
    if (*installed && RuntimeIsRecentEnough(**installed)) return true;
    std::string found = *installed ? fmt::format("当前版本 {} 过旧", **installed) : "本机未安装";
    applog::Warnf("需要 WebView2 运行时 {} 或更高版本（{}）", kLeastRuntimeVersion, found);
    std::string text = fmt::format(
        "显示主窗口需要 Microsoft Edge WebView2 运行时 {} 或更高版本，{}。\n\n"
        "是否现在下载并安装？选择“是”将在浏览器中下载安装程序，安装完成后请从托盘菜单再次打开主窗口。",
        kLeastRuntimeVersion, found);
    // The box's modal loop still runs queued work: a second show (or a second start) while it
    // is open must not stack another box.
    asking = true;
    int answer = MessageBoxW(hwnd, platform::Widen(text).c_str(), platform::Widen(options.title).c_str(),
                             MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND);
    asking = false;
    if (quitting) return false;  // the program was quit while the box was open
    if (answer == IDYES) {
      auto opened = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", kRuntimeDownloadPage, nullptr, nullptr, SW_SHOWNORMAL));
      if (opened > 32) {
        applog::Infof("已在浏览器中打开 WebView2 运行时下载地址；安装后请从托盘菜单再次打开主窗口");
      } else {
        applog::Errorf("无法在浏览器中打开 WebView2 运行时下载地址 {}（错误 {}）；请手动打开该地址",
                       platform::Narrow(kRuntimeDownloadPage), static_cast<long long>(opened));
      }
      ::ShowWindow(hwnd, SW_HIDE);
      return false;
    }
    endRun(fmt::format("缺少 WebView2 运行时（需要 {} 或更高版本），用户未安装", kLeastRuntimeVersion));
    return false;
  }

  void ensureView() {
    if (view || quitting) return;
    if (!runtimeReady()) return;
    WebViewHooks hooks;
    hooks.onMessage = [this](const std::string& message) { dispatch(message); };
    hooks.onLoaded = [this] { onLoaded(); };
    hooks.onFailed = [this](const std::string& reason, bool remake) { viewFailed(reason, remake); };
    pageProblem.clear();
    auto started = WebView::Start(hwnd, std::move(hooks));
    if (!started) return viewFailed(started.error().message(), false);
    view = std::move(*started);
  }

  // The tray keeps working; the window says why it has no page, and the next show (or, after
  // the browser went away, at once) makes a new view.
  void viewFailed(const std::string& reason, bool remake) {
    if (!remake) applog::Errorf("无法创建主窗口页面: {}", reason);
    pageProblem = platform::Widen("无法显示主窗口页面：" + reason + "\n\n请从托盘菜单选择“显示主窗口”重试；详细信息见日志。");
    PostMessageW(hwnd, kViewFailed, remake ? 1 : 0, 0);
  }

  void dropView(bool remake) {
    view.reset();
    pageLoaded = false;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (remake && IsWindowVisible(hwnd)) {
      ensureView();
    } else {
      pending.PageGone();
    }
  }

  void paintProblem() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!view && !pageProblem.empty()) {
      RECT r{};
      GetClientRect(hwnd, &r);
      int margin = scaled(24, dpiOf(hwnd));
      InflateRect(&r, -margin, -margin);
      HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      DrawTextW(dc, pageProblem.c_str(), -1, &r, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
      SelectObject(dc, old);
    }
    EndPaint(hwnd, &ps);
  }

  // Hidden for the release period: the page is asked whether its form holds unsaved edits;
  // without them the view goes (the controller is closed, the runtime's processes end).
  void askRelease() {
    if (!view || IsWindowVisible(hwnd)) return;
    if (!pageLoaded) return releaseView();
    view->PostJson(std::string(Bridge::kPageStateQuestion));
  }

  void pageState(const std::string& keep) {
    if (!keep.empty()) {
      applog::Infof("{}", keep);
    } else if (!IsWindowVisible(hwnd)) {
      releaseView();
    }
  }

  void releaseView() {
    view.reset();
    pageLoaded = false;
    pending.PageGone();
    applog::Infof("主窗口隐藏已久，页面已释放（下次显示时重新载入）");
  }

  // Shows the window; its page is made the first time (and after a release).
  void show() {
    if (!hwnd) return;
    KillTimer(hwnd, kReleaseTimer);
    ::ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd);
    ensureView();
  }

  void dispatch(const std::string& message) {
    // The page's answer to askRelease, beside the bridge's calls; acted on from the message
    // loop, never inside the runtime's handler.
    if (auto keep = Bridge::PageKeepReason(message)) {
      RunOnGuiThread([this, keep = std::move(*keep)] { pageState(keep); });
      return;
    }
    std::weak_ptr<std::atomic<bool>> weakAlive = alive;
    bridge.Handle(message, [this, weakAlive](int64_t id, bool ok, std::string payload) {
      RunOnGuiThread([this, weakAlive, id, ok, payload = std::move(payload)] {
        auto a = weakAlive.lock();
        if (a && *a && view) view->PostJson(Bridge::AnswerMessage(id, ok, payload));
      });
    });
  }

  // Until the icon is in the notification area (Explorer may refuse it for a while at
  // logon) the window stands in for it, minimised, as on a desktop without a tray.
  void setTrayHost(bool present) {
    trayHost = present;
    if (!present && hwnd && !IsWindowVisible(hwnd)) {
      ::ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
      ensureView();
    }
    emitNow("tray:host", json::Value::array({present}));
  }

  void emitNow(const std::string& name, const json::Value& args) {
    std::string message = Bridge::EventMessage(name, args);
    if (pageLoaded && view) {
      view->PostJson(message);
    } else {
      pending.Add(name, std::move(message), view != nullptr);
    }
  }

  void onLoaded() {
    if (pageLoaded) return;
    pageLoaded = true;
    for (const auto& message : pending.TakeForLoadedPage()) view->PostJson(message);
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
      self = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
      case WM_CLOSE:
        if (self->quitting) break;  // an explicit quit closes for real
        if (self->trayHost) {
          // The user's close keeps the program in the tray.
          ::ShowWindow(hwnd, SW_HIDE);
          applog::Infof("主窗口已关闭，程序最小化到系统托盘后台运行");
          SetTimer(hwnd, kReleaseTimer, static_cast<UINT>(PageReleaseDelay().count() * 1000), nullptr);
        } else {
          // Hidden without an icon, the program could not be reached again.
          ::ShowWindow(hwnd, SW_MINIMIZE);
          applog::Infof("主窗口已最小化（托盘图标尚不可用）");
        }
        return 0;
      case WM_TIMER:
        if (wParam != kReleaseTimer) break;
        KillTimer(hwnd, kReleaseTimer);
        self->askRelease();
        return 0;
      case WM_SIZE:
        if (self->view) self->view->Resize();
        return 0;
      case WM_MOVE:
        if (self->view) self->view->ParentMoved();
        return 0;
      case WM_SHOWWINDOW:
        if (self->view) self->view->SetVisible(wParam != 0);
        break;
      case WM_GETMINMAXINFO: {
        UINT dpi = dpiOf(hwnd);
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = scaled(self->options.minWidth, dpi);
        info->ptMinTrackSize.y = scaled(self->options.minHeight, dpi);
        return 0;
      }
      case WM_DPICHANGED: {
        // The window moved to a monitor of another scale: take the size Windows suggests.
        const RECT* r = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_ENDSESSION:
        if (wParam) {
          // Logging off or shutting down: the process ends when this returns.
          applog::Infof("系统注销或关机，程序退出");
          self->app.Quit();
        }
        return 0;
      case kViewFailed:
        self->dropView(wParam == 1);
        return 0;
      case WM_PAINT:
        self->paintProblem();
        return 0;
      case WM_DESTROY:
        self->view.reset();
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  base::Result<> create() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc)) return base::Fail("注册窗口类失败: " + platform::WindowsErrorText(GetLastError()));

    // Centred on the primary monitor's work area, at its scale.
    UINT dpi = dpiOf(nullptr);
    int width = scaled(options.width, dpi);
    int height = scaled(options.height, dpi);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int x = work.left + std::max(0, (static_cast<int>(work.right - work.left) - width) / 2);
    int y = work.top + std::max(0, (static_cast<int>(work.bottom - work.top) - height) / 2);
    hwnd = CreateWindowExW(0, kWindowClass, platform::Widen(options.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, width,
                           height, nullptr, nullptr, instance, this);
    if (!hwnd) return base::Fail("创建主窗口失败: " + platform::WindowsErrorText(GetLastError()));
    if (!options.startHidden) {
      ::ShowWindow(hwnd, SW_SHOWNORMAL);
      UpdateWindow(hwnd);
    }
    return {};
  }
};

WindowShell::WindowShell(App& app, Bridge& bridge, WindowOptions options)
    : impl_(std::make_unique<Impl>(app, bridge, std::move(options))) {}

WindowShell::~WindowShell() { *impl_->alive = false; }

base::Result<> WindowShell::Run() {
  // The web view's objects live in this thread's single-threaded apartment.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (auto made = impl_->create(); !made) return made;
  impl_->app.startup(this);
  // A plain start shows the window, and so its page, at once; a silent one makes no view
  // and asks nothing until the window is shown.
  if (!impl_->options.startHidden) impl_->ensureView();
  MSG msg;
  base::Result<> ran;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) break;  // WM_QUIT
    if (got < 0) {
      ran = base::Fail("窗口消息循环失败: " + platform::WindowsErrorText(GetLastError()));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  *impl_->alive = false;
  impl_->view.reset();
  if (SUCCEEDED(com)) CoUninitialize();
  if (ran && impl_->failure) ran = base::Fail(*impl_->failure);
  return ran;
}

void WindowShell::ShowWindow() {
  RunOnGuiThread([impl = impl_.get()] { impl->show(); });
}

void WindowShell::Unminimise() {
  RunOnGuiThread([impl = impl_.get()] {
    if (impl->hwnd && IsIconic(impl->hwnd)) ::ShowWindow(impl->hwnd, SW_RESTORE);
  });
}

void WindowShell::Emit(const std::string& name, json::Value args) {
  RunOnGuiThread([impl = impl_.get(), name, args = std::move(args)] { impl->emitNow(name, args); });
}

void WindowShell::Quit() {
  RunOnGuiThread([impl = impl_.get()] {
    impl->quitting = true;
    if (impl->hwnd) {
      DestroyWindow(impl->hwnd);  // posts the quit message
    } else {
      PostQuitMessage(0);
    }
  });
}

void WindowShell::WriteClipboard(std::string text) {
  RunOnGuiThread([impl = impl_.get(), text = std::move(text)] {
    std::wstring wide = platform::Widen(text);
    if (!OpenClipboard(impl->hwnd)) {
      applog::Warnf("无法打开剪贴板: {}", platform::WindowsErrorText(GetLastError()));
      return;
    }
    EmptyClipboard();
    size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      std::memcpy(GlobalLock(mem), wide.c_str(), bytes);
      GlobalUnlock(mem);
      if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);  // the clipboard owns it once set
    }
    CloseClipboard();
  });
}

void WindowShell::SetTrayHost(bool present) {
  RunOnGuiThread([impl = impl_.get(), present] { impl->setTrayHost(present); });
}

}  // namespace orvane::desktop
