// A stand-in for WebView2's loader and runtime, for the Windows tests under wine, where the
// runtime does not run. It exports the loader's two functions the program uses and implements
// the interfaces the program calls, as the runtime's documentation describes them:
// completion handlers and events arrive later, on the calling thread, through its message
// loop; every object counts its references; calls after Close() fail. The page itself is
// rendered by Chromium on the Linux side: every view is relayed, as JSON lines over loopback
// TCP, to tests/windows/webview2_stand_in/relay.js.
//
// Read from ORVANE_WEBVIEW2_STAND_IN, "key=value" pairs separated by ';':
//   relay=PORT          the relay's loopback port (required to make a view)
//   version=TEXT        the runtime version reported ("none": no runtime installed)
//   report=PATH         where, at exit, the objects still alive and the calls after a close go
//   environment=abort|not_found   the first environment fails (E_ABORT in its completion,
//                       or HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) returned at once)
//   controller=fail     the first controller fails (HRESULT_FROM_WIN32(ERROR_INVALID_STATE))
//   renderer=exit       after the first page load, the renderer dies (ProcessFailed)
//   browser=exit        after the first page load, the browser process exits (ProcessFailed);
//                       the environment and its views are dead from then on
// Each fault happens once per process.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "WebView2Defaults.h"
#include "WebView2Uuids.h"

using Json = nlohmann::json;

