/*
 * In test builds, and only when CORVANE_TEST_AUTOMATION is set, the view's web context accepts a
 * WebDriver session, which is given the application name "corvane". Every browsing context the
 * driver asks for is answered with the window's existing view. Other builds never allow
 * automation.
 */
#include "platform/linux/automation.h"

#ifdef CORVANE_TEST_BUILD
#include <cstdlib>
#include <string_view>
#endif

namespace corvane::platform::gtk {

#ifdef CORVANE_TEST_BUILD
namespace {

// The driver asks for a browsing context; it gets the window's own view, never a new one.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  // The pointer is read only when the driver asks, so a view created after allow_automation ran is
  // still the one returned.
  return *static_cast<WebKitWebView* const*>(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "corvane");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

gboolean allow_automation(WebKitWebContext* context, WebKitWebView* const* view) {
  const char* wanted = std::getenv("CORVANE_TEST_AUTOMATION");
  // Any value other than exactly "1" leaves automation off.
  if (!wanted || std::string_view(wanted) != "1") {
    return FALSE;
  }
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                   const_cast<WebKitWebView**>(view));
  return TRUE;
}
#else
gboolean allow_automation(WebKitWebContext*, WebKitWebView* const*) {
  return FALSE;
}
#endif

}  // namespace corvane::platform::gtk
