// System error texts: the system's message without its line break, then " (os error N)".
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/private_files.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

// Each of three common codes must give a text that ends in exactly " (os error N)". Before that
// suffix there must be a message with no CR or LF, no trailing space, and not the fallback text.
TEST(SystemErrorText, IsTheSystemMessageWithoutLineBreaksThenTheCode) {
  for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED}) {
    const std::string text = system_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    // ASSERT rather than EXPECT, because the substr calls below would throw out_of_range if the
    // text were no longer than the suffix.
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(message, "Unknown error") << "the system has a message for " << code;
    EXPECT_NE(message.back(), ' ') << text;
  }
}

TEST(SystemErrorText, DistinguishesCodes) {
  // Comparing only the first 12 characters checks that the messages themselves differ, not just
  // the code suffixes.
  EXPECT_NE(system_error_text(ERROR_FILE_NOT_FOUND).substr(0, 12),
            system_error_text(ERROR_ACCESS_DENIED).substr(0, 12));
}

TEST(SystemErrorText, CodeWithoutASystemMessageStillNamesTheCode) {
  // Bit 29 marks application-defined codes, for which the system has no text.
  EXPECT_EQ(system_error_text(0x20001234), "Unknown error (os error 536875572)");
}

// A write into a folder that does not exist must hand back the very same text that
// system_error_text gives for that failure code.
TEST(SystemErrorText, ReachesTheCallerOfAFailedWrite) {
  test::ScratchDir scratch(L"errors");
  const std::string error = write_private_file(scratch.path() / L"missing" / L"cfg.json", "{}");
  EXPECT_EQ(error, system_error_text(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace corvane::platform
