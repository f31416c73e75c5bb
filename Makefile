# Thin wrapper over CMake. WERROR=1 turns warnings into errors.
CMAKE_OPTS = -DGRAMMASK_WERROR=$(if $(WERROR),ON,OFF)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_CC ?= clang-14
FUZZ_CXX ?= clang++-14

.PHONY: all build run test test-sanitize test-tsan test-m32 fuzz bench schema-corpus-report python clean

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

# Many matchers over one program from many threads, under ThreadSanitizer.
test-tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRAMMASK_TSAN=ON $(CMAKE_OPTS)
	cmake --build build-tsan -j $(JOBS) --target test_engine_threads test_token_threads
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/test_engine_threads
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/test_token_threads

# The library and its C and C++ tests built for 32-bit x86 (-m32, Debian's g++-multilib), with a
# GoogleTest built the same way from Debian's sources (the package googletest) into build-m32/gtest.
# Left to the native build: the Python tests (a 64-bit interpreter cannot load the library), the
# install test (a build of its own) and the benchmarks (Debian's Google Benchmark is 64-bit).
M32_FLAGS = -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32
test-m32:
	cmake -S /usr/src/googletest -B build-m32/gtest-build -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX=$(CURDIR)/build-m32/gtest $(M32_FLAGS)
	cmake --build build-m32/gtest-build -j $(JOBS) --target install
	cmake -S . -B build-m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo $(M32_FLAGS) \
	  -DCMAKE_PREFIX_PATH=$(CURDIR)/build-m32/gtest -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
	  $(CMAKE_OPTS)
	cmake --build build-m32 -j $(JOBS)
	ctest --test-dir build-m32 --output-on-failure -j $(JOBS) -E '^python_|^install_and_consume$$'

# The libFuzzer targets (clang, under the sanitizers); fuzz/run.sh SECONDS runs them.
fuzz:
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B build-fuzz -DGRAMMASK_FUZZ=ON -DGRAMMASK_SANITIZE=ON \
	  -DBUILD_TESTING=OFF $(CMAKE_OPTS)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_grammar fuzz_schema fuzz_json fuzz_engine fuzz_schema_ext fuzz_tokens fuzz_vocab \
	  fuzz_apply

# Benchmarks, Release build of their own; needs Google Benchmark (peers are optional).
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release $(CMAKE_OPTS)
	cmake --build build-bench -j $(JOBS) --target grammask_bench grammask_mask_bench grammask_cold_bench \
	  grammask_serve_bench
	./build-bench/bench/grammask_bench
	./build-bench/bench/grammask_mask_bench
	./build-bench/bench/grammask_cold_bench
	./build-bench/bench/grammask_serve_bench

# A report over the corpus of real schemas (tools/fetch-schemas.sh): translate rate at the
# default options and with approximate, the refusals by keyword, and documents drawn from every
# translated grammar validated by python3-jsonschema; written to build-bench/schema-corpus-report.md.
schema-corpus-report:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release $(CMAKE_OPTS)
	cmake --build build-bench -j $(JOBS) --target grammask_cli
	$(PYTHON) bench/schema_corpus_report.py --tool build-bench/tools/grammask \
	  --out build-bench/schema-corpus-report.md --jobs $(JOBS) --extra "approximate=--approximate"

# The Python package as a wheel in build/python-dist, over the library built above;
# Debian's interpreter, which sees Debian's python3-numpy and python3-torch.
PYTHON ?= /usr/bin/python3
python: build
	GRAMMASK_LIBRARY=$(CURDIR)/build/libgrammask.so $(PYTHON) -m pip wheel --no-deps \
	  --no-build-isolation -w build/python-dist ./python

clean:
	rm -rf build build-sanitize build-tsan build-m32 build-bench build-fuzz build-python
