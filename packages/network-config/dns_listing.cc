#include "network-config/dns_listing.h"

#include "shared/ip.h"
#include "shared/strings.h"

namespace qv {

std::optional<OptionalList> dnsListing(std::string_view output) {
  if (output.find("There aren't any DNS Servers") != std::string_view::npos) return OptionalList{};
  std::vector<std::string> servers;
  for (const auto& piece : split(trimSpace(output), "\n")) {
    std::string_view line = trimSpace(piece);
    if (!parseIP(line)) return std::nullopt;
    servers.emplace_back(line);
  }
  return OptionalList{std::move(servers)};
}

}  // namespace qv
