# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
# Each first installs what is missing (scripts/setup.sh).

DEV_ORIGIN     := http://localhost:3000
RELEASE_ORIGIN := https://zelvo.gg
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

.PHONY: appstream-screenshots all setup setup-build ui-dev ui-release dev dev-run build package run run-hot test test-package test-asan fuzz bench bench-host format clean windows windows-deps windows-test-build test-windows

all: build

# Everything `make test` and `make run` use; setup-build only what `make build` needs.
setup:
	@./scripts/setup.sh test

setup-build:
	@./scripts/setup.sh build

# The UI document, built for one service origin; the host embeds the matching folder.
# Vite runs only when one of its inputs changed, so an unchanged tree rebuilds nothing.
UI_INPUTS := $(shell find ui -type f) vite.config.ts tsconfig.json package.json package-lock.json

ui-dev: setup build/dev/dist/index.html
ui-release: setup-build dist/index.html

build/dev/dist/index.html: $(UI_INPUTS)
	ZELVO_SERVICE_ORIGIN=$(DEV_ORIGIN) npx vite build --logLevel warn --outDir $(CURDIR)/build/dev/dist --emptyOutDir

dist/index.html: $(UI_INPUTS)
	ZELVO_SERVICE_ORIGIN=$(RELEASE_ORIGIN) npx vite build --logLevel warn --outDir $(CURDIR)/dist --emptyOutDir

# Configured once; afterwards ninja re-runs CMake itself when a CMakeLists.txt changes.
# (A changed CMAKE_FLAGS needs `rm build/dev/build.ninja` or `make clean`.)
# The build trees and their settings are CMakePresets.json's, one preset each.
build/dev/build.ninja: | build/dev/dist/index.html
	cmake --preset dev $(CMAKE_FLAGS) >/dev/null

# Release builds take Debian's hardening flags (fortify, stack protector, full RELRO,
# immediate binding) from dpkg-buildflags; CMake reads them from the environment.
HARDENING := DEB_BUILD_MAINT_OPTIONS=hardening=+all
build/release/build.ninja: | dist/index.html
	export $(HARDENING); \
	CFLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake --preset release $(CMAKE_FLAGS) >/dev/null

# Development build: host, tests, development service, all against the loopback service.
dev: ui-dev build/dev/build.ninja
	@cmake --build build/dev -j $(JOBS)

# What `make run` starts, and nothing else: the host, its newer copy for the update
# demonstration, and the development service.
dev-run: ui-dev build/dev/build.ninja
	@cmake --build build/dev -j $(JOBS) --target zelvo zelvo-next zelvo-devservice

# Release build: build/zelvo, serving dist/.
build: ui-release build/release/build.ninja
	@grep -qx 'ZELVO_INSTALL_KIND:STRING=deb' build/release/CMakeCache.txt || \
	  cmake -DZELVO_INSTALL_KIND=deb build/release >/dev/null
	@cmake --build build/release -j $(JOBS)
	@cp build/release/zelvo build/zelvo
	@echo "built build/zelvo"

# The Debian package, the per-user executable and the two Windows installers, signed,
# in build/packages/ (ZELVO_SIGNING_KEY=<minisign secret key> for a release; otherwise
# the development key; ZELVO_AUTHENTICODE_CERT and _KEY also Authenticode-sign Windows).
package: build windows
	./scripts/package.sh

# AUTO_APPROVE=N: device sign-ins approve themselves N seconds after they start.
# KEEP_KEYRING=1: a run without a display keeps the throwaway keyring (and the sign-in)
# of the run before.
# The script replaces make's shell (exec), so Ctrl+C, which ends it cleanly, ends make
# without an error line.
run: dev-run
	@exec env ZELVO_AUTO_APPROVE=$(AUTO_APPROVE) ZELVO_KEEP_KEYRING=$(KEEP_KEYRING) ./scripts/run-dev.sh

# Hot reload: the host loads the UI from the Vite dev server on port 1420, which stops
# with the window.
run-hot: dev-run
	@[ -f build/hot/build.ninja ] || cmake --preset hot >/dev/null
	@cmake --build build/hot -j $(JOBS) --target zelvo
	@exec env ZELVO_AUTO_APPROVE=$(AUTO_APPROVE) ZELVO_KEEP_KEYRING=$(KEEP_KEYRING) ZELVO_HOST=build/hot/zelvo \
	  ZELVO_VITE=1 ./scripts/run-dev.sh

# Windows, cross-built with mingw-w64: the libraries from Debian's source packages
# (once per source version), then build/windows/zelvo.exe (release) and the test build
# in build/windows/test, whose programs run under Wine. Both trees are presets too
# (windows-test, windows-release), with the toolchain file and build/windows-deps.
windows-deps: setup
	@./scripts/windows-deps.sh build/windows-deps

build/windows/test/build.ninja: | build/dev/dist/index.html
	cmake --preset windows-test $(CMAKE_FLAGS) >/dev/null

build/windows/release/build.ninja: | dist/index.html
	cmake --preset windows-release $(CMAKE_FLAGS) >/dev/null

windows-test-build: windows-deps ui-dev build/windows/test/build.ninja
	@cmake --build build/windows/test -j $(JOBS)

windows: windows-deps ui-release windows-test-build build/windows/release/build.ninja
	@cmake --build build/windows/release -j $(JOBS)
	@cmake --build build/windows/release -j $(JOBS) --target zelvo
	@cp build/windows/release/zelvo.exe build/windows/zelvo.exe
	@echo "built build/windows/zelvo.exe"

# Only the Windows tests (make test runs them too, from build/dev's ctest).
test-windows: windows-test-build
	cd build/windows/test && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The package tests build the release first, so they run apart: make test-package.
# The Windows test build's Wine tests are part of build/dev's ctest run.
test: dev windows-test-build
	cd build/dev && ctest --output-on-failure -j $(JOBS) $(or $(CTEST_ARGS),-LE package)

test-package: package dev
	cd build/dev && ZELVO_PACKAGE_REQUIRED=1 ctest --output-on-failure -L package

# The C++ tests again under AddressSanitizer and UBSan.
test-asan: ui-dev
	@[ -f build/asan/build.ninja ] || cmake --preset asan >/dev/null
	@cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS) -L unit

# Every fuzz target under libFuzzer for FUZZ_SECONDS each (default 60); prints runs
# and findings. clang 16 with its sanitizer run-time (deps/apt-packages.txt).
FUZZ_SECONDS ?= 60
fuzz: ui-dev
	cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	cmake --build build/fuzz -j $(JOBS) --target fuzz-targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run.sh build/fuzz

# The bridge and toy figures drive the host through WebDriver, which only test builds
# allow; this one is optimised like a release, so the figures are a release's.
bench-host: ui-dev
	cmake --preset bench $(CMAKE_FLAGS) >/dev/null
	cmake --build build/bench -j $(JOBS) --target zelvo bridge_floor f3_latency paint_watch

bench: build dev bench-host
	./bench/run.sh

# The AppStream screenshots (packaging/screenshots/), taken from the real host's
# screenshot suite (tests/host/screens.test.ts, run by make test).
appstream-screenshots:
	@for s in servers offers account signin; do \
	  [ -f build/screenshots/host-$$s-en.png ] || { echo "no build/screenshots/host-$$s-en.png: run make test first"; exit 1; }; \
	  cp build/screenshots/host-$$s-en.png packaging/screenshots/$$s.png; done
	@echo "packaging/screenshots/ updated"

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'devservice/*.cpp' 'devservice/*.hpp' 'tools/*.cpp' 'bench/*.cpp')
	npm run --silent format

clean:
	rm -rf build dist
