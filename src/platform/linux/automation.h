#pragma once
// WebDriver automation of the one web view, for test builds only: the shipped program cannot be
// driven from outside.

#include <webkit2/webkit2.h>

namespace corvane::platform::gtk {

// Test builds with CORVANE_TEST_AUTOMATION=1 in the environment (WebKitWebDriver passes its own
// environment on): lets `context` accept an automation session that drives `*view` once it
// exists. Answers whether the view must be created as controlled by automation; always false in
// the shipped program.
gboolean allow_automation(WebKitWebContext* context, WebKitWebView* const* view);

}  // namespace corvane::platform::gtk
