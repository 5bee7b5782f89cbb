# A thin front over CMake. `make demo` and `make test` are all a newcomer needs; `make check`
# runs everything CI runs, and is the command to run before a change goes in.
PRESET ?= default
SANITIZE_PRESET ?= sanitize
TSAN_PRESET ?= tsan
JOBS ?= $(shell nproc)
# How many tests `make test` runs at once; CI runs more than it has processors, since most
# tests wait on the programs' clocks rather than on a processor.
TEST_JOBS ?= $(JOBS)

# A preset's build folder: build, or build-<preset>.
build_dir = $(if $(filter default,$(1)),build,build-$(1))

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

.PHONY: all deps build demo test agents reliability libcxx-build fuzz-build fuzz-test fuzz sanitize-test tsan-test check bench clean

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

# The real agent CLIs (tests/agents/): installed at their pinned versions into the build
# folder with npm, the one step that uses the network (npm keeps its cache outside the clone,
# so a second run installs nothing), then run offline against a scripted model and the
# stand-in app. AGENT_BINARY=PATH tests another ostrel-agent; AGENT_VERSIONS=latest tries
# the newest releases. Not part of `make test`: it needs npm and tens of seconds.
agents: build
	@command -v npm >/dev/null 2>&1 || { echo "make agents: npm is not installed, and the agents come from npm" >&2; exit 1; }
	@mkdir -p $(call build_dir,$(PRESET))/agents
	@flock $(call build_dir,$(PRESET))/agents/.install-lock node tests/agents/install.mjs $(call build_dir,$(PRESET))
	@node tests/agents/run.mjs $(call build_dir,$(PRESET))

reliability: build
	@ctest --preset $(PRESET) -j $(JOBS) --label-regex '^reliability$$'

# The programs compiled and linked with clang and libc++, the standard library of the Mac,
# with warnings as errors: what builds only against libstdc++ fails here. ostrel-agent's
# unit tests run there too (but the soak tests).
libcxx-build: deps
	@$(call configure,libcxx)
	@cmake --build --preset libcxx -j $(JOBS)
	@build-libcxx/agent/agent_unit_tests --gtest_brief=1 --gtest_filter='-*Soak.*:*Soak/*.*'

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
	@$(MAKE) --no-print-directory agents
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
