// The service's named pipe under clients that misbehave: every one of them costs only its own
// connection, and the next client is still served. Raw pipe clients, as on Linux with sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "pipe_client.h"
#include "platform/windows/pipe_link.h"
#include "platform/windows/pipe_owner.h"
#include "platform/windows/pipe_server.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using test::PipeClient;

std::wstring fresh_pipe_name() {
  static std::atomic<int> count{0};
  return L"\\\\.\\pipe\\corvane-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++count);
}

// Lets every peer in; the system's own check is the program test's.
std::string anyone(HANDLE, const std::string&) {
  return "";
}

// A server on its own thread that greets with "hello" and answers each message with
// "echo:<message>", except "bye", which ends that connection.
class RunningServer {
 public:
  explicit RunningServer(std::size_t max_clients = 32, windows::PeerCheck check = anyone)
      : name_(fresh_pipe_name()) {
    ServiceServerSettings settings;
    settings.socket = name_;
    settings.group = "Corvane";
    settings.max_clients = max_clients;
    settings.silence_limit = 300ms;
    auto opened = windows::open_pipe_server(settings, std::move(check));
    EXPECT_TRUE(opened.ok()) << opened.error();
    server_ = std::move(opened).value();
    thread_ = std::thread([this] {
      server_->run([] { return std::string("hello"); },
                   [this](ClientId client, std::string_view message) {
                     ++handled_;
                     if (message == "bye") {
                       return false;
                     }
                     server_->send(client, "echo:" + std::string(message));
                     return true;
                   });
    });
  }
  ~RunningServer() {
    server_->stop();
    thread_.join();
  }
  const std::wstring& name() const { return name_; }
  ServiceServer& server() { return *server_; }
  int handled() const { return handled_.load(); }

  // A fresh client is greeted and answered.
  void expect_serving() {
    PipeClient client(name_);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.read_frame(), "hello");
    client.write_frame("still there?");
    EXPECT_EQ(client.read_frame(), "echo:still there?");
  }

 private:
  std::wstring name_;
  std::unique_ptr<ServiceServer> server_;
  std::thread thread_;
  std::atomic<int> handled_{0};
};

TEST(ServicePipe, GreetsFirstThenAnswersFramesSplitAndMergedInOrder) {
  RunningServer running;
  PipeClient client(running.name());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.read_frame(), "hello");
  const std::string both =
      service::encode_frame("one").value() + service::encode_frame("two").value();
  client.write_raw(both.substr(0, 5));
  std::this_thread::sleep_for(50ms);  // a separate read on the other side
  client.write_raw(both.substr(5));
  EXPECT_EQ(client.read_frame(), "echo:one");
  EXPECT_EQ(client.read_frame(), "echo:two");
  running.server().broadcast("news");
  EXPECT_EQ(client.read_frame(), "news");
}

// The window trusts only a pipe that SYSTEM or Administrators own; the server names SYSTEM
// outright, whoever runs it, and the window's link opens it with the access it is granted.
TEST(ServicePipe, TheWindowsLinkTrustsThePipeAndIsServed) {
  RunningServer running;
  auto link = windows::open_pipe_link(running.name(), windows::is_privileged_owner);
  ASSERT_TRUE(link.ok()) << link.error();
  auto greeting = link.value()->receive();
  ASSERT_TRUE(greeting.ok()) << greeting.error();
  EXPECT_EQ(greeting.value(), "hello");
  ASSERT_TRUE(link.value()->send("over the link").ok());
  auto answer = link.value()->receive();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "echo:over the link");
}

TEST(ServicePipe, RefusesToStartOnANameAnotherProcessOwns) {
  RunningServer running;
  ServiceServerSettings settings;
  settings.socket = running.name();
  const auto second = windows::open_pipe_server(settings, anyone);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("already owns the pipe"), std::string::npos) << second.error();
  settings.socket = L"C:\\not\\a\\pipe";
  EXPECT_FALSE(windows::open_pipe_server(settings, anyone).ok());
  running.expect_serving();
}

