# make demo:  build, then run the helper service and the command line against
#             the simulated Mac inside the sandbox.
# make test:  build under AddressSanitizer and UndefinedBehaviorSanitizer and
#             run every test through CTest; the helper's unit and service
#             tests under ThreadSanitizer; each fuzz target for a few seconds;
#             the macOS compile check. On Linux scripts/test runs the suites
#             as soon as their builds are done, beside the remaining builds.
# make fuzz:  run each fuzz target for FUZZ_SECONDS (default 60) and report.
# make bench: build in release mode and print the benchmark table (needs root
#             for the sandbox); not part of make test.
# make soak:  the chaos soak: SOAK_SECONDS (default 600) of random user
#             actions and faults against the helper on the simulated Mac,
#             checked after every step (needs root for the sandbox);
#             SOAK_SEED=n replays a walk. make test runs a minute of it.
# make mac-check: compile every source of the helper, the app and their tests
#             for arm64 and x86_64 macOS 11 with a pinned cross toolchain, and
#             link the helper for both; part of make test.
#
# On a Mac, make test runs the unit, service and app tests (ASan+UBSan, then
# TSan); the namespace-sandbox tests, the fuzz targets and the cross check
# need Linux and are skipped, which it says.
UNAME_S := $(shell uname -s)
ifeq ($(UNAME_S),Darwin)
ifeq ($(origin JOBS),undefined)
JOBS := $(shell sysctl -n hw.ncpu)
endif
# AddressSanitizer has no leak checker on macOS and refuses detect_leaks=1.
ASAN_LEAKS := 0
else
JOBS ?= 2
ASAN_LEAKS := 1
endif
BUILD_DIR ?= build/release
TEST_BUILD_DIR ?= build/asan
TSAN_BUILD_DIR ?= build/tsan
FUZZ_BUILD_DIR ?= build/fuzz
FUZZ_LONG_BUILD_DIR ?= build/fuzz-long
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-16

.PHONY: all bootstrap bootstrap-demo build build-demo build-test build-tsan build-fuzz test test-asan test-tsan test-bundle test-fuzz \
	run-asan run-tsan run-fuzz mac-check mac-check-only fuzz bench soak demo clean

all: build

bootstrap:
	@scripts/bootstrap

bootstrap-demo:
	@scripts/bootstrap demo

build: bootstrap
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# What the demo runs and nothing else: the helper, the simulated Mac (one
# program for all the sandbox's tools), the app and the probe that drives it.
DEMO_TARGETS := quorvane simmac Quorvane quorvane_app_probe
build-demo: bootstrap-demo
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)

build-test: bootstrap
	@cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

# The helper alone: its libraries and unit tests, no simulated Mac, no app.
build-tsan: bootstrap
	@cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_TSAN=ON \
	  -DQUORVANE_SYSTEM_TESTS=OFF -DQUORVANE_APP=OFF >/dev/null
	@cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)

build-fuzz: bootstrap
	@cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=Debug \
	  -DQUORVANE_FUZZ=ON -DQUORVANE_FUZZ_OPT=-O0 -DQUORVANE_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)

ifeq ($(UNAME_S),Darwin)
test: test-asan test-tsan test-bundle
	@echo "make test: the namespace-sandbox tests (simulated Mac, end to end, packaging) need Linux: skipped; so are the fuzz targets (no libFuzzer in Apple's clang) and the macOS cross check (this build is the check)."
else
# The same builds and suites, each suite started as soon as its build is done
# (see scripts/test).
test: bootstrap
	@JOBS=$(JOBS) MAKE="$(MAKE)" scripts/test
endif

test-asan: build-test
	@$(MAKE) --no-print-directory run-asan

test-tsan: build-tsan
	@$(MAKE) --no-print-directory run-tsan

test-fuzz: build-fuzz
	@$(MAKE) --no-print-directory run-fuzz

# The suites alone, on trees already built.
run-asan:
	@cd $(TEST_BUILD_DIR) && \
	  ASAN_OPTIONS=detect_leaks=$(ASAN_LEAKS):abort_on_error=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

run-tsan:
	@cd $(TSAN_BUILD_DIR) && \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --output-on-failure -j $(JOBS)

run-fuzz:
	@cd $(FUZZ_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The release bundle carries its own Qt and verifies its signature, and the
# release helper loads only the system's libraries and the copy beside it (Mac).
test-bundle: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -R '^(app\.bundle_self_contained|helper\.load_commands)$$'

ifeq ($(UNAME_S),Darwin)
mac-check mac-check-only:
	@echo "mac-check: on a Mac the build itself is the check (make build)."
else
mac-check: build-test
	@$(MAKE) --no-print-directory mac-check-only

# The check alone, on the built ASan tree (its compile commands and the
# sources Qt's moc generated).
mac-check-only:
	@JOBS=$(JOBS) scripts/mac-check $(TEST_BUILD_DIR)
endif

fuzz: bootstrap
	@JOBS=$(JOBS) FUZZ_CXX=$(FUZZ_CXX) scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_LONG_BUILD_DIR)

bench: bootstrap
	@JOBS=$(JOBS) scripts/bench $(BUILD_DIR)

# make soak: the chaos soak (tests/soak) on the sanitizer build of the helper
# and the simulated Mac, for SOAK_SECONDS; SOAK_SEED replays a walk. What a
# failed run leaves for a look goes to $(TEST_BUILD_DIR)/soak-failed.
SOAK_SECONDS ?= 600
SOAK_SEED ?=
ifeq ($(UNAME_S),Darwin)
soak:
	@echo "make soak: the simulated Mac runs in Linux namespaces, so the soak needs Linux." >&2
	@exit 1
else
soak: bootstrap
	@cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_BUILD_DIR) -j $(JOBS) --target quorvane simmac
	@rm -rf $(TEST_BUILD_DIR)/soak-failed
	@tests/soak/run --quorvane $(TEST_BUILD_DIR)/packages/macos-daemon/quorvane \
	  --simmac $(TEST_BUILD_DIR)/tests/simmac/simmac -- --seconds $(SOAK_SECONDS) \
	  $(if $(SOAK_SEED),--seed $(SOAK_SEED)) --keep $(abspath $(TEST_BUILD_DIR))/soak-failed
endif

ifeq ($(UNAME_S),Darwin)
demo: build
	@echo "make demo: the simulated Mac runs in Linux namespaces, so the demo needs Linux; on this Mac the build is in $(BUILD_DIR), and packaging/macos/SETUP_MAC.md installs it for real." >&2
	@exit 1
else
demo: build-demo
	@scripts/demo $(BUILD_DIR)
endif

clean:
	rm -rf build
