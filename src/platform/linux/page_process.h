#pragma once
// corvane's side of its window process: starts corvane-window on a socket pair, answers its
// page's bridge and its requests for files, passes window operations down and reports what the
// window says. Ending the object ends the process. GTK and GLib only: no web engine here.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/linux/window_channel.h"

namespace corvane::platform::gtk {

struct PageProcessEvents {
  std::function<void()> loaded;           // a load of the page finished
  std::function<void()> close_requested;  // the user asked the window to close
  std::function<void()> pressed;          // a button went down on the page
  std::function<void(MonitorSize)> monitor;
  std::function<void()> gone;  // the process ended without being asked to
  // Runs a task on the main thread soon; bridge answers may come from any thread.
  std::function<void(std::function<void()>)> post;
};

// Where the window program is: beside corvane, or where the package puts it relative to
// /usr/bin/corvane. Never from PATH or the environment.
std::optional<std::filesystem::path> window_program();

class PageProcess {
 public:
  // Starts the process; nullptr (and `error`) when it cannot be started. `init` is the first
  // message, as window_link.h describes it.
  static std::unique_ptr<PageProcess> start(const std::filesystem::path& program,
                                            const AppCallbacks& callbacks, const std::string& init,
                                            PageProcessEvents events, std::string& error);
  ~PageProcess();
  PageProcess(const PageProcess&) = delete;
  PageProcess& operator=(const PageProcess&) = delete;

  // One message down (window_link.h). False once the link is gone.
  bool send(std::string_view json);
  pid_t pid() const { return pid_; }

 private:
  PageProcess(pid_t pid, int fd, const AppCallbacks& callbacks, PageProcessEvents events);
  void on_frame(const std::string& frame);
  void take(const nlohmann::json& message);
  void serve(int n, const std::string& path);
  void answer(int n, std::string reply);
  void script_may_have_changed();

  pid_t pid_;
  const AppCallbacks& callbacks_;
  PageProcessEvents events_;
  std::string script_;  // as the window process last had it
  // Answers from other threads check this before touching the object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<WindowChannel> link_;
};

}  // namespace corvane::platform::gtk
