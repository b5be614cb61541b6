# Entry points: `make run` boots the system on QEMU's i.MX6UL board (BOARD=imx7d:
# the two-core i.MX7D) with the
# serial console on this terminal (Ctrl-A x quits); `make test` builds
# everything and runs every test; `make bench` prints the benchmark figures;
# `make debug` boots the same image under gdb. `make help` lists them all.

BUILD ?= build
JOBS ?= $(shell nproc)
QEMU_MEM ?= 512M
QEMU_EXTRA ?=
GDB_PORT ?= 1234
GDB_ARGS ?=
STRESS_SEED ?= 0
STRESS_INVOCATIONS ?= 1000000
BOARD ?= imx6ul

# Per board: QEMU's machine and the suffix of its kernels and images.
QEMU_MACHINE_imx6ul = -M mcimx6ul-evk
QEMU_MACHINE_imx7d = -M mcimx7d-sabre -smp 2
SUFFIX_imx6ul =
SUFFIX_imx7d = -imx7d
ifeq ($(QEMU_MACHINE_$(BOARD)),)
$(error BOARD=$(BOARD): the boards are imx6ul and imx7d)
endif

# The board as `make run` boots it; the debug targets add the gdb stub.
QEMU_BOARD = qemu-system-arm $(QEMU_MACHINE_$(BOARD)) -m $(QEMU_MEM) -display none -no-reboot $(QEMU_EXTRA)
KERNEL = quarix$(SUFFIX_$(BOARD))
IMAGE = $(BUILD)/$(KERNEL).img
# The host checks: unit tests under the sanitizers and the fuzzers, built for
# 32-bit x86 (cmake/host-i386.cmake).
HOST_BUILD = $(BUILD)/host
FUZZ_SECONDS ?= 60
DEBUG_SERIAL = $(BUILD)/debug-serial.log
GDB_SOCKET = $(BUILD)/gdb.sock

.PHONY: all help deps configure build image run debug debug-server test host-configure host-test fuzz bench stress clean

all: build

help:
	@echo 'Targets:'
	@echo '  make build         build the kernel variants, the boot images and the unit tests (default)'
	@echo '  make run           boot $(IMAGE) on QEMU, serial console on this terminal (Ctrl-A x quits)'
	@echo '  make test          build everything and run every test (ctest: labels unit, system),'
	@echo '                     the host checks included'
	@echo '  make host-test     the unit tests built for 32-bit x86 under AddressSanitizer and'
	@echo '                     UndefinedBehaviorSanitizer, and each fuzzer for a few seconds'
	@echo '  make fuzz          each fuzzer for FUZZ_SECONDS, its findings kept in $(HOST_BUILD)/fuzz'
	@echo '  make bench         boot the benchmark build under -icount and print its figures'
	@echo '  make stress        boot the stress program on $(BOARD) for $(STRESS_INVOCATIONS) random invocations'
	@echo '  make debug         boot the same image halted, and gdb-multiarch on the kernel ELF'
	@echo '                     connected to it; the serial output goes to $(DEBUG_SERIAL)'
	@echo '  make debug-server  boot the same image halted, waiting for a debugger on port $(GDB_PORT)'
	@echo '  make deps          install the packages the build needs (apt-get, only what is missing)'
	@echo '  make clean         remove the build directory'
	@echo 'Variables (make VAR=value ...), with their values now:'
	@printf '  %-18s %s\n' 'BUILD=$(BUILD)' 'build directory' 'JOBS=$(JOBS)' 'parallel build and test jobs' \
	  'QEMU_MEM=$(QEMU_MEM)' 'RAM of the emulated board' \
	  'QEMU_EXTRA=$(QEMU_EXTRA)' 'more QEMU options for run, debug, debug-server (e.g. "-d int")' \
	  'GDB_PORT=$(GDB_PORT)' 'the port debug-server listens on' \
	  'BOARD=$(BOARD)' 'the board run, debug, debug-server and stress boot: imx6ul, or imx7d (two cores)' \
	  'GDB_ARGS=$(GDB_ARGS)' "more gdb options for debug (e.g. -ex 'break kernel_main')" \
	  'STRESS_SEED=$(STRESS_SEED)' 'the seed of make stress, 0 = the default' \
	  'STRESS_INVOCATIONS=$(STRESS_INVOCATIONS)' 'the invocations make stress issues' \
	  'FUZZ_SECONDS=$(FUZZ_SECONDS)' 'how long make fuzz runs each fuzzer'

