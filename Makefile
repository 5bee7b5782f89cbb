# A thin front over CMake. `make demo` and `make test` are all a newcomer needs.
PRESET ?= default
JOBS ?= $(shell nproc)
# `make test` also runs every fuzz target briefly (a clang build of its own); FUZZ=0 skips it.
FUZZ ?= 1

.PHONY: all deps build demo test fuzz-build fuzz bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

demo: build
	@scripts/demo build

test: build
	@ctest --preset $(PRESET) -j $(JOBS) --label-exclude fuzz
ifneq ($(FUZZ),0)
	@$(MAKE) --no-print-directory fuzz-build
	@ctest --preset fuzz -j $(JOBS)
endif

fuzz-build: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

# Each fuzz target for five minutes, from the seeds.
fuzz: fuzz-build
	@OSTREL_FUZZ_SECONDS=$${OSTREL_FUZZ_SECONDS:-300} ctest --preset fuzz -j $(JOBS)

bench: build
	@cmake --build --preset $(PRESET) -j $(JOBS) --target benchmarks
	@scripts/bench build

clean:
	rm -rf build build-sanitize build-ci build-ci-sanitize build-fuzz build-tsan
