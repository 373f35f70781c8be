#pragma once
// The frame a peer gets before the service lets it go unserved: a failed answer with id 0.

#include <string>

namespace corvane::platform {

// {"id":0,"ok":false,"value":TEXT}, control characters in `text` replaced by '?'.
std::string service_refusal(const std::string& text);

}  // namespace corvane::platform
