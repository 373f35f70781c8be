#include "vpn/kill_switch.h"

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "platform/private_files.h"

namespace corvane::vpn {

namespace {

std::string record_text(const std::vector<platform::FirewallPermit>& permits) {
  nlohmann::json servers = nlohmann::json::array();
  for (const auto& permit : permits) {
    servers.push_back({{"address", permit.address}, {"port", permit.port}});
  }
  return nlohmann::json{{"applied", true}, {"servers", servers}}.dump(2) + "\n";
}

}  // namespace

KillSwitch::KillSwitch(std::unique_ptr<platform::Firewall> firewall,
                       const std::filesystem::path& data_dir, Resolver resolver)
    : firewall_(std::move(firewall)),
      record_path_(data_dir / kKillSwitchRecordName),
      resolver_(std::move(resolver)) {}

common::Done KillSwitch::engage(const ServerInfo& server) {
  // Resolved before the block: the system resolver may not be reachable once it is in place.
  const platform::ResolvedHost resolved = resolver_(server.host);
  if (resolved.addresses.empty()) {
    return common::Failure{"kill switch: " + resolved.error};
  }
  std::vector<platform::FirewallPermit> permits;
  permits.reserve(resolved.addresses.size());
  for (const std::string& address : resolved.addresses) {
    permits.push_back({address, server.port});
  }
  const std::lock_guard lock(mutex_);
  // Recorded first: a crash between the two steps must still leave a trace to lift.
  const std::string written = platform::write_private_file(record_path_, record_text(permits));
  if (!written.empty()) {
    return common::Failure{"kill switch: cannot record the block: " + written};
  }
  const std::string refused = firewall_->apply(permits);
  if (!refused.empty()) {
    if (!engaged_) {
      std::error_code ignored;
      std::filesystem::remove(record_path_, ignored);
    }
    return common::Failure{refused};
  }
  engaged_ = true;
  return common::done();
}

common::Done KillSwitch::lift_locked() {
  const std::string refused = firewall_->lift();
  if (!refused.empty()) {
    return common::Failure{refused};
  }
  engaged_ = false;
  std::error_code ignored;
  std::filesystem::remove(record_path_, ignored);
  return common::done();
}

common::Done KillSwitch::release() {
  const std::lock_guard lock(mutex_);
  std::error_code ignored;
  if (!engaged_ && !std::filesystem::exists(record_path_, ignored)) {
    return common::done();  // nothing of ours is in place; the firewall is not touched
  }
  return lift_locked();
}

common::Done KillSwitch::lift_leftover() {
  const std::lock_guard lock(mutex_);
  std::error_code ignored;
  if (!std::filesystem::exists(record_path_, ignored)) {
    return common::done();
  }
  return lift_locked();
}

bool KillSwitch::engaged() const {
  const std::lock_guard lock(mutex_);
  return engaged_;
}

}  // namespace corvane::vpn
