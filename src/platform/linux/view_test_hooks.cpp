// Hooks of the window process compiled into test builds only: the shipped program trusts no extra
// certificate and runs no script it is sent.
//
// CORVANE_TEST_TRUST_CERT=<pem file>  trust that certificate for 127.0.0.1 (the stand-in service)
// CORVANE_TEST_PROBE=1                report loads on stdout (corvane's own, which this process
//                                     shares) and run the page lines corvane passes on

#include "platform/linux/view_parts.h"

#ifdef CORVANE_TEST_BUILD
#include <cstdio>
#include <cstdlib>
#include <string>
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

}  // namespace

void install_test_hooks(WebKitWebView* view) {
  trust_test_certificate(view);
  if (probing()) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
}

void run_probe_script(WebKitWebView* view, const std::string& body) {
  if (!probing()) {
    return;
  }
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_script_done, nullptr);
}
#else
void install_test_hooks(WebKitWebView*) {}
void run_probe_script(WebKitWebView*, const std::string&) {}
#endif

}  // namespace corvane::platform::gtk
