// corvane-service.exe as it runs on Windows: in the foreground (--console) on a pipe of the
// test's own, answering the window's commands with the stand-in sing-box.exe, and registered
// with (Wine's) service manager, started, stopped and removed again as the installer does.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "../request_fixtures.h"
#include "common/json_tree.h"
#include "pipe_client.h"
#include "platform/service_link.h"
#include "test_support.h"
#include "vpn/request_reader.h"
#include "vpn/service_tunnel.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using test::PipeClient;

constexpr const char* kDisconnected =
    R"({"state":"disconnected","server":null,"protocol":null,"ip":null,"uptime_secs":null})";

std::filesystem::path service_program() {
  return (test::standin_program().parent_path() / CORVANE_SERVICE_FROM_STANDIN).lexically_normal();
}

// The status record a client is greeted with.
std::string greeting_status(PipeClient& client) {
  const auto first = client.read_frame();
  if (!first) {
    return "no greeting";
  }
  const auto frame = nlohmann::ordered_json::parse(*first);
  return frame.value("event", "") == "tunnel" ? frame["status"].dump() : *first;
}

// The answer to `request`, past any events that come first.
std::string ask(PipeClient& client, const std::string& request) {
  client.write_frame(request);
  for (auto frame = client.read_frame(30s); frame; frame = client.read_frame(30s)) {
    if (frame->rfind(R"({"event")", 0) != 0) {
      return *frame;
    }
  }
  return "no answer";
}

constexpr long kCannotInterrupt = -2;

// The service in the foreground of a child process, its log in a file.
class ConsoleService {
 public:
  explicit ConsoleService(const std::filesystem::path& folder)
      : pipe_(L"\\\\.\\pipe\\corvane-program-test-" + std::to_wstring(GetCurrentProcessId())),
        log_(folder / L"service.log") {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE log = CreateFileW(log_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    std::wstring line = L"\"" + service_program().native() + L"\" --console --socket " + pipe_ +
                        L" --state-dir \"" + (folder / L"state").native() + L"\" --sing-box \"" +
                        test::standin_program().native() + L"\"";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdError = log;
    info.hStdOutput = log;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                       nullptr, &info, &started) != 0) {
      process_ = started.hProcess;
      pid_ = started.dwProcessId;
      CloseHandle(started.hThread);
    }
    CloseHandle(log);
    up_ = process_ != nullptr &&
          test::eventually([&] { return WaitNamedPipeW(pipe_.c_str(), 100) != 0; });
  }
  ~ConsoleService() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      CloseHandle(process_);
    }
  }
  ConsoleService(const ConsoleService&) = delete;
  ConsoleService& operator=(const ConsoleService&) = delete;

  bool up() const { return up_; }
  const std::wstring& pipe() const { return pipe_; }
  // Ctrl+C in its own console, as a user there would press it (the test joins that console for
  // the moment, ignoring the Ctrl+C itself); its exit code once it has ended, -1 when it does
  // not end, kCannotInterrupt when the console cannot be reached. A process the default
  // handler ended would say STATUS_CONTROL_C_EXIT, not 0.
  long interrupt_and_wait() {
    FreeConsole();
    const bool sent = AttachConsole(pid_) != 0 && SetConsoleCtrlHandler(nullptr, TRUE) != 0 &&
                      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    const DWORD error = GetLastError();
    FreeConsole();
    if (!sent) {
      SetLastError(error);
      return kCannotInterrupt;
    }
    if (WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) {
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
  }
  std::string log() const { return test::read_file(log_); }

 private:
  std::wstring pipe_;
  std::filesystem::path log_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  bool up_ = false;
};

TEST(ServiceProgramOnWindows, AnswersStatusConnectAndDisconnectOverItsPipe) {
  test::ScratchDir folder(L"corvane-service-program");
  ConsoleService service(folder.path());
  ASSERT_TRUE(service.up()) << service.log();
  PipeClient client(service.pipe());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(greeting_status(client), kDisconnected);
  EXPECT_EQ(ask(client, R"({"id":5,"command":"vpn_status"})"),
            std::string(R"({"id":5,"ok":true,"value":)") + kDisconnected + "}");
  const std::string connect = R"({"id":6,"command":"vpn_connect","args":{"params":)" +
                              corvane::testing::params_json() + R"(,"kill_switch":false}})";
  EXPECT_EQ(ask(client, connect), R"({"id":6,"ok":true,"value":"Connected to NL-01"})")
      << service.log();
  // A second client is greeted with the tunnel as it is now.
  {
    PipeClient other(service.pipe());
    EXPECT_NE(greeting_status(other).find(R"("state":"connected","server":"NL-01")"),
              std::string::npos);
  }
  EXPECT_EQ(ask(client, R"({"id":7,"command":"vpn_disconnect"})"),
            R"({"id":7,"ok":true,"value":"Disconnected"})");
  EXPECT_EQ(ask(client, R"({"id":8,"command":"vpn_status"})"),
            std::string(R"({"id":8,"ok":true,"value":)") + kDisconnected + "}");
  // Not the protocol: that client is let go, the service stays.
  client.write_frame("{not json");
  EXPECT_TRUE(client.ends_within(5s));
  PipeClient next(service.pipe());
  EXPECT_EQ(greeting_status(next), kDisconnected);
}

// What the tunnel answered `call` with: "done", the failure's text, or "no answer".
std::string answer_of(const std::function<void(vpn::TunnelControl::Answer)>& call) {
  auto answered = std::make_shared<std::promise<common::Done>>();
  auto future = answered->get_future();
  call([answered](common::Done result) { answered->set_value(std::move(result)); });
  if (future.wait_for(30s) != std::future_status::ready) {
    return "no answer";
  }
  const auto result = future.get();
  return result.ok() ? "done" : result.error();
}

