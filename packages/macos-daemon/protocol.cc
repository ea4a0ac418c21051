#include "macos-daemon/protocol.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "macos-daemon/conn.h"
#include "shared/constants.h"

namespace qv {

namespace {

// ordered_json keeps members in insertion order, which is the protocol's
// key order.
using Json = nlohmann::ordered_json;

Json toJson(const ExceptionInfo& e) {
  Json j = Json::object();
  j["domain"] = e.Domain;
  if (!e.Addresses.empty()) j["addresses"] = e.Addresses;
  j["active"] = e.Active;
  if (!e.Error.empty()) j["error"] = e.Error;
  return j;
}

Json toJson(const Response& r) {
  Json j = Json::object();
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  j["ok"] = r.OK;
  text("status", r.Status);
  text("error", r.Error);
  text("interface", r.Interface);
  text("endpoint", r.Endpoint);
  text("dns", r.DNS);
  if (r.MTU != 0) j["mtu"] = r.MTU;
  text("external_ip", r.ExternalIP);
  text("diagnostic_error", r.DiagnosticError);
  if (r.LastHandshake != 0) j["last_handshake"] = r.LastHandshake;
  j["rx"] = r.RX;
  j["tx"] = r.TX;
  text("connected_since", r.ConnectedSince);
  if (!r.Exceptions.empty()) {
    Json list = Json::array();
    for (const auto& e : r.Exceptions) list.push_back(toJson(e));
    j["exceptions"] = std::move(list);
  }
  if (r.KillSwitch) j["kill_switch"] = true;
  text("blocked", r.Blocked);
  text("block_lapsed", r.BlockLapsed);
  text("waiting", r.Waiting);
  return j;
}

// The JSON text of j. Invalid UTF-8 in a string becomes U+FFFD instead of
// failing. "<", ">" and "&" can occur in the output only inside strings, so
// replacing every one of them with its \u escape changes nothing else.
std::string dump(const Json& j, int indent) {
  const std::string raw = j.dump(indent, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The first JSON value of s, or nothing yet when s ends before the value
// does. The parser counts the end of the input as one byte past its last, so
// a failure there means more bytes could still complete the value.
Result<std::optional<Json>> firstValue(std::string_view s) {
  std::istringstream in{std::string(s)};
  Json j;
  try {
    in >> j;
  } catch (const Json::parse_error& e) {
    if (e.byte > s.size()) return std::optional<Json>{};
    return fail(Error(e.what()));
  } catch (const Json::exception& e) {
    return fail(Error(e.what()));
  }
  return std::optional<Json>{std::move(j)};
}

Error badKeyType(const std::string& key) { return Error("ключ \"" + key + "\" имеет неверный тип"); }

// Readers of one field each; a null leaves the field as it is.
Result<void> readString(const Json& v, const std::string& key, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return fail(badKeyType(key));
  out = v.get<std::string>();
  return {};
}

Result<void> readBool(const Json& v, const std::string& key, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return fail(badKeyType(key));
  out = v.get<bool>();
  return {};
}

Result<void> readInt64(const Json& v, const std::string& key, std::int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return fail(badKeyType(key));
}

Result<void> readUint64(const Json& v, const std::string& key, std::uint64_t& out) {
  if (v.is_null()) return {};
  if (!v.is_number_unsigned()) return fail(badKeyType(key));
  out = v.get<std::uint64_t>();
  return {};
}

Result<void> readStrings(const Json& v, const std::string& key, std::vector<std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return fail(badKeyType(key));
  out.clear();
  for (const auto& e : v) {
    std::string s;
    if (auto r = readString(e, key, s); !r) return r;
    out.push_back(std::move(s));
  }
  return {};
}

Result<void> readException(const Json& v, ExceptionInfo& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return fail(badKeyType("exceptions"));
  for (const auto& [k, val] : v.items()) {
    const std::string key = asciiLower(k);
    Result<void> r;
    if (key == "domain") r = readString(val, k, out.Domain);
    else if (key == "addresses") r = readStrings(val, k, out.Addresses);
    else if (key == "active") r = readBool(val, k, out.Active);
    else if (key == "error") r = readString(val, k, out.Error);
    if (!r) return r;
  }
  return {};
}

Result<void> readExceptions(const Json& v, std::vector<ExceptionInfo>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return fail(badKeyType("exceptions"));
  out.clear();
  for (const auto& e : v) {
    ExceptionInfo info;
    if (auto r = readException(e, info); !r) return r;
    out.push_back(std::move(info));
  }
  return {};
}

Result<void> readResponse(const Json& j, Response& r) {
  if (!j.is_object()) return fail(Error("ответ не является объектом JSON"));
  for (const auto& [k, v] : j.items()) {
    const std::string key = asciiLower(k);
    Result<void> res;
    if (key == "ok") res = readBool(v, k, r.OK);
    else if (key == "status") res = readString(v, k, r.Status);
    else if (key == "error") res = readString(v, k, r.Error);
    else if (key == "interface") res = readString(v, k, r.Interface);
    else if (key == "endpoint") res = readString(v, k, r.Endpoint);
    else if (key == "dns") res = readString(v, k, r.DNS);
    else if (key == "mtu") res = readInt64(v, k, r.MTU);
    else if (key == "external_ip") res = readString(v, k, r.ExternalIP);
    else if (key == "diagnostic_error") res = readString(v, k, r.DiagnosticError);
    else if (key == "last_handshake") res = readInt64(v, k, r.LastHandshake);
    else if (key == "rx") res = readUint64(v, k, r.RX);
    else if (key == "tx") res = readUint64(v, k, r.TX);
    else if (key == "connected_since") res = readString(v, k, r.ConnectedSince);
    else if (key == "exceptions") res = readExceptions(v, r.Exceptions);
    else if (key == "kill_switch") res = readBool(v, k, r.KillSwitch);
    else if (key == "blocked") res = readString(v, k, r.Blocked);
    else if (key == "block_lapsed") res = readString(v, k, r.BlockLapsed);
    else if (key == "waiting") res = readString(v, k, r.Waiting);
    if (!res) return res;
  }
  return {};
}

}  // namespace

std::string encodeRequest(const Request& r) {
  Json j = Json::object();
  j["action"] = r.Action;
  if (!r.Domain.empty()) j["domain"] = r.Domain;
  return dump(j, -1);
}

std::string encodeResponse(const Response& r) { return dump(toJson(r), -1); }

std::string printResponse(const Response& r) { return dump(toJson(r), 2) + "\n"; }

Result<std::optional<Request>> decodeRequest(std::string_view received) {
  // Only an object can become a request: anything else is refused at its
  // first byte rather than read on while it may still grow (a number).
  const auto start = received.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && received[start] != '{') {
    return fail(Error("запрос не является объектом JSON"));
  }
  auto v = firstValue(received);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<Request>{};
  const Json& j = **v;
  if (!j.is_object()) return fail(Error("запрос не является объектом JSON"));
  Request r;
  for (const auto& [k, val] : j.items()) {
    const std::string key = asciiLower(k);
    std::string* field = key == "action" ? &r.Action : key == "domain" ? &r.Domain : nullptr;
    if (!field) return fail(Error("неизвестный ключ запроса \"" + k + "\""));
    if (!val.is_string()) return fail(badKeyType(k));
    *field = val.get<std::string>();
  }
  return std::optional<Request>{std::move(r)};
}

Result<std::optional<Response>> decodeResponse(std::string_view received) {
  auto v = firstValue(received);
  if (!v) return fail(Error::wrap("ответ helper не разобран: ", v.error()));
  if (!*v) return std::optional<Response>{};
  Response r;
  if (auto res = readResponse(**v, r); !res) return fail(Error::wrap("ответ helper не разобран: ", res.error()));
  return std::optional<Response>{std::move(r)};
}

std::optional<Request> receiveRequest(Conn& c) {
  std::string received;
  char buf[kRequestReadBuffer];
  for (;;) {
    auto n = c.readSome(buf, sizeof buf);
    if (!n || *n == 0) return std::nullopt;
    received.append(buf, std::min(*n, kMaxRequestBytes - received.size()));
    auto d = decodeRequest(received);
    if (!d) return std::nullopt;
    if (*d) return **d;
    if (received.size() >= kMaxRequestBytes) return std::nullopt;
  }
}

Result<Response> receiveResponse(Conn& c) {
  std::string received;
  char buf[4096];
  for (;;) {
    auto n = c.readSome(buf, sizeof buf);
    if (!n) return fail(Error::wrap("ответ helper не получен: ", n.error()));
    if (*n == 0) {
      if (received.empty()) return fail(Error("helper закрыл соединение без ответа"));
      return fail(Error("ответ helper оборван"));
    }
    received.append(buf, *n);
    auto d = decodeResponse(received);
    if (!d) return fail(d.error());
    if (*d) return **d;
  }
}

}  // namespace qv
