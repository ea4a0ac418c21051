#include "mac.h"

#include <algorithm>
#include <regex>

namespace simmac {

bool Interface::isTunnel() const {
  static const std::regex pattern("^utun[0-9]+$");
  return std::regex_match(name, pattern);
}

bool Route::host() const { return hasFlag('H'); }
bool Route::hasFlag(char letter) const { return flags.find(letter) != std::string::npos; }

Interface* Mac::findInterface(const std::string& name) {
  for (auto& i : interfaces)
    if (i.name == name) return &i;
  return nullptr;
}

const Interface* Mac::findInterface(const std::string& name) const {
  for (const auto& i : interfaces)
    if (i.name == name) return &i;
  return nullptr;
}

Service* Mac::findService(const std::string& name) {
  for (auto& s : services)
    if (s.name == name) return &s;
  return nullptr;
}

Engine* Mac::findEngine(const std::string& iface) {
  for (auto& e : engines)
    if (e.interface == iface) return &e;
  return nullptr;
}

int Mac::majorVersion() const { return std::atoi(productVersion.c_str()); }

int Mac::minorVersion() const {
  auto dot = productVersion.find('.');
  return dot == std::string::npos ? 0 : std::atoi(productVersion.c_str() + dot + 1);
}

void Mac::destroyInterface(const std::string& name) {
  std::erase_if(interfaces, [&](const Interface& i) { return i.name == name; });
  std::erase_if(routes, [&](const Route& r) { return r.interface == name; });
  if (ipv6 && ipv6->interface == name) ipv6.reset();
}

int Mac::nextIndex() const {
  int max = 0;
  for (const auto& i : interfaces) max = std::max(max, i.index);
  return max + 1;
}

Interface makeInterface(std::string name, int index, unsigned flags, int mtu) {
  Interface i;
  i.name = std::move(name);
  i.index = index;
  i.flags = flags;
  i.mtu = mtu;
  return i;
}

Route makeRoute(Prefix dest, std::string gateway, std::string interface, std::string flags, std::string expire) {
  Route r;
  r.dest = dest;
  r.gateway = std::move(gateway);
  r.interface = std::move(interface);
  r.flags = std::move(flags);
  r.expire = std::move(expire);
  return r;
}

}  // namespace simmac
