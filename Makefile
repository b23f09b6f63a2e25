# Two entry points: `make run` builds and starts wavebox, `make test` builds
# and runs every test. Both go through the CMake presets.
.PHONY: run test build clean

build:
	cmake --preset default
	cmake --build --preset default

run: build
	./build/wavebox

test: build
	ctest --preset default

clean:
	rm -rf build
