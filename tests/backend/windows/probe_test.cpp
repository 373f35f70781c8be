// The Windows TCP probe and interface counters: loopback listeners made with Winsock, the
// adapter the probe leaves by while the tunnel's adapter holds the routes, and the answer for an
// adapter alias that does not exist.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "platform/interface_counters.h"
#include "platform/tcp_probe.h"
#include "platform/windows/probe_route.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

class Winsock : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  static void TearDownTestSuite() { ::WSACleanup(); }
};

// A TCP socket bound to a free loopback port; listening unless told otherwise.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listen) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    if (listen) {
      EXPECT_EQ(::listen(socket_, 16), 0);
    }
  }
  ~LoopbackPort() { ::closesocket(socket_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_;
  std::uint16_t port_ = 0;
};

TEST_F(Winsock, OpenPortGivesAFigureClosedPortNone) {
  LoopbackPort open(true);
  LoopbackPort closed(false);
  // Windows retries a refused connect for about two seconds before it reports it; the probe
  // runs on a thread of its own so that a wait that never ends fails here instead of hanging.
  auto probing = std::async(std::launch::async, [&] {
    return probe_tcp_connect({{"127.0.0.1", open.port()}, {"127.0.0.1", closed.port()}}, 3000ms);
  });
  ASSERT_EQ(probing.wait_for(60s), std::future_status::ready) << "hung";
  const auto results = probing.get();
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].ms.has_value());
  EXPECT_GE(*results[0].ms, 0);
  EXPECT_EQ(results[0].address, "127.0.0.1");
  EXPECT_FALSE(results[1].ms.has_value());
  EXPECT_EQ(results[1].address, "127.0.0.1");
}

TEST_F(Winsock, UnresolvableHostHasNoAddress) {
  const auto results = probe_tcp_connect({{"", 443}}, 200ms);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].address.has_value());
  EXPECT_FALSE(results[0].ms.has_value());
}

TEST(ProbeRouteTest, ChoosesTheConnectedDefaultRouteThatIsNotTheTunnel) {
  using windows_route::RouteRow;
  const RouteRow ethernet{L"Ethernet", 7, 0, 35, true};
  const RouteRow wifi{L"Wi-Fi", 12, 0, 55, true};
  const RouteRow tunnel{L"Corvane", 40, 0, 5, true};
  const RouteRow ethernet_subnet{L"Ethernet", 7, 24, 1, true};
  const RouteRow unplugged{L"Ethernet 2", 9, 0, 1, false};
  struct Case {
    const char* what;
    std::vector<RouteRow> rows;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"the lowest metric wins, listed last", {wifi, ethernet}, 7u},
      {"the tunnel is passed over though its metric is lowest", {tunnel, wifi}, 12u},
      {"only the tunnel carries a default", {tunnel}, std::nullopt},
      {"a narrower route is no default", {ethernet_subnet, wifi}, 12u},
      {"an adapter without a link is passed over", {unplugged, ethernet}, 7u},
      {"no routes at all", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_route::choose_default(c.rows, L"Corvane"), c.expected) << c.what;
  }
}

TEST(InterfaceCountersTest, NoAdapterWithThatAliasGivesNothing) {
  EXPECT_FALSE(read_interface_counters("Corvane-no-such-adapter").has_value());
  EXPECT_FALSE(read_interface_counters("").has_value());
}

}  // namespace
}  // namespace corvane::platform
