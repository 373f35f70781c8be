#pragma once
// The page's bridge as a WebKit user script, for the app's own pages only.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/app_origin.h"

namespace corvane::platform::gtk {

// `bridge_js` is the interface's bridge.js, which reads the store from `corvaneSnapshot`.
inline std::string bridge_script(std::string_view bridge_js, std::string_view store_snapshot_json) {
  std::string script = "((corvaneSnapshot) => {\n";
  script += bridge_js;
  script += "\n})(";
  script += store_snapshot_json;
  script += ");\n";
  return script;
}

// The snapshot carries the token, so WebKit is told to put the script into the app's own pages
// only, whatever else a view might come to show. The caller owns the result.
inline WebKitUserScript* new_bridge_user_script(std::string_view bridge_js,
                                                std::string_view store_snapshot_json) {
  const std::string source = bridge_script(bridge_js, store_snapshot_json);
  const std::string app_pages = std::string(kAppOrigin) + "/*";
  const gchar* const allow[] = {app_pages.c_str(), nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

}  // namespace corvane::platform::gtk
