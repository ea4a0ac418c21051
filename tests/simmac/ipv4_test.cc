// netstat's short destination forms and their reading back: a wrong form
// would make a later test believe a /1 or a subnet route is (not) there.
#include <gtest/gtest.h>

#include "ipv4.h"

namespace simmac {
namespace {

struct ShortForm {
  const char* cidr;
  const char* text;
};

void PrintTo(const ShortForm& f, std::ostream* os) { *os << f.cidr; }

class NetstatShortForm : public testing::TestWithParam<ShortForm> {};

TEST_P(NetstatShortForm, PrintsAndReadsBack) {
  auto p = parseCIDR(GetParam().cidr);
  ASSERT_TRUE(p);
  EXPECT_EQ(netstatNetName(p->addr, p->len), GetParam().text);
  auto back = parseDestination(GetParam().text);
  ASSERT_TRUE(back) << GetParam().text;
  EXPECT_EQ(*back, *p);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetstatShortForm,
                         testing::Values(ShortForm{"0.0.0.0/0", "default"}, ShortForm{"0.0.0.0/1", "0/1"},
                                         ShortForm{"128.0.0.0/1", "128.0/1"}, ShortForm{"127.0.0.0/8", "127"},
                                         ShortForm{"169.254.0.0/16", "169.254"},
                                         ShortForm{"192.168.1.0/24", "192.168.1"},
                                         ShortForm{"10.147.17.0/24", "10.147.17/24"},
                                         ShortForm{"224.0.0.0/4", "224.0.0/4"}, ShortForm{"10.9.0.0/24", "10.9/24"},
                                         ShortForm{"10.0.0.0/24", "10/24"}, ShortForm{"10.128.0.0/9", "10.128/9"},
                                         ShortForm{"192.168.52.0/23", "192.168.52/23"},
                                         ShortForm{"192.168.2.1/32", "192.168.2.1/32"},
                                         ShortForm{"255.255.255.255/32", "255.255.255.255/32"},
                                         ShortForm{"172.16.111.0/24", "172.16.111/24"},
                                         ShortForm{"10.0.0.0/8", "10"}, ShortForm{"0.0.0.0/16", "0/16"},
                                         ShortForm{"128.0.0.0/2", "128.0/2"}));

TEST(IPv4, StrictDottedFormOnly) {
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.256", "1.2.3.-1", " 1.2.3.4", "1..2.3", "a.b.c.d"})
    EXPECT_FALSE(parseIPv4(bad)) << bad;
  EXPECT_EQ(parseIPv4("0.0.0.0"), 0u);
  EXPECT_EQ(parseIPv4("203.0.113.10"), 0xcb00710au);
}

}  // namespace
}  // namespace simmac
