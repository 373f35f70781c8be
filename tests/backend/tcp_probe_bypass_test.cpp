// The connect probe leaves by the interface of the real default route, not by the tunnel's TUN:
// choosing that interface from the kernel's route tables, and (as root, in network namespaces of
// the test's own) a TUN named "Corvane" that catches the server's address while a veth to a second
// namespace carries the default route to it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "netns_child.h"
#include "platform/linux/probe_route.h"
#include "platform/tcp_probe.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using linux_route::default_interface_from;
using linux_route::Family;

constexpr const char* kV4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// A default route in /proc/net/route's shape: gateway 192.168.1.1, flags up + gateway.
std::string v4_default(const std::string& name, int metric, const std::string& flags = "0003") {
  return name + "\t00000000\t0101A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric) +
         "\t00000000\t0\t0\t0\n";
}

// A default route in /proc/net/ipv6_route's shape, the metric already in hex.
std::string v6_default(const std::string& name, const std::string& metric,
                       const std::string& flags = "00000003") {
  return "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
         "fe800000000000000000000000000001 " +
         metric + " 00000001 00000000 " + flags + " " + name + "\n";
}

struct RouteCase {
  const char* what;
  Family family;
  std::string table;
  std::optional<std::string> expected;
};

TEST(ProbeRouteTest, ChoosesTheDefaultRouteThatIsNotTheTunnel) {
  const std::string v4_subnet = "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  // What the kernel lists for IPv6 with no default route of its own: an unreachable one on lo.
  const std::string v6_unreachable =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
  const std::string v6_subnet =
      "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000002 00000000 00000001     eth0\n";
  const RouteCase cases[] = {
      {"the only default", Family::V4, kV4Header + v4_default("eth0", 100) + v4_subnet, "eth0"},
      {"the lowest metric wins, listed last", Family::V4,
       kV4Header + v4_default("eth0", 600) + v4_default("wlan0", 20), "wlan0"},
      {"the tunnel's default is passed over though its metric is lowest", Family::V4,
       kV4Header + v4_default("Corvane", 0) + v4_default("eth0", 100), "eth0"},
      {"only the tunnel carries a default", Family::V4, kV4Header + v4_default("Corvane", 0),
       std::nullopt},
      {"no default route at all", Family::V4, kV4Header + v4_subnet, std::nullopt},
      {"a default route that is not up", Family::V4, kV4Header + v4_default("eth0", 0, "0002"),
       std::nullopt},
      {"an empty table", Family::V4, "", std::nullopt},
      {"IPv6 default beside the kernel's unreachable one", Family::V6,
       v6_subnet + v6_default("eth0", "00000400") + v6_unreachable, "eth0"},
      {"IPv6 metrics are hex: f0 is below 100", Family::V6,
       v6_default("wlan0", "00000100") + v6_default("eth0", "000000f0"), "eth0"},
      {"IPv6 tunnel default passed over", Family::V6,
       v6_default("Corvane", "00000001") + v6_default("eth0", "00000400"), "eth0"},
      {"IPv6 with only the unreachable default", Family::V6, v6_subnet + v6_unreachable,
       std::nullopt},
      {"an IPv6 default marked reject", Family::V6, v6_default("eth0", "00000400", "00000201"),
       std::nullopt},
      {"an IPv4 table read as IPv6", Family::V6, kV4Header + v4_default("eth0", 100), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_interface_from(c.table, c.family, "Corvane"), c.expected) << c.what;
  }
}

// Whether a plain, unbound connect to `address:port` completes within `wait`.
bool unbound_connect_completes(const char* address, std::uint16_t port,
                               std::chrono::milliseconds wait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &peer.sin_addr);
  bool done = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  if (!done && errno == EINPROGRESS) {
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    done = ::poll(&ready, 1, static_cast<int>(wait.count())) == 1 &&
           ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return done;
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

TEST(ProbeRouteNetnsTest, ProbeGoesPastTheTunnelToTheServer) {
  const auto outcome = corvane::testing::run_in_new_netns([]() -> std::string {
    if (!run("ip tuntap add mode tun name Corvane")) {
      return "skip:cannot create a TUN interface (no /dev/net/tun?)";
    }
    if (!run("ip link add veth-probe type veth peer name veth-server 2>/dev/null")) {
      return "skip:the kernel refused a veth pair (no veth module)";
    }
    // The server's namespace: entered here only long enough to configure it and open the
    // listener, which stays in it and completes handshakes without anyone calling accept.
    const int here = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (here < 0 || ::unshare(CLONE_NEWNET) != 0) return "cannot make the server's namespace";
    const int server_ns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (server_ns < 0 || ::setns(here, CLONE_NEWNET) != 0) return "cannot return from it";
    if (!run("ip link set veth-server netns /proc/" + std::to_string(::getpid()) + "/fd/" +
             std::to_string(server_ns))) {
      return "cannot move the veth end into the server's namespace";
    }
    if (::setns(server_ns, CLONE_NEWNET) != 0) return "cannot enter the server's namespace";
    if (!run("ip link set lo up && ip addr add 10.98.0.1/32 dev lo && "
             "ip addr add 10.99.0.2/24 dev veth-server && ip link set veth-server up")) {
      return "cannot configure the server's namespace";
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "10.98.0.1", &address.sin_addr);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::listen(listener, 16) != 0) {
      return "cannot listen in the server's namespace";
    }
    const std::uint16_t port = ntohs(address.sin_port);
    if (::setns(here, CLONE_NEWNET) != 0) return "cannot return to the client's namespace";

    // The client: the real network is the veth with the main table's default route; the tunnel
    // is an attached TUN that reads and never answers, and a policy rule sends the server's
    // address into it through a table of its own, as the tunnel's automatic routes do.
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    std::strncpy(request.ifr_name, "Corvane", IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (tun < 0 || ::ioctl(tun, TUNSETIFF, &request) != 0) return "cannot attach to Corvane";
    if (!run("ip addr add 10.99.0.1/24 dev veth-probe && ip link set veth-probe up && "
             "ip route add default via 10.99.0.2 dev veth-probe && "
             "ip addr add 172.19.0.1/30 dev Corvane && ip link set Corvane up && "
             "ip route add default dev Corvane table 2022 && "
             "ip rule add to 10.98.0.1 lookup 2022")) {
      return "cannot configure the client's routes";
    }
    const bool captured = !unbound_connect_completes("10.98.0.1", port, 500ms);
    const auto results = probe_tcp_connect({{"10.98.0.1", port}}, 2000ms);
    ::close(tun);
    ::close(listener);
    if (!captured) return "the TUN did not catch an unbound connect; the setup shows nothing";
    if (!results[0].ms) return "no figure: the probe went into the TUN";
    return "ok:" + std::to_string(*results[0].ms);
  });
  if (outcome.kind == corvane::testing::NetnsOutcome::Kind::Skipped) GTEST_SKIP() << outcome.text;
  ASSERT_EQ(outcome.kind, corvane::testing::NetnsOutcome::Kind::Ran) << outcome.text;
  EXPECT_GE(std::stoll(outcome.text), 0);
}

}  // namespace
}  // namespace corvane::platform
