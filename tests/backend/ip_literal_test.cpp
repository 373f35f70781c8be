#include <gtest/gtest.h>

#include "vpn/ip_literal.h"

namespace corvane::vpn {
namespace {

TEST(IpLiteral, TellsAddressesFromEverythingElse) {
  struct Case {
    const char* text;
    bool address;
    bool v6;
  };
  const Case cases[] = {
      {"9.9.9.9", true, false},
      {"0.0.0.0", true, false},
      {"255.255.255.255", true, false},
      {"256.1.1.1", false, false},
      {"01.1.1.1", false, false},
      {"1.1.1", false, false},
      {"1.1.1.1.1", false, false},
      {"1.1.1.", false, false},
      {"1.1.1.1 ", false, false},
      {"+1.1.1.1", false, false},
      {"::", true, true},
      {"::1", true, true},
      {"2620:fe::fe", true, true},
      {"2001:db8:0:0:0:0:0:1", true, true},
      {"1:2:3:4:5:6:7::", true, true},
      {"::ffff:192.0.2.1", true, true},
      {"64:ff9b::192.0.2.1", true, true},
      {"1:2:3:4:5:6:192.0.2.1", true, true},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1:2:3:4:5:6:7", false, false},
      {"1::2::3", false, false},
      {":::", false, false},
      {"1:::2", false, false},
      {":1::2", false, false},
      {"1::2:", false, false},
      {"12345::1", false, false},
      {"g::1", false, false},
      {"::192.0.2.1:1", false, false},
      {"1:2:3:4:5:6:7:192.0.2.1", false, false},
      {"fe80::1%eth0", false, false},
      {"[::1]", false, false},
      {"", false, false},
      {"dns.example", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_ip_literal(c.text), c.address) << c.text;
    EXPECT_EQ(is_ipv6_literal(c.text), c.v6) << c.text;
  }
}

}  // namespace
}  // namespace corvane::vpn
