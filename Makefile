# make run: set up, build the program and its decoder libraries, and run zipwalk on the bundled
# sample archive. It installs only packages-run.txt.
# make test: set up, build, and run every test: natively, with sanitizers, the Windows build
# under Wine and the AArch64 build under qemu. It installs every package list.
# make build-arm64: the AArch64 tree, cross-built in build-arm64/ (program: build-arm64/bin/zipwalk).
# make deb: the Debian package, dist/zipwalk_<version>_amd64.deb; with ARCH=arm64, that of the
# AArch64 build, dist/zipwalk_<version>_arm64.deb.
# make install: the installed layout under PREFIX (default /usr/local).
# make dist: the Windows package, dist/zipwalk-win64.zip.
# make bench-coro: the coroutine microbenchmark, natively and under Wine.
# make bench-walk: the walk and its listing against cat, natively and under Wine.
# make bench-decode: decoding with the reference libraries, natively and under Wine.
# make bench-extract: extraction and test mode against unzip and bsdtar (under Wine too, when
# build-win64/ has zipwalk.exe).
# make fuzz: the libFuzzer targets, each for FUZZ_SECONDS (default 600) on its corpus.

BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_WIN64 ?= build-win64
BUILD_FUZZ ?= build-fuzz
BUILD_ARM64 ?= build-arm64
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := walk decoders entry_path extract deflate64
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
PACKAGES_RUN := $(shell grep -v '^\#' packages-run.txt)
PACKAGES_DEB := $(shell grep -v '^\#' packages-deb.txt)
PACKAGES_TEST := $(shell grep -v '^\#' packages-test.txt)
PACKAGES_ARM64 := $(shell grep -v '^\#' packages-arm64.txt)
NATIVE_ARCH := $(shell dpkg --print-architecture 2>/dev/null || echo amd64)
ARCH ?= $(NATIVE_ARCH)
SAMPLE := samples/sample.zip

.PHONY: run test deps deps-run deps-deb deps-arm64 build-program build build-sanitize build-win64 \
	build-fuzz build-arm64 build-program-arm64 test-linux test-sanitize test-win64 test-fuzz \
	test-arm64 fuzz dist deb install bench-coro bench-walk bench-decode bench-extract clean

