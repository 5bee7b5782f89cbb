# A thin front over CMake. `make demo` and `make test` are all a newcomer needs.
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: all deps build demo test bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

demo: build
	@scripts/demo build

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

bench: build
	@cmake --build --preset $(PRESET) -j $(JOBS) --target benchmarks
	@scripts/bench build

clean:
	rm -rf build build-sanitize build-ci build-ci-sanitize
