#pragma once
// The page's bridge as a WebKit user script, for the app's own pages only.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/app_origin.h"

namespace corvane::platform::gtk {

// The script carries the store (and with it the token), so WebKit is told to put it into the
// app's own pages only, whatever else a view might come to show. The caller owns the result.
inline WebKitUserScript* new_bridge_user_script(const std::string& source) {
  const std::string app_pages = std::string(kAppOrigin) + "/*";
  const gchar* const allow[] = {app_pages.c_str(), nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

}  // namespace corvane::platform::gtk
