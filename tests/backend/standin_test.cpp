// The stand-in must refuse what sing-box refuses, or tests against it prove nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "common/json_tree.h"
#include "process_runner.h"
#include "request_fixtures.h"
#include "test_support.h"
#include "vpn/config_document.h"
#include "vpn/control_api.h"
#include "vpn/request_reader.h"

namespace corvane::testing {
namespace {

// WireGuard requests carry the client's side of the service's configuration.
std::string request_json(const std::string& protocol, const std::string& extra) {
  return protocol == "wireguard" ? wireguard_params_json(extra)
                                 : params_json(protocol, "reality", extra);
}

std::string document_for(const std::string& protocol, const std::string& extra = "") {
  auto tree = common::parse_json_tree(request_json(protocol, extra));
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
  const std::string real_keys = document_for("wireguard");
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
      {"WireGuard with the client's key", real_keys, 0, ""},
      {"WireGuard key that is not base64",
       replaced(real_keys, kWireGuardClientKey, "PLACEHOLDER_CLIENT_KEY"), 1,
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

// Runs `sing-box check` on `document` as the stand-in playing `version`.
Ran check_as(const std::string& version, const std::string& document,
             const std::vector<std::pair<const char*, std::string>>& env = {}) {
  TempDir dir;
  const auto file = dir.path() / "config.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << document;
  EnvKnob release("CORVANE_STANDIN_VERSION", version);
  std::vector<std::unique_ptr<EnvKnob>> knobs;
  knobs.reserve(env.size());
  for (const auto& [name, value] : env) {
    knobs.push_back(std::make_unique<EnvKnob>(name, value));
  }
  return run_program(standin_path(), {"check", "-c", file.string()}, "");
}

std::string dialect_document(vpn::Dialect dialect, const std::string& protocol,
                             const std::string& extra = "") {
  auto tree = common::parse_json_tree(request_json(protocol, extra));
  return vpn::build_config(vpn::read_connect_params(tree.value()).value(), dialect).value();
}

TEST(StandIn, AnswersVersionAsTheReleaseItPlays) {
  for (const std::string version : {"1.10.7", "1.13.2", "1.12.0-beta.3"}) {
    EnvKnob release("CORVANE_STANDIN_VERSION", version);
    const Ran ran = run_program(standin_path(), {"version"}, "");
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out.substr(0, ran.out.find('\n')), "sing-box version " + version);
    EXPECT_NE(ran.out.find("\nEnvironment: "), std::string::npos) << ran.out;
  }
  const Ran plain = run_program(standin_path(), {"version"}, "");
  EXPECT_EQ(plain.out.substr(0, plain.out.find('\n')), "sing-box version 1.10.7");
}

// Which dialect each release starts, by the rules the stand-in holds for it: the one written for
// it always, older ones only while their forms are still merely deprecated.
TEST(StandIn, EachReleaseStartsItsOwnDialect) {
  using vpn::Dialect;
  const std::string rules =
      R"(,"preset_rules":[{"rule_type":"geoip","value":"UA","action":"direct"},)"
      R"({"rule_type":"domain","value":"ads.example","action":"block"}])";
  struct Case {
    std::string version;
    Dialect dialect;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"1.10.7", Dialect::SingBox1_10, 0, ""},
      {"1.10.0", Dialect::SingBox1_10, 0, ""},
      {"1.10.7", Dialect::SingBox1_11, 1, "json: unknown field"},  // "endpoints" or "action"
      {"1.10.7", Dialect::SingBox1_12, 1, "json: unknown field"},
      {"1.11.15", Dialect::SingBox1_11, 0, ""},
      {"1.11.0", Dialect::SingBox1_10, 1, "set ENABLE_DEPRECATED_TUN_ADDRESS_X=true"},
      {"1.11.15", Dialect::SingBox1_12, 1, R"(dns.servers[0]: json: unknown field "server")"},
      {"1.12.4", Dialect::SingBox1_12, 0, ""},
      {"1.12.4", Dialect::SingBox1_11, 0, ""},  // its legacy DNS forms only warn in 1.12
      {"1.12.4", Dialect::SingBox1_10, 1, R"(route.rules[1]: json: unknown field "geoip")"},
      {"1.13.1", Dialect::SingBox1_12, 0, ""},
      // Legacy DNS servers, the DNS rule's outbound item and no domain resolver: all fatal now.
      {"1.13.1", Dialect::SingBox1_11, 1,
       "to continuing using this feature, set ENABLE_DEPRECATED_"},
      {"1.13.1", Dialect::SingBox1_10, 1, R"(inbounds[0]: json: unknown field "inet4_address")"},
      {"1.14.0", Dialect::SingBox1_12, 0, ""},
      {"1.14.0", Dialect::SingBox1_11, 1, R"(dns.servers[0]: json: unknown field "address")"},
  };
  for (const Case& c : cases) {
    for (const std::string protocol : {"vless", "wireguard"}) {
      const Ran ran = check_as(c.version, dialect_document(c.dialect, protocol, rules));
      const std::string name =
          c.version + " reading " + vpn::dialect_name(c.dialect) + " " + protocol;
      EXPECT_EQ(ran.status, c.status) << name << ": " << ran.err;
      EXPECT_NE(ran.err.find(c.message), std::string::npos) << name << ": " << ran.err;
    }
  }
}

TEST(StandIn, RefusesWhatEachReleaseRefusesAtStart) {
  using vpn::Dialect;
  const std::string v11 = dialect_document(Dialect::SingBox1_11, "vless");
  const std::string v12 = dialect_document(Dialect::SingBox1_12, "vless");
  const std::string v12_wg = dialect_document(Dialect::SingBox1_12, "wireguard");
  struct Case {
    std::string name, version, document;
    std::vector<std::pair<const char*, std::string>> env;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"1.11 allows deprecated TUN fields when told to",
       "1.11.3",
       dialect_document(Dialect::SingBox1_10, "vless"),
       {{"ENABLE_DEPRECATED_TUN_ADDRESS_X", "true"}},
       0,
       ""},
      {"1.12 refuses the dns outbound",
       "1.12.0",
       replaced(v11, R"({
      "tag": "direct",
      "type": "direct"
    })",
                R"({"tag": "direct", "type": "direct"}, {"tag": "dns-out", "type": "dns"})"),
       {},
       1,
       "set ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS=true"},
      {"1.13 no longer knows the dns outbound",
       "1.13.0",
       replaced(v12, R"("type": "direct")", R"("type": "dns")"),
       {},
       1,
       "unknown outbound type: dns"},
      {"1.12 refuses a DNS detour to an empty direct outbound",
       "1.12.0",
       replaced(v12, R"("tag": "direct-dns",)", R"("tag": "direct-dns", "detour": "direct",)"),
       {},
       1,
       "detour to an empty direct outbound makes no sense"},
      {"1.13 needs a resolver for the server's name",
       "1.13.0",
       replaced(v12, R"("default_domain_resolver": "direct-dns",)", ""),
       {},
       1,
       "set ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER=true"},
      {"a rule naming a missing outbound",
       "1.12.0",
       replaced(v12, R"("final": "proxy")", R"("final": "block")"),
       {},
       1,
       "default outbound not found: block"},
      {"a peer port of 0",
       "1.12.0",
       replaced(v12_wg, R"("port": 51820)", R"("port": 0)"),
       {},
       1,
       "missing peer port"},
      {"an empty peer address",
       "1.13.0",
       replaced(v12_wg, R"("address": "nl1.example.net")", R"("address": "")"),
       {},
       1,
       "missing peer address"},
      {"a peer key that is not base64",
       "1.12.0",
       replaced(v12_wg, "wgPeerKey0000000000000000000000000000000000=", "not a key"),
       {},
       1,
       "decode peer public key: illegal base64 data at input byte 3"},
  };
  for (const Case& c : cases) {
    const Ran ran = check_as(c.version, c.document, c.env);
    EXPECT_EQ(ran.status, c.status) << c.name << ": " << ran.err;
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << c.name << ": " << ran.err;
  }
}

