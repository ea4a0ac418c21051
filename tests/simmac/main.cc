// simmac: one program standing in for the macOS tools, the AmneziaWG engine
// and its tool. It acts as the tool it is started as (the last part of
// argv[0]); started as "simmac" it takes that name from its first argument
// ("simmac route -n get 1.1.1.1", "simmac ctl state").

#include <map>
#include <string>
#include <vector>

#include "ctl.h"
#include "driver.h"
#include "engine.h"
#include "route_monitor.h"

namespace {

const std::map<std::string, simmac::ToolFunction>& tools() {
  static const std::map<std::string, simmac::ToolFunction> table = {
      {"route", simmac::routeTool},
      {"netstat", simmac::netstatTool},
      {"ifconfig", simmac::ifconfigTool},
      {"networksetup", simmac::networksetupTool},
      {"ping", simmac::pingTool},
      {"curl", simmac::curlTool},
      {"sw_vers", simmac::swVersTool},
      {"awg", simmac::awgTool},
      {"pfctl", simmac::pfctlTool},
  };
  return table;
}

int dispatch(const std::string& name, const std::vector<std::string>& args) {
  if (name == "simmac-ctl" || name == "ctl") return simmac::runCtl(args);
  if (name == "amneziawg-go") return simmac::runEngine(args);
  if (name == "route" && simmac::isRouteMonitor(args)) return simmac::runRouteMonitor(args);
  if (auto it = tools().find(name); it != tools().end()) return simmac::runTool(name, it->second, args);
  if (name == "simmac" && !args.empty()) return dispatch(args[0], {args.begin() + 1, args.end()});
  simmac::writeAll(2, "simmac: unknown tool \"" + name + "\"; start it as one of:");
  for (const auto& [tool, fn] : tools()) simmac::writeAll(2, " " + tool);
  simmac::writeAll(2, " amneziawg-go simmac-ctl\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argc > 0 ? argv[0] : "simmac";
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  return dispatch(name, std::vector<std::string>(argv + 1, argv + argc));
}
