#include "vpn/document_judge.h"

#include <system_error>

#include "platform/private_files.h"
#include "platform/program_output.h"
#include "vpn/startup_watch.h"

namespace corvane::vpn {
namespace {

constexpr std::size_t kOutputLimit = 64 * 1024;

}  // namespace

std::string sing_box_reason(const std::string& output) {
  std::string last_line;
  std::string complaint;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) {
      end = output.size();
    }
    std::string_view raw(output.data() + start, end - start);
    if (!raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
    }
    LogLine line = read_log_line(raw);
    const auto first = line.message.find_first_not_of(" \t");
    line.message.erase(0, first == std::string::npos ? line.message.size() : first);
    if (!line.message.empty()) {
      last_line = line.message;
      if (line.level == "FATAL" || line.level == "ERROR" || line.level == "PANIC" ||
          line.message.rfind("panic: ", 0) == 0) {
        complaint = line.message;
      }
    }
    start = end + 1;
  }
  return complaint.empty() ? last_line : complaint;
}

common::Done judge_document(const std::filesystem::path& sing_box,
                            const std::filesystem::path& path, const std::string& document,
                            std::chrono::milliseconds limit) {
  if (auto error = platform::write_private_file(path, document); !error.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return common::Failure{"failed to write config: " + error};
  }
  const std::u8string file = path.u8string();
  const platform::ProgramOutput checked =
      platform::run_for_output(sing_box, {"check", "-c", std::string(file.begin(), file.end())},
                               limit, kOutputLimit, platform::ErrorStream::Kept);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!checked.error.empty()) {
    return common::Failure{"failed to run sing-box check: " + checked.error};
  }
  if (checked.timed_out) {
    return common::Failure{"failed to run sing-box check: no answer within " +
                           std::to_string(limit.count() / 1000) + " s"};
  }
  if (checked.exit_code == 0) {
    return common::done();
  }
  std::string reason = sing_box_reason(checked.output);
  if (reason.empty()) {
    reason = "exit code " + std::to_string(checked.exit_code);
  }
  return common::Failure{"sing-box refused the configuration: " + reason};
}

}  // namespace corvane::vpn
