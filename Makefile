# ZOREK: `make` builds, `make run` runs the tour, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
# make install and make uninstall: under DESTDIR (empty: the system) and PREFIX.
PREFIX ?= /usr/local
DESTDIR ?=
# What the tour needs, and so all that make run builds.
RUN_TARGETS = zorek tour
# The build of make, make run, make test and make install.
BUILD_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The Debian package's build: the same with Debian's build flags (hardening
# included), as make package builds it and make bench measures it.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
PACKAGE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	-DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"

.PHONY: all deps configure build run test install uninstall package bench fuzz check-sanitize clean

all: build

deps:
	@tools/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(BUILD_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	@$(BUILD)/examples/tour.sh $(BUILD)/zorek

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Each install keeps its own list of what it put where, named by DESTDIR and
# PREFIX, so that make uninstall with the same two removes exactly that.
MANIFEST = $(BUILD)/install_manifest-$(shell printf '%s\n%s\n' '$(DESTDIR)' '$(PREFIX)' | cksum | cut -d' ' -f1).txt

install: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(BUILD_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target installable
	@DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(PREFIX)'
	@cp $(BUILD)/install_manifest.txt '$(MANIFEST)'

uninstall:
	@DESTDIR='$(DESTDIR)' cmake -DMANIFEST='$(MANIFEST)' -DPREFIX='$(PREFIX)' -P cmake/uninstall.cmake

# The Debian package, built in a tree of its own with its flags
# (PACKAGE_FLAGS), written into $(BUILD), then checked with lintian.
PACKAGE_BUILD = build-package

package: deps
	@cmake -S . -B $(PACKAGE_BUILD) $(PACKAGE_FLAGS) -DZOREK_DEBIAN_PACKAGE=ON \
		-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DZOREK_PACKAGE_OUTPUT='$(abspath $(BUILD))' >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target installable
	@cd $(PACKAGE_BUILD) && cpack -G DEB
	@tools/lint-package $(BUILD)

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

# The benchmarks in three trees under build-bench: the package's flags,
# make's, and Release for reference (bench/run-bench.sh). WUFFS names Wuffs'
# release/c/wuffs-v0.4.c, NSGIF libnsgif's source tree: optional peers of
# the decoding benchmark.
BENCH_BUILD = build-bench
WUFFS ?=
NSGIF ?=
BENCH_PEERS = -DZOREK_WUFFS_SOURCE='$(if $(WUFFS),$(abspath $(WUFFS)))' \
	-DZOREK_NSGIF_SOURCE='$(if $(NSGIF),$(abspath $(NSGIF)))'

bench: deps
	@cmake -S . -B $(BENCH_BUILD)/package $(PACKAGE_FLAGS) -DZOREK_BENCH_TREE=ON $(BENCH_PEERS) >/dev/null
	@cmake -S . -B $(BENCH_BUILD)/make $(BUILD_FLAGS) -DZOREK_BENCH_TREE=ON $(BENCH_PEERS) >/dev/null
	@cmake -S . -B $(BENCH_BUILD)/release -DCMAKE_BUILD_TYPE=Release -DZOREK_BENCH_TREE=ON \
		-DZOREK_WUFFS_SOURCE= -DZOREK_NSGIF_SOURCE= >/dev/null
	@for tree in package make release; do \
		cmake --build $(BENCH_BUILD)/$$tree -j $(JOBS) --target bench_programs || exit 1; done
	@bench/run-bench.sh --reference Release=$(BENCH_BUILD)/release \
		package=$(BENCH_BUILD)/package make=$(BENCH_BUILD)/make

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz $(BENCH_BUILD) $(PACKAGE_BUILD)
