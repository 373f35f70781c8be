// The window's link to the service over a named pipe, against a pipe server made here: whole
// frames both ways in any split, a frame of the largest size, close() waking a blocked receive,
// the server going away, the pipe name's override, and the owner check that keeps a pipe some
// other program made under the service's name from being trusted.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_link.h"
#include "platform/windows/pipe_link.h"
#include "platform/windows/pipe_owner.h"
#include "service/frame_codec.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

using windows::open_pipe_link;

std::wstring fresh_pipe_name() {
  static std::atomic<int> next{0};
  return L"\\\\.\\pipe\\corvane-link-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++next);
}

// This process's user, the owner every pipe made here gets.
std::string own_user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<BYTE> buffer(256);
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenUser, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), &size);
  CloseHandle(token);
  return read ? windows::sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) : "";
}

// The tests' rule: the pipe is trusted when this process's user made it.
bool owned_by_this_user(PSID owner) {
  return windows::sid_text(owner) == own_user_sid();
}

// One instance of a byte pipe, owned as `owner_sddl` says ("O:..."), open to this user.
class PipeServer {
 public:
  explicit PipeServer(std::wstring name, const std::string& owner_sddl = "")
      : name_(std::move(name)) {
    const std::string owner = owner_sddl.empty() ? "O:" + own_user_sid() : owner_sddl;
    const std::string sddl = owner + "D:(A;;GA;;;" + own_user_sid() + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                         nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    pipe_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                             &attributes);
    LocalFree(descriptor);
  }
  ~PipeServer() { drop(); }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  const std::wstring& name() const { return name_; }
  bool listening() const { return pipe_ != INVALID_HANDLE_VALUE; }

  // After the client opened its end: the connection is complete at once.
  bool accept() const {
    return ConnectNamedPipe(pipe_, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
  }

  bool write(std::string_view bytes) const {
    while (!bytes.empty()) {
      DWORD wrote = 0;
      if (!WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr)) {
        return false;
      }
      bytes.remove_prefix(wrote);
    }
    return true;
  }

  // The next whole frame the client sent, or "" once the pipe broke.
  std::string read_frame() {
    while (frames_.empty()) {
      char buffer[1000];  // smaller than a large frame: it arrives in many reads
      DWORD got = 0;
      if (!ReadFile(pipe_, buffer, sizeof buffer, &got, nullptr) || got == 0 ||
          !reader_.feed(std::string_view(buffer, got), frames_).ok()) {
        return "";
      }
    }
    std::string next = std::move(frames_.front());
    frames_.erase(frames_.begin());
    return next;
  }

  void drop() {
    if (pipe_ != INVALID_HANDLE_VALUE) {
      DisconnectNamedPipe(pipe_);
      CloseHandle(pipe_);
      pipe_ = INVALID_HANDLE_VALUE;
    }
  }

 private:
  std::wstring name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  service::FrameReader reader_;
  std::vector<std::string> frames_;
};

std::string frame_of(std::string_view payload) {
  return service::encode_frame(payload).value();
}

// A server listening and a link to it, trusted by the tests' rule.
struct Connected {
  PipeServer server{fresh_pipe_name()};
  std::unique_ptr<ServiceLink> link;

  Connected() {
    EXPECT_TRUE(server.listening());
    auto opened = open_pipe_link(server.name(), owned_by_this_user);
    EXPECT_TRUE(opened.ok()) << opened.error();
    if (opened.ok()) {
      link = std::move(opened).value();
    }
    EXPECT_TRUE(server.accept());
  }
};

TEST(ServiceLinkPipe, CarriesWholeFramesBothWaysInAnySplit) {
  Connected pipe;
  ASSERT_TRUE(pipe.link);
  ASSERT_TRUE(pipe.link->send(R"({"id":1,"command":"vpn_status"})").ok());
  ASSERT_TRUE(pipe.link->send(R"({"id":2,"command":"vpn_connect"})").ok());
  EXPECT_EQ(pipe.server.read_frame(), R"({"id":1,"command":"vpn_status"})");
  EXPECT_EQ(pipe.server.read_frame(), R"({"id":2,"command":"vpn_connect"})");

  // Two frames in one write, then one cut inside its header and again inside its body.
  const std::string third = frame_of(R"({"event":"tunnel"})");
  ASSERT_TRUE(pipe.server.write(frame_of(R"({"id":1,"ok":true})") + frame_of(R"({"id":2})")));
  ASSERT_TRUE(pipe.server.write(third.substr(0, 2)));
  ASSERT_TRUE(pipe.server.write(third.substr(2, 7)));
  ASSERT_TRUE(pipe.server.write(third.substr(9)));
  for (const char* expected : {R"({"id":1,"ok":true})", R"({"id":2})", R"({"event":"tunnel"})"}) {
    auto got = pipe.link->receive();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), expected);
  }
}

