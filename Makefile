# make run   installs what is missing, builds and starts the program
# make test  installs what is missing, builds and runs every test
# make party-backend  builds and starts PostgreSQL and the party backend for local use
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test clean party-backend

all: build

setup:
	@tools/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/install && ./zebnimo

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

party-backend: build
	tools/party_backend.sh $(BUILD)

clean:
	rm -rf $(BUILD)