namespace {

// ---- text ----

std::wstring wide(const std::string& s) {
  // MultiByteToWideChar fails when given a length of zero, so empty text has to return before the
  // calls.
  if (s.empty()) return {};
  // This first call only measures. The length is passed explicitly, so no terminator is counted
  // and the result holds exactly the converted text.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* w) {
  if (!w || !*w) return {};
  // With a length of -1 the count includes the terminator: for "abc" n is 4 and the string gets 3
  // characters. The second call then writes its zero onto the string's own terminator. A failed
  // measurement gives n = 0 and an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Gives the caller a copy from the COM task allocator, to be freed with CoTaskMemFree, as COM
// expects of a returned string. The extra element is the terminator: "ab" takes 3 wchar_t, 6
// bytes. Empty text still yields an allocated, empty string.
HRESULT coText(const std::string& s, LPWSTR* out) {
  if (!out) return E_POINTER;
  std::wstring w = wide(s);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  memcpy(*out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return S_OK;
}

// ---- settings from the environment ----

std::map<std::string, std::string> readSettings() {
  std::map<std::string, std::string> out;
  const char* raw = std::getenv("ORVANE_WEBVIEW2_STAND_IN");
  std::string text = raw ? raw : "";
  size_t at = 0;
  // For "relay=9000;version=none" the first pair ends at 10 and the next starts at 11. The last
  // pair ends at the text's length, 23, so the position becomes 24 and the loop stops.
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(at, end - at);
    size_t eq = pair.find('=');
    // The first '=' splits the pair, so a value may contain more of them, but never a ';'. A piece
    // without '=' is skipped, and a key given twice keeps its last value.
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = end + 1;
  }
  return out;
}

const std::map<std::string, std::string>& settings() {
  // The variable is parsed once, at the first question. Changing the environment after that has no
  // effect in this process.
  static const auto s = readSettings();
  return s;
}

// The fallback stands in for an absent key only. A key present with nothing after its '=' returns
// the empty string.
std::string setting(const std::string& key, const std::string& fallback = "") {
  auto it = settings().find(key);
  return it == settings().end() ? fallback : it->second;
}

// A fault named in the settings, true the first time it is asked for only.
bool faultOnce(const std::string& key, const std::string& value) {
  static std::mutex mu;
  static std::set<std::string> used;
  std::lock_guard l(mu);
  // The value is compared before the key is marked, so a question that does not match uses nothing
  // up. With environment=abort, asking for "not_found" answers false and the later question for
  // "abort" still gets its one true.
  if (setting(key) != value || used.count(key)) return false;
  used.insert(key);
  return true;
}

// ---- what the tests read at exit ----

struct Ledger {
  // Guards the three containers below. Objects can be created and released on different threads,
  // so every access takes it.
  std::mutex mu;
  // Live objects by kind. An entry that falls back to zero stays in the map, and writeReport
  // leaves it out.
  std::map<std::string, int> alive;
  // Kept in call order, with repeats, so a method called twice after a close appears twice.
  std::vector<std::string> afterClose;
  std::set<std::string> unimplemented;
};

Ledger& ledger() {
  static Ledger* l = new Ledger;  // outlives every object, even at exit
  return *l;
}

// Turns the ledger into one line of JSON at the configured path. Without a path nothing is
// written, and a file that cannot be created is passed over silently.
void writeReport() {
  std::string path = setting("report");
  if (path.empty()) return;
  Json alive = Json::object();
  Json after = Json::array();
  Json missing = Json::array();
  {
    // The lock covers the copying only, and is released before the file is opened.
    std::lock_guard l(ledger().mu);
    // Kinds with a zero count are dropped: Controller 0 and Settings 1 become {"Settings":1}. A
    // run that released everything therefore reports an empty object.
    for (const auto& [kind, n] : ledger().alive)
      if (n) alive[kind] = n;
    for (const auto& c : ledger().afterClose) after.push_back(c);
    for (const auto& c : ledger().unimplemented) missing.push_back(c);
  }
  Json report = {{"alive", alive}, {"calls_after_close", after}, {"unimplemented", missing}};
  std::string text = report.dump() + "\n";
  HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  CloseHandle(f);
}

void noteCallAfterClose(const std::string& method) {
  std::lock_guard l(ledger().mu);
  ledger().afterClose.push_back(method);
}

// ---- references ----

template <class T>
class Ref {
 public:
  Ref() = default;
  // Pass addRef = false for an object just made with new: it is born with one reference, which
  // this Ref takes over. Passing true there would leave the count at 2, and the object would stay
  // in the report as alive. The default is for pointers owned by someone else.
  explicit Ref(T* p, bool addRef = true) : p_(p) {
    if (p_ && addRef) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  // The argument is taken by value, so the new pointer is already counted before the swap. The old
  // one is released when the argument goes out of scope, which also makes self-assignment
  // harmless.
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// An object of the stand-in: reference counted, listed in the ledger while alive.
template <class Base, class... Also>
class Counted : public Base {
 public:
  // Keeps the pointer, not a copy of the text, so kind has to outlive the object. The callers here
  // pass string literals.
  explicit Counted(const char* kind) : kind_(kind) {
    std::lock_guard l(ledger().mu);
    ++ledger().alive[kind_];
  }
  // Virtual because Release deletes through this class, and the derived object's members, with the
  // references they hold, must go too.
  virtual ~Counted() {
    std::lock_guard l(ledger().mu);
    --ledger().alive[kind_];
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because the member cannot be read once the object has deleted
    // itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Answers for IUnknown and the interfaces listed in Also, and for no others. All of them get the
  // same Base pointer, which is right only while the listed interfaces form a single inheritance
  // chain. On failure the output is left null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || matches<Also...>(iid)) {
      *out = static_cast<Base*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 protected:
  const char* kind_;

 private:
  template <class... Is>
  static bool matches(REFIID iid) {
    return (IsEqualIID(iid, __uuidof(Is)) || ...);
  }
  // Starts at one: the creator owns the first reference, and hands it to a Ref with addRef =
  // false.
  std::atomic<ULONG> refs_{1};
};

// ---- the calling thread's message loop ----

constexpr UINT kRun = WM_APP + 17;

LRESULT CALLBACK dispatchProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kRun) {
    // Takes ownership of the function that Dispatcher::post allocated, so it is freed once it has
    // run. No other code may send kRun to this window with a different lParam.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Work for the thread that created the first environment (the program's GUI thread), run
// from its message loop, never inside the call that asked for it.
class Dispatcher {
 public:
  static Dispatcher& get() {
    static Dispatcher* d = new Dispatcher;
    return *d;
  }
  void bindToThisThread() {
    // The first caller decides the thread. Later calls, from whatever thread, keep the existing
    // window.
    if (hwnd_) return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = dispatchProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvaneWebView2StandIn";
    RegisterClassW(&wc);
    // A message-only window: it is never shown, but messages posted to it are delivered on the
    // thread that created it, when that thread pumps its loop. That is what moves work from the
    // relay's reader to the GUI thread.
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  void post(std::function<void()> fn) {
    // A task posted before bindToThisThread has made the window is dropped without running.
    // Environment creation binds before its first post for this reason.
    if (!hwnd_) return;
    auto* task = new std::function<void()>(std::move(fn));
    // Once posted, the task belongs to dispatchProc. If posting fails, nobody else will free it.
    if (!PostMessageW(hwnd_, kRun, 0, reinterpret_cast<LPARAM>(task))) delete task;
  }

 private:
  HWND hwnd_ = nullptr;
};

// ---- the relay ----

class View;

// Shares one connection among all the views, told apart by the "view" number in each message.
// Sending is done under a lock, receiving happens on a thread of its own, and received lines are
// handed to the GUI thread, where the view table is used without a lock.
class Relay {
 public:
  static Relay& get() {
    static Relay* r = new Relay;
    return *r;
  }
  // Connects once; false when no relay is configured or it cannot be reached.
  bool connect() {
    if (socket_ != INVALID_SOCKET) return true;
    // A missing or non-numeric setting becomes 0 here and is refused on the next line.
    int port = std::atoi(setting("relay").c_str());
    if (port <= 0) return false;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure socket_ stays invalid, so the next controller to be created tries to connect
    // again.
    if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (s != INVALID_SOCKET) closesocket(s);
      return false;
    }
    // Set before the reader starts and before the first send, because both use it.
    socket_ = s;
    std::thread([this] { readLoop(); }).detach();
    // Goes out before connect returns. A View is constructed only after that, so this line
    // precedes any "open".
    send({{"op", "hello"}, {"pid", GetCurrentProcessId()}});
    return true;
  }
  void send(const Json& message) {
    if (socket_ == INVALID_SOCKET) return;
    // dump() escapes line breaks inside strings, so the newline added here is the only one and
    // marks the end of the message.
    std::string line = message.dump() + "\n";
    // Held over the whole loop: one line may take several send calls, and another thread's message
    // must not land in the middle of it.
    std::lock_guard l(sendMu_);
    for (size_t at = 0; at < line.size();) {
      int n = ::send(socket_, line.data() + at, static_cast<int>(line.size() - at), 0);
      if (n <= 0) return;
      at += n;
    }
  }
  // The pointer is not counted, so the table does not keep a view alive. A view has to detach
  // before it is destroyed, which its destructor does.
  void attach(int id, View* v) { views_[id] = v; }
  void detach(int id) { views_.erase(id); }
  // Null for a number whose view has closed or gone, so events still queued for it are ignored by
  // onLine.
  View* find(int id) {
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second;
  }

 private:
  void readLoop() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      int n = ::recv(socket_, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, n);
      // One receive may hold several lines or part of one. After {"a":1}, a newline and {"b" the
      // first line is posted and {"b" waits in the buffer for the rest.
      for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        // The line is copied into the task because the buffer moves on. It is parsed on the GUI
        // thread, never on this one.
        Dispatcher::get().post([line] { Relay::get().onLine(line); });
      }
    }
  }
  void onLine(const std::string& line);

  SOCKET socket_ = INVALID_SOCKET;
  std::mutex sendMu_;
  std::map<int, View*> views_;  // GUI thread only
};

// ---- event lists ----

template <class Handler>
class EventList {
 public:
  HRESULT add(Handler* h, EventRegistrationToken* token) {
    if (!h || !token) return E_INVALIDARG;
    // Tokens start at 1 and are not reused after a removal, so a stale token cannot remove a later
    // handler.
    token->value = ++next_;
    handlers_[token->value] = Ref<Handler>(h);
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // Removing an unknown or already removed token changes nothing and still succeeds.
    handlers_.erase(token.value);
    return S_OK;
  }
  template <class... Args>
  void raise(Args... args) {
    // The copy also holds references, so a handler survives being removed, or the list being
    // cleared, while it runs. A handler that an earlier one removes is still called in this round.
    // The order is that of registration, since the map is sorted by token.
    auto copy = handlers_;  // a handler may remove itself
    for (auto& [_, h] : copy) h->Invoke(args...);
  }
  void clear() { handlers_.clear(); }

 private:
  int64_t next_ = 0;
  std::map<int64_t, Ref<Handler>> handlers_;
};

// ---- event arguments ----

class NavigationStartingArgs final
    : public Counted<ICoreWebView2NavigationStartingEventArgsDefaults, ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::string uri, bool user, uint64_t id)
      : Counted("NavigationStartingEventArgs"), uri_(std::move(uri)), user_(user), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return coText(uri_, uri); }
  // Assignment binds tighter than the comma: the value is stored first, then S_OK is returned. The
  // other getters and setters of this form work the same way.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = user_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return *v = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel_, S_OK; }
  // Handlers share one argument object, so the last one to set this decides. The view reads it
  // through cancelled() after all of them have returned.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = id_, S_OK; }
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  BOOL user_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final
    : public Counted<ICoreWebView2NavigationCompletedEventArgsDefaults, ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool ok, COREWEBVIEW2_WEB_ERROR_STATUS status, uint64_t id)
      : Counted("NavigationCompletedEventArgs"), ok_(ok), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return *v = ok_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override { return *v = status_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = id_, S_OK; }

 private:
  BOOL ok_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  // The same number as in the navigation's starting event, so a handler can pair the two.
  UINT64 id_;
};

