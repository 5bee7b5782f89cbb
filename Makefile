# A thin front over CMake. `make demo` and `make test` are all a newcomer needs; `make check`
# runs everything CI runs, and is the command to run before a change goes in.
PRESET ?= default
SANITIZE_PRESET ?= sanitize
TSAN_PRESET ?= tsan
JOBS ?= $(shell nproc)
# How many tests `make test` runs at once; CI runs more than it has processors, since most
# tests wait on the programs' clocks rather than on a processor.
TEST_JOBS ?= $(JOBS)

# Configures a preset's folder (build, or build-<preset>). CMake refuses to change the
# generator of a configured folder, so one that an earlier make configured for another
# generator is removed first (all of it would be rebuilt anyway).
configure = dir=$(if $(filter default,$(1)),build,build-$(1)); \
	if [ -f "$$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$$dir/CMakeCache.txt"; then \
	  echo "make: $$dir was configured for another generator; starting it afresh for Ninja"; \
	  rm -rf "$$dir"; \
	fi; \
	cmake --preset $(1) >/dev/null

# What `make demo` runs.
DEMO_TARGETS = ostrel-agent ostrel-app OstrelWatchdog OstrelMic mic-host

.PHONY: all deps build demo test reliability libcxx-build fuzz-build fuzz-test fuzz sanitize-test tsan-test check bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@$(call configure,$(PRESET))
	@cmake --build --preset $(PRESET) -j $(JOBS)

# Only the programs the demo runs, so that it starts at once.
demo: deps
	@$(call configure,default)
	@cmake --build --preset default -j $(JOBS) --target $(DEMO_TARGETS)
	@scripts/demo build

# Every test but the soak tests of the `reliability` label: minutes of real waiting.
test: build
	@ctest --preset $(PRESET) -j $(TEST_JOBS) --label-exclude '^reliability$$'

reliability: build
	@ctest --preset $(PRESET) -j $(JOBS) --label-regex '^reliability$$'

# The programs compiled with clang and libc++, the standard library of the Mac, with warnings
# as errors: what builds only against libstdc++ fails here. Nothing runs.
libcxx-build: deps
	@$(call configure,libcxx)
	@cmake --build --preset libcxx -j $(JOBS)

fuzz-build: deps
	@$(call configure,fuzz)
	@cmake --build --preset fuzz -j $(JOBS)

# Each fuzz target briefly (12 s), from the seeds.
fuzz-test: fuzz-build
	@ctest --preset fuzz -j $(JOBS)

# Each fuzz target for five minutes, from the seeds.
fuzz: fuzz-build
	@OSTREL_FUZZ_SECONDS=$${OSTREL_FUZZ_SECONDS:-300} ctest --preset fuzz -j $(JOBS)

# The tests under AddressSanitizer and UndefinedBehaviorSanitizer; the soak tests would
# prove nothing more there.
sanitize-test:
	@$(MAKE) --no-print-directory test PRESET=$(SANITIZE_PRESET)

# The microphone's tests under ThreadSanitizer.
tsan-test: deps
	@$(call configure,$(TSAN_PRESET))
	@cmake --build --preset $(TSAN_PRESET) -j $(JOBS)
	@ctest --preset $(TSAN_PRESET) -j $(JOBS)

# One step after the other, even under `make -j`.
check:
	@$(MAKE) --no-print-directory test
	@$(MAKE) --no-print-directory reliability
	@$(MAKE) --no-print-directory libcxx-build
	@$(MAKE) --no-print-directory fuzz-test
	@$(MAKE) --no-print-directory sanitize-test
	@$(MAKE) --no-print-directory tsan-test

bench: build
	@cmake --build --preset $(PRESET) -j $(JOBS) --target benchmarks
	@scripts/bench build

clean:
	rm -rf build build-sanitize build-ci build-ci-sanitize build-libcxx build-fuzz build-tsan build-ci-tsan
