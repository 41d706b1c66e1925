/*
 * Shows the app's page in a WebView2 control inside a parent window. Creation is a chain of
 * callbacks: start() requests an environment, onEnvironment a controller, and onController maps
 * the page folder, subscribes to events and registers the bridge script, whose completion starts
 * the navigation. Errors met in start() are returned to the caller, while later ones reach the
 * onFailed hook through fail(), once per view. The runtime can hold handlers longer than the view
 * lives, so they carry a weak pointer to alive_ and test it before they use the view.
 */
#include "desktop/win32/web_view.h"

#include <objbase.h>
#include <shellapi.h>

#include <WebView2.h>
#include "WebView2Uuids.h"

#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/product.h"
#include "desktop/win32/webview_runtime.h"
#include "page_bridge_script.h"
#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace orvane::desktop {

namespace {

// Owns one COM reference.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComRef& operator=(ComRef&& o) noexcept {
    // Without this test a self-move would release the reference in reset() and leave the object
    // empty.
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~ComRef() { reset(); }

  // Takes another reference to `p`.
  static ComRef Share(T* p) {
    ComRef r;
    r.p_ = p;
    // The caller keeps its own reference, so this one must be counted separately; reset() gives it
    // back.
    if (p) p->AddRef();
    return r;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    // The old reference is dropped first, because the COM call that receives this address
    // overwrites p_ without releasing it. What the call writes is already counted, so no AddRef
    // follows.
    reset();
    return &p_;
  }
  void reset() {
    // p_ is emptied before Release runs, so code that Release sets off finds no stale pointer
    // here.
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // The same object under another of its interfaces, or nothing.
  template <class U>
  ComRef<U> As() const {
    ComRef<U> out;
    // QueryInterface counts the reference it hands out and writes null when the interface is
    // missing. Callers therefore test the result to learn whether the runtime is new enough for a
    // feature.
    if (p_) p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A text the runtime allocated, freed with it.
class CoText {
 public:
  // CoTaskMemFree accepts null, so a text that was never filled needs no test.
  ~CoText() { CoTaskMemFree(p_); }
  // Unlike ComRef::put, this frees nothing already held: use one CoText for one call.
  LPWSTR* put() { return &p_; }
  std::wstring wide() const { return p_ ? std::wstring(p_) : std::wstring(); }

 private:
  LPWSTR p_ = nullptr;
};

// A completion or event handler: a small COM object around a function.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  // The new handler starts with a count of one, which belongs to the caller; withHandler is what
  // gives it back.
  static Interface* Make(Fn fn) { return new Handler(std::move(fn)); }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Interface))) {
      *out = static_cast<Interface*>(this);
      // A pointer handed out by QueryInterface carries its own reference, which the receiver
      // releases.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

// Hands a new handler to a COM call that takes its own reference, then drops ours.
template <class Interface, class Call>
HRESULT withHandler(Interface* handler, Call call) {
  HRESULT hr = call(handler);
  // If the call kept a reference, the handler lives on until the runtime releases it. If the call
  // failed without taking one, the count falls from 1 to 0 and the handler is deleted here.
  handler->Release();
  return hr;
}

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using RuntimeVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// WebView2Loader.dll beside the program, loaded once.
base::Result<HMODULE> loader() {
  // Only success is remembered: after a failed load the pointer is still null, so the next call
  // tries again. The module is not freed, which keeps the function pointers taken from it valid.
  static HMODULE module = nullptr;
  if (module) return module;
  auto self = platform::ExecutablePath();
  if (!self) return base::Fail(self.error());
  std::string path = platform::JoinPath(platform::FolderOf(*self), "WebView2Loader.dll");
  module = LoadLibraryW(platform::Widen(path).c_str());
  if (!module) return base::Fail(fmt::format("无法加载 {}: {}", path, platform::WindowsErrorText(GetLastError())));
  return module;
}

// Fn is taken on faith: GetProcAddress knows nothing of signatures, so the caller must name the
// exact type of the export.
template <class Fn>
base::Result<Fn> loaderFunction(const char* name) {
  auto module = loader();
  if (!module) return base::Fail(module.error());
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(*module, name)));
  if (!fn) return base::Fail(fmt::format("WebView2Loader.dll 中没有 {}", name));
  return fn;
}

