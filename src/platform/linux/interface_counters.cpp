#include "platform/interface_counters.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace corvane::platform {
namespace {

std::optional<std::uint64_t> read_counter(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!std::getline(in, text)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<InterfaceCounters> read_interface_counters(const std::string& name) {
  // A name with a slash or a dot-only name would leave the interfaces' folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  const std::string base = "/sys/class/net/" + name + "/statistics/";
  const auto rx = read_counter(base + "rx_bytes");
  const auto tx = read_counter(base + "tx_bytes");
  if (!rx || !tx) {
    return std::nullopt;
  }
  return InterfaceCounters{*rx, *tx};
}

}  // namespace corvane::platform