class WebMessageArgs final
    : public Counted<ICoreWebView2WebMessageReceivedEventArgsDefaults, ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::string source, std::string json, std::optional<std::string> text)
      : Counted("WebMessageReceivedEventArgs"), source_(std::move(source)), json_(std::move(json)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return coText(source_, v); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override { return coText(json_, v); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    // An absent text differs from an empty one: a page that posts "" gets S_OK and an empty string
    // here, while one that posts an object gets the error and can be read as JSON.
    if (!text_) {
      if (v) *v = nullptr;
      return E_INVALIDARG;  // the message was not a string
    }
    return coText(*text_, v);
  }

 private:
  std::string source_, json_;
  std::optional<std::string> text_;
};

class ProcessFailedArgs final
    : public Counted<ICoreWebView2ProcessFailedEventArgsDefaults, ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : Counted("ProcessFailedEventArgs"), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
    return *v = kind_, S_OK;
  }

 private:
  // Hides the kind_ of Counted, which is the name used in the ledger. The base class goes on using
  // its own field, so the two do not mix.
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class NewWindowArgs final
    : public Counted<ICoreWebView2NewWindowRequestedEventArgsDefaults, ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool user) : Counted("NewWindowRequestedEventArgs"), uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return coText(uri_, v); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = user_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  BOOL user_;
  BOOL handled_ = FALSE;
};

