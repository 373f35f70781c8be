#pragma once
// Serves the page's bridge messages: command calls go to the back end's dispatcher, store
// writes to the key-value store, in the order the page sent them; "drag" and "show" act on the
// main window.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/key_value_store.h"
#include "platform/host.h"
#include "vpn/records.h"

namespace corvane::app {

// Hands a named command with its JSON argument object to the back end. Returns false when no
// command has that name; otherwise `answer` is called once, later, on any thread.
using Dispatch = std::function<bool(std::string_view name, std::string_view args_json,
                                    platform::BridgeAnswer answer)>;

class Bridge final : public platform::BridgeHandler {
 public:
  // `page_bridge_js` is the interface's bridge.js, which reads the store from `corvaneSnapshot`
  // and the tunnel as `tunnel_status` has it from `corvaneTunnel`; without it pages get no
  // bridge. Without `tunnel_status` pages are told nothing of the tunnel and ask for it.
  Bridge(Dispatch dispatch, KeyValueStore& store, std::string page_bridge_js,
         std::function<vpn::VpnStatus()> tunnel_status = {});

  // The window messages act through `host` from now on; before, they are answered with an error.
  void attach(platform::Host& host);

  std::string page_script() override;
  void handle_message(std::string_view message_json, platform::BridgeReply reply) override;
  void refuse_too_large(std::string_view head, std::size_t length,
                        platform::BridgeReply reply) override;

 private:
  void serve(const nlohmann::json& message, const platform::BridgeAnswer& answer);
  void act_on_window(const std::string& op, const platform::BridgeAnswer& answer);
  std::string tunnel_snapshot_json() const;

  Dispatch dispatch_;
  KeyValueStore& store_;
  std::string page_bridge_js_;
  std::function<vpn::VpnStatus()> tunnel_status_;
  platform::Host* host_ = nullptr;
};

}  // namespace corvane::app
