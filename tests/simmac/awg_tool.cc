// .../bin/awg: "setconf IF FILE" hands an engine its configuration,
// "show IF dump" reads it back with the peer's handshake and counters.
// A refused configuration is echoed whole on standard error, private key
// included, so a test can prove the caller never passes it on.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "awg_config.h"
#include "tools.h"

namespace simmac {

namespace {

const char kAwgUsage[] = "Usage: awg <cmd> [<args>]\n";

std::string interfaceLine(const Engine& e) {
  std::string priv = e.privateKey.empty() ? "(none)" : e.privateKey;
  std::string pub = e.privateKey.empty() ? "(none)" : fakePublicKey(e.privateKey);
  return priv + "\t" + pub + "\t" + std::to_string(e.listenPort) + "\toff\n";
}

std::string peerLine(const Peer& p) {
  return p.publicKey + "\t(none)\t" + p.endpoint + "\t" + p.allowedIPs + "\t" + std::to_string(p.lastHandshake) + "\t" +
         std::to_string(p.rx) + "\t" + std::to_string(p.tx) + "\t" +
         (p.keepalive ? std::to_string(p.keepalive) : std::string("off")) + "\n";
}

std::string pretty(const Engine& e, std::int64_t nowS) {
  std::string out = "interface: " + e.interface + "\n";
  if (!e.privateKey.empty()) out += "  public key: " + fakePublicKey(e.privateKey) + "\n  private key: (hidden)\n";
  out += "  listening port: " + std::to_string(e.listenPort) + "\n";
  if (!e.peer) return out;
  const Peer& p = *e.peer;
  out += "\npeer: " + p.publicKey + "\n  endpoint: " + p.endpoint + "\n  allowed ips: " + p.allowedIPs + "\n";
  if (p.lastHandshake > 0) out += "  latest handshake: " + std::to_string(nowS - p.lastHandshake) + " seconds ago\n";
  out += "  transfer: " + std::to_string(p.rx) + " B received, " + std::to_string(p.tx) + " B sent\n";
  out += "  persistent keepalive: every " + std::to_string(p.keepalive) + " seconds\n";
  return out;
}

Outcome noInterface(const char* verb) {
  return {1, "", std::string("Unable to ") + verb + " interface: No such file or directory\n"};
}

Outcome setconf(Mac& mac, const Call& call, const std::string& iface, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {1, "", "fopen: No such file or directory\n"};
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  std::string why;
  auto config = parseAwgConfig(text, why);
  if (mac.awgRefuses && config) why = "Configuration refused by the engine";
  if (!config || mac.awgRefuses)
    return {1, "", why + "\nConfiguration parsing error in:\n" + text + "--- end of configuration\n"};
  if (call.uid != 0) return {1, "", "Unable to modify interface: Permission denied\n"};
  Engine* e = mac.findEngine(iface);
  if (!e) return noInterface("modify");
  struct stat st{};
  char mode[8] = "";
  if (::stat(path.c_str(), &st) == 0) std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
  e->privateKey = config->privateKey;
  e->h = config->h;
  e->configPath = path;
  e->configMode = mode;
  e->configured = true;
  e->configuredAtMs = call.now;
  e->evaluatedAtMs = call.now;
  Peer peer;
  peer.publicKey = config->publicKey;
  peer.endpoint = config->endpoint;
  peer.allowedIPs = "0.0.0.0/0";
  peer.keepalive = 25;
  peer.tx = 148;  // the first handshake initiation
  e->peer = peer;
  return {};
}

}  // namespace

Outcome awgTool(Mac& mac, const Call& call) {
  const auto& args = call.args;
  if (args.size() == 3 && args[0] == "setconf") return setconf(mac, call, args[1], args[2]);
  if (args.size() >= 2 && args.size() <= 3 && args[0] == "show") {
    if (call.uid != 0) return {1, "", "Unable to access interface: Permission denied\n"};
    Engine* e = mac.findEngine(args[1]);
    if (!e) return noInterface("access");
    if (args.size() == 2) return {0, pretty(*e, call.now / 1000), ""};
    if (args[2] != "dump") return {1, "", kAwgUsage};
    std::string out = interfaceLine(*e);
    if (e->peer) out += peerLine(*e->peer);
    return {0, out, ""};
  }
  return {1, "", kAwgUsage};
}

}  // namespace simmac
