// Corvane for Windows: the same frame as on Linux (one manager, commands, window, tray) on the
// Win32 host, its window showing the embedded interface through WebView2. A windowed program:
// no console opens.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/autostart.h"
#include "lib/embedded_resources.h"
#include "lib/identity.h"
#include "lib/key_value_store.h"
#include "lib/start_options.h"
#include "lib/ui_files.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/protector.h"
#include "platform/single_instance.h"
#include "platform/windows/wide.h"
#include "vpn/sing_box_manager.h"

namespace {

constexpr int kTrayImageResource = 2;

std::span<const std::uint8_t> tray_image() {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kTrayImageResource), RT_RCDATA);
  if (found == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, found)));
  return {bytes, SizeofResource(nullptr, found)};
}

std::vector<std::string> arguments() {
  std::vector<std::string> result;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return result;
  for (int i = 1; i < count; ++i) result.push_back(corvane::platform::windows::to_utf8(words[i]));
  LocalFree(words);
  return result;
}

// A windowed program has no console of its own: the text goes to the output it was given
// (a pipe or file), else to the console of the one that started it.
void print_line(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    out = GetStdHandle(STD_OUTPUT_HANDLE);
  }
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::string line = text + "\r\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void tell(const std::string& text) {
  // A windowed program has no console to write to.
  MessageBoxW(nullptr, corvane::platform::windows::to_wide(text).c_str(), L"Corvane", MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace corvane;
  const auto options = lib::parse_start_options(arguments());
  if (!options.error.empty()) {
    MessageBoxW(nullptr, platform::windows::to_wide(options.error).c_str(), L"Corvane",
                MB_ICONERROR);
    return 2;
  }
  if (options.print_version) {
    print_line(lib::version_text());
    return 0;
  }
  // Before anything else: a second copy must not touch the store, the tunnel or the screen.
  auto claim = platform::claim_instance(lib::kIdentifier);
  if (claim.role == platform::InstanceRole::handed_over) return 0;
  if (claim.role == platform::InstanceRole::unanswered) {
    tell(claim.error);
    return 1;
  }
  // With no claim possible at all, running beats refusing to start.
  auto manager = vpn::SingBoxManager::create();
  const auto folder = platform::roaming_data_dir().value_or(".") / "Corvane";
  platform::create_private_dir(folder);
  const platform::Protector protector(folder);
  lib::KeyValueStore store(folder / "store.json", protector);
  // A failure here is not fatal and has nowhere to be shown: the page reports the next change.
  (void)lib::apply_launch_on_startup(lib::stored_launch_on_startup(store));

  lib::AppResources resources;
  resources.icon_png = tray_image();
  resources.start_hidden = options.start_hidden;
  resources.serve = [](std::string_view path) {
    return lib::serve_ui_file(lib::embedded_ui_files(), path);
  };
  resources.instance = claim.guard.get();
  auto runner = platform::create_host_runner();
  std::string fatal;
  const int code = lib::run_app(*runner, std::move(manager), store, resources, fatal);
  if (!fatal.empty()) {
    tell(fatal);
    return code == 0 ? 1 : code;
  }
  return code;
}
