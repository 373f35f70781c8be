/* The engine's floor: the smallest WebKitGTK window that shows the built interface, with the
 * settings Corvane's window uses (software painting, document-viewer cache, an ephemeral context,
 * the files under the same private scheme, 320 x 580). Nothing of Corvane's own runs here: the
 * page's bridge is the in-page test bridge the chromium comparison uses too.
 *
 * It speaks the test build's probe on stdin/stdout ("probe: loaded URI" once a load finishes;
 * each input line runs as the body of an async function in the page, answered by
 * "probe: result JSON" or "probe: error TEXT"), so the bench drives and times it exactly as it
 * drives Corvane. CORVANE_TEST_TRUST_CERT names the stand-in service's certificate.
 *
 * Usage: minimal_webkit UI_DIST BRIDGE_SCRIPT_FILE */

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* dist;

static void say(const char* kind, const char* text) {
  printf("probe: %s %s\n", kind, text);
  fflush(stdout);
}

static const char* content_type(const char* path) {
  static const char* const types[][2] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(types); i++) {
    if (g_str_has_suffix(path, types[i][0])) return types[i][1];
  }
  return "application/octet-stream";
}

/* corvane://app/PATH from UI_DIST; a path without a dot in its last part is a route of the page. */
static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  while (path && *path == '/') path++;
  const char* last = path ? strrchr(path, '/') : NULL;
  const char* name = last ? last + 1 : path;
  if (!path || !*path || !strchr(name, '.') || strstr(path, "..")) path = "index.html";
  char* file = g_build_filename(dist, path, NULL);
  gchar* bytes = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (!g_file_get_contents(file, &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(path));
  g_object_unref(stream);
  g_free(file);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  (void)unused;
  if (event == WEBKIT_LOAD_FINISHED) say("loaded", webkit_web_view_get_uri(view));
}

static void on_script_done(GObject* source, GAsyncResult* result, gpointer unused) {
  (void)unused;
  GError* error = NULL;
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

static gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer view) {
  (void)condition;
  gchar* line = NULL;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, NULL, NULL);
  if (status != G_IO_STATUS_NORMAL) {
    g_free(line);
    return status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  g_strchomp(line);
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), line, -1, NULL, NULL, NULL,
                                                 NULL, on_script_done, NULL);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static gboolean on_quit_signal(gpointer unused) {
  (void)unused;
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

static void trust_test_certificate(WebKitWebContext* context) {
  const char* file = getenv("CORVANE_TEST_TRUST_CERT");
  if (!file || !*file) return;
  GError* error = NULL;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(file, &error);
  if (!cert) {
    g_printerr("minimal_webkit: %s\n", error->message);
    g_error_free(error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert, "127.0.0.1");
  g_object_unref(cert);
}

int main(int argc, char** argv) {
  gchar* bridge = NULL;
  if (argc != 3 || !g_file_get_contents(argv[2], &bridge, NULL, NULL)) {
    fprintf(stderr, "usage: minimal_webkit UI_DIST BRIDGE_SCRIPT_FILE\n");
    return 2;
  }
  dist = argv[1];
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "corvane", serve, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvane");
  trust_test_certificate(context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(bridge);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  g_object_unref(context);
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 580);
  gtk_widget_set_size_request(view, 320, 580);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_stdin, view);
  g_io_channel_unref(input);
  g_unix_signal_add(SIGTERM, on_quit_signal, NULL);
  g_unix_signal_add(SIGINT, on_quit_signal, NULL);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvane://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
