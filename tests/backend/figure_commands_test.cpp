// vpn_ping and vpn_traffic against real sockets and interfaces: loopback listeners in this
// process, and (as root) a network namespace of the test's own with a delayed loopback and a
// TUN interface named "Corvane".

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "commands/dispatcher.h"
#include "commands/figure_commands.h"
#include "netns_child.h"
#include "platform/interface_counters.h"
#include "platform/tcp_probe.h"
#include "test_support.h"
#include "vpn/manager_process.h"
#include "vpn/tunnel.h"

namespace corvane::commands {
namespace {

using namespace std::chrono_literals;
using platform::probe_tcp_connect;
using Clock = std::chrono::steady_clock;
using corvane::testing::eventually;

// A TCP socket bound to a free loopback port; listening unless told otherwise.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listen) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    if (listen) {
      EXPECT_EQ(::listen(fd_, 16), 0);
    }
  }
  ~LoopbackPort() { ::close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(TcpProbeTest, OpenPortGivesAFigureClosedPortNone) {
  LoopbackPort open(true);
  // Bound but never listening: connects are refused, and no one else can take the port.
  LoopbackPort closed(false);
  const auto started = Clock::now();
  const auto results = probe_tcp_connect(
      {{"127.0.0.1", open.port()}, {"127.0.0.1", closed.port()}, {"127.0.0.1", open.port()}},
      2000ms);
  const auto around = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0].ms.has_value());
  EXPECT_GE(*results[0].ms, 0);
  // A figure in milliseconds fits inside the call that measured it (one in microseconds would
  // not).
  EXPECT_LE(*results[0].ms, around.count());
  EXPECT_FALSE(results[1].ms.has_value());
  EXPECT_TRUE(results[2].ms.has_value());
  for (const auto& result : results) EXPECT_EQ(result.address, "127.0.0.1");
}

TEST(TcpProbeTest, NamesAndIpv6LiteralsResolve) {
  const auto results = probe_tcp_connect({{"localhost", 9}, {"::1", 9}}, 500ms);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].address.has_value());
  EXPECT_TRUE(*results[0].address == "127.0.0.1" || *results[0].address == "::1")
      << *results[0].address;
  EXPECT_EQ(results[1].address, "::1");
}

// probe_tcp_connect on a thread of its own, so that the test can look at its connects meanwhile.
std::future<std::vector<platform::ProbeResult>> probe_meanwhile(
    std::vector<platform::ProbeTarget> targets, std::chrono::milliseconds timeout) {
  return std::async(std::launch::async, [targets = std::move(targets), timeout] {
    return probe_tcp_connect(targets, timeout);
  });
}

// Only stops a hung test; no probe here is meant to take anywhere near this long.
constexpr auto kHung = 30s;

TEST(TcpProbeTest, UnroutableAddressIsNoneWithinTheTimeout) {
  // 192.0.2.0/24 is for documentation only: nothing answers there, so the connect either fails
  // at once (no route) or waits for the timeout.
  LoopbackPort open(true);
  auto probing = probe_meanwhile({{"192.0.2.1", 443}, {"127.0.0.1", open.port()}}, 300ms);
  ASSERT_EQ(probing.wait_for(kHung), std::future_status::ready) << "hung";
  const auto results = probing.get();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].ms.has_value());
  EXPECT_EQ(results[0].address, "192.0.2.1");
  EXPECT_TRUE(results[1].ms.has_value()) << "one slow target must not spoil the others";
}

// Connects from this machine to 127.0.0.1:`port` still waiting for an answer to their SYN
// (state SYN_SENT in /proc/net/tcp): neither completed nor failed yet.
int unanswered_connects_to(std::uint16_t port) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    count += remote == wanted && state == "02" ? 1 : 0;
  }
  return count;
}

