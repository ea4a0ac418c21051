// The readers of the macOS tools' output: route get's "key: value" lines,
// netstat's table, networksetup's service order and DNS listing, route's
// refusals, the engine's dump and the process listing, driven through
// preflight and restore with a runner that answers from the input.
//
// The input is split at NUL bytes into the successive answers; an answer
// starting with byte 0x01 is a failed run.
//
// Holds: field gives one trimmed line's value; what preflight accepts is a
// network it may take over (IPv4 endpoint and gateway, an en interface, a
// service name without line breaks, DNS servers that are addresses); a
// restore reads the table once and deletes only routes the table showed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "macos-daemon/engine.h"
#include "macos-daemon/tunnel.h"
#include "network-config/command.h"
#include "network-config/route_change.h"
#include "network-config/snapshot.h"
#include "shared/constants.h"
#include "shared/ip.h"
#include "shared/strings.h"

using namespace qv;

namespace {

struct Answers {
  explicit Answers(std::vector<std::string> o) : outputs(std::move(o)) {}
  std::vector<std::string> outputs;
  std::size_t next = 0;
  std::vector<std::vector<std::string>> calls;

  Runner runner() {
    return [this](const std::string& name, const std::vector<std::string>& args) -> Result<std::string> {
      std::vector<std::string> call{name};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      std::string out = next < outputs.size() ? outputs[next++] : std::string();
      if (!out.empty() && out[0] == '\x01') return fail(Error::wrap(name + ": ", Error::exitStatus(1), ": " + out.substr(1)));
      return out;
    };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = split(input, std::string_view("\0", 1));

  for (const std::string& part : parts) {
    for (const char* key : {"gateway", "interface", "destination", "flags"}) {
      const std::string v = field(part, key);
      FUZZ_CHECK(v.find('\n') == std::string::npos);
      FUZZ_CHECK(trimSpace(v) == v);
    }
    (void)routeRefusal(part);
    (void)parseDump(part);
    for (std::int64_t pid : orphanEngines(part, kEnginePath)) FUZZ_CHECK(pid > 0);
  }

  Answers a(parts);
  auto snap = preflight("203.0.113.10", "10.8.0.1", a.runner());
  if (snap) {
    FUZZ_CHECK(snap->Endpoint == "203.0.113.10");
    FUZZ_CHECK(parseIPv4(snap->Gateway).has_value());
    FUZZ_CHECK(snap->PhysicalInterface.starts_with("en"));
    FUZZ_CHECK(!snap->DNSService.empty());
    FUZZ_CHECK(snap->DNSService.find_first_of("\r\n") == std::string::npos);
    if (snap->DNSBefore) {
      for (const auto& s : *snap->DNSBefore) FUZZ_CHECK(parseIP(s).has_value());
    }
  }

  // A restore of everything a connect records, against the same answers
  // from the start: one table read, then only deletions of what it showed.
  Snapshot full;
  full.Gateway = "192.168.1.1";
  full.PhysicalInterface = "en0";
  full.DNSService = "Wi-Fi";
  full.Endpoint = "203.0.113.10";
  full.Tunnel = "utun4";
  full.RouteEndpoint = full.RouteLow = full.RouteHigh = full.DNSChanged = true;
  full.BypassRoutes = std::vector<std::string>{"93.184.216.34"};
  Answers b(parts);
  (void)full.Restore("10.8.0.1", b.runner());
  FUZZ_CHECK(!b.calls.empty() && b.calls[0][0] == kNetstat);
  const std::string table = parts.empty() ? std::string() : parts[0];
  std::size_t reads = 0;
  for (const auto& call : b.calls) {
    reads += call[0] == kNetstat;
    if (call[0] == kRoute && call.size() > 5 && call[2] == "delete") {
      const std::string& dest = call[4] == "-host" ? call[5] : call[4];
      const std::string shortForm = dest == "0.0.0.0/1" ? "0/1" : dest == "128.0.0.0/1" ? "128.0/1" : dest;
      FUZZ_CHECK(table.find(dest) != std::string::npos || table.find(shortForm) != std::string::npos);
    }
  }
  FUZZ_CHECK(reads == 1);
  return 0;
}
