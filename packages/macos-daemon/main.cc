#include "macos-daemon/cli.h"

int main(int argc, char** argv) {
  return qv::runCommandLine(argc, argv, [](std::int64_t) -> qv::Result<void> {
    return qv::fail("служба пока не поддерживается");
  });
}
