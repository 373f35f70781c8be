#include "platform/windows/known_folder.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/paths.h"

namespace corvane::platform {

namespace windows {

std::optional<std::filesystem::path> known_folder(const GUID& id) {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr && *path != L'\0') folder = std::filesystem::path(path);
  // The shell allocates the text even on some failures; it is ours to free either way.
  CoTaskMemFree(path);
  return folder;
}

}  // namespace windows

std::optional<std::filesystem::path> roaming_data_dir() {
  return windows::known_folder(FOLDERID_RoamingAppData);
}

}  // namespace corvane::platform
