// Hooks compiled into test builds only: the shipped program trusts no extra certificate and
// cannot be driven from outside.
//
// CORVANE_TEST_TRUST_CERT=<pem file>  trust that certificate for 127.0.0.1 (the stand-in service)
// CORVANE_TEST_PROBE=1                report loads on stdout and run each stdin line as the body of
//                                     an async function in the page, printing its JSON result; a
//                                     line "@tray COMMAND" drives the tray instead (tray_probe),
//                                     "@page" prints whether the page is "loading", "loaded" or
//                                     "released"

#include "platform/linux/host_parts.h"

#ifdef CORVANE_TEST_BUILD
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#endif

namespace corvane::platform::gtk {

#ifdef CORVANE_TEST_BUILD
namespace {

void say(const char* kind, const char* text) {
  std::printf("probe: %s %s\n", kind, text);
  std::fflush(stdout);
}

void trust_test_certificate(WebKitWebView* view) {
  const char* file = std::getenv("CORVANE_TEST_TRUST_CERT");
  if (!file || !*file) {
    return;
  }
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(file, &error);
  if (!cert) {
    g_printerr("corvane: test certificate unusable: %s\n", error->message);
    g_error_free(error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), cert,
                                                    "127.0.0.1");
  g_object_unref(cert);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    say("loaded", webkit_web_view_get_uri(view));
  }
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    say("error", error->message);
    g_error_free(error);
    return;
  }
  char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
  say("result", json ? json : "null");
  g_free(json);
  g_object_unref(value);
}

bool probing() {
  const char* probe = std::getenv("CORVANE_TEST_PROBE");
  return probe && std::string(probe) == "1";
}

struct Probe {
  std::function<WebKitWebView*()> current;
  std::function<std::string()> page_state;
};

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
  const auto* probe = static_cast<const Probe*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    g_free(line);
    return status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  if (text.starts_with("@tray ")) {
    say("result", tray_probe(text.substr(6)).c_str());
    return G_SOURCE_CONTINUE;
  }
  if (text == "@page") {
    say("result", ("\"" + probe->page_state() + "\"").c_str());
    return G_SOURCE_CONTINUE;
  }
  WebKitWebView* view = probe->current();
  if (view == nullptr) {
    say("error", "no page: it is released");
    return G_SOURCE_CONTINUE;
  }
  webkit_web_view_call_async_javascript_function(view, text.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_script_done, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void install_test_hooks(WebKitWebView* view) {
  trust_test_certificate(view);
  if (probing()) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
}

void start_test_probe(std::function<WebKitWebView*()> current,
                      std::function<std::string()> page_state) {
  if (!probing()) {
    return;
  }
  // Lives as long as the program: stdin is watched until it closes.
  auto* probe = new Probe{std::move(current), std::move(page_state)};
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, probe);
  g_io_channel_unref(input);
}
#else
void install_test_hooks(WebKitWebView*) {}
void start_test_probe(std::function<WebKitWebView*()>, std::function<std::string()>) {}
#endif

}  // namespace corvane::platform::gtk
