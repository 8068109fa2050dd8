# make run   installs what is missing, builds the program (only the installation folder) and starts it
# make test  installs what is missing, builds everything (tests, Windows host) and runs every test
# JOBS=n     parallel build jobs (default: every processor), e.g. make run JOBS=4
# make test-asan  the same tests built with AddressSanitizer and UBSan, in build-asan
# make run-asan   that build of the program, started from build-asan/install
# make bench builds the benchmarks, runs them all and prints one table
# make party-backend  builds and starts PostgreSQL and the party backend for local use
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build installation run test asan-configure asan-build test-asan run-asan bench clean party-backend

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

# A build of its own with AddressSanitizer and UndefinedBehaviorSanitizer:
# the tests and the program itself (build-asan/install, which the screen and
# real-program tests run too). The Windows host (mingw, under Wine) is not
# sanitised, so its test is left to `make test`. Qt's process-wide singletons
# stay allocated at exit: leak reports are off. A finding ends the process.
ASAN_BUILD ?= build-asan
SAN = address,undefined
ASAN_FLAGS = -fsanitize=$(SAN) -fno-omit-frame-pointer
# tools/ubsan.supp holds what UBSan finds in Qt's and QCoro's templates (see
# there); matching it by name needs the symbolizer. QuickJS is built without
# UBSan (cmake/quickjs.cmake).
ASAN_ENV = ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/tools/ubsan.supp \
	ASAN_SYMBOLIZER_PATH=$(realpath $(shell command -v llvm-symbolizer-16 || command -v llvm-symbolizer))
asan-configure: setup
	@test -f $(ASAN_BUILD)/build.ninja || cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
		-DCMAKE_C_FLAGS="$(ASAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=$(SAN) -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=$(SAN) \
		-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=$(SAN)

asan-build: asan-configure
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: asan-build
	cd $(ASAN_BUILD) && $(ASAN_ENV) \
		ctest --output-on-failure -j $(JOBS) --timeout 900 -E '^tst_windows_host$$'

# The program built with the sanitizers, started from its installation folder.
run-asan: asan-configure
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target installation
	cd $(ASAN_BUILD)/install && $(ASAN_ENV) ./zebnimo

bench: configure
	@JOBS=$(JOBS) tools/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