// ---- settings ----

class Settings final : public Counted<ICoreWebView2Settings3Defaults, ICoreWebView2Settings, ICoreWebView2Settings2,
                                      ICoreWebView2Settings3> {
 public:
  Settings() : Counted("Settings") {}
// Makes a getter, a setter and the field behind them for one flag. The flags are remembered for
// the program to read back; they are not sent to the relay and change nothing in the page.
#define STAND_IN_FLAG(Name, initial)                                                        \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override { return *v = Name##_, S_OK; }     \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override { return Name##_ = v, S_OK; }       \
  BOOL Name##_ = initial;
  STAND_IN_FLAG(IsScriptEnabled, TRUE)
  STAND_IN_FLAG(IsWebMessageEnabled, TRUE)
  STAND_IN_FLAG(AreDefaultScriptDialogsEnabled, TRUE)
  STAND_IN_FLAG(IsStatusBarEnabled, TRUE)
  STAND_IN_FLAG(AreDevToolsEnabled, TRUE)
  STAND_IN_FLAG(AreDefaultContextMenusEnabled, TRUE)
  STAND_IN_FLAG(IsZoomControlEnabled, TRUE)
  STAND_IN_FLAG(IsBuiltInErrorPageEnabled, TRUE)
  STAND_IN_FLAG(AreBrowserAcceleratorKeysEnabled, TRUE)
#undef STAND_IN_FLAG
};

// ---- the view: controller and ICoreWebView2 in one, as far as the relay is concerned ----

class Environment;

class WebView2 final : public Counted<ICoreWebView2_3Defaults, ICoreWebView2, ICoreWebView2_2, ICoreWebView2_3> {
 public:
  WebView2(View* view) : Counted("CoreWebView2"), view_(view) {}
  // Called from the view's destructor. The program may hold its own reference to this object and
  // keep it longer than the controller, so the plain pointer must be cleared.
  void detachFromView() { view_ = nullptr; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder,
                                                              COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND kind) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override;
#define STAND_IN_EVENT(Name)                                                                         \
  HRESULT STDMETHODCALLTYPE add_##Name(ICoreWebView2##Name##EventHandler* h, EventRegistrationToken* t) override; \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken t) override;
  STAND_IN_EVENT(NavigationStarting)
  STAND_IN_EVENT(NavigationCompleted)
  STAND_IN_EVENT(WebMessageReceived)
  STAND_IN_EVENT(NewWindowRequested)
  STAND_IN_EVENT(ProcessFailed)
#undef STAND_IN_EVENT

