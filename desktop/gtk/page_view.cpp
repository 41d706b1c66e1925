// Built as the page module: the only code of the program that links WebKit.
#include "desktop/gtk/page_view.h"

#include "page_bridge_script.h"

#include <webkit2/webkit2.h>

#include <string_view>
#include <utility>

namespace orvane::desktop {

namespace {

constexpr const char* kScheme = "orvane";
// The closing slash matters to isAppUri, which compares by prefix: without it a host named apple
// would pass as app.
constexpr const char* kOrigin = "orvane://app/";
// The signal name in build() spells this word out again after its colons; both must agree for
// messages to arrive.
constexpr const char* kHandler = "orvane";
constexpr guint kWebMemoryLimitMiB = 256;
constexpr double kWebMemoryPollSeconds = 300;


// Endings are compared by case, so logo.PNG goes out as application/octet-stream.
const char* mimeFor(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".jpg") || path.ends_with(".jpeg")) return "image/jpeg";
  return "application/octet-stream";
}

bool isAppUri(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

// Owners for the GObjects the view is made from; the view keeps its own references.
template <class T>
struct GObjectUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GOwned = std::unique_ptr<T, GObjectUnref<T>>;
// A user script is a boxed type, not a GObject, so g_object_unref cannot release it.
struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};

// WebKit's callbacks get this object as a bare pointer and are never disconnected, so it must
// outlive the context and the view. view_ is null until build() makes it, so Widget and Evaluate
// are of use only after build() has returned true.
class WebKitPageView final : public PageView {
 public:
  // Made once per program; the view and this object live until the program ends.
  explicit WebKitPageView(PageViewHooks hooks) : hooks_(std::move(hooks)) {}

  GtkWidget* Widget() override { return GTK_WIDGET(view_); }

