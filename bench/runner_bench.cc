// The tool runner's own cost: starting a program that exits at once and
// collecting it, against doing the same with posix_spawn and a blocking
// waitpid (the least any runner can do).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "network-config/command.h"

extern char** environ;

namespace {

void RunTrue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::Command("/bin/true", {}));
}
BENCHMARK(RunTrue)->UseRealTime();

void SpawnTrueBare(benchmark::State& state) {
  char path[] = "/bin/true";
  char* argv[] = {path, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, path, nullptr, nullptr, argv, environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
}
BENCHMARK(SpawnTrueBare)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