deps:
	@bash tools/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

image: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(KERNEL)-image

run: image
	$(QEMU_BOARD) -monitor none -serial mon:stdio -kernel $(IMAGE)

# QEMU waits halted (-S) behind its gdb stub on a socket in the build
# directory, in the background, where Ctrl-C in gdb does not reach it; it
# ends with the debugger.
debug: image
	@echo 'serial output: $(DEBUG_SERIAL)'
	@rm -f $(GDB_SOCKET)
	@$(QEMU_BOARD) -monitor none -serial file:$(DEBUG_SERIAL) -S \
	  -chardev socket,id=gdb0,path=$(GDB_SOCKET),server=on,wait=off -gdb chardev:gdb0 \
	  -kernel $(IMAGE) & qemu=$$!; \
	for i in $$(seq 100); do [ -S $(GDB_SOCKET) ] && break; sleep 0.05; done; \
	gdb-multiarch -q $(BUILD)/$(KERNEL).elf -ex 'target remote $(GDB_SOCKET)' $(GDB_ARGS); status=$$?; \
	kill $$qemu 2>/dev/null; wait $$qemu 2>/dev/null; rm -f $(GDB_SOCKET); exit $$status

debug-server: image
	@echo 'waiting for a debugger: gdb-multiarch $(BUILD)/$(KERNEL).elf -ex "target remote :$(GDB_PORT)"'
	$(QEMU_BOARD) -monitor none -serial mon:stdio -S -gdb tcp::$(GDB_PORT) -kernel $(IMAGE)

test: build host-test
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

host-configure: deps
	@cmake -S . -B $(HOST_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/host-i386.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

host-test: host-configure
	@cmake --build $(HOST_BUILD) -j $(JOBS)
	@cd $(HOST_BUILD) && ctest --output-on-failure -j $(JOBS)

# One fuzzer after the other, from the seeds in the tree and what earlier
# runs found; a failing input is kept beside the findings and shown.
fuzz: host-configure
	@cmake --build $(HOST_BUILD) -j $(JOBS)
	@for f in $(HOST_BUILD)/test/fuzz/*_fuzz; do \
	  n=$$(basename $$f _fuzz); found=$(HOST_BUILD)/fuzz/$$n; mkdir -p $$found; \
	  echo "fuzz $$n: $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 -artifact_prefix=$$found/ \
	    $$found test/fuzz/$$n/corpus > $$found.log 2>&1 || { tail -n 40 $$found.log; exit 1; }; \
	  grep -E '^stat::(number_of_executed_units|new_units_added)' $$found.log; \
	done

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target quarix-bench-image quarix-bench-imx7d-image libc_bench_program libc_dynamic_bench_program varda0 kiv-bench first_program vorq vorq-bench bench_life bench_signals bench_threads stand_in_root_task q7re_root_test vcpu_monitor bench_files exrt ferlo-bench bt_victim \
	  libc_so demo_greet_dyn bench_greet_dyn
	@python3 test/system/bench.py --build $(BUILD)
	@python3 test/libc/platform_bench.py --build $(BUILD)

# The stress program's long run: the same system test as the short run
# of make test, with the seed and the invocations given, on BOARD.
stress: configure
	@cmake --build $(BUILD) -j $(JOBS) --target quarix-test$(SUFFIX_$(BOARD))-image stress
	@STRESS_SEED=$(STRESS_SEED) STRESS_INVOCATIONS=$(STRESS_INVOCATIONS) \
	  python3 test/system/test_stress.py --build $(BUILD) --board $(BOARD)

clean:
	rm -rf $(BUILD)
