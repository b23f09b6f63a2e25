# Two entry points: `make run` builds and starts wavebox; `make test` builds
# and runs every test: the normal build, both Windows builds under wine, the
# ARM build under qemu, the sanitizer build, the static checks, a short run
# of each fuzzer, a user's plain CMake build, the WebAssembly build with its
# page in headless Chromium and the Debian package. Each first installs the
# Debian packages it lacks (tools/install-deps). The parts can also be run
# alone.
.PHONY: run test deps-run deps-deb deps-test program build-dev check check-sanitized static-checks \
	fuzz-short tidy-tests tidy-windows tidy-arm windows windows-x86 windows-x64 \
	windows-compare check-windows check-windows-x86 check-windows-x64 arm check-arm \
	plain-build check-hardening deb check-deb deps-web web check-web check-matrix-long sweep-faults \
	sweep-signals clean

FUZZERS := console_fuzz reader_fuzz render_fuzz status_fuzz
FUZZ_SECONDS ?= 20

# Builds and test runs use every processor of the machine at hand, unless
# the caller's environment says otherwise.
NPROC := $(shell nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(NPROC)
export CTEST_PARALLEL_LEVEL ?= $(NPROC)

# Each part uses every processor itself: one at a time, even under make -j.
.NOTPARALLEL:

deps-run:
	tools/install-deps run

deps-deb:
	tools/install-deps deb

deps-test:
	tools/install-deps test

# The program alone, in build: nothing but CMake and a compiler.
program: deps-run
	cmake --preset program
	cmake --build --preset program

run: program
	./build/wavebox

# The developers' build, build-dev: the program with every test.
build-dev:
	cmake --preset default
	cmake --build --preset default

# Every part below in turn, with a line for each and a summary: tools/test-all
# lists them and the rules by which a part is skipped.
test: deps-test
	@MAKE='$(MAKE)' CHROMIUM='$(CHROMIUM)' FIREFOX='$(FIREFOX)' tools/test-all

check: build-dev
	ctest --preset default

# The environment matrix's whole product of the three standard streams'
# kinds and the answers (about 6900 cases, two minutes); make check runs its
# pruned table.
check-matrix-long: build-dev
	WAVEBOX_MATRIX=long build-dev/tests/e2e/environment_matrix_tests

check-sanitized:
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

# clang-tidy over the program's own sources, cppcheck over everything;
# tidy-tests adds the tests, which take five times as long.
static-checks: build-dev
	run-clang-tidy -p build-dev -j $(NPROC) -quiet \
	  '^$(CURDIR)/(app|bench|platform|plot|runtime|sim|textio)/.*(?<!_windows)\.cpp$$'
	cppcheck --quiet --enable=warning,performance,portability --std=c++20 \
	  --library=googletest --inline-suppr --error-exitcode=1 -j $(NPROC) \
	  --project=build-dev/compile_commands.json -ibuild-dev --suppress='*:/usr/*'

tidy-tests: build-dev
	run-clang-tidy -p build-dev -j $(NPROC) -quiet \
	  '^$(CURDIR)/tests/(?!fuzz/|platform/|windows/).*\.cpp$$'

# clang-tidy over the sources of a cross build, read by clang as the cross
# compiler would compile them: $(1) the build's preset (folder build-$(1)),
# $(2) its target, $(3) the cross compiler's C++ headers, $(4) the files
# (regular expressions, quoted for the shell), $(5) more words for clang.
define tidy_cross
	cmake --preset $(1) >/dev/null
	run-clang-tidy -p build-$(1) -j $(NPROC) -quiet $(5) \
	  -extra-arg=--target=$(2) -extra-arg=-isystem$(3) -extra-arg=-isystem$(3)/$(2) \
	  -extra-arg=-isystem/usr/$(2)/include $(4)
endef

# The Windows-only sources, as the 64-bit mingw-w64 compiler builds them.
MINGW_CXX_INCLUDE = $(shell x86_64-w64-mingw32-g++-posix -print-file-name=include)/c++
tidy-windows:
	$(call tidy_cross,windows-x64,x86_64-w64-mingw32,$(MINGW_CXX_INCLUDE),\
	  '(_windows\.cpp|/tests/windows/windows_probe\.cpp|/tests/sweep/sweep_probe\.cpp)$$')

# The sources with code for 64-bit ARM alone. clang 14 has no stack-clash
# protection for ARM, and would take the cross compiler's
# -fstack-clash-protection for an error under the build's warnings as
# errors.
ARM_CXX_INCLUDE = /usr/aarch64-linux-gnu/include/c++/$(shell aarch64-linux-gnu-g++ -dumpversion)
tidy-arm:
	$(call tidy_cross,linux-aarch64,aarch64-linux-gnu,$(ARM_CXX_INCLUDE),\
	  $$(git grep -l '__aarch64__' -- '*.cpp' | sed 's|\.|\\.|g; s|^|/|; s|$$|$$|'),\
	  -extra-arg=-Wno-unused-command-line-argument)

fuzz-short:
	cmake --preset fuzz
	cmake --build --preset fuzz --target $(FUZZERS)
	set -e; for fuzzer in $(FUZZERS); do \
	  corpus=$$(mktemp -d); log=build-fuzz/$$fuzzer.log; \
	  if ./build-fuzz/tests/fuzz/$$fuzzer -max_total_time=$(FUZZ_SECONDS) \
	      -artifact_prefix=build-fuzz/$$fuzzer- $$corpus tests/fuzz/corpus/$${fuzzer%_fuzz} \
	      >$$log 2>&1; then \
	    rm -rf $$corpus; tail -n 1 $$log; \
	  else \
	    rm -rf $$corpus; tail -n 40 $$log; exit 1; \
	  fi; \
	done

# The signal sweep at length: make check runs 10800 of its cases (100 of
# each kind), this ten times as many, with a fresh seed unless
# WAVEBOX_SIGNAL_SWEEP_SEED gives one.
SWEEP_SIGNAL_CASES ?= 108000
sweep-signals: build-dev
	WAVEBOX_SIGNAL_SWEEP_CASES=$(SWEEP_SIGNAL_CASES) build-dev/tests/e2e/signal_sweep_tests

# The way a packager or a newcomer builds without presets: CMake's own
# Release configuration with the system's compiler, tests and benchmarks
# included, here with warnings as errors so that a warning at -O3 shows.
plain-build:
	cmake -S . -B build-plain -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build build-plain

# The hardening every build gets (cmake/hardening.cmake), seen from outside:
# hardening-check and the programs' code, in the user's build (make program)
# and the plain one; then two builds with a packager's own flags for the
# same protections, which must be the ones in force, without a warning.
check-hardening: program plain-build
	tools/hardening-test build/wavebox build/wavebox-plot build-plain/wavebox build-plain/wavebox-plot
	tools/packager-flags-test build-packager

# wavebox.exe for 32- and 64-bit Windows, cross-built with mingw-w64; the
# Windows tests run under wine.
windows: windows-x86 windows-x64

windows-x86:
	cmake --preset windows-x86
	cmake --build --preset windows-x86

windows-x64:
	cmake --preset windows-x64
	cmake --build --preset windows-x64

# The Linux build that runs both wavebox.exe files from outside.
windows-compare:
	cmake --preset windows-compare
	cmake --build --preset windows-compare

# wine readied for many short programs first (tools/start-wine), in a
# prefix of the tree's own (build-wine), whatever the user's own is. Then the
# Windows build's own tests, and its wavebox.exe from outside against the
# Linux build: the end-to-end tests, whole runs and initial grids, byte for
# byte. tools/wine starts every program through the loader this machine can
# run, so the 64-bit build is tested on every machine.
check-windows: check-windows-x64 check-windows-x86

check-windows-x64: export WINEPREFIX = $(CURDIR)/build-wine
check-windows-x64: windows-x64 windows-compare
	tools/start-wine
	ctest --preset windows-x64
	ctest --preset windows-compare-x64

# The 32-bit build runs fully where the kernel runs 32-bit programs. Where
# they run under an emulator (tools/i386-emulation), each start of wine
# costs about a minute: there the brief set runs, each test program once
# without whole runs and death tests, the dialogue, a bad entry and three
# whole runs against Linux. Where they cannot run at all, this part fails
# and says why; `make test` reports it as skipped.
check-windows-x86: export WINEPREFIX = $(CURDIR)/build-wine
check-windows-x86: windows-x86 windows-compare
	@case "$$(tools/i386-support)" in \
	  native) set -ex; tools/start-wine; \
	    ctest --preset windows-x86; ctest --preset windows-compare-x86 ;; \
	  emulated) echo "check-windows-x86: the brief set: $$(tools/i386-support --why)"; \
	    set -ex; tools/start-wine; \
	    ctest --preset windows-x86-brief; ctest --preset windows-compare-x86-brief ;; \
	  *) echo "check-windows-x86: not run: $$(tools/i386-support --why); to run it under qemu" \
	    "instead: sudo tools/i386-emulation on (and off afterwards)" >&2; \
	    exit 1 ;; \
	esac

