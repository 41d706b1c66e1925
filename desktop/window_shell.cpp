/*
 * Runs a GTK window whose WebKit view gets its page from PageFile through a custom URI scheme, and
 * carries messages both ways between that page and the program. A page call arrives in
 * onScriptMessage as a JSON string, passes through dispatch to the bridge, and its answer comes
 * back on the GUI thread through settle, which completes the page's promise by id. Events go
 * through emitNow, which runs them at once or holds them until the page has loaded. The public
 * methods other than Run hand their GTK work to the GUI thread, where the window, the view and the
 * load state are used without a lock.
 */
#include "desktop/window_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <thread>
#include <utility>
#include <vector>

#include "applog/applog.h"
#include "base/product.h"
#include "desktop/gui_thread.h"
#include "desktop/resources.h"

namespace orvane::desktop {

namespace {

// These names are spelled out again elsewhere and must change together: the injected script posts
// to messageHandlers.orvane, and build repeats them in the signal detail, the allow list and the
// start address.
constexpr const char* kScheme = "orvane";
constexpr const char* kOrigin = "orvane://app/";
constexpr const char* kHandler = "orvane";

// The page side of the bridge, injected at document start into the app's own pages only.
constexpr const char* kBridgeScript = R"JS(
(function () {
  'use strict';
  if (window.orvane) return;
  var pending = new Map();
  var nextId = 1;
  var handlers = {};
  function call(method, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        window.webkit.messageHandlers.orvane.postMessage(JSON.stringify({ id: id, method: method, args: args }));
      } catch (e) {
        pending.delete(id);
        reject(String((e && e.message) || e));
      }
    });
  }
  Object.defineProperty(window, '__orvaneSettle', { value: function (id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  } });
  Object.defineProperty(window, '__orvaneEmit', { value: function (name, args) {
    (handlers[name] || []).forEach(function (h) {
      try { h.apply(null, args); } catch (e) { console.error(e); }
    });
  } });
  var App = new Proxy({}, { get: function (_, method) {
    if (typeof method !== 'string' || method === 'then') return undefined;
    return function () { return call(method, Array.prototype.slice.call(arguments)); };
  } });
  window.orvane = Object.freeze({
    App: App,
    events: Object.freeze({ on: function (name, handler) {
      if (typeof handler === 'function') (handlers[name] = handlers[name] || []).push(handler);
    } }),
    clipboard: Object.freeze({ writeText: function (text) { return call('clipboard.writeText', [String(text)]); } })
  });
})();
)JS";

// Matches on the suffix, case-sensitively, so logo.png is image/png but logo.PNG falls through to
// application/octet-stream. A new kind of page file needs its own line here to be served with its
// type.
const char* mimeFor(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".jpg") || path.ends_with(".jpeg")) return "image/jpeg";
  return "application/octet-stream";
}

// A null URI, which a view has before its first load, counts as not the app's.
bool isAppUri(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

// Only these three schemes reach the desktop's default handler. Any other scheme, and a null URI
// (read as empty), is dropped without a log line.
void openExternally(const char* uri) {
  std::string_view u = uri ? uri : "";
  if (u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:")) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
      applog::Warnf("无法在浏览器中打开 {}: {}", u, err ? err->message : "unknown error");
      if (err) g_error_free(err);
    }
  }
}

}  // namespace

// The GTK and WebKit callbacks are static and mostly get this object's address as their user data,
// so it must stay at one address while they are connected; the shell's unique_ptr sees to that.
struct WindowShell::Impl {
  App& app;
  Bridge& bridge;
  WindowOptions options;
  // build sets view before window, so a non-null window means there is a view too. Closing the
  // window does not destroy it, which keeps both pointers usable afterwards.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Atomic because Quit may set it from another thread while Run reads it on the GUI thread.
  std::atomic<bool> quitting{false};
  bool trayHost = true;  // GUI thread only; until the tray says otherwise
  // The window and its page are built by the first operation that needs them (GUI thread).
  bool pageLoaded = false;
  std::vector<std::string> beforeLoad;  // events for the page, delivered once it has loaded
  // Shared so that a late bridge answer can test it through a weak pointer without touching this
  // object, which may be gone by then.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  Impl(App& a, Bridge& b, WindowOptions o) : app(a), bridge(b), options(std::move(o)) {}

