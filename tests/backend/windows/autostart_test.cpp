// Launch on startup on Windows: the "Corvane" value of the current user's Run key, in Wine's
// registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/autostart.h"

namespace corvane::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> run_value() {
  wchar_t buffer[1024];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Corvane", RRF_RT_ANY, &type, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  return std::wstring(buffer);
}

TEST(LaunchOnStartup, WritesTheQuotedProgramWithHiddenThenRemovesIt) {
  ASSERT_EQ(set_launch_on_startup(true, L"C:\\Program Files\\Corvane\\corvane.exe"), "");
  EXPECT_EQ(run_value(), L"\"C:\\Program Files\\Corvane\\corvane.exe\" --hidden");
  // A second write replaces the first: one value, the latest program.
  ASSERT_EQ(set_launch_on_startup(true, L"D:\\Apps\\Пётр\\corvane.exe"), "");
  EXPECT_EQ(run_value(), L"\"D:\\Apps\\Пётр\\corvane.exe\" --hidden");

  ASSERT_EQ(set_launch_on_startup(false, L""), "");
  EXPECT_EQ(run_value(), std::nullopt);
  // Already absent is what was asked for.
  EXPECT_EQ(set_launch_on_startup(false, L""), "");
}

}  // namespace
}  // namespace corvane::platform
