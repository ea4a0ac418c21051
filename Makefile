# make demo:  build, then run the helper service and the command line against
#             the simulated Mac inside the sandbox.
# make test:  build under AddressSanitizer and UndefinedBehaviorSanitizer and
#             run every test through CTest; then the helper's unit and service
#             tests under ThreadSanitizer, and each fuzz target for a few
#             seconds.
# make fuzz:  run each fuzz target for FUZZ_SECONDS (default 60) and report.
# make bench: build in release mode and print the benchmark table (needs root
#             for the sandbox); not part of make test.
JOBS ?= 2
BUILD_DIR ?= build/release
TEST_BUILD_DIR ?= build/asan
TSAN_BUILD_DIR ?= build/tsan
FUZZ_BUILD_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-16

.PHONY: all bootstrap build build-test build-tsan build-fuzz test test-asan test-tsan test-fuzz fuzz bench demo clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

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
	  -DQUORVANE_FUZZ=ON -DQUORVANE_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)

test: test-asan test-tsan test-fuzz

test-asan: build-test
	@cd $(TEST_BUILD_DIR) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: build-tsan
	@cd $(TSAN_BUILD_DIR) && \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --output-on-failure -j $(JOBS)

test-fuzz: build-fuzz
	@cd $(FUZZ_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

fuzz: bootstrap
	@JOBS=$(JOBS) FUZZ_CXX=$(FUZZ_CXX) scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_BUILD_DIR)

bench: bootstrap
	@JOBS=$(JOBS) scripts/bench $(BUILD_DIR)

demo: build
	@scripts/demo $(BUILD_DIR)

clean:
	rm -rf build
