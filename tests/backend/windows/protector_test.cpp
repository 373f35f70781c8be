// DPAPI protection for the current user: printable text that only this user gets back.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/protector.h"

namespace corvane::platform {
namespace {

class ProtectorTest : public testing::Test {
 protected:
  Protector protector{"."};
};

TEST_F(ProtectorTest, RoundTripsAnyTextAsPrintableTextWithoutThePlainText) {
  const std::string secrets[] = {"", "7734 1180 2299 4401", "tok_ÄÖÜ_日本", std::string("a\0b", 3),
                                 std::string(5000, 'k')};
  for (const std::string& plain : secrets) {
    const auto sealed = protector.protect(plain);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(std::all_of(sealed->begin(), sealed->end(), [](unsigned char c) {
      return c > 0x20 && c < 0x7f;
    })) << *sealed;
    if (plain.size() > 3) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    EXPECT_EQ(protector.unprotect(*sealed), plain);
  }
}

TEST_F(ProtectorTest, RefusesWhatItDidNotSeal) {
  const std::string sealed = protector.protect("session-token").value();
  std::string tampered = sealed;
  // A changed byte near the end falls in the ciphertext or its check value.
  char& changed = tampered[tampered.size() - 6];
  changed = changed == 'A' ? 'B' : 'A';
  const std::string truncated = sealed.substr(0, sealed.size() / 2 / 4 * 4);
  for (const std::string& input : {tampered, truncated, std::string("session-token"),
                                   std::string("not base64 !!"), std::string("")}) {
    EXPECT_EQ(protector.unprotect(input), std::nullopt) << input;
  }
}

}  // namespace
}  // namespace corvane::platform
