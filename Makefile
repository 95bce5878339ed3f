BUILD ?= build
JOBS ?= $(shell nproc)
CONF ?= configs/config.yaml

.PHONY: all deps build run test bench clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/srv-quorvel -conf $(CONF)

test:
	bash scripts/install-deps.sh --test
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	bash scripts/run-tests.sh $(BUILD)

bench: build
	bash scripts/install-deps.sh --test
	bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
