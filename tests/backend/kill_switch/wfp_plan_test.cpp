// The Windows kill switch's filter list, checked on every system.

#include "platform/windows/wfp_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::platform::wfp {
namespace {

using Kind = Condition::Kind;

std::vector<Filter> permits_matching(const std::vector<Filter>& filters, Kind kind,
                                     const std::string& address = "") {
  std::vector<Filter> found;
  for (const Filter& filter : filters) {
    const bool matches = std::any_of(
        filter.conditions.begin(), filter.conditions.end(), [&](const Condition& condition) {
          return condition.kind == kind && (address.empty() || condition.address == address);
        });
    if (matches && filter.action == Action::Permit) {
      found.push_back(filter);
    }
  }
  return found;
}

TEST(WfpPlan, PermitsTheNamedTrafficAboveABlockOfTheRestForBothFamilies) {
  const auto filters = kill_switch_filters({{"203.0.113.7", 8443}, {"2001:db8::7", 8443}}, 42,
                                           {"192.168.1.1", "192.168.1.1"});

  // One block per connect layer, without conditions, below every permit.
  std::vector<Layer> blocked;
  for (const Filter& filter : filters) {
    if (filter.action == Action::Block) {
      EXPECT_TRUE(filter.conditions.empty()) << filter.name;
      EXPECT_EQ(filter.weight, kBlockWeight);
      blocked.push_back(filter.layer);
    } else {
      EXPECT_GT(filter.weight, kBlockWeight) << filter.name;
    }
  }
  EXPECT_EQ(blocked, (std::vector<Layer>{Layer::ConnectV4, Layer::ConnectV6}));

  EXPECT_EQ(permits_matching(filters, Kind::Loopback).size(), 2U);
  const auto tunnel = permits_matching(filters, Kind::Interface);
  ASSERT_EQ(tunnel.size(), 2U);
  EXPECT_EQ(tunnel[0].conditions[0].value, 42U);

  const auto v4 = permits_matching(filters, Kind::RemoteAddress, "203.0.113.7");
  ASSERT_EQ(v4.size(), 1U);
  EXPECT_EQ(v4[0].layer, Layer::ConnectV4);
  EXPECT_EQ(v4[0].conditions, (std::vector<Condition>{{Kind::RemoteAddress, "203.0.113.7", 0},
                                                      {Kind::RemotePort, "", 8443}}));
  const auto v6 = permits_matching(filters, Kind::RemoteAddress, "2001:db8::7");
  ASSERT_EQ(v6.size(), 1U);
  EXPECT_EQ(v6[0].layer, Layer::ConnectV6);

  // Every permit names where it goes: no resolver or other address is open to any program.
  EXPECT_TRUE(permits_matching(filters, Kind::RemoteAddress, "8.8.8.8").empty());
  for (const Filter& filter : filters) {
    const bool targeted = std::any_of(
        filter.conditions.begin(), filter.conditions.end(), [](const Condition& condition) {
          return condition.kind == Kind::RemoteAddress || condition.kind == Kind::Interface ||
                 condition.kind == Kind::Loopback;
        });
    EXPECT_TRUE(filter.action == Action::Block || targeted) << filter.name;
  }
  // DHCP: to the broadcast and to the lease's server (once, however often it is named).
  std::vector<std::vector<Condition>> dhcp;
  for (const Filter& filter : permits_matching(filters, Kind::LocalPort)) {
    EXPECT_EQ(filter.layer, Layer::ConnectV4);
    dhcp.push_back(filter.conditions);
  }
  const auto dhcp_to = [](const std::string& address) {
    return std::vector<Condition>{{Kind::RemoteAddress, address, 0},
                                  {Kind::Protocol, "", kProtocolUdp},
                                  {Kind::LocalPort, "", 68},
                                  {Kind::RemotePort, "", 67}};
  };
  EXPECT_EQ(dhcp, (std::vector<std::vector<Condition>>{dhcp_to("255.255.255.255"),
                                                       dhcp_to("192.168.1.1")}));
}

TEST(WfpPlan, BeforeTheTunnelAdapterExistsNothingGoesThroughIt) {
  const auto filters = kill_switch_filters({{"203.0.113.7", 443}}, std::nullopt, {});
  EXPECT_TRUE(permits_matching(filters, Kind::Interface).empty());
  // Nothing else is permitted in its place: the block still ends the list.
  EXPECT_EQ(filters.back().action, Action::Block);
  EXPECT_EQ(permits_matching(filters, Kind::RemoteAddress, "203.0.113.7").size(), 1U);
}

// The two lifetimes never meet in one filter, and each lives where nothing it refers to can be
// missing: persistent filters with our persistent provider and sublayer, boot-time filters
// (in force before BFE has restored those) in the built-in sublayer.
TEST(WfpPlan, TheKillSwitchIsPersistentAndTheBootHoldIsBootTimeOnly) {
  EXPECT_EQ(filter_flags(Lifetime::Persistent), 0x1U);
  EXPECT_EQ(filter_flags(Lifetime::BootTime), 0x2U);
  EXPECT_EQ(home_of(Lifetime::Persistent), Home::OwnSublayer);
  EXPECT_EQ(home_of(Lifetime::BootTime), Home::BuiltInSublayer);
  for (const Filter& filter : kill_switch_filters({{"203.0.113.7", 443}}, 42, {"192.168.1.1"})) {
    EXPECT_EQ(filter.lifetime, Lifetime::Persistent) << filter.name;
  }
  for (const Filter& filter : boot_time_filters({"192.168.1.1"})) {
    EXPECT_EQ(filter.lifetime, Lifetime::BootTime) << filter.name;
  }
}

// At boot no server and no tunnel adapter exist yet: only loopback and DHCP pass, everything
// else is blocked for both families, and the list fits the keys it is kept under however many
// leases the machine has.
TEST(WfpPlan, FromBootOnlyLoopbackAndDhcpPass) {
  const std::vector<std::string> leases = {"192.168.1.1", "192.168.1.1", "10.0.0.1", "10.0.1.1",
                                           "10.0.2.1",    "10.0.3.1",    "10.0.4.1"};
  const auto filters = boot_time_filters(leases);
  EXPECT_LE(filters.size(), kMaxBootTimeFilters);
  EXPECT_EQ(permits_matching(filters, Kind::Loopback).size(), 2U);
  EXPECT_TRUE(permits_matching(filters, Kind::Interface).empty());
  std::vector<std::string> dhcp_to;
  for (const Filter& filter : permits_matching(filters, Kind::LocalPort)) {
    EXPECT_EQ(filter.conditions.size(), 4U) << filter.name;
    dhcp_to.push_back(filter.conditions[0].address);
  }
  EXPECT_EQ(dhcp_to, (std::vector<std::string>{"255.255.255.255", "192.168.1.1", "10.0.0.1",
                                               "10.0.1.1", "10.0.2.1"}));
  // Every permit is loopback or DHCP; the two blocks end the list, below every permit.
  for (const Filter& filter : filters) {
    if (filter.action == Action::Permit) {
      EXPECT_TRUE(filter.conditions[0].kind == Kind::Loopback ||
                  (filter.conditions.size() == 4 && filter.conditions[3].value == 67))
          << filter.name;
      EXPECT_GT(filter.weight, kBlockWeight);
    }
  }
  ASSERT_GE(filters.size(), 2U);
  const Filter& v4 = filters[filters.size() - 2];
  const Filter& v6 = filters.back();
  EXPECT_EQ(v4.action, Action::Block);
  EXPECT_EQ(v6.action, Action::Block);
  EXPECT_EQ(v4.layer, Layer::ConnectV4);
  EXPECT_EQ(v6.layer, Layer::ConnectV6);
  EXPECT_TRUE(v4.conditions.empty() && v6.conditions.empty());
}

}  // namespace
}  // namespace corvane::platform::wfp
