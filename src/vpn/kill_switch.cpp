#include "vpn/kill_switch.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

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

// The permits of a record this program wrote (none for a block closed to every server);
// nothing when it cannot be read. Only IP literals the resolver gave and ports reach the
// firewall, which takes nothing else.
std::optional<std::vector<platform::FirewallPermit>> read_record(
    const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const auto record = nlohmann::json::parse(text.str(), nullptr, false);
  std::vector<platform::FirewallPermit> permits;
  if (!record.is_object() || !record.contains("servers") || !record["servers"].is_array()) {
    return std::nullopt;
  }
  for (const auto& entry : record["servers"]) {
    if (!entry.is_object() || !entry.contains("address") || !entry["address"].is_string() ||
        !entry.contains("port") || !entry["port"].is_number_unsigned() ||
        entry["port"].get<std::uint64_t>() > 65535) {
      return std::nullopt;
    }
    const auto address = platform::resolve_host(entry["address"].get<std::string>());
    if (address.addresses.size() != 1) {
      return std::nullopt;  // not a literal: a record we did not write
    }
    permits.push_back({address.addresses.front(), entry["port"].get<std::uint16_t>()});
  }
  return permits;
}

}  // namespace

KillSwitch::KillSwitch(std::unique_ptr<platform::Firewall> firewall,
                       const std::filesystem::path& data_dir, Resolver resolver)
    : firewall_(std::move(firewall)),
      record_path_(data_dir / kKillSwitchRecordName),
      resolver_(std::move(resolver)) {}

common::Done KillSwitch::engage(const ServerInfo& server) {
  std::vector<std::string> addresses;
  {
    const std::lock_guard lock(mutex_);
    if (engaged_ && engaged_host_ == server.host) {
      addresses = engaged_addresses_;
    }
  }
  if (addresses.empty()) {
    // Resolved before the block: the system resolver may not be reachable once it is in place.
    platform::ResolvedHost resolved = resolver_(server.host);
    if (resolved.addresses.empty()) {
      return common::Failure{"kill switch: " + resolved.error};
    }
    addresses = std::move(resolved.addresses);
  }
  std::vector<platform::FirewallPermit> permits;
  permits.reserve(addresses.size());
  for (const std::string& address : addresses) {
    permits.push_back({address, server.port});
  }
  const std::lock_guard lock(mutex_);
  return apply_locked(permits, false, server.host);
}

common::Done KillSwitch::apply_locked(const std::vector<platform::FirewallPermit>& permits,
                                      bool keep_record, const std::string& host) {
  // Recorded first: a crash between the two steps must still leave a trace to lift.
  const std::string written = platform::write_private_file(record_path_, record_text(permits));
  if (!written.empty()) {
    return common::Failure{"kill switch: cannot record the block: " + written};
  }
  const std::string refused = firewall_->apply(permits);
  if (!refused.empty()) {
    if (!engaged_ && !keep_record) {
      std::error_code ignored;
      std::filesystem::remove(record_path_, ignored);
    }
    return common::Failure{refused};
  }
  engaged_ = true;
  engaged_host_ = host;
  engaged_addresses_.clear();
  for (const auto& permit : permits) {
    engaged_addresses_.push_back(permit.address);
  }
  return common::done();
}

common::Done KillSwitch::close_all() {
  const std::lock_guard lock(mutex_);
  return apply_locked({}, false, {});
}

std::string KillSwitch::pinned_address() const {
  const std::lock_guard lock(mutex_);
  return engaged_ && !engaged_addresses_.empty() ? engaged_addresses_.front() : std::string();
}

common::Done KillSwitch::lift_locked() {
  const std::string refused = firewall_->lift();
  if (!refused.empty()) {
    return common::Failure{refused};
  }
  engaged_ = false;
  engaged_host_.clear();
  engaged_addresses_.clear();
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

bool KillSwitch::has_leftover() const {
  const std::lock_guard lock(mutex_);
  std::error_code ignored;
  return !engaged_ && std::filesystem::exists(record_path_, ignored);
}

common::Done KillSwitch::keep_leftover() {
  const std::lock_guard lock(mutex_);
  const auto permits = read_record(record_path_);
  if (!permits) {
    // Nothing we can aim a block at: keep the machine closed rather than open it.
    return common::Failure{"kill switch: the recorded block cannot be read"};
  }
  // A refusal leaves the record: whatever the firewall still holds is lifted by a Disconnect.
  return apply_locked(*permits, true, {});
}

common::Done KillSwitch::lift_leftover() {
  const std::lock_guard lock(mutex_);
  std::error_code ignored;
  if (!std::filesystem::exists(record_path_, ignored)) {
    return common::done();
  }
  return lift_locked();
}

common::Done KillSwitch::hold_from_boot(bool on) {
  const std::lock_guard lock(mutex_);
  const std::string refused = firewall_->hold_from_boot(on);
  if (!refused.empty()) {
    return common::Failure{refused};
  }
  return common::done();
}

bool KillSwitch::engaged() const {
  const std::lock_guard lock(mutex_);
  return engaged_;
}

}  // namespace corvane::vpn
