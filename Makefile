# The two commands a newcomer needs: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
ARGS       ?=
# Seconds each fuzzer runs in `make fuzz`, and the length of `make soak`.
FUZZ_SECONDS ?= 30
SOAK_SECONDS ?= 600
FUZZERS      ?= receive params modem dialer macro xmodem
BENCH_BUILD   ?= build-bench
# Seconds of each line-rate and idle measurement in `make bench` (BENCH_SECONDS=10: a quick run).
BENCH_SECONDS ?= 60
# The optimised trees (build, build-bench) are profile-guided (see the README's Building);
# PGO=OFF: the plain optimised build, quicker to rebuild after an edit.
PGO ?= ON
# The training tree's build inside them (cmake --build) takes as many jobs as the tree's own.
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: all run build test include-check test-release test-sanitize fuzz soak bench deps format format-check clean

all: build

deps:
	@tools/install-deps.sh

# Configures an optimised tree ($(1)) that is new or was configured with another PGO.
configure = @grep -qx 'ORVEX_PGO:BOOL=$(PGO)' $(1)/CMakeCache.txt 2>/dev/null || \
	cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_PGO=$(PGO)

build: deps
	$(call configure,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS)

# Starts ORVEX in this terminal, COM1 connected to your shell. Program switches go in ARGS,
# e.g. make run ARGS="/g". Builds the program alone: the tests are built by make test.
run: deps
	$(call configure,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS) --target orvex
	$(BUILD)/orvex $(ARGS)

# Checks the style and the include rules of the layers, then builds and runs every test,
# optimised and then under AddressSanitizer and UndefinedBehaviorSanitizer, then runs each
# fuzzer for a short while.
test: format-check include-check test-release test-sanitize fuzz

# No source file includes what its layer may not use (docs/ARCHITECTURE.md).
include-check:
	tools/check-includes.sh

test-release: build
	@tools/install-deps.sh --test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_SANITIZE=ON

test-sanitize: deps $(ASAN_BUILD)/build.ninja
	@tools/install-deps.sh --test
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Each fuzzer (built by clang with libFuzzer and the sanitizers) for FUZZ_SECONDS. A crash, a
# hang, a leak or runaway output fails; the input is kept in $(FUZZ_BUILD)/artifacts/.
fuzz:
	@tools/install-deps.sh --fuzz
	@[ -f $(FUZZ_BUILD)/build.ninja ] || cmake -S . -B $(FUZZ_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DORVEX_FUZZ=ON \
		-DORVEX_WERROR=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZERS:%=%_fuzzer)
	FUZZERS="$(FUZZERS)" tools/fuzz-run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Ten minutes (SOAK_SECONDS) of random traffic through a real pseudo-terminal with XON/XOFF:
# every byte sent reaches the parser, and the resident memory stays flat.
soak: build
	$(BUILD)/tests/soak/orvex_soak --seconds $(SOAK_SECONDS)

# Receive throughput against libvterm, end to end through the terminal frontend, line rates
# and idle cost, on an optimised build of its own (see the README's Benchmarks).
bench:
	@tools/install-deps.sh --bench
	$(call configure,$(BENCH_BUILD))
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target orvex orvex_bench_receive orvex_bench_e2e \
		orvex_bench_linerate orvex_bench_hostline
	tools/bench.sh $(BENCH_BUILD) $(BENCH_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# The checked-in style holds for every source file.
format-check: deps
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