// The view's own data (cache, cookies) under the user's local application data, never
// beside the program.
base::Result<std::string> userDataFolder() {
  auto root = platform::LocalAppDataDir();
  if (!root) return base::Fail(root.error());
  std::string dir = platform::JoinPath(platform::JoinPath(*root, base::kDataDirName), "WebView2");
  if (auto made = platform::MakeDirs(dir, 0700); !made) return base::Fail(made.error());
  return dir;
}

void openInBrowser(const std::wstring& url) {
  // ShellExecuteW also starts programs and opens files, so only web and mail addresses get
  // through; everything else is dropped without a log line.
  if (!url.starts_with(L"https://") && !url.starts_with(L"http://") && !url.starts_with(L"mailto:")) return;
  auto done = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; lower values are error codes.
  if (done <= 32) applog::Warnf("无法在浏览器中打开 {}", platform::Narrow(url));
}

std::string hresultText(HRESULT hr) {
  // The cast to unsigned makes the usual eight digits: E_FAIL prints as 0x80004005, where the
  // signed value would print as -7FFFBFFB.
  return fmt::format("0x{:08X} {}", static_cast<unsigned>(hr), platform::WindowsErrorText(static_cast<unsigned long>(hr)));
}

// Until onController has run, controller_ and view_ are empty and the public methods do nothing.
class WebView2View final : public WebView {
 public:
  WebView2View(HWND parent, WebViewHooks hooks) : parent_(parent), hooks_(std::move(hooks)) {}
  // The flag is cleared before Close, so a handler that runs from here on finds the view gone and
  // leaves it alone.
  ~WebView2View() override {
    *alive_ = false;
    if (controller_) controller_->Close();
  }

  // Success means only that the runtime accepted the request. The view itself arrives later
  // through onEnvironment and onController, and a failure there goes to the onFailed hook.
  base::Result<> start() {
    auto create = loaderFunction<CreateEnvironmentFn>("CreateCoreWebView2EnvironmentWithOptions");
    if (!create) return base::Fail(create.error());
    auto data = userDataFolder();
    if (!data) return base::Fail(data.error());
    auto self = platform::ExecutablePath();
    if (!self) return base::Fail(self.error());
    // Kept in a member because the mapping is made only in onController, after this call has
    // returned.
    pageFolder_ = platform::Widen(PageFolderOf(*self));
    std::weak_ptr<bool> alive = alive_;
    auto* handler = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                            ICoreWebView2Environment*>::Make([this, alive](HRESULT hr, ICoreWebView2Environment* env) {
      if (auto a = alive.lock(); a && *a) onEnvironment(hr, env);
      return S_OK;
    });
    HRESULT hr = withHandler(handler, [&](auto* h) {
      // The first null selects the installed runtime instead of a fixed folder, the same choice
      // InstalledRuntimeVersion makes; the second leaves the environment options at their
      // defaults.
      return (*create)(nullptr, platform::Widen(*data).c_str(), nullptr, h);
    });
    if (FAILED(hr)) return base::Fail("无法创建 WebView2 环境: " + hresultText(hr));
    return {};
  }

