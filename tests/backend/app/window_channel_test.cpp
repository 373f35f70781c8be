// The link between corvane and its window process, over a real socket pair on a GLib loop: what
// one end sends arrives whole and in order at the other, however the kernel splits it; the end
// of the other side, or a stream that cannot be read, is reported once.

#include "platform/linux/window_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::platform::gtk {
namespace {

struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  int fds[2] = {-1, -1};
};

// Runs the default context until `done` holds or it has had nothing to do `idle_rounds` times.
void run_until(const std::function<bool()>& done, int idle_rounds = 2000) {
  for (int idle = 0; !done() && idle < idle_rounds;) {
    if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
      ++idle;
      g_usleep(1000);
    }
  }
}

TEST(WindowChannel, FramesArriveWholeAndInOrderWhateverTheirSize) {
  Pair pair;
  std::vector<std::string> got;
  WindowChannel receiver(
      pair.fds[1], [&](const std::string& frame) { got.push_back(frame); },
      [] { ADD_FAILURE() << "the sender did not close"; });
  WindowChannel sender(
      pair.fds[0], [](const std::string&) {}, [] {});
  // More than the socket holds: the rest waits for the loop instead of blocking the sender.
  const std::string big(service::kMaxFrameBytes, 'x');
  const std::vector<std::string> sent = {R"({"t":"init"})", big, "{}",
                                         std::string(service::kMaxFrameBytes - 1, 'y'),
                                         R"({"t":"loaded"})"};
  for (const auto& frame : sent) {
    EXPECT_TRUE(sender.send(frame));
  }
  run_until([&] { return got.size() == sent.size(); });
  EXPECT_EQ(got, sent);
}

TEST(WindowChannel, WhatCannotBeAFrameIsNotSent) {
  Pair pair;
  WindowChannel sender(
      pair.fds[0], [](const std::string&) {}, [] {});
  EXPECT_FALSE(sender.send(""));
  EXPECT_FALSE(sender.send(std::string(service::kMaxFrameBytes + 1, 'x')));
  EXPECT_TRUE(sender.open()) << "a refused frame leaves the link as it was";
  ::close(pair.fds[1]);
}

// The other process ended, or wrote a length no frame may have: either way the link is over.
TEST(WindowChannel, TheOtherEndGoneOrUnreadableClosesTheLinkOnce) {
  for (const bool garbage : {false, true}) {
    Pair pair;
    int closed = 0;
    std::vector<std::string> got;
    WindowChannel receiver(
        pair.fds[1], [&](const std::string& frame) { got.push_back(frame); }, [&] { ++closed; });
    if (garbage) {
      const char zero_length[] = {0, 0, 0, 0};
      ASSERT_EQ(::write(pair.fds[0], zero_length, sizeof zero_length), 4);
    }
    ::close(pair.fds[0]);
    run_until([&] { return closed > 0; });
    run_until([] { return false; }, 100);  // room for a second report that must not come
    EXPECT_EQ(closed, 1) << (garbage ? "unreadable" : "end of file");
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(receiver.open());
    EXPECT_FALSE(receiver.send("{}"));
  }
}

}  // namespace
}  // namespace corvane::platform::gtk
