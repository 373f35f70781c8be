#include "platform/linux/page_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <utility>

#include "platform/linux/tray_gl.h"
#include "platform/linux/window_link.h"
#include "platform/paths.h"
#include "service/frame_codec.h"

namespace corvane::platform::gtk {

namespace {

using nlohmann::json;

std::string dump(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::optional<std::filesystem::path> window_program() {
  const auto self = own_executable();
  if (!self) {
    return std::nullopt;
  }
  const std::filesystem::path folder = self->parent_path();
  std::vector<std::filesystem::path> candidates = {
      folder / "corvane-window", folder.parent_path() / "lib" / "corvane" / "corvane-window"};
#ifdef CORVANE_WINDOW_PROGRAM_IN_BUILD
  // Test programs of the build run from folders of their own.
  candidates.emplace_back(CORVANE_WINDOW_PROGRAM_IN_BUILD);
#endif
  for (const auto& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::unique_ptr<PageProcess> PageProcess::start(const std::filesystem::path& program,
                                                const AppCallbacks& callbacks,
                                                const std::string& init, PageProcessEvents events,
                                                std::string& error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = "no socket for the window";
    return nullptr;
  }
  const std::string path = program.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(kWindowLinkArgument),
                        nullptr};
  // Made before the fork: between fork and exec only async-signal-safe calls.
  const std::vector<std::string> environment = window_process_environment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const auto& entry : environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  // Opened before the fork: the window process reads nothing but its link (corvane's stdin may
  // be a test's probe, which is corvane's alone).
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    if (nothing >= 0) {
      ::close(nothing);
    }
    error = "the window process could not be started";
    return nullptr;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
      ::_exit(0);
    }
    if (::dup2(ends[1], kWindowLinkFd) < 0 || (nothing >= 0 && ::dup2(nothing, 0) < 0)) {
      ::_exit(127);
    }
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  if (nothing >= 0) {
    ::close(nothing);
  }
  std::unique_ptr<PageProcess> process(new PageProcess(pid, ends[0], callbacks, std::move(events)));
  process->script_ = callbacks.bridge ? callbacks.bridge->page_script() : std::string();
  json message = json::parse(init, nullptr, false);
  message["script"] = process->script_;
  if (!process->send(dump(message))) {
    error = "the window process did not take its start";
    return nullptr;
  }
  return process;
}

PageProcess::PageProcess(pid_t pid, int fd, const AppCallbacks& callbacks, PageProcessEvents events)
    : pid_(pid), callbacks_(callbacks), events_(std::move(events)) {
  // Reaped whenever it ends; the watch needs nothing of this object.
  g_child_watch_add(
      pid_, [](GPid, gint, gpointer) {}, nullptr);
  link_ = std::make_unique<WindowChannel>(
      fd, [this](const std::string& frame) { on_frame(frame); },
      [this, alive = alive_] {
        // Told later, never from inside the link's own handler: the owner may end this object.
        events_.post([this, alive] {
          if (*alive && events_.gone) {
            events_.gone();
          }
        });
      });
}

PageProcess::~PageProcess() {
  *alive_ = false;
  // The process ends on the link's end of file; the signal is for one that stopped listening.
  link_.reset();
  (void)::kill(pid_, SIGTERM);
}

bool PageProcess::send(std::string_view json) {
  return link_ && link_->send(json);
}

void PageProcess::answer(int n, std::string reply) {
  // A write the message asked for is done by now: pages loaded from here on must see it, so the
  // new script goes down before the answer.
  script_may_have_changed();
  (void)send(dump(json{{"t", "reply"}, {"n", n}, {"text", std::move(reply)}}));
}

void PageProcess::script_may_have_changed() {
  if (callbacks_.bridge == nullptr) {
    return;
  }
  std::string script = callbacks_.bridge->page_script();
  if (script.empty() || script == script_) {
    return;
  }
  script_ = std::move(script);
  (void)send(dump(json{{"t", "script"}, {"source", script_}}));
}

void PageProcess::serve(int n, const std::string& path) {
  std::optional<ServedFile> file;
  if (callbacks_.serve) {
    file = callbacks_.serve(path);
  }
  if (!file) {
    (void)send(dump(json{{"t", "file"}, {"n", n}, {"found", false}}));
    return;
  }
  (void)send(dump(json{{"t", "file"},
                       {"n", n},
                       {"found", true},
                       {"type", file->content_type},
                       {"size", file->bytes.size()}}));
  const std::string_view bytes = file->bytes;
  for (std::size_t at = 0; at < bytes.size(); at += service::kMaxFrameBytes) {
    (void)send(bytes.substr(at, service::kMaxFrameBytes));
  }
}

void PageProcess::on_frame(const std::string& frame) {
  // A field of the wrong kind is a fault of the window program; it must not end corvane.
  try {
    take(json::parse(frame, nullptr, false));
  } catch (const json::exception& fault) {
    g_printerr("corvane: a message from the window process was not understood: %s\n", fault.what());
  }
}

void PageProcess::take(const nlohmann::json& message) {
  if (!message.is_object() || !message.contains("t") || !message["t"].is_string()) {
    g_printerr("corvane: unreadable message from the window process\n");
    return;
  }
  const std::string type = message["t"].get<std::string>();
  const int n = message.value("n", 0);
  const auto reply = [this, n, alive = alive_](std::string text) {
    events_.post([this, n, alive, text = std::move(text)]() mutable {
      if (*alive) {
        answer(n, std::move(text));
      }
    });
  };
  if (type == "message" && callbacks_.bridge != nullptr) {
    callbacks_.bridge->handle_message(message.value("text", std::string()), reply);
  } else if (type == "too_large" && callbacks_.bridge != nullptr) {
    callbacks_.bridge->refuse_too_large(message.value("head", std::string()),
                                        message.value("length", std::size_t{0}), reply);
  } else if (type == "serve") {
    serve(n, message.value("path", std::string()));
  } else if (type == "loaded" && events_.loaded) {
    events_.loaded();
  } else if (type == "close" && events_.close_requested) {
    events_.close_requested();
  } else if (type == "press" && events_.pressed) {
    events_.pressed();
  } else if (type == "monitor" && events_.monitor) {
    events_.monitor({message.value("width", 0), message.value("height", 0)});
  }
}

}  // namespace corvane::platform::gtk
