#include "macos-daemon/cli.h"
#include "macos-daemon/helper_operations.h"
#include "macos-daemon/service.h"

int main(int argc, char** argv) {
  return qv::runCommandLine(argc, argv, [](std::int64_t owner) {
    auto operations = qv::HelperOperations::System();
    qv::Service service(qv::Paths::System(), operations);
    service.watchNetwork({qv::kRoute, "-n", "monitor"});
    return service.serve(owner);
  });
}