// The window's whole client side (the tunnel it drives, the link, the pipe's owner check)
// against the service program itself.
TEST(ServiceProgramOnWindows, TheWindowsTunnelDrivesItThroughTheRealLink) {
  test::ScratchDir folder(L"corvane-service-window");
  ConsoleService service(folder.path());
  ASSERT_TRUE(service.up()) << service.log();
  vpn::ServiceTunnel tunnel(
      [pipe = std::filesystem::path(service.pipe())] { return open_service_link(pipe); });
  EXPECT_EQ(tunnel.status().state, vpn::VpnState::Disconnected) << service.log();
  EXPECT_FALSE(tunnel.status().service_missing);

  auto tree = common::parse_json_tree(corvane::testing::params_json());
  ASSERT_TRUE(tree.ok());
  auto params = vpn::read_connect_params(tree.value());
  ASSERT_TRUE(params.ok()) << params.error();
  vpn::TunnelRequest request;
  request.params = params.value();
  EXPECT_EQ(answer_of([&](auto answer) { tunnel.connect(request, answer); }), "done")
      << service.log();
  EXPECT_TRUE(test::eventually([&] { return tunnel.status().state == vpn::VpnState::Connected; }));
  EXPECT_EQ(tunnel.status().server, "NL-01");
  EXPECT_EQ(answer_of([&](auto answer) { tunnel.disconnect(answer); }), "done");
  EXPECT_TRUE(
      test::eventually([&] { return tunnel.status().state == vpn::VpnState::Disconnected; }));
}

// Ctrl+C stops it as the service manager's stop does: clients let go, a clean exit.
TEST(ServiceProgramOnWindows, StopsCleanlyOnCtrlCInItsConsole) {
  test::ScratchDir folder(L"corvane-service-ctrl-c");
  ConsoleService service(folder.path());
  ASSERT_TRUE(service.up()) << service.log();
  PipeClient client(service.pipe());
  ASSERT_EQ(greeting_status(client), kDisconnected);
  const long code = service.interrupt_and_wait();
  if (code == kCannotInterrupt) {
    // Wine gives a program run without a terminal (as under ctest) no console to join.
    GTEST_SKIP() << "cannot send Ctrl+C to the service's console here: error " << GetLastError();
  }
  EXPECT_EQ(code, 0) << service.log();
  EXPECT_TRUE(client.ends_within(5s));
}

class Manager {
 public:
  Manager() : handle_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
  ~Manager() {
    if (handle_ != nullptr) {
      CloseServiceHandle(handle_);
    }
  }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

DWORD state_of(SC_HANDLE service) {
  SERVICE_STATUS status{};
  return QueryServiceStatus(service, &status) != 0 ? status.dwCurrentState : 0;
}

// Its exit code. No handles are handed down: the service manager Wine may start on the first
// call would keep them open for good.
unsigned long run_service_program(const std::wstring& option) {
  HANDLE process = test::start_plain(service_program(), option);
  if (process == nullptr) {
    return 99;
  }
  WaitForSingleObject(process, INFINITE);
  DWORD code = 98;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// The installer's steps: --install, start, stop, --uninstall (twice: removing what is gone is
// no failure). The service listens on its own pipe name, as the window expects it.
TEST(ServiceProgramOnWindows, InstallsStartsStopsAndUninstallsUnderTheServiceManager) {
  Manager manager;
  ASSERT_NE(manager.get(), nullptr);
  ASSERT_EQ(run_service_program(L"--install"), 0u);
  // Removed again however the test ends: the prefix outlives it.
  struct Uninstall {
    ~Uninstall() { (void)run_service_program(L"--uninstall"); }
  } uninstall;
  SC_HANDLE service = OpenServiceW(manager.get(), L"Corvane", SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);

  std::vector<std::byte> buffer(8192);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed));
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + service_program().native() + L"\"");
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(std::wstring(config->lpDisplayName), L"Corvane Service");

  // Started again when it fails.
  if (QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS,
                           reinterpret_cast<BYTE*>(buffer.data()),
                           static_cast<DWORD>(buffer.size()), &needed) != 0) {
    const auto* failure = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    EXPECT_GE(failure->cActions, 1u);
    for (DWORD i = 0; i < failure->cActions; ++i) {
      EXPECT_EQ(failure->lpsaActions[i].Type, SC_ACTION_RESTART);
    }
  } else {
    // Wine's service manager keeps no recovery actions to read back.
    std::cout << "recovery actions not readable here (error " << GetLastError() << ")\n";
  }

  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  EXPECT_TRUE(test::eventually([&] { return state_of(service) == SERVICE_RUNNING; }));
  // Any local user may open the pipe and close it unread, again and again; the service goes on
  // serving the next client and still stops when asked.
  for (int i = 0; i < 2; ++i) {
    {
      PipeClient gone(L"\\\\.\\pipe\\corvane-service");
      ASSERT_TRUE(gone.connected()) << "open " << i << ": error " << GetLastError();
    }
    std::this_thread::sleep_for(1s);
  }
  {
    PipeClient client(L"\\\\.\\pipe\\corvane-service");
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(greeting_status(client), kDisconnected);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(test::eventually([&] { return state_of(service) == SERVICE_STOPPED; }));
    // Stopping let go of the client and of the pipe.
    EXPECT_TRUE(client.ends_within(5s));
  }
  EXPECT_FALSE(PipeClient(L"\\\\.\\pipe\\corvane-service").connected());
  CloseServiceHandle(service);

  EXPECT_EQ(run_service_program(L"--uninstall"), 0u);
  EXPECT_EQ(OpenServiceW(manager.get(), L"Corvane", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(run_service_program(L"--uninstall"), 0u);
}

}  // namespace
}  // namespace corvane::platform