# The whole fault sweep, beyond the bounded one of `make test`: every call
# of every scenario failed in turn with each of its errors, through the
# Linux platform table, as a system call of build/wavebox under strace
# (skipped, and said so, where nothing may be traced) and through the Win32
# table of the 64-bit Windows build under wine. Each prints its cases and
# the command line that runs a broken one alone.
sweep-faults: export WINEPREFIX = $(CURDIR)/build-wine
sweep-faults: build-dev program windows-x64
	build-dev/tests/sweep/fault_sweep --probe build-dev/tests/sweep/sweep_probe --jobs $(NPROC)
	build-dev/tests/sweep/fault_sweep --strace build/wavebox --jobs $(NPROC) || [ $$? = 77 ]
	tools/start-wine
	build-dev/tests/sweep/fault_sweep --wine build-windows-x64/tests/windows/windows_sweep_probe.exe \
	  --jobs $(NPROC)

# wavebox for Linux on 64-bit ARM, cross-built; its unit tests run under
# qemu, its programs' hardening is read (tools/hardening-test), then its
# wavebox from outside against this machine's build: the end-to-end tests,
# whole runs and initial grids, byte for byte.
arm:
	cmake --preset linux-aarch64
	cmake --build --preset linux-aarch64

check-arm: arm
	ctest --preset linux-aarch64
	tools/hardening-test build-linux-aarch64/wavebox build-linux-aarch64/wavebox-plot
	cmake --preset aarch64-compare
	cmake --build --preset aarch64-compare
	ctest --preset aarch64-compare

