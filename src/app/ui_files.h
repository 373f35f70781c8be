#pragma once
// Serving the embedded user interface: lookup by path, content type, decompression.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/embedded_resources.h"
#include "platform/host.h"

namespace corvane::app {

// "text/html; charset=utf-8" for "index.html" and so on; "application/octet-stream" otherwise.
std::string content_type_for(std::string_view path);

// The decompressed file at `path` ("" and route paths such as "login" give "index.html"); empty
// when there is no such file or it does not decompress to its recorded size.
std::optional<platform::ServedFile> serve_ui_file(std::span<const EmbeddedFile> files,
                                                  std::string_view path);

}  // namespace corvane::app
