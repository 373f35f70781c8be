// The web view: the embedded files under a private scheme, navigation kept on that origin,
// and the page's bridge answered only while the view shows the app's own page.

#include "platform/app_origin.h"
#include "platform/linux/automation.h"
#include "platform/linux/bridge_user_script.h"
#include "platform/linux/engine_memory.h"
#include "platform/linux/view_parts.h"

namespace corvane::platform::gtk {

namespace {

constexpr const char* kStateKey = "corvane-view-state";

struct ViewState {
  ViewSetup setup;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  std::string script;  // the bridge script as last handed to pages
};

void finish_request(WebKitURISchemeRequest* request, std::optional<ServedFile> file) {
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                webkit_uri_scheme_request_get_path(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::string(std::move(file->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// The file may come later (from corvane, over the window's link): the request is held till then.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) {
    finish_request(request, std::nullopt);
    return;
  }
  g_object_ref(request);
  state->setup.serve(std::string(app_path(uri)), [request](std::optional<ServedFile> file) {
    finish_request(request, std::move(file));
    g_object_unref(request);
  });
}

// Every app page gets the store as it is now; refreshed after each write so a reload sees it.
void install_bridge_script(ViewState* state) {
  std::string source = state->setup.bridge->page_script();
  if (state->content == nullptr || source.empty() || source == state->script) {
    return;
  }
  state->script = std::move(source);
  webkit_user_content_manager_remove_all_scripts(state->content);
  WebKitUserScript* script = new_bridge_user_script(state->script);
  webkit_user_content_manager_add_script(state->content, script);
  webkit_user_script_unref(script);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_app_uri(uri)) {
    return FALSE;
  }
  g_printerr("corvane: refused navigation to %s\n", uri ? uri : "(none)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The window's drag starts from the press the page saw last.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  remember_press(state->setup.window,
                 {static_cast<int>(event->button), static_cast<int>(event->x_root),
                  static_cast<int>(event->y_root), event->time});
  if (state->setup.pressed) {
    state->setup.pressed();
  }
  return FALSE;
}

// The reply is the Bridge's text as it is; the page reads the id and the answer from it.
void finish_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The reply may come from a command thread; it is touched on the main thread only.
BridgeReply reply_later(ViewState* state, WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  // Owns one reference to each until the reply is delivered (or dropped at exit).
  struct Held {
    Held(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  auto held = std::make_shared<Held>(reply, context);
  auto post = state->setup.post;
  return [held, post](std::string text) {
    post([held, text = std::move(text)] { finish_reply(held->reply, held->context, text); });
  };
}

// Calls the script function `source` with the page's string; the result is the caller's.
JSCValue* call_on_string(JSCContext* context, const char* source, JSCValue* text) {
  JSCValue* function = jsc_context_evaluate(context, source, -1);
  JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, text, G_TYPE_NONE);
  g_object_unref(function);
  return result;
}

// The string's length in UTF-16 units, read without copying it.
std::size_t string_units(JSCContext* context, JSCValue* text) {
  JSCValue* length = call_on_string(context, "(s) => s.length", text);
  const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  g_object_unref(length);
  return units > 0 ? static_cast<std::size_t>(units) : 0;
}

// Enough of the string's start to read a message's id.
std::string string_head(JSCContext* context, JSCValue* text) {
  JSCValue* head = call_on_string(context, "(s) => s.slice(0, 32)", text);
  char* bytes = jsc_value_is_string(head) ? jsc_value_to_string(head) : nullptr;
  std::string out = bytes ? bytes : "";
  g_free(bytes);
  g_object_unref(head);
  return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  JSCContext* context = jsc_value_get_context(message);
  const char* uri = state->view ? webkit_web_view_get_uri(state->view) : nullptr;
  if (!uri || !is_app_uri(uri)) {
    g_printerr("corvane: refused a bridge call from %s\n", uri ? uri : "(no page)");
    webkit_script_message_reply_return_error_message(reply, "refused: not the app's page");
    return TRUE;
  }
  BridgeHandler* bridge = state->setup.bridge;
  // The page sends JSON text; anything else reaches the Bridge as text it will not read.
  if (!jsc_value_is_string(message)) {
    bridge->handle_message("", reply_later(state, reply, context));
    return TRUE;
  }
  // Each UTF-16 unit is at least one byte of UTF-8: a text this long is refused uncopied.
  if (const std::size_t units = string_units(context, message); units > kMaxBridgeMessageBytes) {
    bridge->refuse_too_large(string_head(context, message), units,
                             reply_later(state, reply, context));
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  bridge->handle_message(text ? text : "", reply_later(state, reply, context));
  g_free(text);
  // A store write the message asked for is done by now; pages loaded later must see it.
  install_bridge_script(state);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (event == WEBKIT_LOAD_FINISHED && state->setup.loaded) {
    state->setup.loaded();
  }
}

void on_view_destroyed(GtkWidget*, gpointer data) {
  static_cast<ViewState*>(data)->view = nullptr;
}

// The state goes with the context, the last thing that can call into it (the scheme).
void free_state(gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  g_object_unref(state->content);
  delete state;
}

WebKitWebContext* create_context(ViewState* state) {
  WebKitWebContext* context = new_view_context();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_request,
                                         state, free_state);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());
  return context;
}

}  // namespace

WebKitWebView* create_web_view(const ViewSetup& setup) {
  auto* state = new ViewState{setup, nullptr, nullptr, {}};
  state->content = webkit_user_content_manager_new();
  WebKitWebContext* context = create_context(state);
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content, "corvane",
                                                                         nullptr);
  g_signal_connect(state->content, "script-message-with-reply-received::corvane",
                   G_CALLBACK(on_message), state);
  install_bridge_script(state);
  const gboolean automated = allow_automation(context, &state->view);
  state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", state->content,
                                             "is-controlled-by-automation", automated, nullptr));
  g_object_unref(context);
  // One small page: painting it in software keeps a GPU compositor (and ~60 MB in the web
  // process) out, and there is no browsing history worth caching.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(state->view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(state->view, "create", G_CALLBACK(on_create), state);
  g_signal_connect(state->view, "button-press-event", G_CALLBACK(on_button_press), state);
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(state->view, "destroy", G_CALLBACK(on_view_destroyed), state);
  g_object_set_data(G_OBJECT(state->view), kStateKey, state);
  return state->view;
}

void refresh_bridge_script(WebKitWebView* view) {
  if (auto* state = static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kStateKey))) {
    install_bridge_script(state);
  }
}

bool send_page_message(WebKitWebView* view, std::string_view json) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_uri(uri)) {
    return false;
  }
  // The message goes in as the function's argument, a string value: the script text is fixed,
  // so nothing in the message can become code. The page's bridge reads it as it reads replies.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  const std::string text(json);
  g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(
      view, "window.dispatchEvent(new CustomEvent('corvane:host', { detail: message }));", -1,
      g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
  return true;
}

void load_start_page(WebKitWebView* view, const std::string& page) {
  const std::string uri = std::string(kAppOrigin) + "/" + page;
  webkit_web_view_load_uri(view, uri.c_str());
}

}  // namespace corvane::platform::gtk
