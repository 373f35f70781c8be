// corvane-guard: the one program of Corvane that may change the firewall (it carries
// CAP_NET_ADMIN; the window program cannot). Its interface is fixed and narrow:
//   corvane-guard apply [--server IP [--server IP ...] --port N ...] --interface Corvane
//                       (no server: nothing leaves but through the tunnel, "Always require VPN")
//   corvane-guard lift
//   corvane-guard status        prints "applied" or "lifted"
// Exit codes: 0 done, 2 bad argument (reason on stderr), 1 the firewall refused or failed.

#include <nftables/libnftables.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linux/guard/guard_gateways.h"
#include "platform/linux/guard/guard_request.h"
#include "platform/linux/guard/guard_ruleset.h"

namespace {

using corvane::guard::ApplyRequest;
using corvane::guard::LiftRequest;
using corvane::guard::StatusRequest;

constexpr int kExitOk = 0;
constexpr int kExitFirewall = 1;
constexpr int kExitBadArgument = 2;

class NftContext {
 public:
  NftContext() : ctx_(nft_ctx_new(NFT_CTX_DEFAULT)) {
    if (ctx_ != nullptr) {
      nft_ctx_buffer_output(ctx_);
      nft_ctx_buffer_error(ctx_);
    }
  }
  ~NftContext() {
    if (ctx_ != nullptr) {
      nft_ctx_free(ctx_);
    }
  }
  NftContext(const NftContext&) = delete;
  NftContext& operator=(const NftContext&) = delete;

  // Runs the text; on failure prints nftables' own reason to stderr.
  bool run(const std::string& text, std::string* output = nullptr) {
    if (ctx_ == nullptr) {
      std::fputs("corvane-guard: cannot start nftables\n", stderr);
      return false;
    }
    const int rc = nft_run_cmd_from_buffer(ctx_, text.c_str());
    if (rc != 0) {
      const char* error = nft_ctx_get_error_buffer(ctx_);
      std::fprintf(stderr, "corvane-guard: nftables failed: %s\n",
                   error != nullptr && *error != '\0' ? error : "(no reason given)");
      return false;
    }
    if (output != nullptr) {
      const char* out = nft_ctx_get_output_buffer(ctx_);
      *output = out != nullptr ? out : "";
    }
    return true;
  }

 private:
  nft_ctx* ctx_;
};

bool table_present(NftContext& nft, bool& present) {
  std::string listing;
  if (!nft.run("list tables " + std::string(corvane::guard::kTableFamily), &listing)) {
    return false;
  }
  const std::string wanted = "table " + std::string(corvane::guard::kTableFamily) + " " +
                             std::string(corvane::guard::kTableName) + "\n";
  present = ("\n" + listing).find("\n" + wanted) != std::string::npos;
  return true;
}

// Read from the kernel when the block goes up, never from the caller.
std::vector<corvane::guard::Address> current_gateways() {
  std::ifstream file(corvane::guard::kRouteListing);
  std::stringstream text;
  text << file.rdbuf();
  return corvane::guard::default_gateways(text.str());
}

struct Runner {
  NftContext& nft;
  int operator()(const ApplyRequest& request) const {
    const std::string rules = corvane::guard::apply_ruleset(request, current_gateways());
    return nft.run(rules) ? kExitOk : kExitFirewall;
  }
  int operator()(const LiftRequest&) const {
    return nft.run(corvane::guard::lift_ruleset()) ? kExitOk : kExitFirewall;
  }
  int operator()(const StatusRequest&) const {
    bool present = false;
    if (!table_present(nft, present)) {
      return kExitFirewall;
    }
    std::puts(present ? "applied" : "lifted");
    return kExitOk;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  corvane::guard::ParseResult parsed = corvane::guard::parse_request(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "corvane-guard: %s\n", parsed.error.c_str());
    return kExitBadArgument;
  }
  NftContext nft;
  return std::visit(Runner{nft}, parsed.request);
}