# The Debian package, from a release build of its own (build-deb) with
# Debian's compiler and linker flags, every hardening of dpkg-buildflags on.
# There wavebox links the C library dynamically (WAVEBOX_STATIC_PIE off):
# Debian's security updates of libc6 then reach it as they reach every other
# program, where a static one would keep the old C library until it is
# rebuilt; the millisecond the static program saves at each start is not
# worth that. build/wavebox stays static.
DEB_DIR := build-deb
DEB_VERSION = $(shell sed -n 's/^project(wavebox VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
DEB_FILE = $(DEB_DIR)/wavebox_$(DEB_VERSION)_$(shell dpkg --print-architecture).deb
DEB_BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb: deps-deb
	cmake --preset program -B $(DEB_DIR) -DWAVEBOX_STATIC_PIE=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_BUILDFLAGS) CPPFLAGS) $$($(DEB_BUILDFLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_BUILDFLAGS) LDFLAGS)"
	cmake --build $(DEB_DIR)
	rm -f $(DEB_DIR)/wavebox_*.deb
	cd $(DEB_DIR) && cpack -G DEB

# The package from outside (tools/deb-test): its fields and files, its
# wavebox unpacked and run against build/wavebox, lintian; as root it is
# also installed, run from the PATH, read with man and removed again. As an
# ordinary user the install is skipped, with one line that says so.
check-deb: deb program
	tools/deb-test $(DEB_FILE) build/wavebox

# wavebox as WebAssembly, with the page around it: build-web/site is a
# folder for any static file server.
deps-web:
	tools/install-deps web

web: deps-web
	cmake --preset web
	cmake --build --preset web

# clang-tidy over the web build's own sources and its SIMD form; the
# WebAssembly build against the native one under Node (Result.txt for the
# recorded and 200 random levels, the dialogues), its WASI host and the
# fault sweep of its host calls; then the page in headless
# Chromium and Firefox, with puppeteer-core from the npm registry (again only
# when the lock file changed). Without a browser the page's tests in it say
# why they are skipped, and `make test` reports the part as passed without
# them.
CHROMIUM ?= /usr/bin/chromium
FIREFOX ?= /usr/bin/firefox-esr
check-web: web build-dev
	run-clang-tidy -p build-web -j $(NPROC) -quiet '(_web|_simd128)\.cpp$$'
	if [ -x "$(CHROMIUM)" ] || [ -x "$(FIREFOX)" ]; then \
	  cd tests/web && { [ node_modules/.package-lock.json -nt package-lock.json ] || \
	    npm ci --no-audit --no-fund --loglevel=error; }; \
	fi
	cd tests/web && CHROMIUM="$(CHROMIUM)" FIREFOX="$(FIREFOX)" WAVEBOX_NATIVE="$(CURDIR)/build-dev/wavebox" node --test

clean:
	rm -rf build build-dev build-sanitize build-fuzz build-plain build-windows-x86 \
	  build-windows-x64 build-windows-compare build-wine build-linux-aarch64 build-aarch64-compare \
	  build-web build-deb build-packager-raised build-packager-lowered
