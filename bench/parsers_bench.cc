// The readers that run on every status and restore: route get's key-value
// lines, netstat's table (through Restore with its tools answered at once),
// the engine's dump and the journal.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "macos-daemon/engine.h"
#include "macos-daemon/journal.h"
#include "network-config/command.h"
#include "network-config/snapshot.h"

using namespace qv;

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVANE_MAC_FIXTURES_DIR) + "/" + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void RouteGetFields(benchmark::State& state) {
  const std::string out = fixture("route-get-host-1.txt");
  for (auto _ : state) {
    benchmark::DoNotOptimize(field(out, "gateway"));
    benchmark::DoNotOptimize(field(out, "interface"));
    benchmark::DoNotOptimize(field(out, "destination"));
  }
}
BENCHMARK(RouteGetFields);

void EngineDump(benchmark::State& state) {
  const std::string dump =
      "aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29y=\tcHVibGljIGtleSBwdWJsaWMga2V5IHB1YmxpYyBrZXk=\t51820\toff\n"
      "cHVibGljIGtleSBwdWJsaWMga2V5IHB1YmxpYyBrZXk=\t(none)\t203.0.113.10:51820\t0.0.0.0/0\t1765800000\t"
      "18446744073709551615\t9007199254740993\t25\n";
  for (auto _ : state) benchmark::DoNotOptimize(parseDump(dump));
}
BENCHMARK(EngineDump);

State connectedState() {
  State st;
  st.Network.Gateway = "192.168.1.1";
  st.Network.PhysicalInterface = "en0";
  st.Network.DNSService = "Wi-Fi";
  st.Network.DNSBefore = std::vector<std::string>{"192.168.1.1"};
  st.Network.Endpoint = "203.0.113.10";
  st.Network.Tunnel = "utun4";
  st.Network.RouteEndpoint = st.Network.RouteLow = st.Network.RouteHigh = st.Network.DNSChanged = true;
  st.Network.BypassRoutes = std::vector<std::string>{};
  ResolvedMap resolved;
  for (int i = 0; i < 32; ++i) {
    st.Network.BypassRoutes->push_back("198.51.100." + std::to_string(10 + i));
    resolved["site" + std::to_string(i) + ".example.com"] = {"198.51.100." + std::to_string(10 + i)};
  }
  st.Resolved = resolved;
  st.PID = 4242;
  st.DNS = "10.8.0.1";
  st.Started = *parseRFC3339("2026-12-15T10:00:00.123456789+03:00");
  return st;
}

void JournalDecode(benchmark::State& state) {
  const std::string text = *encodeState(connectedState());
  for (auto _ : state) benchmark::DoNotOptimize(decodeState(text));
}
BENCHMARK(JournalDecode);

void JournalEncode(benchmark::State& state) {
  const State st = connectedState();
  for (auto _ : state) benchmark::DoNotOptimize(encodeState(st));
}
BENCHMARK(JournalEncode);

// A whole restore against a real macOS table where nothing of ours is left:
// the table is read and every presence test runs, no tool changes anything.
void RestoreTable(benchmark::State& state) {
  const std::string table = fixture("netstat-nr-vpn-4-partial.txt");
  const Snapshot snap = connectedState().Network;
  Runner run = [&](const std::string& name, const std::vector<std::string>&) -> Result<std::string> {
    if (name == kNetstat) return table;
    return std::string("192.168.1.1\n");  // DNS no longer ours
  };
  // Restore clears what it finds undone: each round starts from the record.
  for (auto _ : state) {
    Snapshot s = snap;
    benchmark::DoNotOptimize(s.Restore("10.8.0.1", run));
  }
}
BENCHMARK(RestoreTable);

}  // namespace

BENCHMARK_MAIN();