// A listener whose accept queue is full and never emptied: the system drops further SYNs, so a
// connect to it neither completes nor fails, as with a filtered address; the kernel goes on
// resending the SYN for about two minutes. open_up() makes room, and the next resent SYN is
// answered.
class FilteredPort {
 public:
  FilteredPort() {
    ::listen(fd_.fd(), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 4; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);
      clients_.push_back(client);
    }
    // Full once a connect behind the first one is left unanswered.
    EXPECT_TRUE(eventually([&] { return unanswered_connects_to(port()) > 0; }));
  }
  ~FilteredPort() {
    for (int client : clients_) ::close(client);
  }
  FilteredPort(const FilteredPort&) = delete;
  FilteredPort& operator=(const FilteredPort&) = delete;
  std::uint16_t port() const { return fd_.port(); }
  // A longer backlog on the same listener (Linux takes a second listen() as a new length).
  void open_up() { EXPECT_EQ(::listen(fd_.fd(), 64), 0); }

 private:
  LoopbackPort fd_{false};
  std::vector<int> clients_;
};

TEST(TcpProbeTest, FilteredPortIsNoneAfterTheTimeout) {
  FilteredPort filtered;
  LoopbackPort open(true);
  const int before = unanswered_connects_to(filtered.port());
  // Nothing here answers the filtered connect, so the probe comes back only by giving it up.
  auto probing =
      probe_meanwhile({{"127.0.0.1", filtered.port()}, {"127.0.0.1", open.port()}}, 400ms);
  ASSERT_EQ(probing.wait_for(kHung), std::future_status::ready)
      << "waited for the filtered connect";
  const auto results = probing.get();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].ms.has_value());
  EXPECT_TRUE(results[1].ms.has_value());
  EXPECT_EQ(unanswered_connects_to(filtered.port()), before)
      << "the given-up connect was left open";
}

// Within its timeout the probe waits for a connect the far end leaves unanswered, and takes the
// answer when it comes late.
TEST(TcpProbeTest, AConnectAnsweredLateWithinTheTimeoutGetsItsFigure) {
  FilteredPort filtered;
  LoopbackPort open(true);
  const int before = unanswered_connects_to(filtered.port());
  auto probing = probe_meanwhile({{"127.0.0.1", filtered.port()}, {"127.0.0.1", open.port()}}, 20s);
  ASSERT_TRUE(eventually([&] { return unanswered_connects_to(filtered.port()) == before + 1; }))
      << "the probe's connect never went out";
  EXPECT_EQ(probing.wait_for(0s), std::future_status::timeout)
      << "the probe gave up on an unanswered connect before its timeout";
  filtered.open_up();
  ASSERT_EQ(probing.wait_for(kHung), std::future_status::ready) << "hung";
  const auto results = probing.get();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].ms.has_value()) << "the late answer was not waited for";
  EXPECT_TRUE(results[1].ms.has_value());
}

TEST(TcpProbeTest, NoTargetsNoResults) {
  EXPECT_TRUE(probe_tcp_connect({}, 100ms).empty());
}

struct Answer {
  bool ok;
  std::string value;
};

class FigureCommandsTest : public ::testing::Test {
 protected:
  std::future<Answer> call(std::string_view name, std::string_view args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    EXPECT_TRUE(dispatcher.dispatch(name, args, [promise](bool ok, std::string value) {
      promise->set_value({ok, std::move(value)});
    }));
    return future;
  }

  corvane::testing::TempDir dir;
  vpn::SingBoxManager manager{corvane::testing::standin_path(), dir.path(), 20s, 2s};
  vpn::ManagerProcess process{manager};
  vpn::Tunnel tunnel{process, nullptr, vpn::TunnelSeams{}};
  Runtime runtime{2, 16};
  Dispatcher dispatcher{tunnel, runtime};
};

TEST_F(FigureCommandsTest, PingAnswersInTheOrderAsked) {
  LoopbackPort open(true);
  LoopbackPort closed(false);
  const std::string args = R"({"targets":[{"host":"127.0.0.1","port":)" +
                           std::to_string(closed.port()) + R"(},{"host":"127.0.0.1","port":)" +
                           std::to_string(open.port()) + "}]}";
  const Answer answer = call("vpn_ping", args).get();
  ASSERT_TRUE(answer.ok) << answer.value;
  const std::string closed_item = R"({"host":"127.0.0.1","port":)" + std::to_string(closed.port()) +
                                  R"(,"address":"127.0.0.1","ms":null})";
  EXPECT_EQ(answer.value.rfind("[" + closed_item + ",", 0), 0u) << answer.value;
  const std::string open_start = R"({"host":"127.0.0.1","port":)" + std::to_string(open.port()) +
                                 R"(,"address":"127.0.0.1","ms":)";
  const auto at = answer.value.find(open_start);
  ASSERT_NE(at, std::string::npos) << answer.value;
  EXPECT_NE(answer.value[at + open_start.size()], 'n') << answer.value;  // a number, not null
}

