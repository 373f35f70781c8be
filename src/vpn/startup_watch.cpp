#include "vpn/startup_watch.h"

#include <algorithm>
#include <array>

namespace corvane::vpn {
namespace {

// Longer lines are cut: a complaint is read for its start, and the rest is never needed.
constexpr std::size_t kLineLimit = 4096;
constexpr std::string_view kReadyMessage = "sing-box started (";
constexpr std::array<std::string_view, 7> kLevels = {"TRACE", "DEBUG", "INFO", "WARN",
                                                     "ERROR", "FATAL", "PANIC"};

// Drops ANSI escape sequences: sing-box colours its level names unless it writes to a file.
std::string without_colours(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      plain += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) {
        ++i;
      }
    }
  }
  return plain;
}

bool is_complaint(const LogLine& line) {
  return line.level == "ERROR" || line.level == "FATAL" || line.level == "PANIC" ||
         (line.level.empty() && line.message.rfind("panic: ", 0) == 0);
}

}  // namespace

// "FATAL[0000] text", "+0800 2024-01-01 00:00:00 INFO text" or "12 INFO text": the level is one
// of the first few words, alone or followed by "[…]".
LogLine read_log_line(std::string_view raw) {
  const std::string line = without_colours(raw);
  std::size_t start = 0;
  for (int word = 0; word < 4 && start < line.size(); ++word) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    const std::string_view token(line.data() + start, end - start);
    for (std::string_view level : kLevels) {
      if (token.substr(0, level.size()) != level) {
        continue;
      }
      const std::string_view rest = token.substr(level.size());
      if (rest.empty() || (rest.front() == '[' && rest.back() == ']')) {
        const std::size_t message = line.find_first_not_of(' ', end);
        return {std::string(level), message == std::string::npos ? "" : line.substr(message)};
      }
    }
    start = line.find_first_not_of(' ', end);
    if (start == std::string::npos) {
      break;
    }
  }
  return {"", line};
}

void StartupWatch::feed(std::string_view chunk) {
  std::lock_guard lock(mutex_);
  if (chunk.empty()) {
    if (!partial_.empty()) {
      take_line(partial_);  // a last line without its newline
      partial_.clear();
    }
    output_ended_ = true;
    changed_.notify_all();
    return;
  }
  for (char c : chunk) {
    if (c == '\n') {
      take_line(partial_);
      partial_.clear();
    } else if (partial_.size() < kLineLimit && c != '\r') {
      partial_ += c;
    }
  }
  changed_.notify_all();
}

void StartupWatch::take_line(std::string_view raw) {
  LogLine line = read_log_line(raw);
  if (line.level == "INFO" && line.message.find(kReadyMessage) != std::string::npos) {
    ready_ = true;
  } else if (is_complaint(line)) {
    complaint_ = std::move(line.message);
  }
}

void StartupWatch::ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void StartupWatch::wait_output_end(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, until, [this] { return output_ended_; });
}

bool StartupWatch::wait_ready(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, until, [this] { return ready_ || ended_; });
  return ready_;
}

bool StartupWatch::ready() {
  std::lock_guard lock(mutex_);
  return ready_;
}

std::string StartupWatch::complaint() {
  std::lock_guard lock(mutex_);
  return complaint_;
}

}  // namespace corvane::vpn