 private:
  View* view_;  // null once the controller is gone
};

// One controller and its view. The controller is the COM object the program holds; the
// view's state lives here, shared by both interfaces.
class View final : public Counted<ICoreWebView2ControllerDefaults, ICoreWebView2Controller> {
 public:
  View(Environment* env, HWND parent);
  ~View() override;

  // Whether a call may go on: false (and noted) after Close; false after the browser died.
  bool usable(const char* method) {
    // Tested before dead_, so a view that died and was then closed still has its late calls noted.
    // Calls on a dead view not yet closed are refused without a note.
    if (closed_) {
      noteCallAfterClose(method);
      return false;
    }
    return !dead_;
  }
  static HRESULT refused() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    if (!usable("ICoreWebView2Controller::get_IsVisible")) return refused();
    return *v = visible_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    if (!usable("ICoreWebView2Controller::put_IsVisible")) return refused();
    visible_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    if (!usable("ICoreWebView2Controller::get_Bounds")) return refused();
    return *r = bounds_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    if (!usable("ICoreWebView2Controller::put_Bounds")) return refused();
    bounds_ = r;
    // Only the size is sent: a rectangle from left 10 to right 810 gives width 800. The position
    // matters to get_Bounds alone.
    send({{"op", "bounds"}, {"width", r.right - r.left}, {"height", r.bottom - r.top}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return usable("ICoreWebView2Controller::NotifyParentWindowPositionChanged") ? S_OK : refused();
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* h) override {
    if (!usable("ICoreWebView2Controller::get_ParentWindow")) return refused();
    return *h = parent_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The output is already null at this point, so a refused caller never sees a stale pointer. On
    // success the caller gets a reference of its own to release.
    if (!usable("ICoreWebView2Controller::get_CoreWebView2")) return refused();
    *out = webview_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override;

  // Called by WebView2 (the ICoreWebView2 face).
  void send(Json message) {
    // The message is taken by value so that the view's number can be added. Nothing here checks
    // for a closed or dead view; callers do that first.
    message["view"] = id_;
    Relay::get().send(message);
  }
  Settings* settingsObject() { return settings_.get(); }
  const std::string& source() const { return source_; }
  void navigate(const std::string& url) { send({{"op", "navigate"}, {"url", url}}); }

  // From the relay.
  void onNavigationStarting(uint64_t nav, const std::string& uri, bool user);
  void onNavigationCompleted(uint64_t nav, bool ok);
  void onMessage(const std::string& source, const std::string& json, std::optional<std::string> text);
  void onNewWindow(const std::string& uri, bool user);
  void onRendererExited();
  // The browser process went away: every view of the environment is dead.
  void browserExited();

  EventList<ICoreWebView2NavigationStartingEventHandler> navigationStarting;
  EventList<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted;
  EventList<ICoreWebView2WebMessageReceivedEventHandler> webMessageReceived;
  EventList<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested;
  EventList<ICoreWebView2ProcessFailedEventHandler> processFailed;
  int nextScript = 0;

 private:
  void raiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

  int id_;
  // Keeps the environment alive as long as the view, which browserExited relies on when it marks
  // it dead.
  Ref<Environment> env_;
  HWND parent_;
  Ref<WebView2> webview_;
  Ref<Settings> settings_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  bool closed_ = false;
  bool dead_ = false;
  // Set by the first successful load, after which the renderer and browser faults are no longer
  // considered.
  bool loadedOnce_ = false;
  std::string source_ = "about:blank";
};

class Environment final : public Counted<ICoreWebView2EnvironmentDefaults, ICoreWebView2Environment> {
 public:
  Environment() : Counted("Environment") {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    if (dead_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // The handler and the environment are both held by the task, since the program may release its
    // own references before the message loop gets to it.
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    Ref<Environment> self(this);
    Dispatcher::get().post([self, done, parent] {
      // The fault is asked first, so when it strikes no connection is attempted. An unreachable
      // relay gives the program the same error.
      if (faultOnce("controller", "fail") || !Relay::get().connect()) {
        done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        return;
      }
      // The view's first reference belongs to this Ref and is released when the task ends. A
      // handler that wants to keep the controller must call AddRef during Invoke; otherwise the
      // view is destroyed here and its "close" is sent.
      Ref<View> view(new View(self.get(), parent), false);
      done->Invoke(S_OK, view.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override {
    return coText(setting("version", "120.0.2210.91"), v);
  }
  void markDead() { dead_ = true; }

 private:
  bool dead_ = false;
};

// The first view gets number 1, so 0, the default used in onLine, matches no view.
std::atomic<int> nextViewId{0};

View::View(Environment* env, HWND parent)
    : Counted("Controller"), id_(++nextViewId), env_(env), parent_(parent), settings_(new Settings, false) {
  webview_ = Ref<WebView2>(new WebView2(this), false);
  // Registered before "open" is sent, so the relay's first events can already find the view.
  Relay::get().attach(id_, this);
  RECT r{};
  GetClientRect(parent, &r);
  bounds_ = r;
  send({{"op", "open"}, {"width", r.right - r.left}, {"height", r.bottom - r.top}});
}

View::~View() {
  Relay::get().detach(id_);
  // A controller released without Close still has its page closed. After Close or a browser exit
  // the message has already gone, so it is not repeated.
  if (!closed_ && !dead_) send({{"op", "close"}});
  webview_->detachFromView();
}

HRESULT View::Close() {
  // An open view passes. A dead one is not usable but not yet closed, so it goes on to the cleanup
  // below. A second Close is noted by usable() and refused.
  if (!usable("ICoreWebView2Controller::Close") && closed_) return refused();
  // Set before the handlers are released: letting go of one can run the program's code, and a call
  // it makes back into the view must already be refused.
  closed_ = true;
  if (!dead_) send({{"op", "close"}});  // a dead browser's view was closed when it died
  Relay::get().detach(id_);
  // The runtime lets go of the program's handlers when a view closes.
  navigationStarting.clear();
  // A handler may itself hold the controller, and clearing the lists breaks such a cycle so both
  // can be freed.
  navigationCompleted.clear();
  webMessageReceived.clear();
  newWindowRequested.clear();
  processFailed.clear();
  return S_OK;
}

void View::onNavigationStarting(uint64_t nav, const std::string& uri, bool user) {
  // A view whose browser died stays in the relay's table until it is closed, so its late events
  // have to be stopped here.
  if (closed_ || dead_) return;
  // A handler may release the program's last reference to the controller. This one keeps the view
  // alive until the method has finished with its members.
  Ref<View> self(this);
  Ref<NavigationStartingArgs> args(new NavigationStartingArgs(uri, user, nav), false);
  // The handlers run inside this call, so their decision is complete when it is read on the next
  // line.
  navigationStarting.raise(static_cast<ICoreWebView2*>(webview_.get()), args.get());
  bool cancel = args->cancelled();
  send({{"op", "navigationAnswer"}, {"nav", nav}, {"cancel", cancel}});
  // A cancelled navigation is completed here, without waiting for the relay, with the same number
  // and as a failure. The source stays that of the previous page.
  if (cancel) {
    Ref<NavigationCompletedArgs> done(new NavigationCompletedArgs(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, nav), false);
    navigationCompleted.raise(static_cast<ICoreWebView2*>(webview_.get()), done.get());
  } else {
    source_ = uri;
  }
}

void View::onNavigationCompleted(uint64_t nav, bool ok) {
  if (closed_ || dead_) return;
  Ref<View> self(this);
  // The relay reports only whether the load succeeded, so every failure carries the same error
  // status.
  Ref<NavigationCompletedArgs> done(
      new NavigationCompletedArgs(ok, ok ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, nav), false);
  navigationCompleted.raise(static_cast<ICoreWebView2*>(webview_.get()), done.get());
  if (!ok || loadedOnce_) return;
  loadedOnce_ = true;
  // This only asks the relay to crash the page. ProcessFailed is raised later, when
  // "rendererExited" comes back.
  if (faultOnce("renderer", "exit")) send({{"op", "crash"}});
  // Posted rather than called, so the program has left its completed handler before the browser
  // goes. The captured reference keeps the view alive until then.
  if (faultOnce("browser", "exit")) Dispatcher::get().post([self] { self->browserExited(); });
}

void View::onMessage(const std::string& source, const std::string& json, std::optional<std::string> text) {
  if (closed_ || dead_) return;
  Ref<View> self(this);
  Ref<WebMessageArgs> args(new WebMessageArgs(source, json, std::move(text)), false);
  webMessageReceived.raise(static_cast<ICoreWebView2*>(webview_.get()), args.get());
}

void View::onNewWindow(const std::string& uri, bool user) {
  if (closed_ || dead_) return;
  Ref<View> self(this);
  Ref<NewWindowArgs> args(new NewWindowArgs(uri, user), false);
  newWindowRequested.raise(static_cast<ICoreWebView2*>(webview_.get()), args.get());
  // Unhandled, the runtime would open a window of its own: the tests see which.
  send({{"op", "newWindowAnswer"}, {"uri", uri}, {"handled", args->handled()}});
}

void View::raiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  Ref<View> self(this);
  Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind), false);
  processFailed.raise(static_cast<ICoreWebView2*>(webview_.get()), args.get());
}

// The view is not marked dead: after a renderer exit it stays usable, and the program may reload
// it.
void View::onRendererExited() {
  if (closed_ || dead_) return;
  raiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
}

void View::browserExited() {
  if (closed_ || dead_) return;
  send({{"op", "close"}});
  // Set before the event is raised, so calls made from the ProcessFailed handler are already
  // refused, and a later Close sends no second "close".
  dead_ = true;
  env_->markDead();
  raiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
}

void Relay::onLine(const std::string& line) {
  // With exceptions turned off, malformed text gives a discarded value. That is not an object, so
  // the line is dropped by the next check.
  Json m = Json::parse(line, nullptr, false);
  if (!m.is_object() || !m.contains("view")) return;
  View* v = find(m.value("view", 0));
  if (!v) return;
  std::string ev = m.value("ev", "");
  if (ev == "navigationStarting") {
    // value() returns the type of its default, so uint64_t{0} keeps a navigation number at 64 bits
    // where a plain 0 would cut it to an int.
    v->onNavigationStarting(m.value("nav", uint64_t{0}), m.value("uri", ""), m.value("user", false));
  } else if (ev == "navigationCompleted") {
    v->onNavigationCompleted(m.value("nav", uint64_t{0}), m.value("ok", false));
  } else if (ev == "message") {
    std::optional<std::string> text;
    // Only a real JSON string is passed on as text; for anything else it stays absent, and
    // TryGetWebMessageAsString then fails.
    if (m.contains("string") && m["string"].is_string()) text = m["string"].get<std::string>();
    v->onMessage(m.value("source", ""), m.value("json", "null"), std::move(text));
  } else if (ev == "newWindow") {
    v->onNewWindow(m.value("uri", ""), m.value("user", false));
  } else if (ev == "rendererExited") {
    v->onRendererExited();
  }
}

// ---- the ICoreWebView2 face ----

// A view whose controller is gone takes no calls: each is noted as made after a close.
#define STAND_IN_USABLE(method)                          \
  if (!view_) {                                          \
    noteCallAfterClose("ICoreWebView2::" method);        \
    return View::refused();                              \
  }                                                      \
  if (!view_->usable("ICoreWebView2::" method)) return View::refused();

HRESULT WebView2::get_Settings(ICoreWebView2Settings** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  STAND_IN_USABLE("get_Settings")
  *out = view_->settingsObject();
  (*out)->AddRef();
  return S_OK;
}

HRESULT WebView2::get_Source(LPWSTR* uri) {
  // The macro returns from the method when the view is gone, closed or dead, so the code after it
  // can use view_ without testing it.
  STAND_IN_USABLE("get_Source")
  return coText(view_->source(), uri);
}

HRESULT WebView2::Navigate(LPCWSTR uri) {
  STAND_IN_USABLE("Navigate")
  if (!uri) return E_INVALIDARG;
  // Only passes the request on. get_Source changes later, when the relay reports the navigation as
  // starting and no handler cancels it.
  view_->navigate(narrow(uri));
  return S_OK;
}

HRESULT WebView2::Reload() {
  STAND_IN_USABLE("Reload")
  view_->send({{"op", "reload"}});
  return S_OK;
}

HRESULT WebView2::PostWebMessageAsJson(LPCWSTR json) {
  STAND_IN_USABLE("PostWebMessageAsJson")
  std::string text = narrow(json);
  // Text that is not valid JSON is refused before anything is sent. What passes travels as a
  // string inside the message, not as a nested value.
  if (!Json::accept(text)) return E_INVALIDARG;
  view_->send({{"op", "post"}, {"json", text}});
  return S_OK;
}

// Encodes the text as a JSON string and uses the same "post" operation as the JSON variant: hi
// becomes "hi" with its quotes, and inner quotes are escaped.
HRESULT WebView2::PostWebMessageAsString(LPCWSTR text) {
  STAND_IN_USABLE("PostWebMessageAsString")
  view_->send({{"op", "post"}, {"json", Json(narrow(text)).dump()}});
  return S_OK;
}

HRESULT WebView2::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  STAND_IN_USABLE("AddScriptToExecuteOnDocumentCreated")
  if (!script) return E_INVALIDARG;
  // Numbered per view, so a view's first script gets the id "1".
  int id = ++view_->nextScript;
  view_->send({{"op", "script"}, {"source", narrow(script)}});
  if (handler) {
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    std::wstring scriptId = std::to_wstring(id);
    // The task owns its copy of the id, so the pointer given to the handler is valid during Invoke
    // only.
    Dispatcher::get().post([done, scriptId] { done->Invoke(S_OK, scriptId.c_str()); });
  }
  return S_OK;
}

HRESULT WebView2::SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder,
                                                    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND kind) {
  STAND_IN_USABLE("SetVirtualHostNameToFolderMapping")
  if (!host || !folder) return E_INVALIDARG;
  DWORD attributes = GetFileAttributesW(folder);
  // The first test is needed on its own: INVALID_FILE_ATTRIBUTES has all bits set, so a missing
  // path would pass the directory test. A path to a plain file is refused as well.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  }
  view_->send({{"op", "map"}, {"host", narrow(host)}, {"folder", narrow(folder)}, {"kind", static_cast<int>(kind)}});
  return S_OK;
}

HRESULT WebView2::get_BrowserProcessId(UINT32* pid) {
  STAND_IN_USABLE("get_BrowserProcessId")
  return *pid = 0, S_OK;
}

// Defines the add and remove methods for one event, both forwarding to the view's own list, which
// is why View::Close can release the handlers. Removing a handler after the close is noted and
// refused like any other call.
#define STAND_IN_EVENT(Name, list)                                                                         \
  HRESULT WebView2::add_##Name(ICoreWebView2##Name##EventHandler* h, EventRegistrationToken* t) {           \
    STAND_IN_USABLE("add_" #Name)                                                                          \
    return view_->list.add(h, t);                                                                          \
  }                                                                                                        \
  HRESULT WebView2::remove_##Name(EventRegistrationToken t) {                                              \
    STAND_IN_USABLE("remove_" #Name)                                                                       \
    return view_->list.remove(t);                                                                          \
  }
// STAND_IN_USABLE is expanded here, not where the macro above is defined, so it must stay defined
// until the last of these lines.
STAND_IN_EVENT(NavigationStarting, navigationStarting)
STAND_IN_EVENT(NavigationCompleted, navigationCompleted)
STAND_IN_EVENT(WebMessageReceived, webMessageReceived)
STAND_IN_EVENT(NewWindowRequested, newWindowRequested)
STAND_IN_EVENT(ProcessFailed, processFailed)
#undef STAND_IN_EVENT
#undef STAND_IN_USABLE

}  // namespace

// Outside the unnamed namespace so that other source files can call it. A method is recorded once
// however often it is called, as "interface::method".
void standInUnimplemented(const char* interfaceName, const char* method) {
  std::lock_guard l(ledger().mu);
  ledger().unimplemented.insert(std::string(interfaceName) + "::" + method);
}

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  // Checked before anything is bound or posted, and on every call, unlike the one-time fault on
  // the next line.
  if (setting("version") == "none") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (faultOnce("environment", "not_found")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Must come before the post below, which would otherwise have no window to go to. The thread
  // making the first call that gets this far is the one on which completions and events run.
  Dispatcher::get().bindToThisThread();
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  Dispatcher::get().post([done] {
    if (faultOnce("environment", "abort")) {
      done->Invoke(E_ABORT, nullptr);
      return;
    }
    // Released when the task ends, so the environment lives on only if the handler, or a view made
    // from it, holds a reference.
    Ref<Environment> env(new Environment, false);
    done->Invoke(S_OK, env.get());
  });
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  std::string v = setting("version", "120.0.2210.91");
  // The output is already null here, so a program that looks at the text despite the error finds
  // none.
  if (v == "none") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return coText(v, version);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Thread attach and detach also arrive here and are ignored. Objects not released by this moment
  // are the ones listed as alive.
  if (reason == DLL_PROCESS_DETACH) writeReport();
  return TRUE;
}

}  // extern "C"