  // Fire and forget: with no callback, the script's result and any exception it throws are not
  // reported here. Before build there is no view and the script is dropped.
  void evaluate(const std::string& script) {
    if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // The payload is pasted in as a JavaScript expression, so it must already be JSON text.
  // settle(7, true, "42") runs window.__orvaneSettle(7, true, 42); and the page ignores an id that
  // is no longer pending.
  void settle(int64_t id, bool ok, const std::string& payload) {
    evaluate(fmt::format("window.__orvaneSettle({}, {}, {});", id, ok ? "true" : "false", payload));
  }

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    auto body = PageFile(path);
    if (!body || std::string_view(webkit_uri_scheme_request_get_uri(request)).rfind(kOrigin, 0) != 0) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    // The stream does not copy its bytes, so they must live as long as it does. The string is
    // moved to the heap before data() is taken, since a short string keeps its characters inside
    // the object and moving it later would change their address.
    auto* copy = new std::string(std::move(*body));
    GInputStream* stream = g_memory_input_stream_new_from_data(
        copy->data(), static_cast<gssize>(copy->size()), [](gpointer) {});
    // The string is tied to the stream and deleted with it, which is why the stream's own destroy
    // callback does nothing. The unref below gives up only this function's reference; WebKit keeps
    // one while it reads.
    g_object_set_data_full(G_OBJECT(stream), "orvane-body", copy, [](gpointer p) { delete static_cast<std::string*>(p); });
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(copy->size()), mimeFor(path));
    g_object_unref(stream);
  }

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only the app's own page may call: a page from anywhere else gets no answer at all.
    if (!isAppUri(webkit_web_view_get_uri(self->view))) {
      applog::Warnf("已拒绝来自非本程序页面的桥接调用: {}", std::string(webkit_web_view_get_uri(self->view) ? webkit_web_view_get_uri(self->view) : ""));
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The injected script posts JSON text, so a message of any other type is ignored and gets no
    // reply.
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    try {
      self->dispatch(message);
    } catch (const std::exception& e) {  // nothing may unwind through WebKit's C frames
      applog::Errorf("页面桥接处理消息失败: {}", e.what());
    }
  }

  // The shell only checks where a message came from; the bridge reads it.
  void dispatch(const std::string& message) {
    // The bridge may answer after the shell has stopped. The reply therefore moves to the GUI
    // thread first and uses this only if the flag still exists and is true; otherwise the answer
    // is dropped.
    std::weak_ptr<std::atomic<bool>> weakAlive = alive;
    bridge.Handle(message, [this, weakAlive](int64_t id, bool ok, std::string payload) {
      RunOnGuiThread([this, weakAlive, id, ok, payload = std::move(payload)] {
        auto a = weakAlive.lock();
        if (a && *a) settle(id, ok, payload);
      });
    });
  }

  // FALSE leaves the decision to WebKit, TRUE says it was made here. A clicked https link is
  // ignored in the view and opened outside; a script's own jump to the same address is ignored and
  // opens nothing. A new-window request never opens inside the program, even for an app page,
  // because openExternally does not accept that scheme.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isAppUri(uri)) return FALSE;
    // Everything else stays out of the view; web links go to the user's browser.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      openExternally(uri);
    }
    return TRUE;
  }

  static gboolean onDelete(GtkWidget* window, GdkEvent*, gpointer data) {
    if (static_cast<Impl*>(data)->trayHost) {
      gtk_widget_hide(window);
      applog::Infof("主窗口已关闭，程序最小化到系统托盘后台运行");
    } else {
      // Hidden without a tray, the program could not be reached again.
      gtk_window_iconify(GTK_WINDOW(window));
      applog::Infof("主窗口已最小化（当前桌面没有系统托盘）");
    }
    // TRUE stops GTK's default handler, which would destroy the window and the view inside it.
    return TRUE;
  }

  void setTrayHost(bool present) {
    trayHost = present;
    // Without a tray, a window out of sight (or not built yet) could never be reached.
    if (!present && (!window || !gtk_widget_get_visible(window)) && ensureWindow()) {
      // Iconified before it is shown, so that it first appears minimised.
      gtk_window_iconify(GTK_WINDOW(window));
      gtk_widget_show(window);
    }
    // Sent on every call, changed or not; if the page has not loaded, it waits with the other held
    // events.
    emitNow("tray:host", json::Value::array({present}));
  }

  // Name and arguments are written as JSON, so quotes in them cannot break the script: tray:host
  // with true becomes __orvaneEmit("tray:host", [true]). Once 64 scripts are waiting, newer ones
  // are dropped and the older ones kept.
  void emitNow(const std::string& name, const json::Value& args) {
    std::string script = fmt::format("window.__orvaneEmit && window.__orvaneEmit({}, {});",
                                     json::Write(json::Value(name)), json::Write(args));
    if (pageLoaded) {
      evaluate(script);
    } else if (beforeLoad.size() < 64) {  // a bound: nothing piles up for a page never shown
      beforeLoad.push_back(std::move(script));
    }
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->pageLoaded) return;
    // Set before the flush and not cleared again, so the held events run once, in the order they
    // were sent, and later ones go straight to the page.
    self->pageLoaded = true;
    for (const auto& script : std::exchange(self->beforeLoad, {})) self->evaluate(script);
  }

  // Builds the window and its page when they do not exist yet; false when that failed.
  bool ensureWindow() {
    if (window) return true;
    if (auto built = build(); !built) {
      applog::Errorf("无法创建主窗口: {}", built.error().message());
      return false;
    }
    return true;
  }

  void show() {
    if (!ensureWindow()) return;
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  // Hands WebDriver the view already in the window instead of making a new one, so build must have
  // run before a session asks for it.
  static WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
  }

  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(base::kAppId).c_str());
    webkit_application_info_set_version(info, 1, 6, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), data);
  }

  // Gives the window and the program's default the same icons. A size with no PNG, or one that
  // fails to decode, is left out and the rest are still used.
  void setIcons() {
    GList* icons = nullptr;
    for (int size : kLogoSizes) {
      auto png = LogoPng(size);
      if (!png) continue;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns its pixbuf, so the list takes its own reference before the loader is
        // released; g_list_free_full gives those references back once GTK has the icons.
        if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pix));
      }
      g_object_unref(loader);
    }
    gtk_window_set_default_icon_list(icons);
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);
  }

  // Order matters here: the scheme, the script and the message handler are in place before the
  // view loads its first page. The window is left hidden, and the caller decides whether to show
  // it.
  base::Result<> build() {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    if (options.allowAutomation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow[] = {"orvane://app/*", nullptr};
    // Top frame only: a frame inside the page does not get window.orvane.
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so that no message can arrive without a
    // listener.
    g_signal_connect(content, "script-message-received::orvane", G_CALLBACK(onScriptMessage), this);
    if (!webkit_user_content_manager_register_script_message_handler(content, kHandler)) {
      return base::Fail("无法注册页面桥接");
    }

    // These properties can be set only at construction. The view takes its own references to the
    // context and the content manager, so the two local ones are released right after.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "is-controlled-by-automation", options.allowAutomation ? TRUE : FALSE,
                                        nullptr));
    g_object_unref(content);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    GdkGeometry hints{};
    hints.min_width = options.minWidth;
    hints.min_height = options.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    setIcons();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), this);
    // Connected before the load starts, as the held events depend on seeing it finish.
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    // Ctrl+Q quits from the window, which matters most on desktops without a tray.
    GtkAccelGroup* keys = gtk_accel_group_new();
    gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                            g_cclosure_new_swap(G_CALLBACK(+[](gpointer app) -> gboolean {
                                                  // Runs on its own thread so that the GUI loop keeps
                                                  // turning while App::Quit works. The App must
                                                  // outlive that detached thread.
                                                  std::thread([app] { static_cast<App*>(app)->Quit(); }).detach();
                                                  return TRUE;
                                                }),
                                                &app, nullptr));
    gtk_window_add_accel_group(GTK_WINDOW(window), keys);
    g_object_unref(keys);
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "orvane://app/index.html");
    gtk_widget_realize(window);
    return {};
  }
};

WindowShell::WindowShell(App& app, Bridge& bridge, WindowOptions options)
    : impl_(std::make_unique<Impl>(app, bridge, std::move(options))) {}

WindowShell::~WindowShell() { *impl_->alive = false; }

base::Result<> WindowShell::Run() {
  // A plain start shows the window at once; a silent one builds nothing until something
  // shows it, so no web process runs while the program sits in the tray. WebDriver needs a
  // view to drive, so automation builds it either way.
  if (!impl_->options.startHidden || impl_->options.allowAutomation) {
    // A failed build returns here, before App::startup has run.
    if (auto built = impl_->build(); !built) return built;
    if (!impl_->options.startHidden) gtk_widget_show(impl_->window);
  }
  impl_->app.startup(this);
  // If startup already asked to quit, there was no main loop for gtk_main_quit to end, so entering
  // one now would leave the program running.
  if (!impl_->quitting) gtk_main();
  *impl_->alive = false;
  return {};
}

void WindowShell::ShowWindow() {
  RunOnGuiThread([impl = impl_.get()] { impl->show(); });
}

// Does nothing while no window exists; unlike ShowWindow, it does not build one.
void WindowShell::Unminimise() {
  RunOnGuiThread([impl = impl_.get()] {
    if (impl->window) gtk_window_deiconify(GTK_WINDOW(impl->window));
  });
}

void WindowShell::Emit(const std::string& name, json::Value args) {
  // Name and arguments are captured by value because the task may run after the caller's own have
  // gone.
  RunOnGuiThread([impl = impl_.get(), name, args = std::move(args)] { impl->emitNow(name, args); });
}

void WindowShell::SetTrayHost(bool present) {
  RunOnGuiThread([impl = impl_.get(), present] { impl->setTrayHost(present); });
}

void WindowShell::WriteClipboard(std::string text) {
  RunOnGuiThread([text = std::move(text)] {
    // The length is passed explicitly, and GTK copies the text, so the captured string may go when
    // the task ends.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
  });
}

void WindowShell::Quit() {
  // Set before the task is posted, so that Run sees it even when Quit is called during startup.
  impl_->quitting = true;
  RunOnGuiThread([] { gtk_main_quit(); });
}

}  // namespace orvane::desktop