// Runs the stand-in on `document`; its standard error is read from the returned descriptor.
pid_t run_standin(const std::filesystem::path& file, int& err) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const std::string program = standin_path().string();
  const std::string config = file.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 2);
    ::execl(program.c_str(), program.c_str(), "run", "-c", config.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  err = pipe_fds[0];
  return pid;
}

std::string first_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  return line;
}

// It logs its start as sing-box does, at level info: a document that logs at warn hears nothing.
TEST(StandIn, RunLogsItsStartAtLevelInfoAndEndsOnTerminationLikeSingBox) {
  TempDir dir;
  const auto file = dir.path() / "config.json";
  const auto at_level = [&](const std::string& level) {
    std::ofstream(file, std::ios::trunc)
        << replaced(good_document(), R"("level": "warn")", R"("level": ")" + level + "\"");
  };
  at_level("info");
  int err = -1;
  const pid_t pid = run_standin(file, err);
  EXPECT_EQ(first_line(err),
            "+0000 2025-01-01 00:00:00 \x1b[36mINFO\x1b[0m sing-box started (0.01s)");
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // a clean close, as sing-box does on SIGTERM
  ::close(err);

  at_level("warn");
  EnvKnob exit_soon("CORVANE_STANDIN_EXIT_AFTER_MS", "100");
  const Ran quiet = run_program(standin_path(), {"run", "-c", file.string()}, "");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// The control interface the document names must be free, as sing-box's own listener needs it.
TEST(StandIn, RefusesToStartWhenItsControlPortIsTaken) {
  TempDir dir;
  const vpn::ControlApi control = vpn::open_control_api();
  auto tree = common::parse_json_tree(params_json());
  const auto document = vpn::build_config(vpn::read_connect_params(tree.value()).value(),
                                          vpn::Dialect::SingBox1_10, &control);
  const auto file = dir.path() / "config.json";
  std::ofstream(file) << document.value();
  int err = -1;
  const pid_t first = run_standin(file, err);
  EXPECT_NE(first_line(err).find("sing-box started"), std::string::npos);
  const Ran second = run_program(standin_path(), {"run", "-c", file.string()}, "");
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("FATAL[0000] start service: start clash-api: listen tcp 127.0.0.1:" +
                            std::to_string(control.port) + ": bind: address already in use"),
            std::string::npos)
      << second.err;
  ::kill(first, SIGTERM);
  int status = 0;
  ::waitpid(first, &status, 0);
  ::close(err);
}

}  // namespace
}  // namespace corvane::testing
