// The control protocol records and their JSON forms: the compact wire form
// (one object and a newline; "<", ">" and "&" escaped as \u003c, \u003e,
// \u0026; other non-ASCII as is) and the indented printed form the app reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/error.h"

namespace qv {

struct Request {
  std::string Action;
  std::string Domain;  // written only when not empty
  bool operator==(const Request&) const = default;
};

struct ExceptionInfo {
  std::string Domain;                  // always written
  std::vector<std::string> Addresses;  // when not empty
  bool Active = false;                 // always written
  std::string Error;                   // when not empty
  bool operator==(const ExceptionInfo&) const = default;
};

// Keys in this order; those marked "when set" are left out when empty/zero.
struct Response {
  bool OK = false;               // always
  std::string Status;            // when set
  std::string Error;             // when set
  std::string Interface;         // when set
  std::string Endpoint;          // when set
  std::string DNS;               // when set
  std::int64_t MTU = 0;          // when set
  std::string ExternalIP;        // when set
  std::string DiagnosticError;   // when set
  std::int64_t LastHandshake = 0;  // when set
  std::uint64_t RX = 0;          // always
  std::uint64_t TX = 0;          // always
  std::string ConnectedSince;    // when set
  std::vector<ExceptionInfo> Exceptions;  // when set
  bool operator==(const Response&) const = default;
};

}  // namespace qv