run: build-program
	@echo '$$ zipwalk d $(SAMPLE) $(SAMPLE)'
	@$(BUILD)/bin/zipwalk d $(SAMPLE) $(SAMPLE); echo "exit status $$?"
	@echo '$$ zipwalk x $(SAMPLE) $(BUILD)/sample.out'
	@$(BUILD)/bin/zipwalk x $(SAMPLE) $(BUILD)/sample.out; echo "exit status $$?"
	@cat samples/originals/* | cmp - $(BUILD)/sample.out \
		&& echo "decoded $$(wc -c < $(BUILD)/sample.out) bytes, equal to samples/originals/* in order"

test: test-linux test-sanitize test-win64 test-fuzz test-arm64

# $(call install_missing,<packages>): installs those of the packages not yet installed (as
# root), or prints the command that would. A name without an architecture is the native one's
# or an architecture-independent package (dpkg -s refuses a name installed for two
# architectures, as the AArch64 set makes the native libraries' -dev packages).
install_missing = missing=$$(for p in $(1); do \
		case $$p in (*:*) arch=$$(echo $$p | cut -d: -f2) ;; (*) arch=$(NATIVE_ARCH) ;; esac; \
		dpkg-query -W -f='$${Status} $${Architecture}\n' "$$p" 2>/dev/null | \
			grep -Eqx "install ok installed ($$arch|all)" || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" = 0 ]; then \
			apt-get update -qq -o DPkg::Lock::Timeout=900 && \
			DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
				-o DPkg::Lock::Timeout=900 $$missing; \
		else \
			echo "Missing packages; run: sudo apt-get install $$(echo $$missing)"; exit 1; \
		fi; \
	fi

deps-run:
	@$(call install_missing,$(PACKAGES_RUN))

deps-deb:
	@$(call install_missing,$(PACKAGES_RUN) $(PACKAGES_DEB))

deps:
	@$(call install_missing,$(PACKAGES_RUN) $(PACKAGES_DEB) $(PACKAGES_TEST))

# The arm64 libraries come through multiarch: dpkg learns the architecture once, and the next
# apt-get update lists its packages.
deps-arm64: deps-deb
	@if ! dpkg --print-foreign-architectures | grep -qx arm64; then \
		if [ "$$(id -u)" = 0 ]; then \
			dpkg --add-architecture arm64; \
		else \
			echo "The arm64 architecture is missing; run: sudo dpkg --add-architecture arm64"; \
			exit 1; \
		fi; \
	fi
	@$(call install_missing,$(PACKAGES_ARM64))

# The program and its decoder libraries only. A fresh tree is configured without the tests,
# whose tools only make test installs; a tree configured with them keeps them.
build-program: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		$(if $(wildcard $(BUILD)/CMakeCache.txt),,-DZIPWALK_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target zipwalk

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIPWALK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DZIPWALK_SANITIZE=ON
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)

# Cross-built with mingw-w64; its tests run under Wine, in a prefix inside the build tree. The
# first build of a tree also builds liblzma and libjxl from Debian's sources (third_party/), once.
build-win64: deps
	cmake -S . -B $(BUILD_WIN64) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIPWALK_THIRD_PARTY_JOBS=$(JOBS)
	cmake --build $(BUILD_WIN64) -j $(JOBS)

# Cross-built with Debian's aarch64 compiler; its tests run under qemu-aarch64, and it is checked
# against the native build's program on the same inputs.
build-arm64: deps deps-arm64
	cmake -S . -B $(BUILD_ARM64) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIPWALK_TESTS=ON \
		-DZIPWALK_REFERENCE_PROGRAM=$(abspath $(BUILD))/bin/zipwalk
	cmake --build $(BUILD_ARM64) -j $(JOBS)

# The AArch64 program and its decoder libraries only, for the package.
build-program-arm64: deps-arm64
	cmake -S . -B $(BUILD_ARM64) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo \
		$(if $(wildcard $(BUILD_ARM64)/CMakeCache.txt),,-DZIPWALK_TESTS=OFF)
	cmake --build $(BUILD_ARM64) -j $(JOBS) --target zipwalk

# Everything instrumented for libFuzzer, with clang.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DZIPWALK_FUZZ=ON -DZIPWALK_TESTS=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_walk fuzz_decoders fuzz_entry_path fuzz_extract fuzz_deflate64

test-linux: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	ctest --test-dir $(BUILD_SANITIZE) --output-on-failure -j $(JOBS)

test-win64: build-win64
	ctest --test-dir $(BUILD_WIN64) --output-on-failure -j $(JOBS)

# The native program is the other side of the differential run.
test-arm64: build build-arm64
	ctest --test-dir $(BUILD_ARM64) --output-on-failure -j $(JOBS)

# The seeds and a short bounded run of each target.
test-fuzz: build-fuzz
	ctest --test-dir $(BUILD_FUZZ) --output-on-failure -j $(JOBS)

# New inputs go to $(BUILD_FUZZ)/corpus/<target>; the committed seeds are only read.
fuzz: build-fuzz
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(BUILD_FUZZ)/corpus/$$t; \
		echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
		$(BUILD_FUZZ)/fuzz/fuzz_$$t $$(cat $(BUILD_FUZZ)/fuzz/fuzz_$$t.options) \
			-max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(BUILD_FUZZ)/fuzz/$$t- \
			$(BUILD_FUZZ)/corpus/$$t tests/fuzz/corpus/$$t || exit 1; \
	done

# The reference decoder DLLs; configure $(BUILD_WIN64) with -DZIPWALK_PLACEHOLDER_DECODERS=ON
# for a package of placeholders.
dist: build-win64
	mkdir -p dist
	cp $(BUILD_WIN64)/zipwalk-win64.zip dist/zipwalk-win64.zip

ifeq ($(ARCH),$(NATIVE_ARCH))
deb: deps-deb build-program
	cmake --build $(BUILD) --target deb
	mkdir -p dist
	cp $(BUILD)/deb/zipwalk_*.deb dist/
else ifeq ($(ARCH),arm64)
deb: build-program-arm64
	cmake --build $(BUILD_ARM64) --target deb
	mkdir -p dist
	cp $(BUILD_ARM64)/deb/zipwalk_*_arm64.deb dist/
else
deb:
	@echo "make deb: ARCH=$(ARCH) is not built here; $(NATIVE_ARCH) and arm64 are"; exit 1
endif

install: build-program
	cmake --install $(BUILD) --prefix $(PREFIX)

bench-coro: build build-win64
	@echo "Linux x86-64, native:"
	@cmake --build $(BUILD) --target run_yield_bench
	@echo "Windows x64, under Wine:"
	@cmake --build $(BUILD_WIN64) --target run_yield_bench

# BENCH_ARGS go to the script, e.g. BENCH_ARGS="--keep /var/tmp/walk-bench --rounds 9".
bench-walk: build build-win64
	python3 bench/walk_bench.py --zipwalk $(BUILD)/bin/zipwalk \
		--exe $(BUILD_WIN64)/bin/zipwalk.exe $(BENCH_ARGS)

# BENCH_ARGS go to the script, e.g. BENCH_ARGS="--keep /var/tmp/decode-bench --runs 5".
bench-decode: build build-win64
	python3 bench/decode_bench.py --zipwalk $(BUILD)/bin/zipwalk \
		--exe $(BUILD_WIN64)/bin/zipwalk.exe --wine-prefix $(BUILD_WIN64)/wineprefix \
		--placeholders $(BUILD_WIN64)/bin/placeholder $(BENCH_ARGS)

# Needs only the native program; the Windows one joins when it has been built.
# BENCH_ARGS go to the script, e.g. BENCH_ARGS="--keep /var/tmp/extract-bench --rounds 5".
bench-extract: deps build-program
	cmake --build $(BUILD) -j $(JOBS) --target extract_floor
	python3 bench/extract_bench.py --zipwalk $(BUILD)/bin/zipwalk \
		--exe $(BUILD_WIN64)/bin/zipwalk.exe $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_WIN64) $(BUILD_FUZZ) $(BUILD_ARM64) dist
