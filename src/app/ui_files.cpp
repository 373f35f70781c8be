#include "app/ui_files.h"

#ifndef CORVANE_EMBEDDED_UI_UNCOMPRESSED
#include <brotli/decode.h>
#endif

#include <array>
#include <utility>

namespace corvane::app {

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [suffix, type] : kTypes) {
    if (path.ends_with(suffix)) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

namespace {

// The page keeps its route in the address ("corvane://app/login"); a reload of such an address
// gets the page itself. Anything that looks like a file name must exist.
bool is_route(std::string_view path) {
  const auto last = path.substr(path.rfind('/') + 1);
  return last.find('.') == std::string_view::npos;
}

}  // namespace

std::optional<platform::ServedFile> serve_ui_file(std::span<const EmbeddedFile> files,
                                                  std::string_view path) {
  if (path.empty() || is_route(path)) {
    path = "index.html";
  }
  for (const EmbeddedFile& file : files) {
    if (path != file.path) {
      continue;
    }
#ifdef CORVANE_EMBEDDED_UI_UNCOMPRESSED
    // Embedded as built (no Brotli decoder in this build): served without decoding.
    if (file.size != file.original_size) {
      return std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(file.data), file.size);
#else
    std::string bytes(file.original_size, '\0');
    size_t decoded = bytes.size();
    const auto result = BrotliDecoderDecompress(file.size, file.data, &decoded,
                                                reinterpret_cast<uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.original_size) {
      return std::nullopt;
    }
#endif
    return platform::ServedFile{content_type_for(path), std::move(bytes)};
  }
  return std::nullopt;
}

}  // namespace corvane::app
