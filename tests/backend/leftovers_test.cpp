// A crashed run's tunnel document and half-written temporaries go at the next start, but never
// while another run of ours holds the data folder.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "test_support.h"
#include "vpn/leftovers.h"

namespace corvane::vpn {
namespace {

using corvane::testing::TempDir;

void plant(const std::filesystem::path& folder) {
  for (const char* name :
       {"sing-box-config.json", "sing-box-config.json.tmp", "store.json.tmp", "store.json.tmp-4242",
        "store.json", "kill-switch.json", "notes.tmp-x", "tmp"}) {
    std::ofstream(folder / name) << "{}";
  }
  std::filesystem::create_directories(folder / "cache.tmp");
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  names.erase("corvane.claim");
  return names;
}

TEST(Leftovers, TheDocumentAndTemporariesGoTheRestStays) {
  TempDir dir;
  plant(dir.path());
  const auto claim = clear_leftovers(dir.path());
  EXPECT_NE(claim, nullptr);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"store.json", "kill-switch.json",
                                                         "notes.tmp-x", "tmp", "cache.tmp"}));
}

TEST(Leftovers, NothingGoesWhileAnotherRunHoldsTheFolder) {
  TempDir dir;
  plant(dir.path());
  const std::set<std::string> planted = names_in(dir.path());
  auto running = clear_leftovers(dir.path());
  ASSERT_NE(running, nullptr);
  plant(dir.path());  // the running one's own document and a write in progress
  EXPECT_EQ(clear_leftovers(dir.path()), nullptr);
  EXPECT_EQ(names_in(dir.path()), planted);
  running.reset();  // that run ended
  EXPECT_NE(clear_leftovers(dir.path()), nullptr);
  EXPECT_EQ(names_in(dir.path()).count("sing-box-config.json"), 0u);
}

}  // namespace
}  // namespace corvane::vpn
