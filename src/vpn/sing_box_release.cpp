#include "vpn/sing_box_release.h"

#include <charconv>

#include "platform/program_output.h"

namespace corvane::vpn {
namespace {

constexpr std::string_view kPrefix = "sing-box version ";
// The version text is a few dozen bytes; anything longer is not sing-box.
constexpr std::size_t kOutputLimit = 4096;
constexpr std::size_t kShownLimit = 80;

// A decimal number without sign or leading zeros at the front of `text`, consumed.
std::optional<int> take_number(std::string_view& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data() ||
      (*text.data() == '0' && end - text.data() > 1)) {
    return std::nullopt;
  }
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

std::string shown(std::string_view line) {
  std::string text(line.substr(0, kShownLimit));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      c = ' ';
    }
  }
  return text;
}

std::string unreadable(std::string_view line) {
  return "cannot read the sing-box release from \"" + shown(line) + "\" (supported: sing-box " +
         std::string(kSupportedReleases) + ")";
}

Dialect dialect_of(int minor) {
  if (minor <= 10) {
    return Dialect::SingBox1_10;
  }
  if (minor == 11) {
    return Dialect::SingBox1_11;
  }
  return Dialect::SingBox1_12;
}

}  // namespace

common::Outcome<SingBoxRelease> read_release(std::string_view version_output) {
  std::string_view line = version_output.substr(0, version_output.find('\n'));
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (line.substr(0, kPrefix.size()) != kPrefix) {
    return common::Failure{unreadable(line)};
  }
  std::string_view rest = line.substr(kPrefix.size());
  const std::string text(rest);
  const auto major = take_number(rest);
  const bool dot1 = !rest.empty() && rest.front() == '.';
  rest.remove_prefix(dot1 ? 1 : 0);
  const auto minor = dot1 ? take_number(rest) : std::nullopt;
  const bool dot2 = !rest.empty() && rest.front() == '.';
  rest.remove_prefix(dot2 ? 1 : 0);
  const auto patch = dot2 ? take_number(rest) : std::nullopt;
  if (!major || !minor || !patch || (!rest.empty() && rest.front() != '-')) {
    return common::Failure{unreadable(line)};
  }
  SingBoxRelease release{
      *major, *minor, *patch, text, dialect_of(*minor), *major > 1 || *minor > 13};
  if (*major < 1 || (*major == 1 && *minor < 10)) {
    return common::Failure{"sing-box " + text + " is too old: Corvane supports sing-box " +
                           std::string(kSupportedReleases)};
  }
  if (*major > 1) {
    release.dialect = Dialect::SingBox1_12;
  }
  return release;
}

std::string unsupported_note(const SingBoxRelease& release) {
  if (!release.newer_than_supported) {
    return "";
  }
  return " (sing-box " + release.text + " is newer than the releases Corvane supports, " +
         std::string(kSupportedReleases) + ")";
}

common::Outcome<SingBoxRelease> SingBoxReleaseProbe::release(const std::filesystem::path& program) {
  std::error_code size_error;
  std::error_code time_error;
  const FileStamp stamp{program, std::filesystem::file_size(program, size_error),
                        std::filesystem::last_write_time(program, time_error)};
  const bool stamped = !size_error && !time_error;
  std::lock_guard lock(mutex_);  // one question at a time; the answer serves the next caller
  if (stamped && known_ && stamp_ == stamp) {
    return *known_;
  }
  const auto ran = platform::run_for_output(program, {"version"}, timeout_, kOutputLimit);
  if (!ran.error.empty()) {
    return common::Failure{"failed to run sing-box version: " + ran.error};
  }
  if (ran.timed_out) {
    return common::Failure{"sing-box version did not answer within " +
                           std::to_string((timeout_.count() + 999) / 1000) + " s"};
  }
  auto release = read_release(ran.output);
  if (release.ok() && stamped) {
    stamp_ = stamp;
    known_ = release.value();
  }
  return release;
}

}  // namespace corvane::vpn
