// The stand-in must refuse what sing-box refuses, or tests against it prove nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "process_runner.h"
#include "request_fixtures.h"
#include "test_support.h"
#include "vpn/config_document.h"
#include "vpn/json_tree.h"
#include "vpn/request_reader.h"

namespace corvane::testing {
namespace {

std::string document_for(const std::string& protocol, const std::string& extra = "") {
  auto tree = vpn::parse_json_tree(params_json(protocol, "reality", extra));
  return vpn::build_config(vpn::read_connect_params(tree.value()).value()).value();
}

std::string good_document() {
  return document_for("vless");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(StandIn, ChecksDocumentsLikeSingBox) {
  const std::string good = good_document();
  const std::string with_cidr = document_for(
      "vless",
      R"(,"preset_rules":[{"rule_type":"ip_cidr","value":"10.0.0.0/8","action":"direct"}])");
  const std::string wireguard = document_for("wireguard");
  const std::string real_keys = replaced(wireguard, std::string(vpn::wireguard_placeholder_key()),
                                         "YNXtAzepDqRv9H52osJVDQnznT5AM11eCK3ESpwSt04=");
  struct Case {
    std::string name;
    std::string document;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"the client's document", good, 0, ""},
      {"not JSON", "{\"log\":", 1, "invalid character"},
      {"unknown outbound type", replaced(good, R"("type": "vless")", R"("type": "trojan")"), 1,
       "unknown outbound type: trojan"},
      {"missing server", replaced(good, R"("server": "nl1.example.net",)", ""), 1,
       "missing server address"},
      {"missing port", replaced(good, R"("server_port": 443,)", ""), 1, "missing server port"},
      {"port as text", replaced(good, R"("server_port": 443)", R"("server_port": "443")"), 1,
       "outbounds[0].server_port: json: cannot unmarshal string"},
      {"flag as text", replaced(good, R"("auto_route": true)", R"("auto_route": "yes")"), 1,
       "inbounds[0].auto_route: json: cannot unmarshal string"},
      {"no TUN address", replaced(good, R"("inet4_address": "172.19.0.1/30",)", ""), 1,
       "missing interface address"},
      {"port 0", replaced(good, R"("server_port": 443)", R"("server_port": 0)"), 1,
       "missing server port"},
      {"empty server", replaced(good, R"("server": "nl1.example.net")", R"("server": "")"), 1,
       "missing server address"},
      {"an address as ip_cidr", replaced(with_cidr, "10.0.0.0/8", "10.1.2.3"), 0, ""},
      {"ip_cidr out of range", replaced(with_cidr, "10.0.0.0/8", "10.0.0.0/33"), 1,
       "parse rule[1]: ipcidr: parse [0]"},
      {"ip_cidr a name", replaced(with_cidr, "10.0.0.0/8", "example.com"), 1,
       R"(netip.ParsePrefix("example.com"))"},
      {"ip_cidr with a fifth part", replaced(with_cidr, "10.0.0.0/8", "10.0.0.0.0/8"), 1,
       "ipcidr: parse [0]"},
      {"WireGuard with real keys", real_keys, 0, ""},
      // The client has no provisioned key: its built-in placeholder is refused at start.
      {"WireGuard placeholder key", wireguard, 1,
       "decode private key: illegal base64 data at input byte 11"},
      {"WireGuard peer key not 32 bytes",
       replaced(real_keys, "wgPeerKey0000000000000000000000000000000000=", "c2hvcnQ="), 1,
       "decode peer public key: key must be 32 bytes, got 5"},
      {"WireGuard peer key URL-safe",
       replaced(real_keys, "wgPeerKey0000000000000000000000000000000000=",
                "wgPeerKey000000000000000000000000000000000_="),
       1, "decode peer public key: illegal base64 data at input byte 42"},
  };
  TempDir dir;
  const auto file = dir.path() / "config.json";
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.document;
    const Ran ran = run_program(standin_path(), {"check", "-c", file.string()}, "");
    EXPECT_EQ(ran.status, c.status) << c.name;
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << c.name << ": " << ran.err;
    EXPECT_EQ(ran.err.find('\n'), ran.err.empty() ? std::string::npos : ran.err.size() - 1)
        << "one line: " << ran.err;
  }
}

TEST(StandIn, RunEndsOnTerminationLikeSingBox) {
  TempDir dir;
  const auto file = dir.path() / "config.json";
  std::ofstream(file) << good_document();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string program = standin_path().string();
  const std::string config = file.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(program.c_str(), program.c_str(), "run", "-c", config.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[128];
  const ssize_t n = ::read(out[0], buffer, sizeof buffer);  // it has started once it says so
  ::close(out[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, n), "INFO[0000] sing-box stand-in started\n");
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // a clean close, as sing-box does on SIGTERM
}

}  // namespace
}  // namespace corvane::testing