TEST(ServiceLinkPipe, CarriesAFrameOfTheLargestSizeBothWays) {
  Connected pipe;
  ASSERT_TRUE(pipe.link);
  // Many times the pipe's buffer: each side's write waits for the other side's reads.
  std::string large(service::kMaxFrameBytes, 'x');
  large.front() = '"';
  large.back() = '"';
  std::thread sender([&] { EXPECT_TRUE(pipe.link->send(large).ok()); });
  EXPECT_EQ(pipe.server.read_frame(), large);
  sender.join();

  std::thread writer([&] { EXPECT_TRUE(pipe.server.write(frame_of(large))); });
  auto got = pipe.link->receive();
  writer.join();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), large);
}

TEST(ServiceLinkPipe, CloseFromAnotherThreadEndsAWaitingReceive) {
  Connected pipe;
  ASSERT_TRUE(pipe.link);
  std::atomic<bool> ended{false};
  std::string why;
  std::thread reader([&] {
    auto got = pipe.link->receive();  // the server never writes
    why = got.ok() ? "a message: " + got.value() : got.error();
    ended = true;
  });
  EXPECT_FALSE(ended.load());
  pipe.link->close();
  reader.join();  // a close() that did not wake the reader hangs here
  EXPECT_EQ(why, "the service closed the connection");
  EXPECT_FALSE(pipe.link->receive().ok()) << "a closed link stays closed";
  EXPECT_FALSE(pipe.link->send("{}").ok());
}

TEST(ServiceLinkPipe, TheServerGoingAwayEndsReceiveAndSend) {
  Connected pipe;
  ASSERT_TRUE(pipe.link);
  std::string why;
  std::thread reader([&] {
    auto got = pipe.link->receive();
    why = got.ok() ? "a message: " + got.value() : got.error();
  });
  pipe.server.drop();
  reader.join();
  EXPECT_EQ(why, "the service closed the connection");
  const auto sent = pipe.link->send("{}");
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(sent.error().find("the service's connection broke"), std::string::npos) << sent.error();
}

TEST(ServiceLinkPipe, NoServerIsAFailureNamingThePipe) {
  const std::wstring name = fresh_pipe_name();
  auto opened = open_pipe_link(name, owned_by_this_user);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("cannot reach the service at \\\\.\\pipe\\corvane-link-test-"),
            std::string::npos)
      << opened.error();
}

TEST(ServiceLinkPipe, ThePipeNameIsTheServicesUnlessTheEnvironmentNamesAnother) {
  SetEnvironmentVariableW(L"CORVANE_SERVICE_SOCKET", nullptr);
  EXPECT_EQ(service_socket_path().native(), L"\\\\.\\pipe\\corvane-service");
  const std::wstring name = fresh_pipe_name();
  test::EnvKnob knob(L"CORVANE_SERVICE_SOCKET", name);
  EXPECT_EQ(service_socket_path().native(), name);
}

// The program's own rule, through the overridden name as the window reaches it. Everything here
// runs as one user who is not the system, so a pipe made with this user as its owner is what
// another program taking the service's name while the service is down would offer. Wine lets
// any program name the system or the Administrators group as a pipe's owner (Windows does not:
// that takes the restore privilege), so the pipes the service would make can be made here too.
TEST(ServiceLinkPipe, TheProgramTrustsOnlyAPipeTheSystemOrAdministratorsOwn) {
  const std::string user = own_user_sid();
  ASSERT_FALSE(user.empty());
  ASSERT_NE(user, "S-1-5-18") << "the test must not run as the system";
  struct Case {
    std::string owner_sddl;
    std::string refused_owner;  // empty: trusted
  };
  for (const Case& c : {Case{"O:SY", ""}, Case{"O:BA", ""}, Case{"O:" + user, user},
                        Case{"O:BU", "S-1-5-32-545"}, Case{"O:LS", "S-1-5-19"}}) {
    PipeServer server(fresh_pipe_name(), c.owner_sddl);
    ASSERT_TRUE(server.listening()) << c.owner_sddl;
    test::EnvKnob knob(L"CORVANE_SERVICE_SOCKET", server.name());
    auto opened = open_service_link(service_socket_path());
    if (!c.refused_owner.empty()) {
      ASSERT_FALSE(opened.ok()) << c.owner_sddl;
      EXPECT_EQ(opened.error(), "the service's pipe was made by " + c.refused_owner +
                                    ", not by Corvane's service; it is not used");
      continue;
    }
    ASSERT_TRUE(opened.ok()) << c.owner_sddl << ": " << opened.error();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(opened.value()->send(R"({"id":1})").ok());
    EXPECT_EQ(server.read_frame(), R"({"id":1})") << c.owner_sddl;
  }
}

}  // namespace
}  // namespace corvane::platform
