// Which WebView2 entry point the Windows host loads, from what it finds beside the program and
// in the runtime's ClientState keys. Pure, so it runs on every system.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/webview2/runtime_choice.h"

namespace {

namespace wv = corvane::platform::windows::webview2;
using Values = std::vector<std::optional<std::wstring>>;

// kProgram is the folder handed to choose_entry, and kLoader is that folder joined to
// WebView2Loader.dll by one backslash; the fake is_file below must be asked for exactly this
// string to report the loader as present.
const std::wstring kProgram = L"C:\\Program Files\\Corvane";
const std::wstring kLoader = L"C:\\Program Files\\Corvane\\WebView2Loader.dll";
// The two folders stand for values read from the ClientState keys; each counts only when its
// folder plus \EBWebView\x64\EmbeddedBrowserWebView.dll is a file, so a key alone is not enough.
const std::wstring kMachineFolder =
    L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\109.0.1518.78";
const std::wstring kMachineDll = kMachineFolder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
const std::wstring kUserFolder =
    L"C:\\Users\\ana\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
const std::wstring kUserDll = kUserFolder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Values are given in the order they are consulted; the loader is checked first, then each value
// in turn, and the first one whose library exists is chosen.
TEST(WebView2RuntimeChoice, PicksEntryPointInOrder) {
  struct Case {
    const char* name;
    std::set<std::wstring> files;
    Values values;
    // An empty kind means choose_entry must return nothing; dll is then left empty and never
    // compared.
    std::optional<wv::EntryKind> kind;
    std::wstring dll;
  };
  const Case cases[] = {
      {"a loader beside the program wins over an installed runtime",
       {kLoader, kMachineDll},
       {kMachineFolder},
       wv::EntryKind::loader,
       kLoader},
      {"the machine-wide runtime comes before the user's",
       {kMachineDll, kUserDll},
       {kMachineFolder, kUserFolder},
       wv::EntryKind::runtime,
       kMachineDll},
      {"missing and blank machine values fall through to the user's",
       {kUserDll},
       {std::nullopt, L"", L"  ", kUserFolder},
       wv::EntryKind::runtime,
       kUserDll},
      {"a key left behind by an uninstalled runtime is passed over",
       {kUserDll},
       {kMachineFolder, kUserFolder},
       wv::EntryKind::runtime,
       kUserDll},
      {"a trailing separator in the value is not doubled",
       {kMachineDll},
       {kMachineFolder + L"\\"},
       wv::EntryKind::runtime,
       kMachineDll},
      {"keys name folders without the library", {}, {kMachineFolder, kUserFolder}, {}, L""},
      {"nothing installed and no loader", {}, {std::nullopt, L"", std::nullopt}, {}, L""},
      {"no keys at all", {}, {}, {}, L""},
  };
  for (const Case& c : cases) {
    // is_file answers only from the case's set, so no disk is touched, and it matches whole
    // strings, which is how a doubled separator would fail to find the library.
    auto is_file = [&](const std::wstring& path) { return c.files.contains(path); };
    std::optional<wv::EntryChoice> got = wv::choose_entry(kProgram, is_file, c.values);
    // ASSERT ends the whole test at the first case whose presence differs, so later cases are not
    // run after that.
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->kind, *c.kind) << c.name;
      EXPECT_EQ(got->dll_path, c.dll) << c.name;
    }
  }
}

// The folder here ends in a backslash and there are no values; a doubled separator would miss the
// loader and leave nothing to choose, failing ASSERT_TRUE.
TEST(WebView2RuntimeChoice, LoaderPathKeepsProgramFolderWithoutDoubleSeparator) {
  const std::wstring loader = L"D:\\apps\\corvane\\WebView2Loader.dll";
  auto is_file = [&](const std::wstring& path) { return path == loader; };
  std::optional<wv::EntryChoice> got = wv::choose_entry(L"D:\\apps\\corvane\\", is_file, Values{});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dll_path, loader);
}

}  // namespace
