#include <gtest/gtest.h>

#include "common/unicode_lower.h"

namespace corvane::common {
namespace {

TEST(UnicodeLower, MapsWholeScripts) {
  const std::pair<const char*, const char*> cases[] = {
      {"RU", "ru"},
      {"Mixed-Case 123_XYZ", "mixed-case 123_xyz"},
      {"ÀÉÎÕÜÇÑØÅÆÞ", "àéîõüçñøåæþ"},            // Latin-1
      {"ß ÿ", "ß ÿ"},                            // already lower, no upper-case single form
      {"ŁĄĘŚŹŻĞŞŸ", "łąęśźżğşÿ"},                // Latin Extended-A, including Ÿ outside its block
      {"ΑΒΓΔΕΖΗΘ ΆΈΉΊΌΎΏ", "αβγδεζηθ άέήίόύώ"},  // Greek with tonos
      {"РОССИЯ УКРАЇНА ЁЖ Ѐ", "россия україна ёж ѐ"},  // Cyrillic
      {"ԱՐՄ", "արմ"},                                  // Armenian
      {"ＡＢＣ", "ａｂｃ"},                            // full-width
      {"𐐀𐐁", "𐐨𐐩"},                                    // Deseret, outside the BMP
      {"Ⅻ", "ⅻ"},                                      // Roman numeral letters
      {"\xE2\x84\xAA \xE2\x84\xAB", "k å"},            // Kelvin and Ångström signs
      {"日本 中国", "日本 中国"},                      // uncased scripts unchanged
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(unicode_lower(in), out) << in;
  }
}

TEST(UnicodeLower, OneToManyMapping) {
  EXPECT_EQ(unicode_lower("İSTANBUL"), "i\xCC\x87stanbul");
}

TEST(UnicodeLower, FinalSigmaDependsOnTheWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"ΟΔΟΣ", "οδος"},          // end of text after a letter
      {"ΟΔΟΣ ΚΑΙ", "οδος και"},  // end of a word
      {"ΣΟΦΙΑ", "σοφια"},        // start of a word
      {"Σ", "σ"},                // alone: no letter before it
      {"ΑΣ'Β", "ασ'β"},          // an apostrophe inside the word does not end it
      {"ΑΣ.", "ας."},            // punctuation does
      {"ΑΣΣ", "ασς"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(unicode_lower(in), out) << in;
  }
}

TEST(UnicodeLower, KeepsInvalidBytes) {
  EXPECT_EQ(unicode_lower("A\xFF"
                          "B\xC3"),
            "a\xFF"
            "b\xC3");
}

}  // namespace
}  // namespace corvane::common
