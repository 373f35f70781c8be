// The persistent store: round trip, crash safety, secrets sealed, damage kept aside.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/key_value_store.h"
#include "platform/files.h"
#include "temp_folder.h"

namespace corvane {
namespace {

using testing::TempFolder;
using Pairs = std::map<std::string, std::string>;

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void spit(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

class StoreTest : public ::testing::Test {
 protected:
  TempFolder folder;
  std::filesystem::path file = folder.path() / "store.json";
  platform::Protector protector{folder.path()};
};

TEST_F(StoreTest, ValuesSurviveARestartAndRemovalsToo) {
  {
    app::KeyValueStore store(file, protector);
    EXPECT_TRUE(store.values().empty());
    EXPECT_EQ(store.set("vpn_settings", R"({"theme":"light","language":"tr"})"), "");
    EXPECT_EQ(store.set("vpn_token", "tok-123"), "");
    EXPECT_EQ(store.set("vpn_account", "1234 5678 9012"), "");
    EXPECT_EQ(store.set("vpn_last_server", "Zürich \"1\""), "");
    EXPECT_EQ(store.set("vpn_last_server", "DE-02"), "");
    EXPECT_EQ(store.remove("vpn_account"), "");
    EXPECT_EQ(store.remove("never_set"), "");
    EXPECT_EQ(store.set("empty", ""), "");
  }
  app::KeyValueStore again(file, protector);
  const Pairs expected{{"empty", ""},
                       {"vpn_last_server", "DE-02"},
                       {"vpn_settings", R"({"theme":"light","language":"tr"})"},
                       {"vpn_token", "tok-123"}};
  EXPECT_EQ(again.values(), expected);
  EXPECT_EQ(again.get("vpn_account"), std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(again.snapshot_json()).get<Pairs>(), expected);
}

TEST_F(StoreTest, FilesAreForTheUserAlone) {
  app::KeyValueStore store(file, protector);
  ASSERT_EQ(store.set("vpn_token", "secret"), "");
  for (const auto& name : {"store.json", "secret.key"}) {
    struct stat info {};
    ASSERT_EQ(::stat((folder.path() / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(StoreTest, TokenAndAccountNeverLieInTheClearAnywhereInTheFolder) {
  const std::string token = "tok-4f9a2c81e7d3";
  const std::string account = "8812 4471 0093";
  {
    app::KeyValueStore store(file, protector);
    ASSERT_EQ(store.set("vpn_token", token), "");
    ASSERT_EQ(store.set("vpn_account", account), "");
    ASSERT_EQ(store.set("vpn_last_server", "NL-01"), "");
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
    const std::string bytes = slurp(entry.path());
    EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(account), std::string::npos) << entry.path();
  }
  // The plain key holds plain text; the sealed ones are there, just not readable.
  const auto stored = nlohmann::json::parse(slurp(file));
  EXPECT_EQ(stored["vpn_last_server"], "NL-01");
  EXPECT_TRUE(stored.contains("vpn_token"));
  EXPECT_TRUE(stored.contains("vpn_account"));
}

TEST_F(StoreTest, SealedValuesFromAnotherKeyAreDroppedNotTrusted) {
  {
    app::KeyValueStore store(file, protector);
    ASSERT_EQ(store.set("vpn_token", "tok"), "");
    ASSERT_EQ(store.set("vpn_last_server", "NL-01"), "");
  }
  std::filesystem::remove(folder.path() / "secret.key");  // another user, or a lost key
  app::KeyValueStore again(file, protector);
  EXPECT_EQ(again.values(), (Pairs{{"vpn_last_server", "NL-01"}}));

  // A plain value planted under a protected key is not taken either.
  spit(file, R"({"vpn_account":"1234","vpn_last_server":"X"})");
  app::KeyValueStore planted(file, protector);
  EXPECT_EQ(planted.values(), (Pairs{{"vpn_last_server", "X"}}));
}

TEST_F(StoreTest, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  const std::string damaged_texts[] = {
      "{\"vpn_settings\": \"{\\\"theme\\\"",  // cut short by a full disk
      "[\"not\", \"an object\"]",
      "{\"vpn_settings\": 42}",
      "\xff\xfe garbage",
  };
  for (const auto& damaged : damaged_texts) {
    spit(file, damaged);
    app::KeyValueStore store(file, protector);
    EXPECT_TRUE(store.values().empty()) << damaged;
    EXPECT_FALSE(std::filesystem::exists(file)) << damaged;
    // The next write works and the damaged text is still there to look at.
    EXPECT_EQ(store.set("vpn_last_server", "NL-01"), "");
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().filename().string().starts_with("store.json.corrupt-") &&
          slurp(entry.path()) == damaged) {
        kept = true;
        std::filesystem::remove(entry.path());
      }
    }
    EXPECT_TRUE(kept) << damaged;
    std::filesystem::remove(file);
  }
}

TEST_F(StoreTest, UnreadableFileIsKeptAside) {
  std::filesystem::create_directory(file);  // reading a folder fails like a broken file
  app::KeyValueStore store(file, protector);
  EXPECT_TRUE(store.values().empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "store.json.corrupt-1"));
  EXPECT_EQ(store.set("a", "b"), "");
}

TEST_F(StoreTest, CrashBetweenWriteAndRenameLeavesTheOldFileIntact) {
  {
    app::KeyValueStore store(file, protector);
    ASSERT_EQ(store.set("vpn_last_server", "old"), "");
  }
  const std::string before = slurp(file);
  // Other suites leave helper threads behind; re-executing the test binary copes with them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)platform::replace_file_atomically(file, R"({"vpn_last_server":"new"})",
                                                [] { ::_exit(7); });
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(slurp(file), before);
  app::KeyValueStore after(file, protector);
  EXPECT_EQ(after.get("vpn_last_server"), "old");
  // The leftover temporary file does not stand in the way of the next write.
  app::KeyValueStore writer(file, protector);
  EXPECT_EQ(writer.set("vpn_last_server", "newer"), "");
  EXPECT_EQ(app::KeyValueStore(file, protector).get("vpn_last_server"), "newer");
}

TEST_F(StoreTest, FailedWriteIsReportedAndMemoryStillChanges) {
  app::KeyValueStore store(folder.path() / "missing-folder" / "store.json", protector);
  const std::string error = store.set("vpn_last_server", "NL-01");
  EXPECT_NE(error.find("(os error 2)"), std::string::npos) << error;
  EXPECT_EQ(store.get("vpn_last_server"), "NL-01");
}

TEST(Protector, SealsPerCallAndOpensOnlyItsOwn) {
  TempFolder folder;
  platform::Protector mine(folder.path());
  const auto a = mine.protect("secret");
  const auto b = mine.protect("secret");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // a fresh nonce every time
  EXPECT_EQ(mine.unprotect(*a), "secret");
  EXPECT_EQ(mine.unprotect(*mine.protect("")), "");

  std::string tampered = *a;
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(mine.unprotect(tampered), std::nullopt);
  EXPECT_EQ(mine.unprotect("secret"), std::nullopt);
  EXPECT_EQ(mine.unprotect("v1:"), std::nullopt);

  TempFolder other_folder;
  platform::Protector other(other_folder.path());
  EXPECT_EQ(other.unprotect(*a), std::nullopt);
}

}  // namespace
}  // namespace corvane
