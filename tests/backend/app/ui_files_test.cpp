// Serving the embedded interface: exact lookup, content types, decompression checked.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/ui_files.h"
#include "platform/app_origin.h"

namespace corvane {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(UiFiles, ServesDecompressedFilesByExactPath) {
  const std::string page = "<!doctype html><title>Corvane</title>" + std::string(2000, 'x');
  const std::string script = "console.log('hi');";
  const auto packed_page = compress(page);
  const auto packed_script = compress(script);
  const app::EmbeddedFile files[] = {
      {"index.html", packed_page.data(), packed_page.size(), page.size()},
      {"assets/app.js", packed_script.data(), packed_script.size(), script.size()},
  };
  auto served = app::serve_ui_file(files, "index.html");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->bytes, page);
  EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
  served = app::serve_ui_file(files, "assets/app.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->bytes, script);
  EXPECT_EQ(served->content_type, "text/javascript; charset=utf-8");

  for (const char* missing :
       {"index.htm", "../index.html", "app.js", "assets/app.css", "nowhere/assets/app.js"}) {
    EXPECT_FALSE(app::serve_ui_file(files, missing)) << missing;
  }
  // Routes the page keeps in its address reload the page itself.
  for (const char* route : {"", "login", "dashboard", "settings/account", "nowhere/at/all"}) {
    served = app::serve_ui_file(files, route);
    ASSERT_TRUE(served) << route;
    EXPECT_EQ(served->bytes, page) << route;
  }
}

TEST(UiFiles, DamagedOrMisSizedDataIsNotServed) {
  const std::string text = "body { color: red }";
  auto packed = compress(text);
  const app::EmbeddedFile wrong_size[] = {{"a.css", packed.data(), packed.size(), text.size() + 1}};
  EXPECT_FALSE(app::serve_ui_file(wrong_size, "a.css"));
  packed.resize(packed.size() / 2);
  const app::EmbeddedFile truncated[] = {{"a.css", packed.data(), packed.size(), text.size()}};
  EXPECT_FALSE(app::serve_ui_file(truncated, "a.css"));
}

TEST(UiFiles, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"app.css", "text/css; charset=utf-8"},
      {"logo.png", "image/png"},
      {"mark.svg", "image/svg+xml"},
      {"font.woff2", "font/woff2"},
      {"data.bin", "application/octet-stream"},
      {"html", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(app::content_type_for(path), type) << path;
  }
}

TEST(AppOrigin, OnlyTheAppsOwnOriginCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"corvane://app/index.html", true},
      {"corvane://app/", true},
      {"corvane://app", true},
      {"corvane://app/index.html?x=1#/login", true},
      {"corvane://app.evil/index.html", false},
      {"corvane://application/", false},
      {"corvane://ap/", false},
      {"corvane://app@evil/", false},
      {"https://corvane://app/", false},
      {"http://127.0.0.1:8443/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, own] : cases) {
    EXPECT_EQ(platform::is_app_uri(uri), own) << uri;
  }
  EXPECT_EQ(platform::app_path("corvane://app/assets/app.js?v=2#x"), "assets/app.js");
  EXPECT_EQ(platform::app_path("corvane://app"), "");
}

}  // namespace
}  // namespace corvane
