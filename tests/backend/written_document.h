#pragma once
// The document a connect wrote, less what each connect makes anew (the control interface's port
// and secret, and the info log level that goes with it), so it compares with the plain document
// of the same request.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace corvane::testing {

inline std::string without_control(const std::string& written) {
  auto doc = nlohmann::json::parse(written);
  const auto& control = doc["experimental"]["clash_api"];
  EXPECT_EQ(control.value("external_controller", "").rfind("127.0.0.1:", 0), 0u) << written;
  EXPECT_EQ(control.value("secret", "").size(), 64u);
  EXPECT_EQ(doc["log"]["level"], "info");
  doc["experimental"].erase("clash_api");
  if (doc["experimental"].empty()) {
    doc.erase("experimental");
  }
  doc["log"]["level"] = "warn";
  return doc.dump(2);
}

inline std::string normalised(const std::string& document) {
  return nlohmann::json::parse(document).dump(2);
}

}  // namespace corvane::testing
