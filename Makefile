SHELL := /bin/bash
# Entry points for people and CI. Every target installs what it needs first.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
CMAKE_GEN := -G Ninja

.PHONY: all deps build build-run test bench bench-build bench-smoke fuzz fuzz-build asan tsan format clean load run \
	screenshots deb

all: build

# The packages are installed once; the stamp is made anew when the list of packages changes.
DEPS_STAMP := build/.install-deps.stamp
deps: $(DEPS_STAMP)
$(DEPS_STAMP): scripts/install-deps
	@scripts/install-deps
	@mkdir -p $(dir $@) && touch $@

build: deps
	@cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS)

# A failing test's whole output is shown; passing ones take a line each.
test: build
	@cd build && ctest --output-on-failure -j $(JOBS)

# qvReg against a fresh demo cloud on loopback (needs a display).
# Only the two programs are built, and only once a display is known to be there.
run:
	@scripts/run-demo --check-display
	@$(MAKE) --no-print-directory build-run
	@scripts/run-demo build

build-run: deps
	@cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS) --target qvReg cloudsim_bin

# The Debian packages qvreg, qvctl, qvreg-cloudsim and their debug symbols, in build/deb/;
# DEB_BUILD_OPTIONS=nocheck leaves the tests out.
deb: deps
	@JOBS=$(JOBS) scripts/build-deb

# Every screen rendered offscreen to docs/images/, the pictures of the user guide; then again
# at 1.5 and 2.0 scale into build/screenshots/scale-1.5/ and scale-2.0/, to look at.
SCREENSHOT_SCALES := 1.5 2.0
screenshots: build
	@QT_QPA_PLATFORM=offscreen build/console/tests/qvreg_screenshots docs/images
	@for s in $(SCREENSHOT_SCALES); do \
	    QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$$s \
	        build/console/tests/qvreg_screenshots build/screenshots/scale-$$s || exit 1; \
	done

# Library tests (everything but the user interface) under ASan and UBSan, in their own folder.
asan: deps
	@cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON \
	    -DQV_BUILD_GUI=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	    ctest --output-on-failure -j $(JOBS)

# The tests of the service layer and of every window under ThreadSanitizer, in their own
# folder; scripts/tsan.supp names the few reports inside Qt's own uninstrumented code.
TSAN_TESTS := service_test app_test console_test merchant_test store_test bulkui_test
tsan: deps
	@cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE_THREAD=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	@cd build-tsan && for t in $(TSAN_TESTS); do echo "== $$t (ThreadSanitizer)"; \
	    dir=$$(dirname $$(find . -name $$t -type f -executable | head -n 1)); \
	    (cd $$dir && QT_QPA_PLATFORM=offscreen \
	        TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp halt_on_error=1 exitcode=66 die_after_fork=0" \
	        ./$$t --gtest_brief=1) || exit 1; \
	done

bench-build: deps
	@cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON \
	    -DQV_BUILD_TESTS=OFF -DQV_BUILD_GUI=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)

# Every benchmark, then one table of every figure beside its target.
bench: bench-build
	@table=$(CURDIR)/build-bench/bench-table.tsv; rm -f $$table; \
	for b in build-bench/bench/bench_*; do echo "== $$b"; QV_BENCH_TABLE=$$table $$b || exit 1; done; \
	scripts/bench-table $$table

# Every benchmark once, briefly: checks that each still runs, not how fast (CI runs this).
bench-smoke: bench-build
	@for b in build-bench/bench/bench_*; do echo "== $$b (smoke)"; \
	    $$b --benchmark_min_time=0.001 >/dev/null || exit 1; done

# Every fuzz target for FUZZ_SECONDS each, FUZZ_JOBS of them at a time (one per core by
# default); corpus kept in build-fuzz/corpus/<target>, findings in build-fuzz/findings/.
fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF -DQV_BUILD_GUI=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	@find build-fuzz/fuzz -maxdepth 1 -name 'fuzz_*' -type f -executable | sort | \
	    xargs -P $(FUZZ_JOBS) -I{} scripts/fuzz-one {} $(FUZZ_SECONDS)

# A bounded load on the reference cloud (loopback only): 10 s, 8 connections of merchant pages;
# CONNECTIONS=N, SLOW=N (connections dripping a request head alongside) and IDLE=N (keep-alive
# connections asking something small every 1.9 s) change it.
load: build
	@build/cloudsim/cloudsim_load --connections $(or $(CONNECTIONS),8) --slow $(or $(SLOW),0) \
	    --idle $(or $(IDLE),0)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
