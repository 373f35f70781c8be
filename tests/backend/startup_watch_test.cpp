// Reading sing-box's output while it starts: its own start-up line is the only readiness, and a
// failed start is told by sing-box's own last complaint.
#include "vpn/startup_watch.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "vpn/document_judge.h"

namespace corvane::vpn {
namespace {

using namespace std::chrono_literals;

// Lines as the releases write them: coloured level names unless writing to a file, a "[0000]"
// of seconds or a time stamp before the level.
const std::string kStartedColoured = "\x1b[36mINFO\x1b[0m[0000] sing-box started (0.52s)\n";
const std::string kStartedStamped = "+0800 2025-03-01 10:00:00 INFO sing-box started (1.2s)\n";
const std::string kStartedSeconds = "3 \x1b[36mINFO\x1b[0m sing-box started (3.01s)\n";
const std::string kFatal =
    "\x1b[31mFATAL\x1b[0m[0000] start service: initialize outbound[0]: decode private key: "
    "illegal base64 data at input byte 11\n";

// Each case is fed whole and then one byte at a time. It must be ready only on a complete
// "sing-box started" line at level INFO. The complaint must be the message of the last ERROR or
// FATAL line, with the level and its "[0000]" stripped, or else a Go panic line kept whole.
TEST(StartupWatch, ReadinessIsSingBoxsOwnStartedLineAtLevelInfo) {
  struct Case {
    const char* name;
    std::string output;
    bool ready;
    std::string complaint;
  };
  // The DNS case puts the started words after ERROR, so the match cannot be a bare substring. The
  // CRLF case shows the carriage return stays out of the complaint.
  const Case cases[] = {
      {"coloured",
       "\x1b[36mINFO\x1b[0m[0000] inbound/tun[tun-in]: started at Corvane\n" + kStartedColoured,
       true, ""},
      {"time stamp", kStartedStamped, true, ""},
      {"seconds", kStartedSeconds, true, ""},
      {"the pre-start line is not the start", "INFO[0000] sing-box pre-started (0.1s)\n", false,
       ""},
      {"the words inside a complaint are not the start",
       "ERROR[0001] dns: lookup sing-box started (fake): no such host\n", false,
       "dns: lookup sing-box started (fake): no such host"},
      {"not a whole line yet", "INFO[0000] sing-box started (0.52s)", false, ""},
      {"a failed start", "WARN[0000] something\n" + kFatal, false,
       "start service: initialize outbound[0]: decode private key: illegal base64 data at input "
       "byte 11"},
      {"the last complaint wins", "ERROR[0000] first\r\nFATAL[0000] second\r\n", false, "second"},
      {"a Go panic", "panic: runtime error: invalid memory address\n\ngoroutine 1 [running]:\n",
       false, "panic: runtime error: invalid memory address"},
  };
  for (const Case& c : cases) {
    // Whole, and one byte at a time: a line may arrive in any number of pieces.
    for (const bool bytewise : {false, true}) {
      // A fresh watch for each pass keeps a partial line from the whole-text pass out of the
      // bytewise one.
      StartupWatch watch;
      if (bytewise) {
        for (char byte : c.output) {
          // The view points at the loop variable, so feed has to copy any partial line it holds
          // instead of keeping the view.
          watch.feed(std::string_view(&byte, 1));
        }
      } else {
        watch.feed(c.output);
      }
      EXPECT_EQ(watch.ready(), c.ready) << c.name;
      EXPECT_EQ(watch.complaint(), c.complaint) << c.name;
    }
  }
}

// Two signals are kept apart here. ended() tells that the child is gone, and it wakes wait_ready
// with false. An empty feed marks the end of output, and only then does an unterminated last line
// count as a complaint.
TEST(StartupWatch, TheEndOfTheChildEndsTheWaitAndTheEndOfOutputKeepsAnUnfinishedLastLine) {
  StartupWatch watch;
  auto waiting = std::async(std::launch::async,
                            [&] { return watch.wait_ready(StartupWatch::Clock::now() + 60s); });
  watch.feed("FATAL[0000] decode config at /x: unexpected end of JSON input");
  // Without its newline, the FATAL text neither finishes a line nor ends the wait.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  watch.ended();
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(watch.complaint(), "") << "the line is not finished yet";
  auto draining = std::async(std::launch::async, [&] {
    watch.wait_output_end(StartupWatch::Clock::now() + 60s);
    return watch.complaint();
  });
  // The empty piece is the end of output: wait_output_end returns, and the held text becomes the
  // last line.
  watch.feed({});
  EXPECT_EQ(draining.get(), "decode config at /x: unexpected end of JSON input");
}

// Nothing fed means wait_ready returns false at its 30 ms deadline. A second wait, on another
// thread, returns true once the stamped started line arrives.
TEST(StartupWatch, AWaitEndsOnTheStartedLineOrItsDeadline) {
  StartupWatch watch;
  EXPECT_FALSE(watch.wait_ready(StartupWatch::Clock::now() + 30ms));
  auto waiting = std::async(std::launch::async,
                            [&] { return watch.wait_ready(StartupWatch::Clock::now() + 60s); });
  watch.feed(kStartedStamped);
  EXPECT_TRUE(waiting.get());
}

// What `sing-box check` printed, read for its reason.
TEST(StartupWatch, TheReasonInACheckIsTheLastComplaintElseTheLastLine) {
  // The same last-complaint rule the watch uses, applied to text that is already complete.
  EXPECT_EQ(sing_box_reason(kFatal),
            "start service: initialize outbound[0]: decode private key: illegal base64 data at "
            "input byte 11");
  // A later INFO line does not replace the complaint "b".
  EXPECT_EQ(sing_box_reason("ERROR[0000] a\nFATAL[0000] b\nINFO[0000] c\n"), "b");
  // With no levelled line, the reason falls back to the last non-empty line, trimmed of its
  // leading spaces.
  EXPECT_EQ(sing_box_reason("flag provided but not defined: -x\nUsage:\n  sing-box check\n"),
            "sing-box check");
  // Empty output gives an empty reason rather than failing.
  EXPECT_EQ(sing_box_reason(""), "");
}

}  // namespace
}  // namespace corvane::vpn
