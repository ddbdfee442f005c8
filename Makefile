# make run: install what is missing, build, start the app.
# make test: install, build, run every test suite (the same run as CI).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build/release
ASAN := build/asan
FUZZ := build/fuzz
FUZZ_SECONDS ?= 20

.PHONY: deps build run test test-native test-asan test-fuzz test-web test-e2e clean

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLORA_WERROR=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/vellora

test: build
	bash scripts/run-tests.sh

clean:
	rm -rf build
