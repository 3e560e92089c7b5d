#include "platform/linux/web_view.h"

#include <glib.h>

#include <cstdio>
#include <ctime>

#include <memory>
#include <string_view>
#include <utility>

#include "common/debug_log.h"
#include "common/settings.h"
#include "platform/json_text.h"
#include "platform/linux/glib_support.h"

namespace vantrel::platform::linux_x11 {
namespace {

// The page's memory, in MiB, against which it measures its own use (see below).
constexpr guint kPageMemoryLimitMiB = 256;
constexpr const char* kPressureMonitorSwitch = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

std::string orDefault(const std::string& directory, const char* base,
                      const std::string& identifier) {
  if (!directory.empty()) return directory;
  return std::string(base) + "/" + identifier + "/webkit";
}

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(EvalResult)>> completion(
      static_cast<std::function<void(EvalResult)>*>(data));
  GError* failure = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &failure));
  const GErrorPtr error(failure);
  EvalResult outcome;
  if (value && !jsc_value_is_undefined(value.get())) {
    const GMemoryPtr<gchar> text(jsc_value_to_string(value.get()));
    if (text) outcome.value = text.get();
  }
  if (error) outcome.error = error->message ? error->message : "";
  if (*completion) (*completion)(std::move(outcome));
}

}  // namespace

LinuxWebView::LinuxWebView(LinuxOverlayWindow& window, const WebViewConfig& config,
                           const std::string& identifier)
    : config_(config) {
  // Start-up from here to the page request is mostly the web engine's own set-up in this
  // process (its software GL among it).
  debugLog("웹 보기 만들기");
  const std::string dataDirectory =
      orDefault(config_.dataDirectory, g_get_user_data_dir(), identifier);
  const std::string cacheDirectory =
      orDefault(config_.cacheDirectory, g_get_user_cache_dir(), identifier);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", dataDirectory.c_str(),
                                      "base-cache-directory", cacheDirectory.c_str(), nullptr);
  // The page watches its own memory: past a third of the limit it drops what it can rebuild
  // (caches, collected garbage), past half of it more. It is never killed for its size.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  // Without this the engine reads the system's free memory about once a second for as long as
  // the process runs, to tell the page of memory pressure; the page watches its own use instead,
  // which keeps the idle shell asleep. Read as the context is made, and not passed on to programs
  // started later.
  const bool monitorChosen = g_getenv(kPressureMonitorSwitch) != nullptr;
  if (!monitorChosen) g_setenv(kPressureMonitorSwitch, "1", TRUE);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  if (!monitorChosen) g_unsetenv(kPressureMonitorSwitch);
  g_object_unref(data);
  // One page that is never navigated: no back-forward cache, the smallest memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  if (!config_.scheme.empty()) {
    webkit_web_context_register_uri_scheme(context, config_.scheme.c_str(), serve, this, nullptr);
    // Secure so that the page is a secure context; CORS-enabled so that module scripts and
    // fetches from the page's own scheme load.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  content_ = content;
  setUserScript(config_.userScript);
  if (!config_.messageHandlerName.empty()) {
    const std::string signal = "script-message-received::" + config_.messageHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(received), this);
    webkit_user_content_manager_register_script_message_handler(content,
                                                                config_.messageHandlerName.c_str());
  }

  WebKitSettings* settings = webkit_settings_new();
  // Composited rendering (software GL where there is no GPU; the painting itself is done by the
  // CPU, see makeHost). Without it this WebKit blends each repainted area over the previous frame
  // instead of replacing it, so on the transparent background anything the page hides or fades
  // out stays on screen.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  // The overlay shows the application's own page and nothing else: a navigation away from its
  // scheme, or a new window, is refused, so no other page ever gets the bridge.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(terminated), this);

  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  gtk_container_add(GTK_CONTAINER(window.gtkWindow()), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
}

void LinuxWebView::clearStoredData() {
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view_);
  if (!manager) return;
  // The answer comes on this main loop; until it does (or the wait ends) the loop is run here.
  struct Wait {
    bool done = false;
    int references = 2;  // this frame and the callback
  };
  auto* wait = new Wait;
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* waiting = static_cast<Wait*>(data);
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                 nullptr);
        waiting->done = true;
        if (--waiting->references == 0) delete waiting;
      },
      wait);
  const gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
  while (!wait->done && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  if (--wait->references == 0) delete wait;
}

void LinuxWebView::load(const std::string& url) {
  // From here on start-up waits on the web engine: its processes, then the page.
  debugLog("페이지 요청 " + url);
  webkit_web_view_load_uri(view_, url.c_str());
}

void LinuxWebView::setUserScript(const std::string& text) {
  config_.userScript = text;
  webkit_user_content_manager_remove_all_scripts(content_);
  if (text.empty()) return;
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void LinuxWebView::terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                              gpointer self) {
  auto* view = static_cast<LinuxWebView*>(self);
  if (!view->config_.onProcessEnded) return;
  WebProcessEnd end = WebProcessEnd::terminated;
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) end = WebProcessEnd::crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = WebProcessEnd::exceededMemory;
  view->config_.onProcessEnded(end);
}

void LinuxWebView::evaluate(const std::string& script, std::function<void(EvalResult)> completion) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, evaluated,
                                      new std::function<void(EvalResult)>(std::move(completion)));
}

void LinuxWebView::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* view = static_cast<LinuxWebView*>(self);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<SchemeResponse> answer;
  if (view->config_.schemeHandler && uri) answer = view->config_.schemeHandler(uri);
  if (!answer) {
    const GErrorPtr error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "file does not exist"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const gsize length = answer->body.size();
  GBytes* bytes = g_bytes_new(answer->body.data(), length);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  // WebKit takes the MIME type and the charset parameter apart again.
  std::string contentType = answer->mimeType;
  if (!answer->textEncoding.empty()) contentType += "; charset=" + answer->textEncoding;
  webkit_uri_scheme_response_set_content_type(response.get(), contentType.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bool LinuxWebView::ownAddress(const char* uri) const {
  if (!uri || config_.scheme.empty()) return false;
  const std::string prefix = config_.scheme + "://";
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

gboolean LinuxWebView::decide(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer self) {
  auto* view = static_cast<LinuxWebView*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (view->ownAddress(webkit_uri_request_get_uri(request))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void LinuxWebView::received(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer self) {
  auto* view = static_cast<LinuxWebView*>(self);
  if (!view->config_.onMessage) return;
  // Only the application's own page speaks to the shell.
  if (!view->ownAddress(webkit_web_view_get_uri(view->view_))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  const GMemoryPtr<gchar> text(value ? jsc_value_to_json(value, 0) : nullptr);
  if (!text) return;
  // A string holding a lone surrogate comes as an escape the JSON library refuses; it is read as
  // U+FFFD rather than losing the message.
  nlohmann::json body = parseScriptJson(text.get());
  if (body.is_discarded()) return;
  if (settings::debugging && body.is_object() && body.value("type", "") == "fire") {
    // Where a measurement of the shell's own share of a shot starts; the key poster's "mark
    // chord" or "mark typed" line ends it.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    std::snprintf(line, sizeof line, "mark fire %lld.%06ld", static_cast<long long>(now.tv_sec),
                  now.tv_nsec / 1000);
    debugLog(line);
  }
  view->config_.onMessage(body);
}

}  // namespace vantrel::platform::linux_x11