  // With no callback given, the script's result and its errors are dropped.
  void Evaluate(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Makes the context, then the content manager with its script and handler, then the view from
  // both. Loading comes last, so the signals are connected before the page can cause one. The one
  // failure reported is a handler name that cannot be registered, and no view exists then.
  bool build() {
    // The web process watches its own memory, rarely (main turns WebKit's own monitor off
    // before any thread starts: the environment is never written while passes read it).
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
    // The context takes these settings only while it is being made, hence g_object_new; it keeps a
    // copy, so they are freed just below.
    GOwned<WebKitWebContext> context(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr)));
    webkit_memory_pressure_settings_free(pressure);
    // Nothing to cache: every file comes from inside the program.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context.get(), kScheme, onSchemeRequest, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context.get()),
                                                          kScheme);
    if (hooks_.allowAutomation) {
      webkit_web_context_set_automation_allowed(context.get(), TRUE);
      g_signal_connect(context.get(), "automation-started", G_CALLBACK(onAutomationStarted), this);
    }

    GOwned<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const char* allow[] = {"orvane://app/*", nullptr};
    // At document start the bridge script runs before the page's own scripts, which can therefore
    // use it at once. Subframes and foreign pages do not get it.
    std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
        webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
    // Connected before the handler is registered, so that no message can come in between and go
    // unheard.
    g_signal_connect(content.get(), "script-message-received::orvane", G_CALLBACK(onScriptMessage), this);
    if (!webkit_user_content_manager_register_script_message_handler(content.get(), kHandler)) return false;

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                         content.get(), "is-controlled-by-automation",
                                         hooks_.allowAutomation ? TRUE : FALSE, nullptr));
    configure(webkit_web_view_get_settings(view_));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, "orvane://app/index.html");
    return true;
  }

 private:
  // The page is one static document of forms and text: none of the engine's media, 3-D,
  // speech or storage features are used, and each one left on costs memory in the web process.
  static void configure(WebKitSettings* s) {
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
    webkit_settings_set_enable_webgl(s, FALSE);
    webkit_settings_set_enable_webaudio(s, FALSE);
    webkit_settings_set_enable_media(s, FALSE);
    webkit_settings_set_enable_mediasource(s, FALSE);
    webkit_settings_set_enable_media_stream(s, FALSE);
    webkit_settings_set_enable_encrypted_media(s, FALSE);
    webkit_settings_set_enable_webrtc(s, FALSE);
    webkit_settings_set_enable_html5_database(s, FALSE);
    webkit_settings_set_enable_html5_local_storage(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
    webkit_settings_set_enable_smooth_scrolling(s, FALSE);
  }

  // For the path /index.html, pageFile is asked for index.html; no body ends the load with a
  // not-found error.
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebKitPageView*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    std::optional<std::string> body;
    // The handler is registered for the whole scheme, so a request for another host gets here too
    // and is answered as not found.
    if (isAppUri(webkit_uri_scheme_request_get_uri(request))) body = self->hooks_.pageFile(path);
    if (!body) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    // WebKit reads the stream after this function has returned, so the bytes must live as long as
    // the stream. They hang on it as object data and are deleted with it, which is why the
    // stream's own free function does nothing.
    auto* copy = new std::string(std::move(*body));
    GOwned<GInputStream> stream(g_memory_input_stream_new_from_data(
        copy->data(), static_cast<gssize>(copy->size()), [](gpointer) {}));
    g_object_set_data_full(G_OBJECT(stream.get()), "orvane-body", copy,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(copy->size()), mimeFor(path));
  }

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WebKitPageView*>(data);
    const char* uri = webkit_web_view_get_uri(self->view_);
    // Only the app's own page may call: a page from anywhere else gets no answer at all.
    if (!isAppUri(uri)) {
      self->hooks_.warn(std::string("已拒绝来自非本程序页面的桥接调用: ") + (uri ? uri : ""));
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    try {
      self->hooks_.onMessage(message);
    } catch (const std::exception& e) {  // nothing may unwind through WebKit's C frames
      self->hooks_.warn(std::string("页面桥接处理消息失败: ") + e.what());
    }
  }

  static void openExternally(const PageViewHooks& hooks, const char* uri) {
    std::string_view u = uri ? uri : "";
    // Null reads as an empty text, which fits no prefix, so uri is not null below this line. Other
    // schemes, such as file:, are dropped without a log line.
    if (!u.starts_with("http://") && !u.starts_with("https://") && !u.starts_with("mailto:")) return;
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
      hooks.warn(std::string("无法在浏览器中打开 ") + uri + ": " + (err ? err->message : "unknown error"));
      if (err) g_error_free(err);
    }
  }

  // FALSE leaves the decision to WebKit, TRUE says it was made here. A clicked https link is
  // refused in the view and opened in the browser; a script's redirect without a user gesture is
  // refused and goes nowhere. A new window is refused even for the app's own address, which
  // openExternally then drops.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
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
      openExternally(static_cast<WebKitPageView*>(data)->hooks_, uri);
    }
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Finished also follows a failed load and a reload, so onLoaded can run more than once and
    // does not prove that the page is there.
    if (event == WEBKIT_LOAD_FINISHED) static_cast<WebKitPageView*>(data)->hooks_.onLoaded();
  }

  // The session gets the one existing view, not a second; build() made it with
  // is-controlled-by-automation set, which WebKit requires of such a view.
  static WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
    return static_cast<WebKitPageView*>(data)->view_;
  }

  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<WebKitPageView*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->hooks_.appName.c_str());
    webkit_application_info_set_version(info, 1, 6, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), data);
  }

  PageViewHooks hooks_;
  WebKitWebView* view_ = nullptr;  // owned by the window it is put in
};

}  // namespace

}  // namespace orvane::desktop

// C linkage and default visibility let this function be looked up by its plain name in the built
// module. The hooks are copied, so the caller's struct need not last. Null means there is no view,
// whether build() failed or something threw; no exception leaves here. On success the caller gets
// a bare pointer.
extern "C" __attribute__((visibility("default"))) orvane::desktop::PageView* orvane_page_view_new(
    const orvane::desktop::PageViewHooks* hooks) {
  try {
    auto view = std::make_unique<orvane::desktop::WebKitPageView>(*hooks);
    if (!view->build()) return nullptr;
    return view.release();
  } catch (...) {
    return nullptr;
  }
}
