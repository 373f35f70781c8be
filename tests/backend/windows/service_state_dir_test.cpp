// The service's state folder holds the tunnel documents (the user's keys): whatever the folder
// above would hand down, and whatever an earlier hand gave it, only LocalSystem and the
// administrators may enter it.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

#include "platform/service_host.h"
#include "platform/windows/folder_access.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

// The folder's access list in SDDL, or what went wrong.
std::wstring access_of(const std::filesystem::path& dir) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  wchar_t* text = nullptr;
  std::wstring sddl = L"(unconvertible)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) != 0) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

TEST(ServiceStateDir, OnlySystemAndAdministratorsMayEnterEvenWhereOthersCouldBefore) {
  test::ScratchDir scratch(L"corvane-service-state");
  // Wine says yes to a folder's access list and keeps none (it answers from the Unix mode).
  const auto probe = scratch.path() / L"probe";
  std::filesystem::create_directories(probe);
  if (!windows::set_folder_access(probe, L"D:P(A;OICI;FA;;;BA)").empty() ||
      access_of(probe) != L"D:P(A;OICI;FA;;;BA)") {
    GTEST_SKIP() << "this system keeps no folder access lists (Wine): read back "
                 << std::filesystem::path(access_of(probe)).string();
  }
  const auto dir = scratch.path() / L"Corvane" / L"Service";
  ASSERT_EQ(prepare_service_state_dir(dir), "");
  const std::wstring narrow = access_of(dir);
  // Protected (nothing inherited from above), and no one but SYSTEM and Administrators.
  EXPECT_EQ(narrow.rfind(L"D:P", 0), 0u) << narrow;
  EXPECT_NE(narrow.find(L";;;SY)"), std::wstring::npos) << narrow;
  EXPECT_NE(narrow.find(L";;;BA)"), std::wstring::npos) << narrow;
  EXPECT_EQ(std::count(narrow.begin(), narrow.end(), L'('), 2) << narrow;

  // Everyone let in by another hand: the next start narrows it again.
  ASSERT_EQ(windows::set_folder_access(dir, L"D:P(A;OICI;FA;;;WD)"), "");
  ASSERT_NE(access_of(dir).find(L";;;WD)"), std::wstring::npos);
  ASSERT_EQ(prepare_service_state_dir(dir), "");
  EXPECT_EQ(access_of(dir), narrow);
}

}  // namespace
}  // namespace corvane::platform
