BUILD ?= build
JOBS ?= $(shell nproc)
CONF ?= configs/config.yaml
TEST_DEBUG_INFO ?= lines

.PHONY: all deps build run test bench clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# A broker configured on loopback that nothing answers gets a private one for the run (scripts/run.sh).
run: build
	bash scripts/run.sh ./$(BUILD)/srv-quorvel $(CONF)

# Tests need no more debug information than line tables (QV_DEBUG_INFO, cmake/modules.cmake): a
# third less compile time. The setting stays in the build directory's cache for later builds.
test:
	bash scripts/install-deps.sh --test
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_DEBUG_INFO=$(TEST_DEBUG_INFO)
	cmake --build $(BUILD) -j $(JOBS)
	bash scripts/run-tests.sh $(BUILD)

bench: build
	bash scripts/install-deps.sh --test
	bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
