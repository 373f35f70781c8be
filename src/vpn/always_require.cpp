#include "vpn/always_require.h"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/private_files.h"
#include "vpn/kill_switch.h"

namespace corvane::vpn {

namespace {

// The kill switch owns its firewall; the boot run's belongs to the caller.
class BorrowedFirewall final : public platform::Firewall {
 public:
  explicit BorrowedFirewall(platform::Firewall& firewall) : firewall_(firewall) {}
  std::string apply(const std::vector<platform::FirewallPermit>& permits) override {
    return firewall_.apply(permits);
  }
  std::string lift() override { return firewall_.lift(); }
  std::string hold_from_boot(bool on) override { return firewall_.hold_from_boot(on); }

 private:
  platform::Firewall& firewall_;
};

}  // namespace

bool always_require_stored(const std::filesystem::path& folder) {
  std::ifstream in(folder / kAlwaysRequireName);
  if (!in) {
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const auto record = nlohmann::json::parse(text.str(), nullptr, false);
  return record.is_object() && record.contains("on") && record["on"].is_boolean() &&
         record["on"].get<bool>();
}

std::string store_always_require(const std::filesystem::path& folder, bool on) {
  platform::create_private_dir(folder);
  return platform::write_private_file(folder / kAlwaysRequireName,
                                      nlohmann::json{{"on", on}}.dump() + "\n");
}

common::Done apply_boot_block(const std::filesystem::path& state_dir,
                              platform::Firewall& firewall) {
  if (!always_require_stored(state_dir)) {
    return common::done();
  }
  KillSwitch kill_switch(std::make_unique<BorrowedFirewall>(firewall), state_dir);
  return kill_switch.close_all();
}

}  // namespace corvane::vpn
