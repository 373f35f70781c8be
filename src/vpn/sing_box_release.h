#pragma once
// Which sing-box release is installed, asked of the program itself (`sing-box version`), and
// the document dialect that release reads. The answer is kept until the program file changes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "vpn/config_document_dialect.h"

namespace corvane::vpn {

// `sing-box version` prints at once; the allowance covers a cold disk or a virus scanner.
inline constexpr std::chrono::milliseconds kVersionTimeout{5000};

struct SingBoxRelease {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text;  // "1.12.4" or "1.13.0-beta.2", as printed
  Dialect dialect = Dialect::SingBox1_10;
  bool newer_than_supported = false;  // after 1.13: tried with the 1.12-1.13 dialect
};

// The supported range as the user is told it.
inline constexpr std::string_view kSupportedReleases = "1.10.0 to 1.13.x";

// The release from the first line of `sing-box version`: "sing-box version X.Y.Z" with an
// optional "-suffix". Fails with a text naming what was found and the supported range, also
// for a release older than 1.10.0.
common::Outcome<SingBoxRelease> read_release(std::string_view version_output);

// Added to the early-exit error of a release newer than the supported range, else empty.
std::string unsupported_note(const SingBoxRelease& release);

// Asks the program for its release once per file: again whenever its path, size or modification
// time differ from the last answer. Only answers are kept, so a failure is asked again.
class SingBoxReleaseProbe {
 public:
  explicit SingBoxReleaseProbe(std::chrono::milliseconds timeout = kVersionTimeout)
      : timeout_(timeout) {}

  // Fails with "failed to run sing-box version: " + the cause, "sing-box version did not answer
  // within N s", or read_release's texts.
  common::Outcome<SingBoxRelease> release(const std::filesystem::path& program);

 private:
  struct FileStamp {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const FileStamp&) const = default;
  };

  const std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::optional<FileStamp> stamp_;
  std::optional<SingBoxRelease> known_;
};

}  // namespace corvane::vpn
