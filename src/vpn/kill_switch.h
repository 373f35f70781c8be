#pragma once
// The kill switch's mechanism: puts the firewall block in place for a server, lifts it, and
// keeps a record of what was applied in the data folder, so that a block left by a run that
// ended without lifting it (a crash) is known at the next start. When to block is the tunnel's
// decision (vpn/tunnel.h), not this class's.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "platform/firewall.h"
#include "vpn/records.h"

namespace corvane::vpn {

inline constexpr const char* kKillSwitchRecordName = "kill-switch.json";

class KillSwitch {
 public:
  using Resolver = std::function<platform::ResolvedHost(const std::string&)>;

  KillSwitch(std::unique_ptr<platform::Firewall> firewall, const std::filesystem::path& data_dir,
             Resolver resolver = platform::resolve_host);
  KillSwitch(const KillSwitch&) = delete;
  KillSwitch& operator=(const KillSwitch&) = delete;

  // Blocks everything but the way to this server (every address of its host, its port).
  // Fails, claiming nothing, when the host cannot be resolved or the firewall refuses. While the
  // block holds for the same host, engaging again keeps the addresses it resolved first, so the
  // tunnel's pinned address stays permitted whatever the name resolves to meanwhile.
  common::Done engage(const ServerInfo& server);
  // While engaged: the first permitted address of the server, for the tunnel to dial instead of
  // looking its name up (the block lets no lookup out). Empty otherwise.
  std::string pinned_address() const;
  // Blocks everything that does not go through the tunnel, with no server permitted: nothing
  // leaves the machine until a tunnel is wanted again. Recorded like any other block.
  common::Done close_all();
  // Lifts a block this run or an earlier one put in place. Succeeds when there is none.
  common::Done release();
  // True when an earlier run recorded a block and did not lift it.
  bool has_leftover() const;
  // Puts the recorded block in place again (the firewall may have lost it, e.g. at a reboot)
  // and counts it as this run's.
  common::Done keep_leftover();
  // Lifts what an earlier run recorded and left behind.
  common::Done lift_leftover();
  bool engaged() const;
  // Keeps (or stops keeping) the block closed to everything in force from boot on.
  common::Done hold_from_boot(bool on);

  const std::filesystem::path& record_path() const { return record_path_; }
  // The folder the record lives in, beside the tunnel's other files.
  std::filesystem::path folder() const { return record_path_.parent_path(); }

 private:
  common::Done apply_locked(const std::vector<platform::FirewallPermit>& permits, bool keep_record,
                            const std::string& host);
  common::Done lift_locked();

  std::unique_ptr<platform::Firewall> firewall_;
  const std::filesystem::path record_path_;
  Resolver resolver_;
  mutable std::mutex mutex_;  // one firewall change at a time
  bool engaged_ = false;
  std::string engaged_host_;
  std::vector<std::string> engaged_addresses_;
};

}  // namespace corvane::vpn
