/*
 * Reads the runtime folder value from three registry places and hands them to choose_entry with a
 * real file check. The chosen library is then loaded into an EnvironmentFactory, which owns the
 * module handle and the resolved export. Moves hand both over and leave the source null, so only
 * one object frees the library. create casts the export according to the kind recorded at load
 * time, so kind and export always come from the same choice.
 */
#include "platform/windows/webview2/runtime_discovery.h"

#include <utility>

#include "platform/windows/wide.h"

namespace corvane::platform::windows::webview2 {

namespace {

// Queries the value twice: first for its size in bytes, then into a buffer of that many wide
// characters. Returns empty when the key is missing, the value has another type or either query
// fails. The key is closed on every path after a successful open.
std::optional<std::wstring> read_string(HKEY root, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kRuntimeClientStateKey, 0, KEY_QUERY_VALUE | view, &key) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> result;
  DWORD bytes = 0;
  // RRF_RT_REG_SZ: a value of another type is not a folder name.
  if (RegGetValueW(key, nullptr, kRuntimeFolderValue, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
          ERROR_SUCCESS &&
      bytes >= sizeof(wchar_t)) {
    // bytes counts the terminator, so a 20-byte value gives 10 units. A size of zero or one byte
    // was already rejected above.
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, kRuntimeFolderValue, RRF_RT_REG_SZ, nullptr, text.data(),
                     &bytes) == ERROR_SUCCESS) {
      text.resize(wcsnlen(text.c_str(), text.size()));  // drop the terminator RegGetValueW adds
      result = std::move(text);
    }
  }
  RegCloseKey(key);
  return result;
}

bool is_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A directory that carries the library's name does not count as a file.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::vector<std::optional<std::wstring>> read_runtime_folder_values() {
  // The list order is the order choose_entry scans in. HKCU is opened without a view flag.
  return {
      read_string(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY),
      read_string(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY),
      read_string(HKEY_CURRENT_USER, 0),
  };
}

EnvironmentFactory::EnvironmentFactory(HMODULE module, EntryKind kind, std::wstring dll_path,
                                       FARPROC entry)
    : module_(module), kind_(kind), dll_path_(std::move(dll_path)), entry_(entry) {}

EnvironmentFactory::EnvironmentFactory(EnvironmentFactory&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      kind_(other.kind_),
      dll_path_(std::move(other.dll_path_)),
      entry_(std::exchange(other.entry_, nullptr)) {}

EnvironmentFactory& EnvironmentFactory::operator=(EnvironmentFactory&& other) noexcept {
  if (this != &other) {
    // The library this object held is freed before it takes the other's. The other is left null,
    // so its destructor does nothing.
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
    module_ = std::exchange(other.module_, nullptr);
    kind_ = other.kind_;
    dll_path_ = std::move(other.dll_path_);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

EnvironmentFactory::~EnvironmentFactory() {
  if (module_ != nullptr) {
    FreeLibrary(module_);
  }
}

HRESULT EnvironmentFactory::create(
    const std::wstring& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  if (kind_ == EntryKind::loader) {
    auto fn = reinterpret_cast<CreateEnvironmentWithOptionsFn>(reinterpret_cast<void*>(entry_));
    return fn(nullptr, user_data_folder.c_str(), nullptr, handler);
  }
  auto fn = reinterpret_cast<CreateEnvironmentInternalFn>(reinterpret_cast<void*>(entry_));
  // The runtime's internal export takes a flag and kRuntimeKindInstalled ahead of the folder,
  // options and handler. The loader export takes a null browser folder in that leading place
  // instead.
  return fn(true, kRuntimeKindInstalled, user_data_folder.c_str(), nullptr, handler);
}

std::optional<EnvironmentFactory> EnvironmentFactory::load(const EntryChoice& choice,
                                                           std::string& error) {
  // The runtime's library loads its own dependencies from its folder, not from ours.
  HMODULE module = LoadLibraryExW(choice.dll_path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    error = "cannot load " + to_utf8(choice.dll_path) + " (os error " +
            std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  // The export name follows the kind, so a loader library is never asked for the runtime's
  // internal export.
  const char* export_name = choice.kind == EntryKind::loader ? kLoaderExport : kRuntimeExport;
  FARPROC entry = GetProcAddress(module, export_name);
  if (entry == nullptr) {
    // The module is freed here because no factory exists yet to own it.
    FreeLibrary(module);
    error = to_utf8(choice.dll_path) + " has no " + export_name;
    return std::nullopt;
  }
  return EnvironmentFactory(module, choice.kind, choice.dll_path, entry);
}

std::optional<EnvironmentFactory> find_runtime(const std::wstring& program_folder,
                                               std::string& error) {
  std::vector<std::optional<std::wstring>> values = read_runtime_folder_values();
  std::optional<EntryChoice> choice = choose_entry(program_folder, is_file, values);
  if (!choice) {
    error = "no WebView2 runtime is installed";
    return std::nullopt;
  }
  return EnvironmentFactory::load(*choice, error);
}

}  // namespace corvane::platform::windows::webview2
