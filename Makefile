# Front door over CMake: `make run` keys the beacon on its simulated chip,
# `make test` builds and runs every test (release and ASan+UBSan builds).
.PHONY: all deps build run test test-release test-asan bench package format clean

all: build

deps:
	@./scripts/deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

run: build
	./build/release/beacon/trabinex

test: deps
	cmake --workflow --preset release
	cmake --workflow --preset asan

# The Debian package, into build/release/package/ (CPack's DEB generator).
package: build
	cd build/release && cpack

bench: build
	./bench/run.sh

clean:
	rm -rf build

format:
	./scripts/format.sh
