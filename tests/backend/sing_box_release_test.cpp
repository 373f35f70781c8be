// Reading the release from `sing-box version` and choosing the document dialect for it.
#include "vpn/sing_box_release.h"

#include <gtest/gtest.h>

namespace corvane::vpn {
namespace {

TEST(SingBoxRelease, ReadsTheFirstLineAndChoosesTheDialect) {
  struct Case {
    std::string output;
    std::string text;
    Dialect dialect;
    bool newer;
  };
  const Case cases[] = {
      {"sing-box version 1.10.0\n\nEnvironment: go1.22.1 linux/amd64\n", "1.10.0",
       Dialect::SingBox1_10, false},
      {"sing-box version 1.10.7\n", "1.10.7", Dialect::SingBox1_10, false},
      {"sing-box version 1.11.15\r\n\r\nTags: with_gvisor\r\n", "1.11.15", Dialect::SingBox1_11,
       false},
      {"sing-box version 1.12.0-beta.3\n", "1.12.0-beta.3", Dialect::SingBox1_12, false},
      {"sing-box version 1.13.4", "1.13.4", Dialect::SingBox1_12, false},
      {"sing-box version 1.14.0\n", "1.14.0", Dialect::SingBox1_12, true},
      {"sing-box version 2.0.1\n", "2.0.1", Dialect::SingBox1_12, true},
  };
  for (const Case& c : cases) {
    const auto release = read_release(c.output);
    ASSERT_TRUE(release.ok()) << c.output << release.error();
    EXPECT_EQ(release.value().text, c.text);
    EXPECT_EQ(release.value().dialect, c.dialect) << c.text;
    EXPECT_EQ(release.value().newer_than_supported, c.newer) << c.text;
    EXPECT_EQ(unsupported_note(release.value()).empty(), !c.newer) << c.text;
  }
}

TEST(SingBoxRelease, RefusesOldAndUnreadableReleasesNamingWhatWasFound) {
  const std::string range = "(supported: sing-box 1.10.0 to 1.13.x)";
  const std::pair<std::string, std::string> cases[] = {
      {"sing-box version 1.9.5\n",
       "sing-box 1.9.5 is too old: Corvane supports sing-box 1.10.0 to 1.13.x"},
      {"sing-box version 0.12.0\n",
       "sing-box 0.12.0 is too old: Corvane supports sing-box 1.10.0 to 1.13.x"},
      {"", "cannot read the sing-box release from \"\" " + range},
      {"usage: sing-box run\n",
       "cannot read the sing-box release from \"usage: sing-box run\" " + range},
      {"sing-box version 1.12\n",
       "cannot read the sing-box release from \"sing-box version 1.12\" " + range},
      {"sing-box version 1.12.x\n",
       "cannot read the sing-box release from \"sing-box version 1.12.x\" " + range},
      {"sing-box version 01.12.0\n",
       "cannot read the sing-box release from \"sing-box version 01.12.0\" " + range},
      {"\nsing-box version 1.12.0\n", "cannot read the sing-box release from \"\" " + range},
      {"Sing-Box version 1.12.0\n",
       "cannot read the sing-box release from \"Sing-Box version 1.12.0\" " + range},
      {"sing-box version 1.12.0\tx\x01\n",
       "cannot read the sing-box release from \"sing-box version 1.12.0 x \" " + range},
  };
  for (const auto& [output, expected] : cases) {
    const auto release = read_release(output);
    ASSERT_FALSE(release.ok()) << output;
    EXPECT_EQ(release.error(), expected);
  }
}

TEST(SingBoxRelease, NamesAReleaseNewerThanTheRange) {
  EXPECT_EQ(unsupported_note(read_release("sing-box version 1.14.2\n").value()),
            " (sing-box 1.14.2 is newer than the releases Corvane supports, 1.10.0 to 1.13.x)");
}

}  // namespace
}  // namespace corvane::vpn
