// The main window's page under WebView2: where the runtime keeps this program's profile, where a
// WebView2Loader.dll beside the program is looked for, and whether the browser's developer
// features are on (Debug builds only; the build sets CORVANE_WEBVIEW2_DEVELOPER_FEATURES).
#include <utility>

#include "platform/paths.h"
#include "platform/windows/host_parts.h"

namespace corvane::platform::windows {

std::unique_ptr<webview2::WebView2View> start_main_view(
    HWND window, const WindowSettings& settings, const AppCallbacks& callbacks,
    std::function<void(std::function<void()>)> post, std::function<void()> loaded) {
  webview2::ViewConfig config;
  config.parent = window;
  const auto program = own_executable();
  config.program_folder = program ? program->parent_path().wstring() : std::wstring(L".");
  // Beside the store, in the same per-user data folder.
  config.user_data_folder = (roaming_data_dir().value_or(".") / "Corvane" / "WebView2").wstring();
  config.start_page = settings.page;
  config.callbacks = &callbacks;
  config.post = std::move(post);
  config.loaded = std::move(loaded);
  config.developer_features = CORVANE_WEBVIEW2_DEVELOPER_FEATURES != 0;
  return webview2::start_web_view(std::move(config));
}

}  // namespace corvane::platform::windows
