#include "desktop/window_shell.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "applog/applog.h"
#include "desktop/gui_thread.h"
#include "desktop/win32/resource_ids.h"
#include "platform/windows/wide.h"

namespace orvane::desktop {

namespace {

constexpr wchar_t kWindowClass[] = L"OrvaneClientMainWindow";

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
  Bridge& bridge;  // the page's calls, once the web view exists
  WindowOptions options;
  HWND hwnd = nullptr;
  std::atomic<bool> quitting{false};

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
        // The user's close keeps the program in the tray.
        ::ShowWindow(hwnd, SW_HIDE);
        applog::Infof("主窗口已关闭，程序最小化到系统托盘后台运行");
        return 0;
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
      case WM_DESTROY:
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
    : impl_(new Impl{app, bridge, std::move(options)}) {}

WindowShell::~WindowShell() = default;

base::Result<> WindowShell::Run() {
  if (auto made = impl_->create(); !made) return made;
  impl_->app.startup(this);
  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) break;  // WM_QUIT
    if (got < 0) return base::Fail("窗口消息循环失败: " + platform::WindowsErrorText(GetLastError()));
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return {};
}

void WindowShell::ShowWindow() {
  RunOnGuiThread([impl = impl_.get()] {
    if (!impl->hwnd) return;
    if (IsIconic(impl->hwnd)) {
      ::ShowWindow(impl->hwnd, SW_RESTORE);
    } else {
      ::ShowWindow(impl->hwnd, SW_SHOW);
    }
    SetForegroundWindow(impl->hwnd);
  });
}

void WindowShell::Unminimise() {
  RunOnGuiThread([impl = impl_.get()] {
    if (impl->hwnd && IsIconic(impl->hwnd)) ::ShowWindow(impl->hwnd, SW_RESTORE);
  });
}

void WindowShell::Emit(const std::string& name, json::Value) {
  // Nothing shows the page yet; the web view will take its events.
  applog::Debugf("页面事件 {} 未送达：窗口中还没有页面", name);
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

// Windows always has a notification area: the window may always hide into it.
void WindowShell::SetTrayHost(bool) {}

}  // namespace orvane::desktop
