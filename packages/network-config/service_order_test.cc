#include "network-config/service_order.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ServiceOrder, FirstEnabledServiceOfTheDevice) {
  const std::string header = "An asterisk (*) denotes that a network service is disabled.\n";
  struct Case {
    const char* name;
    std::string listing;
    std::string iface;
    std::string service;
  };
  const std::vector<Case> cases = {
      {"plain", header + "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n", "en0", "Wi-Fi"},
      {"en1 is not en10", header + "(1) Dock\n(Hardware Port: Ethernet, Device: en10)\n", "en1", ""},
      {"disabled service first", header + "(*) Old Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n(2) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n",
       "en0", "Wi-Fi"},
      {"only a disabled service", header + "(*) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n", "en0", ""},
      {"name with a parenthesis", header + "(1) Home (5 GHz)\n(Hardware Port: Wi-Fi, Device: en0)\n", "en0",
       "Home (5 GHz)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serviceOf(c.listing, c.iface), c.service);
  }
}

}  // namespace
}  // namespace qv
