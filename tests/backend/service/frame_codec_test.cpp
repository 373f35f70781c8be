// The service's framing, as bytes arrive: whole, split anywhere, several at once, or wrong.
#include "service/frame_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::service {
namespace {

std::string header(std::uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>((length >> 16) & 0xFF),
          static_cast<char>((length >> 8) & 0xFF), static_cast<char>(length & 0xFF)};
}

TEST(FrameCodec, EncodesABigEndianLengthBeforeThePayload) {
  const auto frame = encode_frame(R"({"id":1})");
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame.value(), header(8) + R"({"id":1})");
  const std::string large(300, 'x');
  EXPECT_EQ(encode_frame(large).value().substr(0, 4), std::string("\0\0\x01\x2c", 4));
}

TEST(FrameCodec, RefusesToEncodeAnEmptyOrOversizedPayload) {
  EXPECT_FALSE(encode_frame("").ok());
  EXPECT_TRUE(encode_frame(std::string(kMaxFrameBytes, 'x')).ok());
  EXPECT_FALSE(encode_frame(std::string(kMaxFrameBytes + 1, 'x')).ok());
}

// Each case is the stream cut into the pieces it arrives in.
TEST(FrameCodec, ReadsFramesHoweverTheStreamIsCut) {
  const std::string a = header(3) + "abc";
  const std::string b = header(1) + "d";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> frames;
    bool mid_frame_after;
  };
  const std::vector<Case> cases = {
      {"whole", {a}, {"abc"}, false},
      {"two in one read", {a + b}, {"abc", "d"}, false},
      {"header split", {a.substr(0, 2), a.substr(2)}, {"abc"}, false},
      {"byte by byte",
       {a.substr(0, 1), a.substr(1, 1), a.substr(2, 1), a.substr(3, 1), a.substr(4, 1),
        a.substr(5, 1), a.substr(6)},
       {"abc"},
       false},
      {"second split in its body", {a + b.substr(0, 4), b.substr(4)}, {"abc", "d"}, false},
      {"only a header", {header(5)}, {}, true},
      {"header and part of the body", {header(5) + "ab"}, {}, true},
      {"a frame and part of the next", {a + b.substr(0, 3)}, {"abc"}, true},
      {"an empty read", {""}, {}, false},
  };
  for (const Case& c : cases) {
    FrameReader reader;
    std::vector<std::string> frames;
    for (const std::string& piece : c.pieces) {
      ASSERT_TRUE(reader.feed(piece, frames).ok()) << c.name;
    }
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_EQ(reader.mid_frame(), c.mid_frame_after) << c.name;
  }
}

TEST(FrameCodec, TheLargestFrameArrivesWhole) {
  const std::string payload(kMaxFrameBytes, 'y');
  const std::string frame = encode_frame(payload).value();
  FrameReader reader;
  std::vector<std::string> frames;
  ASSERT_TRUE(reader.feed(std::string_view(frame).substr(0, 70000), frames).ok());
  ASSERT_TRUE(reader.feed(std::string_view(frame).substr(70000), frames).ok());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], payload);
}

TEST(FrameCodec, AZeroOrOversizedLengthBreaksTheStreamForGood) {
  const std::string good = header(2) + "ok";
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t frames_before;
  };
  const std::vector<Case> cases = {
      {"zero length", header(0), 0},
      {"one over the limit", header(kMaxFrameBytes + 1), 0},
      {"largest length there is", header(0xFFFFFFFFu), 0},
      {"after a good frame", good + header(0) + good, 1},
  };
  for (const Case& c : cases) {
    FrameReader reader;
    std::vector<std::string> frames;
    EXPECT_FALSE(reader.feed(c.bytes, frames).ok()) << c.name;
    EXPECT_EQ(frames.size(), c.frames_before) << c.name;
    // Nothing after the fault is read as a frame: its boundaries are unknown.
    EXPECT_FALSE(reader.feed(good, frames).ok()) << c.name;
    EXPECT_EQ(frames.size(), c.frames_before) << c.name;
  }
}

}  // namespace
}  // namespace corvane::service
