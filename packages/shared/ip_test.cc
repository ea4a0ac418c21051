#include "shared/ip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

TEST(IP, Addresses) {
  struct {
    const char* text;
    bool valid;                         // parseIP accepts it
    std::optional<std::uint32_t> ipv4;  // parseIPv4
  } cases[] = {
      {"1.2.3.4", true, 0x01020304},
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xffffffff},
      {"::ffff:10.8.0.1", true, 0x0a080001},
      {"::FFFF:10.8.0.1", true, 0x0a080001},
      {"0:0:0:0:0:ffff:a08:1", true, 0x0a080001},
      {"::1", true, std::nullopt},
      {"::1.2.3.4", true, std::nullopt},  // IPv4-compatible, not mapped
      {"2001:db8::1", true, std::nullopt},
      {"", false, std::nullopt},
      {"256.1.1.1", false, std::nullopt},
      {"1.2.3", false, std::nullopt},
      {"1.2.3.4.5", false, std::nullopt},
      {"1..3.4", false, std::nullopt},
      {"1.2.3.", false, std::nullopt},
      {"01.2.3.4", false, std::nullopt},
      {"1.2.3.00", false, std::nullopt},
      {"1000.2.3.4", false, std::nullopt},
      {"0x1.2.3.4", false, std::nullopt},
      {"+1.2.3.4", false, std::nullopt},
      {" 1.2.3.4", false, std::nullopt},
      {"1.2.3.4 ", false, std::nullopt},
      {"1.2.3.4/32", false, std::nullopt},
      {"1.2.3.4:80", false, std::nullopt},
      {"::ffff:01.2.3.4", false, std::nullopt},
      {"::ffff:1.2.3.4.5", false, std::nullopt},
      {"[::1]", false, std::nullopt},
      {"fe80::1%en0", false, std::nullopt},
      {"1::2::3", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseIP(c.text).has_value(), c.valid);
    EXPECT_EQ(parseIPv4(c.text), c.ipv4);
  }
  // A NUL byte must not cut the text short.
  using namespace std::string_view_literals;
  for (auto text : {"::ffff:a08:1\0junk"sv, "::1\0"sv, "1.2.3.4\0"sv}) {
    SCOPED_TRACE(text.substr(0, text.find('\0')));
    EXPECT_FALSE(parseIP(text).has_value());
    EXPECT_FALSE(parseIPv4(text).has_value());
  }
  EXPECT_EQ(formatIPv4(0x0a080001), "10.8.0.1");
}

TEST(IP, CIDR) {
  struct {
    const char* text;
    bool valid;
    bool is6;
    int prefix;
  } cases[] = {
      {"10.8.0.2/32", true, false, 32},
      {"10.8.0.2/24", true, false, 24},
      {"0.0.0.0/0", true, false, 0},
      {"::/0", true, true, 0},
      {"2001:db8::/64", true, true, 64},
      {"::ffff:10.8.0.2/128", true, true, 128},
      {"10.8.0.2", false, false, 0},
      {"10.8.0.2/", false, false, 0},
      {"10.8.0.2/33", false, false, 0},
      {"10.8.0.2/032", false, false, 0},
      {"10.8.0.2/+1", false, false, 0},
      {"10.8.0.2/32/1", false, false, 0},
      {"10.8.0.02/32", false, false, 0},
      {"::/129", false, false, 0},
      {"/8", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseCIDR(c.text);
    ASSERT_EQ(r.has_value(), c.valid);
    if (r) {
      EXPECT_EQ(r->addr.is6, c.is6);
      EXPECT_EQ(r->prefix, c.prefix);
    }
  }
}

TEST(IP, SplitHostPort) {
  struct {
    const char* text;
    std::optional<HostPort> want;
  } cases[] = {
      {"1.2.3.4:51820", HostPort{"1.2.3.4", "51820"}},
      {"[1.2.3.4]:51820", HostPort{"1.2.3.4", "51820"}},
      {"[2001:db8::1]:443", HostPort{"2001:db8::1", "443"}},
      {"1.2.3.4:", HostPort{"1.2.3.4", ""}},
      {":80", HostPort{"", "80"}},
      {"[]:80", HostPort{"", "80"}},
      {"", std::nullopt},
      {"1.2.3.4", std::nullopt},  // no port
      {"[::1]", std::nullopt},    // no port after the brackets
      {"[::1]80", std::nullopt},
      {"::1:80", std::nullopt},  // unbracketed host with colons
      {"[::1]:80:90", std::nullopt},
      {"[[::1]]:80", std::nullopt},
      {"a]:80", std::nullopt},
      {"[::1]:[80]", std::nullopt},
      {"[1.2.3.4:80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = splitHostPort(c.text);
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (r) {
      EXPECT_EQ(r->host, c.want->host);
      EXPECT_EQ(r->port, c.want->port);
    }
  }
}

}  // namespace
}  // namespace qv
