# make run: install what is missing, build, start the app.
# make test: install, build, run every test suite (the same run as CI).
# make test-format | test-asan | test-fuzz | test-native | test-web | test-e2e: one suite.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build/release
FUZZ_SECONDS ?= 20
export FUZZ_SECONDS

# The package check asks apt about every package; it runs again only when the
# list or the npm lock changed, or the npm packages are gone.
DEPS_STAMP := build/.deps-stamp

.PHONY: deps build run test test-format test-native test-asan test-fuzz test-web test-e2e clean FORCE

$(DEPS_STAMP): scripts/install-deps.sh package-lock.json $(if $(wildcard node_modules/.install-stamp),,FORCE)
	@bash scripts/install-deps.sh
	@mkdir -p $(@D) && touch $@

deps:
	@bash scripts/install-deps.sh
	@mkdir -p $(dir $(DEPS_STAMP)) && touch $(DEPS_STAMP)

$(BUILD)/CMakeCache.txt: | $(DEPS_STAMP)
	cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLORA_WERROR=ON

build: $(DEPS_STAMP) $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/vellora

test: build
	bash scripts/run-tests.sh

test-format test-asan test-fuzz: $(DEPS_STAMP)
	bash scripts/run-tests.sh $(@:test-%=%)

# The page tests' double answers get_catalog with the core's own catalogue,
# which the native build's print_catalog writes.
test-web: $(DEPS_STAMP) $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target print_catalog
	bash scripts/run-tests.sh web

test-native test-e2e: build
	bash scripts/run-tests.sh $(@:test-%=%)

clean:
	rm -rf build

FORCE:
