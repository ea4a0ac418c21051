// The app's reading of the helper's printed answer on any bytes.
//
// Holds: an accepted answer is a JSON object whose "ok" is the boolean
// read; and what is accepted reads back the same from its own JSON form
// (every field written as the helper writes it).
#include <QString>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "vpn_status.h"

using namespace qv;
using nlohmann::json;

namespace {

template <class T>
void put(json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}
void put(json& j, const char* key, const std::optional<QString>& v) {
  if (v) j[key] = v->toStdString();
}

json encode(const VPNStatus& s) {
  json j = {{"ok", s.ok}};
  put(j, "status", s.status);
  put(j, "error", s.error);
  put(j, "interface", s.interface);
  put(j, "endpoint", s.endpoint);
  put(j, "dns", s.dns);
  put(j, "mtu", s.mtu);
  put(j, "external_ip", s.externalIP);
  put(j, "diagnostic_error", s.diagnosticError);
  put(j, "last_handshake", s.lastHandshake);
  put(j, "rx", s.rx);
  put(j, "tx", s.tx);
  put(j, "connected_since", s.connectedSince);
  if (s.exceptions) {
    json list = json::array();
    for (const auto& e : *s.exceptions) {
      json x = {{"domain", e.domain.toStdString()}, {"active", e.active}};
      if (e.addresses) {
        json a = json::array();
        for (const auto& s2 : *e.addresses) a.push_back(s2.toStdString());
        x["addresses"] = a;
      }
      put(x, "error", e.error);
      list.push_back(x);
    }
    j["exceptions"] = list;
  }
  return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  auto status = decodeVPNStatus(text);
  if (!status) return 0;
  json j = json::parse(text.toStdString(), nullptr, false);
  FUZZ_CHECK(j.is_object());
  FUZZ_CHECK(j.contains("ok") && j["ok"].is_boolean() && j["ok"].get<bool>() == status->ok);
  auto again = decodeVPNStatus(QString::fromStdString(encode(*status).dump()));
  FUZZ_CHECK(again && *again == *status);
  return 0;
}
