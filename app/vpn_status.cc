#include "vpn_status.h"

#include <QByteArray>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace qv {
namespace {

using nlohmann::json;
using Kind = json::value_t;

// Each reader looks up one key of an object. Absent (or null) gives
// `std::nullopt` in *out and true; a value of the wrong type gives false.

bool readString(const json& obj, const char* key, std::optional<QString>* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = QString::fromStdString(it->get_ref<const std::string&>());
  return true;
}

bool readSigned(const json& obj, const char* key, std::optional<std::int64_t>* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->type() == Kind::number_integer) {
    *out = it->get<std::int64_t>();
    return true;
  }
  if (it->type() == Kind::number_unsigned) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    *out = static_cast<std::int64_t>(v);
    return true;
  }
  return false;  // strings, fractions, numbers beyond 64 bits, anything else
}

bool readUnsigned(const json& obj, const char* key, std::optional<std::uint64_t>* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->type() == Kind::number_unsigned) {
    *out = it->get<std::uint64_t>();
    return true;
  }
  if (it->type() == Kind::number_integer) {
    // The parser keeps non-negative integers unsigned, so this is "-0" or a
    // negative number.
    const auto v = it->get<std::int64_t>();
    if (v < 0) return false;
    *out = static_cast<std::uint64_t>(v);
    return true;
  }
  return false;
}

bool readRequiredBool(const json& obj, const char* key, bool* out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

bool readBool(const json& obj, const char* key, std::optional<bool>* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

bool readStringList(const json& obj, const char* key, std::optional<QStringList>* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  QStringList list;
  list.reserve(static_cast<qsizetype>(it->size()));
  for (const auto& item : *it) {
    if (!item.is_string()) return false;
    list.append(QString::fromStdString(item.get_ref<const std::string&>()));
  }
  *out = std::move(list);
  return true;
}

std::optional<SiteException> readSiteException(const json& obj) {
  if (!obj.is_object()) return std::nullopt;
  SiteException e;
  auto domain = obj.find("domain");
  if (domain == obj.end() || !domain->is_string()) return std::nullopt;
  e.domain = QString::fromStdString(domain->get_ref<const std::string&>());
  if (!readStringList(obj, "addresses", &e.addresses) || !readRequiredBool(obj, "active", &e.active) ||
      !readString(obj, "error", &e.error)) {
    return std::nullopt;
  }
  return e;
}

bool readExceptions(const json& obj, std::optional<QList<SiteException>>* out) {
  auto it = obj.find("exceptions");
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  QList<SiteException> list;
  list.reserve(static_cast<qsizetype>(it->size()));
  for (const auto& item : *it) {
    auto e = readSiteException(item);
    if (!e) return false;
    list.append(std::move(*e));
  }
  *out = std::move(list);
  return true;
}

std::optional<VPNStatus> readStatus(const json& obj) {
  if (!obj.is_object()) return std::nullopt;
  VPNStatus s;
  const bool good = readRequiredBool(obj, "ok", &s.ok) && readString(obj, "status", &s.status) &&
                    readString(obj, "error", &s.error) && readString(obj, "interface", &s.interface) &&
                    readString(obj, "endpoint", &s.endpoint) && readString(obj, "dns", &s.dns) &&
                    readSigned(obj, "mtu", &s.mtu) && readString(obj, "external_ip", &s.externalIP) &&
                    readString(obj, "diagnostic_error", &s.diagnosticError) &&
                    readSigned(obj, "last_handshake", &s.lastHandshake) && readUnsigned(obj, "rx", &s.rx) &&
                    readUnsigned(obj, "tx", &s.tx) && readString(obj, "connected_since", &s.connectedSince) &&
                    readExceptions(obj, &s.exceptions) && readBool(obj, "kill_switch", &s.killSwitch) &&
                    readString(obj, "blocked", &s.blocked) && readString(obj, "block_lapsed", &s.blockLapsed) &&
                    readString(obj, "waiting", &s.waiting);
  if (!good) return std::nullopt;
  return s;
}

}  // namespace

std::optional<VPNStatus> decodeVPNStatus(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  try {
    // Non-throwing parse: malformed text gives a discarded value.
    const json doc = json::parse(bytes.cbegin(), bytes.cend(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::nullopt;
    return readStatus(doc);
  } catch (const json::exception&) {
    // Every access above checks the type first; this only keeps a library
    // surprise from crossing into the caller.
    return std::nullopt;
  }
}

}  // namespace qv
