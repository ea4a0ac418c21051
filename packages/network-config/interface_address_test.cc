#include "network-config/interface_address.h"

#include <gtest/gtest.h>

#include "network-config/scripted_runner.h"

namespace qv {
namespace {

using testing::Step;

// en0 on a Wi-Fi network, as macOS 14 lists it.
constexpr char kEn0[] =
    "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
    "\toptions=6463<RXCSUM,TXCSUM,TSO4,TSO6,CHANNEL_IO,PARTIAL_CSUM,ZEROINVERT_CSUM>\n"
    "\tether 3c:22:fb:12:34:56\n"
    "\tinet6 fe80::1c8e:5b2a:8f0e:1234%en0 prefixlen 64 secured scopeid 0xe \n"
    "\tinet 192.168.1.20 netmask 0xffffff00 broadcast 192.168.1.255\n"
    "\tinet 192.168.1.77 netmask 0xffffff00 broadcast 192.168.1.255\n"
    "\tnd6 options=201<PERFORMNUD,DAD>\n"
    "\tmedia: autoselect\n"
    "\tstatus: active\n";

TEST(InterfaceAddress, FirstIPv4AddressOrNone) {
  struct Case {
    const char* name;
    Step step;
    std::optional<std::string> address;
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"first of two", {{"/sbin/ifconfig", "en0"}, kEn0}, "192.168.1.20"},
      {"no IPv4 address yet", {{"/sbin/ifconfig", "en0"}, "en0: flags=8863<UP> mtu 1500\n\tstatus: inactive\n"}, std::nullopt},
      {"not an address", {{"/sbin/ifconfig", "en0"}, "\tinet 192.168.1.300 netmask 0xffffff00\n"}, std::nullopt},
      {"no such interface", {{"/sbin/ifconfig", "en0"}, "ifconfig: interface en0 does not exist\n", 1}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedRunner fake({c.step});
    auto got = InterfaceAddress("en0", fake.runner());
    ASSERT_EQ(got.has_value(), !c.fails);
    if (got) {
      EXPECT_EQ(*got, c.address);
    }
  }
}

}  // namespace
}  // namespace qv
