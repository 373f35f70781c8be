/*
 * Picks the WebView2 entry library. A loader beside the program wins outright; otherwise the first
 * registry folder whose runtime library exists is used. File checks go through the caller's
 * is_file, so the order of preference can be exercised without touching disk.
 */
#include "platform/windows/webview2/runtime_choice.h"

#include <utility>

namespace corvane::platform::windows::webview2 {

namespace {

bool is_blank(const std::wstring& text) {
  return text.find_first_not_of(L" \t") == std::wstring::npos;
}

// `folder` + `\` + `name`, without doubling a separator the folder already ends with.
std::wstring join(std::wstring folder, const wchar_t* name) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
    folder.pop_back();
  }
  return folder + L'\\' + name;
}

}  // namespace

std::optional<EntryChoice> choose_entry(
    const std::wstring& program_folder, const std::function<bool(const std::wstring&)>& is_file,
    std::span<const std::optional<std::wstring>> ebwebview_values) {
  std::wstring loader = join(program_folder, kLoaderDllName);
  if (is_file(loader)) {
    return EntryChoice{EntryKind::loader, std::move(loader)};
  }
  for (const std::optional<std::wstring>& value : ebwebview_values) {
    // Absent and blank values are skipped without calling is_file. The loop stops at the first
    // value whose library exists.
    if (!value || is_blank(*value)) {
      continue;
    }
    std::wstring dll = join(*value, kRuntimeDllBelowFolder);
    if (is_file(dll)) {
      return EntryChoice{EntryKind::runtime, std::move(dll)};
    }
  }
  return std::nullopt;
}

}  // namespace corvane::platform::windows::webview2
