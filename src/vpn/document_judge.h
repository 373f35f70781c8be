#pragma once
// Has sing-box judge a document without starting anything (`sing-box check -c FILE`, in every
// release), so a request it would refuse is refused before a running tunnel is touched.

#include <chrono>
#include <filesystem>
#include <string>

#include "common/outcome.h"

namespace corvane::vpn {

inline constexpr std::chrono::milliseconds kJudgeLimit{10000};

// Writes `document` as a private file at `path`, runs the check on it and removes the file.
// Fails with "failed to write config: " + the system's text, "failed to run sing-box check: " +
// why, or "sing-box refused the configuration: " + sing-box's own reason.
common::Done judge_document(const std::filesystem::path& sing_box,
                            const std::filesystem::path& path, const std::string& document,
                            std::chrono::milliseconds limit = kJudgeLimit);

// sing-box's reason in what it printed: the message of its last FATAL, ERROR or panic line,
// else its last line; empty when it printed nothing.
std::string sing_box_reason(const std::string& output);

}  // namespace corvane::vpn
