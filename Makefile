# ZOREK: `make` builds, `make run` runs the tour, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test bench fuzz check-sanitize clean

all: build

deps:
	@tools/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/examples/tour.sh $(BUILD)/zorek

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every test again, with the program and the tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer (clang); the fuzzers' regression inputs are
# replayed among them.
check-sanitize: deps
	@CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZOREK_SANITIZE=ON >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS seconds (libFuzzer, ASan, UBSan).
fuzz: deps
	@fuzz/run-fuzz.sh $(FUZZ_SECONDS)

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bench/run-bench.sh build-bench

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz build-bench