TEST_F(FigureCommandsTest, PingRefusalsAreErrorTexts) {
  const Answer answer = call("vpn_ping", "{}").get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(
      answer.value,
      R"("invalid args `targets` for command `vpn_ping`: command vpn_ping missing required key targets")");
}

TEST_F(FigureCommandsTest, SlowPingsHoldNoWorker) {
  // More slow pings than there are workers: status still answers while every ping waits.
  FilteredPort filtered;
  const int before = unanswered_connects_to(filtered.port());
  const std::string args = R"({"targets":[{"host":"127.0.0.1","port":)" +
                           std::to_string(filtered.port()) + R"(}],"timeout_ms":10000})";
  std::vector<std::future<Answer>> pings;
  for (int i = 0; i < 4; ++i) pings.push_back(call("vpn_ping", args));
  ASSERT_TRUE(eventually([&] { return unanswered_connects_to(filtered.port()) == before + 4; }))
      << "the pings' connects never went out";
  auto status = call("vpn_status", "{}");
  ASSERT_EQ(status.wait_for(kHung), std::future_status::ready) << "hung";
  EXPECT_TRUE(status.get().ok);
  // Nothing has answered the pings' connects yet: status came while all of them waited.
  EXPECT_EQ(unanswered_connects_to(filtered.port()), before + 4);
  for (auto& ping : pings) {
    EXPECT_EQ(ping.wait_for(0s), std::future_status::timeout) << "answered before its timeout";
  }
  filtered.open_up();
  for (auto& ping : pings) {
    ASSERT_EQ(ping.wait_for(kHung), std::future_status::ready) << "hung";
    const Answer answer = ping.get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value.find(R"("ms":null)"), std::string::npos)
        << "the answer that came late was not waited for: " << answer.value;
  }
}

TEST_F(FigureCommandsTest, TrafficIsNullWithoutTheTunnelInterface) {
  if (std::filesystem::exists("/sys/class/net/Corvane")) {
    GTEST_SKIP() << "a Corvane interface exists on this machine";
  }
  const Answer answer = call("vpn_traffic", "{}").get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "null");
}

TEST(FigureCommandsNetnsTest, DelayedLoopbackShowsInTheFigure) {
  const auto outcome = corvane::testing::run_in_new_netns([]() -> std::string {
    if (std::system("command -v tc >/dev/null 2>&1") != 0) return "skip:`tc` (iproute2) is missing";
    if (std::system("tc qdisc add dev lo root netem delay 60ms 2>/dev/null") != 0) {
      return "skip:the kernel refused a netem qdisc (no sch_netem module)";
    }
    LoopbackPort open(true);
    const auto results = probe_tcp_connect({{"127.0.0.1", open.port()}}, 3000ms);
    if (!results[0].ms) return "no figure for an open port behind the delay";
    return "ok:" + std::to_string(*results[0].ms);
  });
  if (outcome.kind == corvane::testing::NetnsOutcome::Kind::Skipped) GTEST_SKIP() << outcome.text;
  ASSERT_EQ(outcome.kind, corvane::testing::NetnsOutcome::Kind::Ran) << outcome.text;
  // The handshake crosses the delayed loopback at least once each way.
  EXPECT_GE(std::stoll(outcome.text), 60);
}