// Each misbehaving client is let go; the ones beside it and the next ones are served.
TEST(ServicePipe, AMisbehavingClientLosesOnlyItsOwnConnection) {
  RunningServer running;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"zero length", std::string(4, '\0')},
      {"over the limit", std::string("\x00\x10\x00\x01", 4) + "xx"},
      {"largest length", std::string("\xff\xff\xff\xff", 4)},
      {"refused by the handler", service::encode_frame("bye").value()},
      {"silent inside a header", std::string("\x00\x00", 2)},
      {"silent inside a body", std::string("\x00\x00\x00\x09", 4) + "abc"},
  };
  PipeClient neighbour(running.name());
  ASSERT_EQ(neighbour.read_frame(), "hello");
  for (const Case& c : cases) {
    PipeClient client(running.name());
    ASSERT_TRUE(client.connected()) << c.name;
    EXPECT_EQ(client.read_frame(), "hello") << c.name;
    client.write_raw(c.bytes);
    EXPECT_TRUE(client.ends_within(5s)) << c.name;
    neighbour.write_frame(c.name);
    EXPECT_EQ(neighbour.read_frame(), "echo:" + std::string(c.name));
  }
  running.expect_serving();
}

TEST(ServicePipe, ClientsThatLeaveOrNeverReadDoNotStopTheOthers) {
  RunningServer running;
  {
    PipeClient abandoned(running.name());  // gone mid-frame without a word
    ASSERT_TRUE(abandoned.connected());
    abandoned.write_raw(std::string("\x00\x00\x00\x05", 4) + "ab");
  }
  PipeClient deaf(running.name());  // reads its greeting (so it is surely served), then no more
  ASSERT_EQ(deaf.read_frame(), "hello");
  for (int i = 0; i < 2100; ++i) {  // beyond the 8 MiB a client may leave unread
    running.server().broadcast(std::string(4096, 'e'));
  }
  EXPECT_TRUE(deaf.ends_within(10s));
  running.expect_serving();
}

// Clients that open the pipe and close it again before their greeting is read, a moment apart:
// any local user can do this, and the pipe must stay open to the next client and the server
// must still stop (the destructor waits for it).
TEST(ServicePipe, ClientsThatOpenAndCloseWithoutReadingLeaveThePipeServing) {
  RunningServer running;
  for (int i = 0; i < 2; ++i) {
    {
      PipeClient gone(running.name());
      ASSERT_TRUE(gone.connected()) << "open " << i << ": error " << GetLastError();
    }
    std::this_thread::sleep_for(1s);  // the server has long greeted it by now
  }
  running.expect_serving();
}

TEST(ServicePipe, ClientsBeyondTheCapAreRefusedWithAFrameWhileTheOthersAreAnswered) {
  RunningServer running(4);
  std::vector<std::unique_ptr<PipeClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<PipeClient>(running.name()));
    ASSERT_EQ(clients.back()->read_frame(), "hello");
  }
  PipeClient extra(running.name());
  const auto refusal = extra.read_frame();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal,
            R"({"id":0,"ok":false,"value":"Corvane's service is busy: too many clients at once"})");
  EXPECT_TRUE(extra.ends_within(5s));
  for (auto& client : clients) {
    client->write_frame("ping");
    EXPECT_EQ(client->read_frame(), "echo:ping");
  }
  clients.pop_back();  // a place is free again
  EXPECT_TRUE(test::eventually([&] {
    PipeClient next(running.name());
    return next.read_frame() == "hello";
  }));
}

TEST(ServicePipe, ARefusedPeerIsToldWhyAndNothingItSendsIsHandled) {
  std::string asked_group;
  RunningServer running(32, [&asked_group](HANDLE pipe, const std::string& group) {
    asked_group = group;
    ULONG pid = 0;
    // The check sees the client's own process behind the pipe.
    EXPECT_TRUE(GetNamedPipeClientProcessId(pipe, &pid));
    EXPECT_EQ(pid, GetCurrentProcessId());
    return std::string("Corvane's service refused user tester: not a member of the group ") + group;
  });
  PipeClient client(running.name());
  ASSERT_TRUE(client.connected());
  client.write_frame(R"({"id":1,"command":"vpn_disconnect"})");
  EXPECT_EQ(client.read_frame(),
            R"({"id":0,"ok":false,"value":"Corvane's service refused user tester: )"
            R"(not a member of the group Corvane"})");
  EXPECT_TRUE(client.ends_within(5s));
  EXPECT_EQ(asked_group, "Corvane");
  EXPECT_EQ(running.handled(), 0);
}

}  // namespace
}  // namespace corvane::platform
