# make run   installs what is missing, builds the program (only the installation folder) and starts it
# make test  installs what is missing, builds everything (tests, Windows host) and runs every test
# JOBS=n     parallel build jobs (default: every processor), e.g. make run JOBS=4
# make test-asan  the same tests built with AddressSanitizer, in build-asan
# make bench builds the benchmarks, runs them all and prints one table
# make party-backend  builds and starts PostgreSQL and the party backend for local use
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build installation run test test-asan bench clean party-backend

all: build

setup:
	@tools/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16

build: configure
	cmake --build $(BUILD) -j $(JOBS)

installation: configure
	cmake --build $(BUILD) -j $(JOBS) --target installation

run: installation
	cd $(BUILD)/install && ./zebnimo

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

party-backend: build
	tools/party_backend.sh $(BUILD)

# A build of its own; the Windows host (mingw, under Wine) is not sanitised,
# so its test is left to `make test`. Qt's process-wide singletons stay
# allocated at exit: leak reports are off.
ASAN_BUILD ?= build-asan
ASAN_FLAGS = -fsanitize=address -fno-omit-frame-pointer
test-asan: setup
	@test -f $(ASAN_BUILD)/build.ninja || cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
		-DCMAKE_C_FLAGS="$(ASAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address \
		-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=address
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 900 -E '^tst_windows_host$$'

bench: configure
	@JOBS=$(JOBS) tools/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