// An IPv4/UDP packet from 10.77.0.2 to 10.77.0.1, as a TUN reader would hand it to the system.
std::array<unsigned char, 36> udp_packet() {
  std::array<unsigned char, 36> p{};
  const unsigned char header[20] = {0x45, 0, 0,  36, 0, 0, 0x40, 0,  64, 17,
                                    0,    0, 10, 77, 0, 2, 10,   77, 0,  1};
  std::memcpy(p.data(), header, sizeof header);
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += (p[i] << 8) | p[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  p[10] = static_cast<unsigned char>(~sum >> 8);
  p[11] = static_cast<unsigned char>(~sum);
  const unsigned char udp[8] = {0x30, 0x39, 0, 9, 0, 16, 0, 0};  // ports 12345 → 9, no checksum
  std::memcpy(p.data() + 20, udp, sizeof udp);
  return p;
}

TEST(FigureCommandsNetnsTest, TrafficCountersMoveThroughTheTunnelInterface) {
  const auto outcome = corvane::testing::run_in_new_netns([]() -> std::string {
    if (traffic_json(kTunnelInterface) != "null") return "answer before the interface exists";
    if (std::system("ip tuntap add mode tun name Corvane") != 0) {
      return "skip:cannot create a TUN interface (no /dev/net/tun?)";
    }
    // Attached, so the interface has a carrier and keeps what is sent to it.
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    std::strncpy(request.ifr_name, "Corvane", IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (tun < 0 || ::ioctl(tun, TUNSETIFF, &request) != 0) return "cannot attach to Corvane";
    if (std::system("ip addr add 10.77.0.1/24 dev Corvane && ip link set Corvane up") != 0) {
      return "cannot bring Corvane up";
    }
    const auto before = platform::read_interface_counters("Corvane");
    if (!before) return "no counters for Corvane";
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(9);
    ::inet_pton(AF_INET, "10.77.0.2", &peer.sin_addr);
    const char payload[100] = {};
    for (int i = 0; i < 5; ++i) {
      ::sendto(udp, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    }
    // The device counts what it sends once its reader (the tunnel program) has taken it.
    char taken[2048];
    std::uint64_t taken_bytes = 0;
    for (int i = 0; i < 5; ++i) {
      pollfd ready{tun, POLLIN, 0};
      const ssize_t n = ::poll(&ready, 1, 2000) == 1 ? ::read(tun, taken, sizeof taken) : -1;
      if (n <= 0) return "the datagrams never reached the TUN reader";
      taken_bytes += static_cast<std::uint64_t>(n);
    }
    const auto packet = udp_packet();
    for (int i = 0; i < 3; ++i) {
      if (::write(tun, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) {
        return "cannot write into the TUN device";
      }
    }
    const std::string answer = traffic_json(kTunnelInterface);
    const auto after = platform::read_interface_counters("Corvane");
    ::close(udp);
    ::close(tun);
    std::system("ip link del Corvane");
    if (!after) return "counters vanished";
    const bool gone = traffic_json(kTunnelInterface) == "null";
    return "ok:" + std::to_string(taken_bytes) + " " +
           std::to_string(after->tx_bytes - before->tx_bytes) + " " +
           std::to_string(after->rx_bytes - before->rx_bytes) + " " + (gone ? "gone" : "stays") +
           " " + answer;
  });
  if (outcome.kind == corvane::testing::NetnsOutcome::Kind::Skipped) GTEST_SKIP() << outcome.text;
  ASSERT_EQ(outcome.kind, corvane::testing::NetnsOutcome::Kind::Ran) << outcome.text;
  std::istringstream fields(outcome.text);
  std::uint64_t taken = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::string gone;
  std::string answer;
  fields >> taken >> sent >> received >> gone >> answer;
  EXPECT_GE(taken, 5u * 100u) << "five 100-byte datagrams";
  EXPECT_EQ(sent, taken) << "the counter moves by what the reader took";
  EXPECT_EQ(received, 3u * 36u);
  EXPECT_EQ(gone, "gone") << "null again once the interface is deleted";
  EXPECT_EQ(answer.rfind(R"({"interface":"Corvane","rx_bytes":)", 0), 0u) << answer;
  EXPECT_NE(answer.find(R"(,"tx_bytes":)"), std::string::npos) << answer;
}

}  // namespace
}  // namespace corvane::commands
