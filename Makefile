# The two commands of the README, and a few for developers.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test deps build unit e2e format clean

run: build
	scripts/run $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DVANTREL_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

e2e: build
	ctest --test-dir $(BUILD) --output-on-failure -L e2e

# Micro-benchmarks, optimised, in their own build directory; never run by ctest. More options of
# the benchmark runner go in BENCH_FLAGS (for example BENCH_FLAGS=--benchmark_filter=KeyTap).
BENCH_BUILD ?= build-bench
BENCH_FLAGS ?=
.PHONY: bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target vantrel_bench
	$(BENCH_BUILD)/vantrel_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true $(BENCH_FLAGS)

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null | xargs clang-format -i

clean:
	rm -rf $(BUILD)
