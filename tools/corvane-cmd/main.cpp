// corvane-cmd: runs the back end's commands from a script on standard input, against the same
// manager, runtime and dispatcher the program uses. For tests, the run script and debugging.
//
//   COMMAND [JSON]   dispatch at once (arguments default to {}); prints "N ok|err RESULT"
//                    when it completes, or "N unhandled"; N is the input line number
//   wait             wait until every earlier call has completed
//   sleep SECONDS    pause reading (fractions allowed)
// Empty lines and lines starting with # are skipped. It starts as the program does: a block a
// killed run left stays (the kill switch counts as on) until a connect or a disconnect. At the
// end of input it waits for every call, then shuts down (which stops a running tunnel and lifts
// a kill-switch block).
//
// With --service the commands go to the running corvane-service instead (its socket from
// CORVANE_SERVICE_SOCKET, else the system's place), as the window sends them; the end of input
// then only closes the connection: the service's tunnel stays as it is.

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/runtime.h"
#include "platform/firewall.h"
#include "platform/service_link.h"
#include "vpn/kill_switch.h"
#include "vpn/manager_process.h"
#include "vpn/service_tunnel.h"
#include "vpn/sing_box_manager.h"
#include "vpn/tunnel.h"

namespace {

class Script {
 public:
  explicit Script(corvane::commands::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  void line(std::size_t number, const std::string& text) {
    const auto start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos || text[start] == '#') {
      return;
    }
    const auto end = text.find_first_of(" \t\r", start);
    const std::string word = text.substr(start, end == std::string::npos ? end : end - start);
    std::string rest = end == std::string::npos ? "" : text.substr(end + 1);
    rest.erase(rest.find_last_not_of(" \t\r") + 1);
    if (word == "wait") {
      return wait_all();
    }
    if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(rest)));
      return;
    }
    call(number, word, rest.empty() ? "{}" : rest);
  }

  void wait_all() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void call(std::size_t number, const std::string& name, const std::string& args) {
    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    const bool handled =
        dispatcher_.dispatch(name, args, [this, number](bool ok, const std::string& value) {
          std::lock_guard lock(mutex_);
          std::cout << number << (ok ? " ok " : " err ") << value << std::endl;
          if (--pending_ == 0) {
            idle_.notify_all();
          }
        });
    if (!handled) {
      std::lock_guard lock(mutex_);
      std::cout << number << " unhandled" << std::endl;
      if (--pending_ == 0) {
        idle_.notify_all();
      }
    }
  }

  corvane::commands::Dispatcher& dispatcher_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
};

int run_script(corvane::vpn::TunnelControl& tunnel) {
  corvane::commands::Runtime runtime;
  corvane::commands::Dispatcher dispatcher(tunnel, runtime);
  Script script(dispatcher);
  std::string text;
  for (std::size_t number = 1; std::getline(std::cin, text); ++number) {
    try {
      script.line(number, text);
    } catch (const std::exception& ex) {
      std::cout << number << " bad line: " << ex.what() << std::endl;
    }
  }
  script.wait_all();
  tunnel.shut_down();
  return 0;
}

int run_in_process() {
  auto manager = corvane::vpn::SingBoxManager::create();
  // The program's kill switch (corvane-guard beside this tool), lifted at the end like a quit.
  corvane::vpn::KillSwitch kill_switch(corvane::platform::system_firewall(),
                                       manager->config_path().parent_path());
  corvane::vpn::ManagerProcess process(*manager);
  corvane::vpn::Tunnel tunnel(process, &kill_switch);
  tunnel.start_up(true);
  return run_script(tunnel);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) {
    return run_in_process();
  }
  if (arguments.size() == 1 && arguments[0] == "--service") {
    corvane::vpn::ServiceTunnel tunnel([socket = corvane::platform::service_socket_path()] {
      return corvane::platform::open_service_link(socket);
    });
    return run_script(tunnel);
  }
  std::cerr << "usage: corvane-cmd [--service] < script" << std::endl;
  return 2;
}
