// The program file's resources as Windows reads them: version record, manifest, icon sizes.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace corvane::platform {
namespace {

std::vector<BYTE> version_block() {
  const std::wstring self = own_executable().value().native();
  DWORD ignored = 0;
  std::vector<BYTE> block(GetFileVersionInfoSizeW(self.c_str(), &ignored));
  if (block.empty() ||
      GetFileVersionInfoW(self.c_str(), 0, static_cast<DWORD>(block.size()), block.data()) == 0) {
    return {};
  }
  return block;
}

std::wstring version_text(std::vector<BYTE>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (VerQueryValueW(block.data(), key.c_str(), &value, &length) == 0) return L"<none>";
  return std::wstring(static_cast<const wchar_t*>(value));
}

std::string resource_bytes(const wchar_t* type, const wchar_t* name) {
  HRSRC found = FindResourceW(nullptr, name, type);
  if (found == nullptr) return {};
  const auto* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  return std::string(data, SizeofResource(nullptr, found));
}

TEST(ProgramResources, VersionRecord) {
  std::vector<BYTE> block = version_block();
  ASSERT_FALSE(block.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length), 0);
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(version_text(block, L"FileVersion"), L"0.1.0");
  EXPECT_EQ(version_text(block, L"ProductVersion"), L"0.1.0");
  EXPECT_EQ(version_text(block, L"CompanyName"), L"corvane");
  EXPECT_EQ(version_text(block, L"ProductName"), L"Corvane");
  EXPECT_EQ(version_text(block, L"FileDescription"), L"Corvane");
}

// The window runs as the user who starts it (the service holds the rights), so the Run key can
// start it at logon.
TEST(ProgramResources, ManifestRunsAsTheInvokerWithoutUiAccess) {
  const std::string manifest = resource_bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
  EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
  EXPECT_EQ(manifest.find("highestAvailable"), std::string::npos);
  EXPECT_NE(manifest.find(R"(uiAccess="false")"), std::string::npos);
}

#pragma pack(push, 2)
struct IconDirEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(ProgramResources, IconInFourSizes) {
  const std::string group = resource_bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  const auto count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(group.size(), 6 + count * sizeof(IconDirEntry));
  std::set<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    const auto* entry = reinterpret_cast<const IconDirEntry*>(group.data() + 6) + i;
    sizes.insert(entry->width == 0 ? 256 : entry->width);  // 0 stands for 256
    EXPECT_EQ(entry->width, entry->height);
    EXPECT_FALSE(resource_bytes(RT_ICON, MAKEINTRESOURCEW(entry->id)).empty());
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 128, 256}));
  // The system can make a usable 32 px icon of it.
  HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(icon, nullptr);
  if (icon != nullptr) DestroyIcon(icon);
}

}  // namespace
}  // namespace corvane::platform
