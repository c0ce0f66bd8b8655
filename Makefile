# make run: set up, build, and run zipwalk on the bundled sample archive.
# make test: set up, build, and run every test: natively, with sanitizers, and the Windows build
# under Wine.
# make dist: the Windows package, dist/zipwalk-win64.zip.
# make bench-coro: the coroutine microbenchmark, natively and under Wine.
# make bench-walk: the walk and its listing against cat, natively and under Wine.

BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_WIN64 ?= build-win64
JOBS ?= $(shell nproc)
PACKAGES := $(shell grep -v '^\#' packages.txt)
SAMPLE := samples/sample.zip

.PHONY: run test deps build build-sanitize build-win64 test-linux test-sanitize test-win64 dist \
	bench-coro bench-walk clean

run: build
	@echo '$$ zipwalk d $(SAMPLE) $(SAMPLE)'
	@$(BUILD)/bin/zipwalk d $(SAMPLE) $(SAMPLE); echo "exit status $$?"
	@echo '$$ zipwalk x $(SAMPLE) $(BUILD)/sample.out'
	@$(BUILD)/bin/zipwalk x $(SAMPLE) $(BUILD)/sample.out; echo "exit status $$?"
	@cat samples/originals/* | cmp - $(BUILD)/sample.out \
		&& echo "decoded $$(wc -c < $(BUILD)/sample.out) bytes, equal to samples/originals/* in order"

test: test-linux test-sanitize test-win64

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" = 0 ]; then \
			apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
		else \
			echo "Missing packages; run: sudo apt-get install $$(echo $$missing)"; exit 1; \
		fi; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DZIPWALK_SANITIZE=ON
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)

# Cross-built with mingw-w64; its tests run under Wine, in a prefix inside the build tree.
build-win64: deps
	cmake -S . -B $(BUILD_WIN64) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_WIN64) -j $(JOBS)

test-linux: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	ctest --test-dir $(BUILD_SANITIZE) --output-on-failure -j $(JOBS)

test-win64: build-win64
	ctest --test-dir $(BUILD_WIN64) --output-on-failure -j $(JOBS)

dist: build-win64
	mkdir -p dist
	cp $(BUILD_WIN64)/zipwalk-win64.zip dist/zipwalk-win64.zip

bench-coro: build build-win64
	@echo "Linux x86-64, native:"
	@cmake --build $(BUILD) --target run_yield_bench
	@echo "Windows x64, under Wine:"
	@cmake --build $(BUILD_WIN64) --target run_yield_bench

# BENCH_ARGS go to the script, e.g. BENCH_ARGS="--keep /var/tmp/walk-bench --rounds 9".
bench-walk: build build-win64
	python3 bench/walk_bench.py --zipwalk $(BUILD)/bin/zipwalk \
		--exe $(BUILD_WIN64)/bin/zipwalk.exe $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_WIN64) dist
