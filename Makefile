# Thin wrapper over CMake. WERROR=1 turns warnings into errors.
CMAKE_OPTS = -DGRAMMASK_WERROR=$(if $(WERROR),ON,OFF)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-sanitize clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_OPTS)
	cmake --build build -j $(JOBS)

run: build
	./build/selfcheck/selfcheck

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DGRAMMASK_SANITIZE=ON $(CMAKE_OPTS)
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-sanitize
