#include "macos-daemon/dns_record.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "shared/atomic_file.h"
#include "shared/strings.h"

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

Error wrongType(std::string_view field) {
  return Error("запись DNS: поле " + std::string(field) + " имеет неверный тип");
}

}  // namespace

std::string encodeDNSRecord(const DNSRecord& r) {
  Json j = Json::object();
  j["DNSService"] = r.DNSService;
  j["DNS"] = r.DNS;
  j["DNSBefore"] = r.DNSBefore ? Json(*r.DNSBefore) : Json(nullptr);
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<DNSRecord> decodeDNSRecord(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("запись DNS повреждена");
  if (!j.is_object()) return fail(wrongType("DNSRecord"));
  DNSRecord r;
  for (const auto& [key, value] : j.items()) {
    if (value.is_null()) continue;
    if (equalFoldASCII(key, "DNSService") || equalFoldASCII(key, "DNS")) {
      if (!value.is_string()) return fail(wrongType(key));
      (equalFoldASCII(key, "DNS") ? r.DNS : r.DNSService) = value.get<std::string>();
    } else if (equalFoldASCII(key, "DNSBefore")) {
      if (!value.is_array()) return fail(wrongType(key));
      std::vector<std::string> servers;
      for (const auto& s : value) {
        if (!s.is_string()) return fail(wrongType(key));
        servers.push_back(s.get<std::string>());
      }
      r.DNSBefore = std::move(servers);
    }
  }
  return r;
}

Result<void> saveDNSRecord(const Paths& paths, const DNSRecord& r) {
  return replaceFile(paths.dnsRecord, paths.dnsRecord + ".tmp", encodeDNSRecord(r));
}

Result<std::optional<DNSRecord>> loadDNSRecord(const Paths& paths) {
  auto text = readFile(paths.dnsRecord);
  if (!text) {
    if (text.error().isNotExist()) return std::optional<DNSRecord>{};
    return fail(text.error());
  }
  auto r = decodeDNSRecord(*text);
  if (!r) return fail(r.error());
  return std::optional<DNSRecord>{std::move(*r)};
}

Result<void> removeDNSRecord(const Paths& paths) {
  if (::unlink(paths.dnsRecord.c_str()) != 0 && errno != ENOENT) {
    return fail(Error::sys("remove " + paths.dnsRecord, errno));
  }
  return {};
}

Result<void> recoverDNSRecord(const Paths& paths, const Runner& run) {
  auto record = loadDNSRecord(paths);
  if (!record) return fail(record.error());
  if (!*record) return {};
  const DNSRecord& r = **record;
  if (auto restored = RestoreDNS(r.DNSService, r.DNS, r.DNSBefore, run); !restored) return restored;
  return removeDNSRecord(paths);
}

}  // namespace qv
