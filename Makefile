# make run: set up, build, and run zipwalk on the bundled sample archive.
# make test: set up, build, and run every test.

BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
JOBS ?= $(shell nproc)
PACKAGES := $(shell grep -v '^\#' packages.txt)
SAMPLE := samples/sample.zip

.PHONY: run test deps build build-sanitize test-linux test-sanitize clean

run: build
	@echo '$$ zipwalk d $(SAMPLE) $(SAMPLE)'
	@$(BUILD)/bin/zipwalk d $(SAMPLE) $(SAMPLE); echo "exit status $$?"
	@echo '$$ zipwalk x $(SAMPLE) $(BUILD)/sample.out'
	@$(BUILD)/bin/zipwalk x $(SAMPLE) $(BUILD)/sample.out; echo "exit status $$?"
	@cat samples/originals/* | cmp - $(BUILD)/sample.out \
		&& echo "decoded $$(wc -c < $(BUILD)/sample.out) bytes, equal to samples/originals/* in order"

test: test-linux test-sanitize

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

test-linux: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	ctest --test-dir $(BUILD_SANITIZE) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE)
