// The control protocol records and their JSON forms: the compact wire form
// (one object and a newline; "<", ">" and "&" escaped as \u003c, \u003e,
// \u0026; other non-ASCII as is) and the indented printed form the app reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  bool KillSwitch = false;       // when set (true)
  std::string Blocked;           // when set
  std::string BlockLapsed;       // when set
  std::string Waiting;           // when set
  bool operator==(const Response&) const = default;
};

class Conn;

// Compact wire forms, without the newline that ends them on the socket.
std::string encodeRequest(const Request& r);
std::string encodeResponse(const Response& r);
// The printed form: indented by two spaces a level, one member or array
// element a line, closing brackets on their own line under their opener,
// and a final newline. Same key order, omissions and escapes as the wire.
std::string printResponse(const Response& r);

// Decoding of the first JSON value of the bytes received so far; anything
// after that value is ignored. An error means the bytes can never become a
// valid value; an empty optional means the value is not complete yet.
//
// Service side: an object whose only keys are "action" and "domain" in any
// letter case, both strings; a missing "action" is the empty action.
Result<std::optional<Request>> decodeRequest(std::string_view received);
// Client side: unknown keys are ignored, keys match in any letter case and a
// null leaves its field empty; a value of the wrong type is an error.
Result<std::optional<Response>> decodeResponse(std::string_view received);

// Reads one request from a connection: through a 4096-byte buffer, with at
// most the first 1024 bytes of the connection handed to the decoder. Nothing
// when the request is invalid, incomplete within 1024 bytes, or the
// connection fails or ends first: such a request gets no answer.
std::optional<Request> receiveRequest(Conn& c);
// Reads one response of any length from a connection.
Result<Response> receiveResponse(Conn& c);

}  // namespace qv
