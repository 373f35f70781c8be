#pragma once
// The words the program itself shows outside the page (the tray menu, notifications) and whether
// notifications are wanted. The page holds the user's language and settings and sends both with
// `app_texts {"texts": {KEY: TEXT, …}, "notifications": true|false}`; until it does, and for a
// key it leaves out, the English text stands.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace corvane::app {

class DesktopTexts {
 public:
  // The page's text of `key`, else the English one (the key itself for a key not known here).
  std::string text(std::string_view key) const;
  bool notifications() const;

  // Takes what `app_texts` carries; unknown keys are dropped. Empty on success, else the reason
  // (nothing changes then).
  std::string accept(std::string_view args_json);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> texts_;
  bool notifications_ = true;
};

// The English texts of every key the program shows itself.
std::string english_text(std::string_view key);

// `app_texts`, answered at once; false for any other command. `changed` runs after a success.
bool dispatch_texts_command(DesktopTexts& texts, std::string_view name, std::string_view args_json,
                            const platform::BridgeAnswer& answer,
                            const std::function<void()>& changed);

}  // namespace corvane::app
