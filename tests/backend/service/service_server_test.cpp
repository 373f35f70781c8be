// The service's socket under clients that misbehave: every one of them costs only its own
// connection, and the next client is still served.
#include "platform/service_server.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "raw_client.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

// The caller's own primary group, so the peer check lets this test's clients in as any user.
std::string own_group() {
  const group* entry = ::getgrgid(::getgid());
  return entry != nullptr ? entry->gr_name : "root";
}

// A server on its own thread that greets with "hello" and answers each message with
// "echo:<message>", except "bye", which ends that connection.
class RunningServer {
 public:
  explicit RunningServer(std::size_t max_clients = 32) {
    ServiceServerSettings settings;
    settings.socket = folder_.path() / "run" / "service.sock";
    settings.group = own_group();
    settings.max_clients = max_clients;
    settings.silence_limit = 300ms;
    auto opened = open_service_server(settings);
    EXPECT_TRUE(opened.ok()) << opened.error();
    server_ = std::move(opened).value();
    socket_ = settings.socket;
    thread_ = std::thread([this] {
      server_->run([] { return std::string("hello"); },
                   [this](ClientId client, std::string_view message) {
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
  const std::filesystem::path& socket() const { return socket_; }
  ServiceServer& server() { return *server_; }

  // A fresh client is greeted and answered.
  void expect_serving() {
    RawClient client(socket_);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.read_frame(), "hello");
    client.write_frame("still there?");
    EXPECT_EQ(client.read_frame(), "echo:still there?");
  }

 private:
  testing::TempDir folder_;
  std::filesystem::path socket_;
  std::unique_ptr<ServiceServer> server_;
  std::thread thread_;
};

TEST(ServiceServer, MakesItsFolderAndASocketEveryoneMayOpen) {
  RunningServer running;
  struct stat info {};
  ASSERT_EQ(::stat(running.socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat(running.socket().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  running.expect_serving();
}

TEST(ServiceServer, RefusesToTakeOverASocketAnotherServerAnswersOn) {
  RunningServer running;
  ServiceServerSettings settings;
  settings.socket = running.socket();
  settings.group = own_group();
  const auto second = open_service_server(settings);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("already listens"), std::string::npos) << second.error();
  running.expect_serving();
}

TEST(ServiceServer, ReplacesAStaleSocketButNotOtherFiles) {
  testing::TempDir folder;
  ServiceServerSettings settings;
  settings.socket = folder.path() / "service.sock";
  settings.group = own_group();
  { ASSERT_TRUE(open_service_server(settings).ok()); }  // closed: nothing answers there now
  { std::ofstream(folder.path() / "plain") << "keep me"; }
  const auto stale = open_service_server(settings);
  EXPECT_TRUE(stale.ok()) << stale.error();
  settings.socket = folder.path() / "plain";
  EXPECT_FALSE(open_service_server(settings).ok());
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "plain"));
}

// Each misbehaving client is let go; the ones beside it and the next ones are served.
TEST(ServiceServer, AMisbehavingClientLosesOnlyItsOwnConnection) {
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
  RawClient neighbour(running.socket());
  ASSERT_EQ(neighbour.read_frame(), "hello");
  for (const Case& c : cases) {
    RawClient client(running.socket());
    ASSERT_TRUE(client.connected()) << c.name;
    EXPECT_EQ(client.read_frame(), "hello") << c.name;
    client.write_raw(c.bytes);
    EXPECT_TRUE(client.ends_within(5s)) << c.name;
    neighbour.write_frame(c.name);
    EXPECT_EQ(neighbour.read_frame(), "echo:" + std::string(c.name));
  }
  running.expect_serving();
}

TEST(ServiceServer, FramesSplitAndMergedAreAnsweredInOrder) {
  RunningServer running;
  RawClient client(running.socket());
  ASSERT_EQ(client.read_frame(), "hello");
  const std::string both =
      service::encode_frame("one").value() + service::encode_frame("two").value();
  client.write_raw(both.substr(0, 5));
  std::this_thread::sleep_for(50ms);  // a separate read on the other side
  client.write_raw(both.substr(5));
  EXPECT_EQ(client.read_frame(), "echo:one");
  EXPECT_EQ(client.read_frame(), "echo:two");
}

TEST(ServiceServer, ClientsThatLeaveOrNeverReadDoNotStopTheOthers) {
  RunningServer running;
  {
    RawClient abandoned(running.socket());  // gone without a word
    abandoned.write_raw(std::string("\x00\x00\x00\x05", 4) + "ab");
  }
  RawClient deaf(running.socket());  // never reads what it is sent
  ASSERT_TRUE(deaf.connected());
  for (int i = 0; i < 2000; ++i) {
    running.server().broadcast(std::string(4096, 'e'));
  }
  running.expect_serving();
}

TEST(ServiceServer, ClientsBeyondTheCapAreRefusedWithAFrame) {
  RunningServer running(4);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawClient>(running.socket()));
    ASSERT_EQ(clients.back()->read_frame(), "hello");
  }
  RawClient extra(running.socket());
  const auto refusal = extra.read_frame();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find(R"("id":0,"ok":false)"), std::string::npos) << *refusal;
  EXPECT_TRUE(extra.ends_within(2s));
  clients.pop_back();  // a place is free again
  std::this_thread::sleep_for(300ms);
  running.expect_serving();
}

TEST(ServiceServer, EveryClientHearsABroadcastAfterItsGreeting) {
  RunningServer running;
  RawClient first(running.socket());
  RawClient second(running.socket());
  ASSERT_EQ(first.read_frame(), "hello");
  ASSERT_EQ(second.read_frame(), "hello");
  running.server().broadcast("news");
  EXPECT_EQ(first.read_frame(), "news");
  EXPECT_EQ(second.read_frame(), "news");
}

}  // namespace
}  // namespace corvane::platform
