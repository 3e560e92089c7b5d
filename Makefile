# The two commands of the README, and a few for developers.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test deps configure build unit e2e package format lint clean

# Builds only what running needs (not the tests, benchmarks or fuzzers), in the same build folder
# as `make test`, which then builds the rest.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target vantrel vantrel-notify vantrel_resources
	scripts/run $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DVANTREL_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

e2e: build
	ctest --test-dir $(BUILD) --output-on-failure -L e2e

# The desktop matrix alone, rewriting its report beside the tests (tests/e2e/MATRIX.md).
.PHONY: matrix
matrix: build
	/usr/bin/python3 tests/e2e/test_matrix.py --build $(BUILD) --source . --write-doc

# The Debian package, $(BUILD)/vantrel_<version>_<arch>.deb, from what running needs.
package: configure
	cmake --build $(BUILD) -j $(JOBS) --target vantrel vantrel-notify vantrel_resources
	cd $(BUILD) && cpack -G DEB

# Micro-benchmarks, optimised, in their own build directory; never run by ctest. More options of
# the benchmark runner go in BENCH_FLAGS (for example BENCH_FLAGS=--benchmark_filter=KeyTap).
BENCH_BUILD ?= build-bench
BENCH_FLAGS ?=
.PHONY: bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target vantrel_bench
	$(BENCH_BUILD)/vantrel_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true $(BENCH_FLAGS)

# The end-to-end benchmark on a private Xvfb desktop with openbox and mousepad, against xdotool,
# on an optimised build of the shell; never run by ctest. Its options go in BENCH_E2E_FLAGS (for
# example BENCH_E2E_FLAGS="--idle-seconds 10 --markdown e2e.md").
BENCH_E2E_BUILD ?= build-bench-e2e
BENCH_E2E_FLAGS ?=
.PHONY: bench-e2e
bench-e2e: deps
	cmake -S . -B $(BENCH_E2E_BUILD) -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF \
	  -DVANTREL_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_E2E_BUILD) -j $(JOBS) --target vantrel
	/usr/bin/python3 bench/e2e_bench.py --build $(BENCH_E2E_BUILD) $(BENCH_E2E_FLAGS)

# The soak run: shots, copies, hotkeys and the panel on a private Xvfb desktop with openbox,
# xcompmgr and mousepad for SOAK_MINUTES minutes, on the optimised build of bench-e2e; never run
# by ctest or CI. It fails when a shot did not land, memory grew past its bound or a key was left
# down. Its options go in SOAK_FLAGS (for example SOAK_FLAGS="--markdown soak.md").
SOAK_MINUTES ?= 60
SOAK_FLAGS ?=
.PHONY: soak
soak: deps
	cmake -S . -B $(BENCH_E2E_BUILD) -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF \
	  -DVANTREL_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_E2E_BUILD) -j $(JOBS) --target vantrel
	/usr/bin/python3 bench/soak.py --build $(BENCH_E2E_BUILD) --minutes $(SOAK_MINUTES) $(SOAK_FLAGS)

# The unit suite again under the sanitizers, each build in a directory of its own:
# AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer. The first build also
# has the application, and the end-to-end suite runs against it (its sanitizer settings for the
# third-party libraries it hosts are built in: src/app/sanitizer_defaults.cpp). Warnings are
# shown but not fatal there (the main build holds them to zero): GCC warns about code its
# instrumentation rewrote.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# Sanitized builds are optimised lightly and carry line tables only: they build in about half
# the time of the main build's -O2 -g, and their reports still name files and lines.
SANITIZE_CMAKE_FLAGS = -DVANTREL_WERROR=OFF -DVANTREL_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
SANITIZE_CTEST = ctest --output-on-failure -j $(JOBS) --timeout 300 -L unit -E '^web\.'
.PHONY: sanitize
sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DVANTREL_SANITIZE=address,undefined $(SANITIZE_CMAKE_FLAGS) \
	  -DVANTREL_BUILD_APP=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1 \
	UBSAN_OPTIONS=print_stacktrace=1 $(SANITIZE_CTEST) --test-dir $(ASAN_BUILD)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure --timeout 600 -L e2e -LE matrix
	cmake -S . -B $(TSAN_BUILD) -DVANTREL_SANITIZE=thread $(SANITIZE_CMAKE_FLAGS) \
	  -DVANTREL_BUILD_APP=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(SANITIZE_CTEST) --test-dir $(TSAN_BUILD)

# The libFuzzer targets of fuzz/, built with clang, each run FUZZ_SECONDS seconds, all at once.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
	  -DVANTREL_FUZZ=ON -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_APP=OFF $(SANITIZE_CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target vantrel_fuzz
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# clang-format and clang-tidy (.clang-tidy) over the tree; needs a configured build.
lint: build
	JOBS=$(JOBS) scripts/lint $(BUILD)

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null | xargs clang-format -i

clean:
	rm -rf $(BUILD)