  void Resize() override {
    // A size change before the controller exists is not stored; onController calls Resize itself
    // and reads the current client area.
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(parent_, &bounds);
    controller_->put_Bounds(bounds);
  }
  void SetVisible(bool visible) override {
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }
  void ParentMoved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }
  void PostJson(const std::string& json) override {
    if (view_) view_->PostWebMessageAsJson(platform::Widen(json).c_str());
  }

 private:
  void fail(const std::string& reason, bool remake = false) {
    if (failed_) return;  // one report per view
    // Set before the hook is called, so a further failure during or after it is not reported
    // again.
    failed_ = true;
    if (hooks_.onFailed) hooks_.onFailed(reason, remake);
  }

  void onEnvironment(HRESULT hr, ICoreWebView2Environment* env) {
    if (FAILED(hr) || !env) return fail("无法创建 WebView2 环境: " + hresultText(hr));
    std::weak_ptr<bool> alive = alive_;
    auto* handler = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*>::Make([this, alive](HRESULT done, ICoreWebView2Controller* c) {
      if (auto a = alive.lock(); a && *a) onController(done, c);
      return S_OK;
    });
    // env is needed only for this request, so no reference to it is kept.
    hr = withHandler(handler, [&](auto* h) { return env->CreateCoreWebView2Controller(parent_, h); });
    if (FAILED(hr)) fail("无法创建 WebView2 视图: " + hresultText(hr));
  }

  void onController(HRESULT hr, ICoreWebView2Controller* controller) {
    if (FAILED(hr) || !controller) return fail("无法创建 WebView2 视图: " + hresultText(hr));
    // The argument is only lent for the duration of the callback, hence Share. Storing it before
    // the steps that can fail lets the destructor close the controller even when setup stops
    // halfway.
    controller_ = ComRef<ICoreWebView2Controller>::Share(controller);
    if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) return fail("WebView2 视图不可用");
    configure();
    // Folder mapping came with this later interface, so an older runtime yields nothing here and
    // the view cannot show the page.
    auto mapped = view_.As<ICoreWebView2_3>();
    if (!mapped) return fail("WebView2 运行时版本过旧（不支持本地页面映射）");
    // DENY keeps pages of other origins from loading files through the mapped host.
    hr = mapped->SetVirtualHostNameToFolderMapping(std::wstring(kPageHost).c_str(), pageFolder_.c_str(),
                                                   COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY);
    if (FAILED(hr)) return fail(fmt::format("无法映射页面目录 {}: {}", platform::Narrow(pageFolder_), hresultText(hr)));
    // The handlers must be in place before Navigate, or the events of the first load would be
    // missed.
    subscribe();
    // Size and visibility may have changed while the runtime was working, so both are read from
    // the parent now.
    Resize();
    controller_->put_IsVisible(IsWindowVisible(parent_));
    // The page is loaded once the bridge is in place for every document to come.
    std::weak_ptr<bool> alive = alive_;
    auto* injected = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::Make(
        [this, alive](HRESULT done, LPCWSTR) {
          auto a = alive.lock();
          if (!a || !*a) return S_OK;
          if (FAILED(done)) {
            fail("无法注入页面桥接脚本: " + hresultText(done));
          } else {
            view_->Navigate(std::wstring(kPageUrl).c_str());
          }
          return S_OK;
        });
    hr = withHandler(injected, [&](auto* h) {
      return view_->AddScriptToExecuteOnDocumentCreated(platform::Widen(kPageBridgeScript).c_str(), h);
    });
    if (FAILED(hr)) fail("无法注入页面桥接脚本: " + hresultText(hr));
  }

  // The page is one document of forms and text; in a release build nothing of the browser
  // (its menu, its tools, its keys) shows through.
  void configure() {
    ComRef<ICoreWebView2Settings> settings;
    // Without the settings object the view carries on with the runtime's defaults; this is not
    // treated as a failure.
    if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // The page's alert and confirm boxes stay available, unlike the browser features switched off
    // around them.
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    if (auto keys = settings.As<ICoreWebView2Settings3>()) keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }

  void subscribe() {
    std::weak_ptr<bool> alive = alive_;
    // Holds only the weak pointer, so it can be called after the view is destroyed; the handlers
    // test it before they touch this or act for the view.
    auto live = [alive] {
      auto a = alive.lock();
      return a && *a;
    };
    // No handler is unsubscribed singly, so each registration overwrites the same token and its
    // value is not used.
    EventRegistrationToken token{};
    withHandler(
        Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>::Make(
            [this, live](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              if (live()) onMessage(args);
              return S_OK;
            }),
        [&](auto* h) { return view_->add_WebMessageReceived(h, &token); });
    withHandler(
        Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::Make(
            [live](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              CoText uri;
              args->get_Uri(uri.put());
              // The check and the cancelling need nothing from the view, so they apply even when
              // it is no longer live.
              if (IsPageUrl(uri.wide())) return S_OK;
              // Everything else stays out of the view; links the user followed go to the browser.
              args->put_Cancel(TRUE);
              BOOL byUser = FALSE;
              args->get_IsUserInitiated(&byUser);
              // A navigation begun by script is cancelled without opening anything; only one the
              // user started is passed on.
              if (live() && byUser) openInBrowser(uri.wide());
              return S_OK;
            }),
        [&](auto* h) { return view_->add_NavigationStarting(h, &token); });
    withHandler(
        Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>::Make(
            [live](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              // Marking the request handled stops the runtime from opening a window of its own.
              args->put_Handled(TRUE);
              CoText uri;
              args->get_Uri(uri.put());
              if (live()) openInBrowser(uri.wide());
              return S_OK;
            }),
        [&](auto* h) { return view_->add_NewWindowRequested(h, &token); });
    withHandler(
        Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>::Make(
            [this, live](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
              BOOL ok = FALSE;
              args->get_IsSuccess(&ok);
              COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
              if (!ok) args->get_WebErrorStatus(&status);
              if (!live()) return S_OK;
              if (ok) {
                // This also runs after a Reload, so the hook must bear repeated calls.
                if (hooks_.onLoaded) hooks_.onLoaded();
              } else if (status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {  // not one we refused
                // A failed load is only logged: fail() is not called, and the view stays.
                applog::Errorf("页面加载失败（{}，错误 {}）", platform::Narrow(pageFolder_), static_cast<int>(status));
              }
              return S_OK;
            }),
        [&](auto* h) { return view_->add_NavigationCompleted(h, &token); });
    withHandler(
        Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>::Make(
            [this, live](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              args->get_ProcessFailedKind(&kind);
              if (live()) onProcessFailed(kind);
              return S_OK;
            }),
        [&](auto* h) { return view_->add_ProcessFailed(h, &token); });
  }

  // The page's renderer is reloaded in place; without the browser process the view is
  // dead and a new one is made. The runtime mends the others (GPU, utilities) itself.
  void onProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        applog::Errorf("页面进程意外退出，正在重新加载");
        // The controller, the subscriptions and the registered bridge script survive a renderer
        // exit, so a reload is enough.
        view_->Reload();
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        applog::Errorf("WebView2 浏览器进程已退出，正在重新创建页面");
        // With remake set, the owner may replace this view at once, but it must do so from its own
        // message loop because this code is still running inside a handler.
        fail("WebView2 浏览器进程已退出", /*remake=*/true);
        break;
      default:
        applog::Warnf("WebView2 辅助进程退出（类型 {}），由运行时自行恢复", static_cast<int>(kind));
        break;
    }
  }

  void onMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoText source;
    args->get_Source(source.put());
    // Only the app's own page may call: a page from anywhere else gets no answer at all.
    if (!IsPageUrl(source.wide())) {
      applog::Warnf("已拒绝来自非本程序页面的桥接调用: {}", platform::Narrow(source.wide()));
      return;
    }
    CoText text;
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return;  // the bridge posts text only
    if (hooks_.onMessage) hooks_.onMessage(platform::Narrow(text.wide()));
  }

  HWND parent_;
  WebViewHooks hooks_;
  std::wstring pageFolder_;
  ComRef<ICoreWebView2Controller> controller_;
  // Declared after controller_ and so released before it, by which time the destructor has already
  // closed the controller.
  ComRef<ICoreWebView2> view_;
  bool failed_ = false;
  // Callbacks that outlive this object (the runtime holds the handlers) check it first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

base::Result<std::optional<std::string>> InstalledRuntimeVersion() {
  auto version = loaderFunction<RuntimeVersionFn>("GetAvailableCoreWebView2BrowserVersionString");
  if (!version) return base::Fail(version.error());
  CoText text;
  HRESULT hr = (*version)(nullptr, text.put());
  std::wstring found = text.wide();
  // A failed query and an empty text both count as no runtime installed. An error is returned only
  // when the loader or its function cannot be had.
  if (FAILED(hr) || found.empty()) return std::optional<std::string>();
  return std::optional<std::string>(platform::Narrow(found));
}

base::Result<std::unique_ptr<WebView>> WebView::Start(HWND parent, WebViewHooks hooks) {
  auto view = std::make_unique<WebView2View>(parent, std::move(hooks));
  // On failure the half-made view is destroyed here, and the caller learns of it from the result,
  // not from onFailed.
  if (auto started = view->start(); !started) return base::Fail(started.error());
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace orvane::desktop
