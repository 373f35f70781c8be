#pragma once
// A host without a display: records what the logic asked of the window, the tray and the loop.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace corvane::testing {

class FakeWindow : public platform::Window {
 public:
  std::optional<platform::MonitorSize> monitor;
  std::optional<bool> visible = true;  // empty: the visibility question fails
  bool fail_operations = false;
  std::vector<std::string> calls;  // "move 1588 448", "show", "hide", "focus", "drag"

  std::optional<platform::MonitorSize> monitor_size() override { return monitor; }
  bool move_to(int x, int y) override {
    calls.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    return !fail_operations;
  }
  bool show() override {
    calls.push_back("show");
    if (!fail_operations && visible) visible = true;
    return !fail_operations;
  }
  bool hide() override {
    calls.push_back("hide");
    if (!fail_operations && visible) visible = false;
    return !fail_operations;
  }
  bool focus() override {
    calls.push_back("focus");
    return !fail_operations;
  }
  std::optional<bool> is_visible() override { return visible; }
  bool start_drag() override {
    calls.push_back("drag");
    return !fail_operations;
  }
};

class FakeTray : public platform::Tray {
 public:
  explicit FakeTray(platform::TrayConfig config) : config(std::move(config)) {}
  void set_entry_text(std::string_view id, const std::string& text) override {
    for (auto& entry : config.entries) {
      if (entry.id == id) entry.text = text;
    }
    if (id == "status") status_lines.push_back(text);
  }
  void set_entry_enabled(std::string_view id, bool enabled) override {
    for (auto& entry : config.entries) {
      if (entry.id == id) entry.enabled = enabled;
    }
  }
  void notify(const std::string& title, const std::string& body) override {
    notices.push_back(title + "|" + body);
  }
  platform::TrayConfig config;
  std::vector<std::string> notices;
  // Every status line shown, in order: a state can be over before anyone looks.
  std::vector<std::string> status_lines;
};

class FakeHost : public platform::Host {
 public:
  FakeWindow window;
  bool has_window = true;
  bool tray_fails = false;
  FakeTray* tray = nullptr;  // owned by whoever asked for it
  std::optional<int> quit_code;
  std::vector<std::function<void()>> posted;
  bool page_shown = true;  // whether a page would take a tray request
  std::vector<std::string> page_messages;

  platform::Window* find_window(std::string_view label) override {
    return has_window && label == "main" ? &window : nullptr;
  }
  std::unique_ptr<platform::Tray> create_tray(platform::TrayConfig config,
                                              std::string& error) override {
    if (tray_fails) {
      error = "no tray for you";
      return nullptr;
    }
    auto made = std::make_unique<FakeTray>(std::move(config));
    tray = made.get();
    return made;
  }
  void quit(int code) override { quit_code = code; }
  void post(std::function<void()> task) override {
    std::lock_guard lock(posted_mutex);
    posted.push_back(std::move(task));
  }
  bool send_to_page(std::string_view json, platform::PageWake /*wake*/) override {
    if (!page_shown) return false;
    page_messages.emplace_back(json);
    return true;
  }

  void run_posted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(posted_mutex);
      tasks = std::move(posted);
      posted.clear();
    }
    for (auto& task : tasks) task();
  }
  std::mutex posted_mutex;
};

}  // namespace corvane::testing
