# Entry points: `make run` boots the system on QEMU's i.MX6UL board with the
# serial console on this terminal (Ctrl-A x quits); `make test` builds
# everything and runs every test; `make bench` prints the benchmark figures.

BUILD ?= build
JOBS ?= $(shell nproc)
QEMU_MEM ?= 512M

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@bash tools/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target quarix-image
	qemu-system-arm -M mcimx6ul-evk -m $(QEMU_MEM) -display none -monitor none \
	  -serial mon:stdio -no-reboot -kernel $(BUILD)/quarix.img

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target quarix-bench-image
	@python3 test/system/bench.py --build $(BUILD)

clean:
	rm -rf $(BUILD)
