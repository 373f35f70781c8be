// The WebView2 page's origin. Pure, so it runs on every system; the Windows host uses exactly
// this to decide what it serves and whose messages it answers.

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/webview2/page_origin.h"

namespace {

namespace wv = corvane::platform::windows::webview2;

TEST(WebView2Page, OnlyOurOriginIsThePage) {
  struct Case {
    const char* uri;
    bool page;
    const char* path;
  };
  const Case cases[] = {
      {"https://app.corvane.invalid", true, ""},
      {"https://app.corvane.invalid/", true, ""},
      {"https://app.corvane.invalid/index.html", true, "index.html"},
      {"https://app.corvane.invalid/assets/app.js?v=2#top", true, "assets/app.js"},
      {"https://app.corvane.invalid//login", true, "login"},
      {"https://app.corvane.invalid?x", true, ""},
      {"https://app.corvane.invalid.evil.example/", false, nullptr},
      {"https://app.corvane.invalid:8443/", false, nullptr},
      {"https://app.corvane.invalidx/", false, nullptr},
      {"http://app.corvane.invalid/", false, nullptr},
      {"https://example.com/", false, nullptr},
      {"about:blank", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wv::is_page_uri(c.uri), c.page) << c.uri;
    if (c.page) {
      EXPECT_EQ(wv::page_path(c.uri), c.path) << c.uri;
    }
  }
}

}  // namespace
