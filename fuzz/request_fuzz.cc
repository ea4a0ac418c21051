// The service's reading of a request: the incremental decoder, and the
// size-limited reading from a connection.
//
// Holds: a prefix that decodes to a request gives the whole input's
// request (the service acts on the first complete one); a decoded request
// survives its own wire form; reading from a connection gives exactly what
// the decoder makes of the first 1024 bytes. (A prefix refused as broken
// may still read as "not complete yet" once longer, e.g. {"a"7 and {"a"7e:
// either way it gets no answer.)
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "macos-daemon/conn.h"
#include "macos-daemon/protocol.h"
#include "shared/constants.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto whole = decodeRequest(input);

  // A request decoded from a prefix is final.
  for (std::size_t cut : {size / 3, size / 2, size - size / 4}) {
    const auto part = decodeRequest(input.substr(0, cut));
    if (part && *part) FUZZ_CHECK(whole && *whole && **whole == **part);
  }

  if (whole && *whole) {
    const auto again = decodeRequest(encodeRequest(**whole) + "\n");
    FUZZ_CHECK(again && *again && **again == **whole);
  }

  // Through a socket: at most the first 1024 bytes count.
  if (size > 64 * 1024) return 0;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  std::string_view rest = input;
  while (!rest.empty()) {
    ssize_t n = ::write(sv[1], rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(sv[1]);
  Conn conn(sv[0]);
  const auto received = receiveRequest(conn);
  const auto limited = decodeRequest(input.substr(0, kMaxRequestBytes));
  if (limited && *limited) {
    FUZZ_CHECK(received && *received == **limited);
  } else {
    FUZZ_CHECK(!received);
  }
  return 0;
}
