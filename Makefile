# Thin wrapper: the build is CMake's, the tests are CTest's.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

# `make test SANITIZE=1`: every program and test built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of its own; the first finding ends the program that met it.
# The probes that tests preload into the program come before the sanitizer runtime: allowed.
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS += -DWIRECHECK_SANITIZE=ON
export ASAN_OPTIONS ?= halt_on_error=1:abort_on_error=1:detect_leaks=0:strict_string_checks=1:verify_asan_link_order=0
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1
# The package test checks a releasable .deb: one built with the sanitizers depends on their
# runtime and its installed program cannot start without preloading it.
CTEST_FLAGS += -LE packaging
endif

# `make test SANITIZE=thread`: ThreadSanitizer in build-tsan on the suites that meet the links'
# threads (label "threads"); a report fails the program that met it. TSAN_ALL=1 runs every suite
# but the package test: those that open file dialogs or paint images also meet Qt's own threads,
# whose locking the sanitizer cannot see in an uninstrumented Qt, and report what is Qt's.
ifeq ($(SANITIZE),thread)
BUILD := build-tsan
CMAKE_FLAGS += -DWIRECHECK_SANITIZE_THREAD=ON
ifeq ($(TSAN_ALL),1)
CTEST_FLAGS += -LE packaging
else
CTEST_FLAGS += -L threads
endif
export TSAN_OPTIONS ?= halt_on_error=1:exitcode=66:second_deadlock_stack=1:die_after_fork=0:suppressions=$(CURDIR)/scripts/tsan.supp
endif

.PHONY: all deps configure build run test bench fuzz soak package clean

all: build

deps:
	@scripts/deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-demo $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

bench: build
	@scripts/bench $(BUILD)

fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

soak: build
	@scripts/soak $(BUILD)

package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	@rm -rf $(BUILD) build-fuzz build-sanitize build-tsan
