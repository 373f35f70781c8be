#pragma once
// The WebView2 tests' runtime as if installed: the per-user EdgeUpdate key pointing at a folder
// (the fake runtime the tests build), or no runtime registered anywhere.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/webview2/runtime_discovery.h"

namespace corvane::platform::test {

inline void register_webview2_runtime(const std::wstring* folder) {
  namespace wv = windows::webview2;
  RegDeleteKeyExW(HKEY_CURRENT_USER, wv::kRuntimeClientStateKey, 0, 0);
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wv::kRuntimeClientStateKey, view, 0);
  }
  if (folder == nullptr) {
    return;
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wv::kRuntimeClientStateKey, 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, wv::kRuntimeFolderValue, 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(folder->c_str()),
                 static_cast<DWORD>((folder->size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

}  // namespace corvane::platform::test
