// Hooks compiled into test builds only: the shipped program cannot be driven from outside.
//
// CORVANE_TEST_PROBE=1  run each stdin line as the body of an async function in the page (in the
//                       window process, which prints its JSON result on the stdout it shares); a
//                       line "@tray COMMAND" drives the tray instead (tray_probe), "@page" prints
//                       whether the page is "loading", "loaded" or "released"

#include "platform/linux/host_parts.h"

#ifdef CORVANE_TEST_BUILD
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#endif

namespace corvane::platform::gtk {

#ifdef CORVANE_TEST_BUILD
namespace {

void say(const char* kind, const char* text) {
  std::printf("probe: %s %s\n", kind, text);
  std::fflush(stdout);
}

bool probing() {
  const char* probe = std::getenv("CORVANE_TEST_PROBE");
  return probe && std::string(probe) == "1";
}

struct Probe {
  std::function<bool(const std::string&)> to_page;
  std::function<std::string()> page_state;
};

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
  const auto* probe = static_cast<const Probe*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    g_free(line);
    return status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  if (text.starts_with("@tray ")) {
    say("result", tray_probe(text.substr(6)).c_str());
    return G_SOURCE_CONTINUE;
  }
  if (text == "@page") {
    say("result", ("\"" + probe->page_state() + "\"").c_str());
    return G_SOURCE_CONTINUE;
  }
  if (!probe->to_page(text)) {
    say("error", "no page: it is released");
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_test_probe(std::function<bool(const std::string&)> to_page,
                      std::function<std::string()> page_state) {
  if (!probing()) {
    return;
  }
  // Lives as long as the program: stdin is watched until it closes.
  auto* probe = new Probe{std::move(to_page), std::move(page_state)};
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, probe);
  g_io_channel_unref(input);
}
#else
void start_test_probe(std::function<bool(const std::string&)>, std::function<std::string()>) {}
#endif

}  // namespace corvane::platform::gtk
