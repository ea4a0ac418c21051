#include "macos-daemon/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "shared/atomic_file.h"
#include "shared/strings.h"

namespace qv {
namespace {

using Json = nlohmann::ordered_json;

Json list(const OptionalList& l) { return l ? Json(*l) : Json(nullptr); }

Json encodeSnapshot(const Snapshot& s) {
  Json j = Json::object();
  j["Gateway"] = s.Gateway;
  j["PhysicalInterface"] = s.PhysicalInterface;
  if (!s.PhysicalAddress.empty()) j["PhysicalAddress"] = s.PhysicalAddress;
  j["DNSService"] = s.DNSService;
  j["DNSBefore"] = list(s.DNSBefore);
  j["Endpoint"] = s.Endpoint;
  j["Tunnel"] = s.Tunnel;
  j["RouteEndpoint"] = s.RouteEndpoint;
  j["RouteLow"] = s.RouteLow;
  j["RouteHigh"] = s.RouteHigh;
  j["DNSChanged"] = s.DNSChanged;
  j["EndpointRouteExisting"] = s.EndpointRouteExisting;
  j["BypassRoutes"] = list(s.BypassRoutes);
  if (!s.EarlierDNS.empty()) {
    Json earlier = Json::array();
    for (const ServiceDNS& e : s.EarlierDNS) {
      Json one = Json::object();
      one["DNSService"] = e.DNSService;
      one["DNSBefore"] = list(e.DNSBefore);
      earlier.push_back(std::move(one));
    }
    j["EarlierDNS"] = std::move(earlier);
  }
  return j;
}

// Reading: each reader leaves its field untouched for null, as a missing key
// would, and refuses any other value of the wrong type.

Error badJournalType(std::string_view field) {
  return Error("журнал состояния: поле " + std::string(field) + " имеет неверный тип");
}

Result<void> read(const Json& v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return fail(badJournalType(field));
  out = v.get<std::string>();
  return {};
}

Result<void> read(const Json& v, std::string_view field, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return fail(badJournalType(field));
  out = v.get<bool>();
  return {};
}

Result<void> read(const Json& v, std::string_view field, std::int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return fail(badJournalType(field));
}

Result<void> read(const Json& v, std::string_view field, std::vector<std::string>& out) {
  if (!v.is_array()) return fail(badJournalType(field));
  out.clear();
  for (const auto& e : v) {
    std::string s;
    if (auto r = read(e, field, s); !r) return r;
    out.push_back(std::move(s));
  }
  return {};
}

Result<void> read(const Json& v, std::string_view field, OptionalList& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::vector<std::string> l;
  if (auto r = read(v, field, l); !r) return r;
  out = std::move(l);
  return {};
}

Result<void> read(const Json& v, std::string_view field, std::optional<ResolvedMap>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_object()) return fail(badJournalType(field));
  ResolvedMap m;
  for (const auto& [site, addrs] : v.items()) {
    if (addrs.is_null()) {
      m[site];
      continue;
    }
    if (auto r = read(addrs, field, m[site]); !r) return r;
  }
  out = std::move(m);
  return {};
}

Result<void> read(const Json& v, std::string_view field, Time& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return fail(badJournalType(field));
  auto t = parseRFC3339(v.get<std::string>());
  if (!t) return fail("журнал состояния: поле " + std::string(field) + " не в формате RFC 3339");
  out = *t;
  return {};
}

// Calls each (name, reader) whose name matches a key of the object, in the
// order of the keys in the text, so that of two keys differing only in case
// the later one wins.
template <class Fields>
Result<void> readObject(const Json& v, std::string_view field, const Fields& fieldsOf) {
  if (v.is_null()) return {};
  if (!v.is_object()) return fail(badJournalType(field));
  for (const auto& [key, value] : v.items()) {
    for (const auto& [name, reader] : fieldsOf) {
      if (!equalFoldASCII(key, name)) continue;
      if (auto r = reader(value); !r) return r;
      break;
    }
  }
  return {};
}

template <class T>
auto into(std::string_view path, T& target) {
  return [path, &target](const Json& v) { return read(v, path, target); };
}

Result<void> readServiceDNS(const Json& v, ServiceDNS& e) {
  using Reader = std::function<Result<void>(const Json&)>;
  const std::pair<std::string_view, Reader> fieldsOf[] = {
      {"DNSService", into("Network.EarlierDNS.DNSService", e.DNSService)},
      {"DNSBefore", into("Network.EarlierDNS.DNSBefore", e.DNSBefore)},
  };
  return readObject(v, "Network.EarlierDNS", fieldsOf);
}

Result<void> readEarlierDNS(const Json& v, std::vector<ServiceDNS>& out) {
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return fail(badJournalType("Network.EarlierDNS"));
  for (const auto& e : v) {
    if (!e.is_object()) return fail(badJournalType("Network.EarlierDNS"));
    ServiceDNS one;
    if (auto r = readServiceDNS(e, one); !r) return r;
    out.push_back(std::move(one));
  }
  return {};
}

Result<void> readSnapshot(const Json& v, Snapshot& s) {
  using Reader = std::function<Result<void>(const Json&)>;
  const std::pair<std::string_view, Reader> fieldsOf[] = {
      {"Gateway", into("Network.Gateway", s.Gateway)},
      {"PhysicalInterface", into("Network.PhysicalInterface", s.PhysicalInterface)},
      {"PhysicalAddress", into("Network.PhysicalAddress", s.PhysicalAddress)},
      {"DNSService", into("Network.DNSService", s.DNSService)},
      {"DNSBefore", into("Network.DNSBefore", s.DNSBefore)},
      {"Endpoint", into("Network.Endpoint", s.Endpoint)},
      {"Tunnel", into("Network.Tunnel", s.Tunnel)},
      {"RouteEndpoint", into("Network.RouteEndpoint", s.RouteEndpoint)},
      {"RouteLow", into("Network.RouteLow", s.RouteLow)},
      {"RouteHigh", into("Network.RouteHigh", s.RouteHigh)},
      {"DNSChanged", into("Network.DNSChanged", s.DNSChanged)},
      {"EndpointRouteExisting", into("Network.EndpointRouteExisting", s.EndpointRouteExisting)},
      {"BypassRoutes", into("Network.BypassRoutes", s.BypassRoutes)},
      {"EarlierDNS", [&s](const Json& e) { return readEarlierDNS(e, s.EarlierDNS); }},
  };
  return readObject(v, "Network", fieldsOf);
}

Result<void> readState(const Json& v, State& st) {
  using Reader = std::function<Result<void>(const Json&)>;
  const std::pair<std::string_view, Reader> fieldsOf[] = {
      {"Network", [&st](const Json& n) { return readSnapshot(n, st.Network); }},
      {"PID", into("PID", st.PID)},
      {"DNS", into("DNS", st.DNS)},
      {"Started", into("Started", st.Started)},
      {"Resolved", into("Resolved", st.Resolved)},
      {"Stranded", into("Stranded", st.Stranded)},
  };
  return readObject(v, "State", fieldsOf);
}

}  // namespace

Result<std::string> encodeState(const State& st) {
  try {
    Json j = Json::object();
    j["Network"] = encodeSnapshot(st.Network);
    j["PID"] = st.PID;
    j["DNS"] = st.DNS;
    j["Started"] = formatRFC3339Nano(st.Started);
    if (st.Resolved) {
      Json m = Json::object();
      for (const auto& [site, addrs] : *st.Resolved) m[site] = addrs;  // std::map: sorted keys
      j["Resolved"] = std::move(m);
    } else {
      j["Resolved"] = nullptr;
    }
    if (!st.Stranded.empty()) j["Stranded"] = st.Stranded;
    // Text that is not valid UTF-8 is written with U+FFFD instead of failing.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

Result<State> decodeState(std::string_view text) {
  State st;
  try {
    Json j = Json::parse(text);
    if (auto r = readState(j, st); !r) return fail(r.error());
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  return st;
}

Result<void> save(const Paths& paths, const State& st) {
  auto text = encodeState(st);
  if (!text) return fail(text.error());
  return replaceFile(paths.state, paths.stateTmp, *text);
}

Result<State> load(const Paths& paths) {
  auto text = readFile(paths.state);
  if (!text) return fail(text.error());
  return decodeState(*text);
}

}  // namespace qv
