/*
 * Carries closures to the GUI thread as messages to a hidden window, whose procedure runs them one
 * by one as the thread's message loop dispatches them.
 */
#include "desktop/win32/gui_thread.h"

#include <windows.h>

#include <atomic>
#include <functional>

#include "desktop/gui_thread.h"

namespace orvane::desktop {

namespace {

constexpr UINT kRunTask = WM_APP + 1;
std::atomic<HWND> taskWindow{nullptr};

LRESULT CALLBACK taskProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kRunTask) {
    // The message carries ownership of the heap-allocated function, which is freed here after it
    // has run.
    auto* task = reinterpret_cast<std::function<void()>*>(lParam);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

bool InitGuiThread() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = taskProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OrvaneClientGuiTasks";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  taskWindow = hwnd;
  return hwnd != nullptr;
}

void RunOnGuiThread(std::function<void()> f) {
  HWND hwnd = taskWindow.load();
  auto* task = new std::function<void()>(std::move(f));
  // With no window, or when posting fails, no message will free the task, so it is deleted here
  // and `f` never runs.
  if (!hwnd || !PostMessageW(hwnd, kRunTask, 0, reinterpret_cast<LPARAM>(task))) delete task;
}

}  // namespace orvane::desktop
