#!/usr/bin/env python3
"""Makes the boot image: our boot loader followed by the kernel's loadable
segments and those of the root pager and the root task, with the kernel
options and the static parts of the kernel info page filled in, as a boot
loader would before starting the kernel. Both programs are loaded at the
physical addresses they are linked for; their entry points go into the KIP.
File modules (--module FILE[:cmdline]) follow on 64-KiB boundaries, then
the room for the boot information, which the loader writes there with the
root task's and the modules' command lines."""

import argparse
import json
import os
import struct
import sys

PT_LOAD = 1

# Kernel option flags the tool sets.
F_WAIT = 1 << 0
F_SERIAL_ESC = 1 << 1
F_NOSERIAL = 1 << 2
F_ESC = 1 << 4
F_TBUF_ENTRIES = 1 << 18
F_OUT_BUF = 1 << 19
F_UART_BAUD = 1 << 20
F_UART_BASE = 1 << 21
F_UART_IRQ = 1 << 22
F_KMON_CMD = 1 << 23
KMON_CMD_OFFSET = 0x34
KMON_CMD_BYTES = 128
TBUF_ENTRIES_OFFSET = 0xB4
OUT_BUF_OFFSET = 0xB8

KOPTIONS_MAGIC = 0x51374B43
KOPTIONS_VERSION = 4
IMAGE_MAGIC = 0x49423751
IMAGE_VERSION = 5
HEADER_OFFSET = 0x40
ZIMAGE_MAGIC_OFFSET = 0x24
ZIMAGE_MAGIC = 0x016F2818
ZIMAGE_END_OFFSET = 0x2C
PAYLOAD_OFFSET_WORD = 0x34
MAX_SEGMENTS = 8
SEGMENT_BYTES = 16
MAX_MODULES = 16
MODULE_BYTES = 20
PAGE = 0x1000
MODULE_ALIGN = 0x10000
# The boot information the loader writes: a 48-byte record, 32 bytes per
# module, then the command lines (bootstrap/boot_modules.h).
BOOT_INFO_RECORD = 48
BOOT_INFO_MODULE = 32
MODULE_KIND_FILE = 0
MODULE_KIND_ROOT_TASK = 3
# The VBE standard's controller and mode information blocks of --vbe's
# linear framebuffer: 640x480, 32 bits per pixel.
VBE_CONTROLLER_BYTES = 512
VBE_MODE_BYTES = 256
VBE_UNITS_MAX = 0xFFFF

KIP_VARDA0_IP = 0x24
KIP_ROOT_IP = 0x44
KIP_FREQ_CPU = 0xB0
KIP_FREQ_BUS = 0xB4
KIP_MEM_DESCS = 0x210
MEM_DESC_RESERVED = 2
MEM_DESC_LOW_BITS = 0x3FF

# Per board: the console UART, and the devices the kernel drives itself,
# reserved in the KIP so that the root pager hands none of them out as I/O
# memory: the interrupt controller (all four interfaces) and the watchdog
# that resets the board. The console UART is reserved as well.
BOARDS = {
    "imx6ul": {"uart": 0x02020000, "devices": ((0x00A00000, 0x8000), (0x020BC000, 0x4000))},
    "imx7d": {"uart": 0x30860000, "devices": ((0x31000000, 0x8000), (0x30280000, 0x4000))},
}
UART_WINDOW = 0x4000
# --uart-base unless given: the board's console UART.
BOARD_UART = object()


class Elf:
    """The few parts of a 32-bit little-endian ELF file the tool needs."""

    def __init__(self, data):
        if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
            raise SystemExit("mkimage: not a 32-bit little-endian ELF file")
        self.data = bytearray(data)
        (self.entry, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
         shstrndx) = struct.unpack_from("<IIIIHHHHHH", data, 24)
        self.segments = []
        for i in range(phnum):
            (ptype, offset, vaddr, paddr, filesz, memsz, _, _) = struct.unpack_from(
                "<IIIIIIII", data, phoff + i * phentsize)
            if ptype == PT_LOAD and memsz:
                self.segments.append((paddr, vaddr, offset, filesz, memsz))
        self.segments.sort()
        self.sections = {}
        strtab_off = struct.unpack_from("<IIIIII", data, shoff + shstrndx * shentsize)[4]
        for i in range(shnum):
            name, _, _, addr, offset, size = struct.unpack_from("<IIIIII", data, shoff + i * shentsize)
            end = data.index(b"\0", strtab_off + name)
            self.sections[data[strtab_off + name:end].decode()] = (addr, offset, size)

    def section_offset(self, name, what="the kernel"):
        if name not in self.sections:
            raise SystemExit(f"mkimage: {what} has no {name} section")
        return self.sections[name][1]

    def phys_of(self, vaddr):
        for paddr, seg_vaddr, _, _, memsz in self.segments:
            if seg_vaddr <= vaddr < seg_vaddr + memsz:
                return paddr + (vaddr - seg_vaddr)
        raise SystemExit(f"mkimage: address {vaddr:#x} is in no segment")


def koptions_flags(args):
    flags = F_UART_BAUD
    if args.uart_base is not None:
        flags |= F_UART_BASE
    if args.uart_irq >= 0:
        flags |= F_UART_IRQ
    if args.serial_esc:
        flags |= F_SERIAL_ESC
    if args.esc:
        flags |= F_ESC
    if args.noserial:
        flags |= F_NOSERIAL
    if args.wait:
        flags |= F_WAIT
    if args.kmon_cmd is not None:
        flags |= F_KMON_CMD
    if args.out_buf is not None:
        flags |= F_OUT_BUF
    if args.tbuf_entries is not None:
        flags |= F_TBUF_ENTRIES
    return flags | args.extra_flags


def kmon_command(text):
    """The debugger's command text as the kernel reads it: it ends at the
    first NUL or blank, so a blank would cut it short."""
    data = text.encode()
    if b" " in data or b"\0" in data or len(data) >= KMON_CMD_BYTES:
        raise SystemExit(f"mkimage: the debugger command must be shorter than {KMON_CMD_BYTES} "
                         "bytes and hold no blank")
    return data


def write_koptions(elf, args):
    off = elf.section_offset(".koptions")
    struct.pack_into("<IIII", elf.data, off, KOPTIONS_MAGIC, KOPTIONS_VERSION,
                     koptions_flags(args), args.kmemsize)
    struct.pack_into("<IIHBBQ", elf.data, off + 0x18, 0, args.baud, args.uart_irq & 0xFFFF,
                     args.uart_shift, args.uart_access, args.uart_base or 0)
    struct.pack_into("<I", elf.data, off + 0xBC, args.test_scenario)
    if args.kmon_cmd is not None:
        struct.pack_into(f"{KMON_CMD_BYTES}s", elf.data, off + KMON_CMD_OFFSET, kmon_command(args.kmon_cmd))
    struct.pack_into("<II", elf.data, off + TBUF_ENTRIES_OFFSET, args.tbuf_entries or 0, args.out_buf or 0)


def write_kip(elf, args, root_pager, root_task):
    off = elf.section_offset(".kip")
    varda0_ip = args.varda0_ip
    if root_pager and not varda0_ip:
        varda0_ip = root_pager.entry
    root_ip = args.root_ip
    if root_task and not root_ip:
        root_ip = root_task.entry
    struct.pack_into("<I", elf.data, off + KIP_VARDA0_IP, varda0_ip)
    struct.pack_into("<I", elf.data, off + KIP_ROOT_IP, root_ip)
    struct.pack_into("<II", elf.data, off + KIP_FREQ_CPU, args.freq_cpu_khz, args.freq_bus_khz)
    devices = BOARDS[args.board]["devices"]
    devices += ((args.uart_base, UART_WINDOW),) if args.uart_base is not None else ()
    for i, (start, size) in enumerate(devices):
        struct.pack_into("<II", elf.data, off + KIP_MEM_DESCS + 8 * i,
                         (start & ~MEM_DESC_LOW_BITS) | MEM_DESC_RESERVED,
                         (start + size - 1) | MEM_DESC_LOW_BITS)


def write_scenario(program, what, args):
    """The stand-in programs of the test builds read the test scenario from
    a word of their own; the real ones have no such word."""
    if ".test_scenario" not in program.sections:
        return
    off = program.section_offset(".test_scenario", what)
    struct.pack_into("<I", program.data, off, args.test_scenario)
    if ".stress_params" in program.sections:
        struct.pack_into("<II", program.data, program.section_offset(".stress_params", what),
                         args.stress_seed, args.stress_invocations)


def page_range(program):
    """A program's segments as [start, end), from the start of their first
    page: the root pager rounds the end out to its page."""
    start = min(paddr for paddr, _, _, _, _ in program.segments) & ~(PAGE - 1)
    return start, max(paddr + memsz for paddr, _, _, _, memsz in program.segments)


def align_up(v, a):
    return (v + a - 1) & ~(a - 1)


class Module:
    """A boot module: a file placed by this tool, or the root task's pages
    (data None), which its segments load."""

    def __init__(self, kind, start, size, cmdline, data=None):
        self.kind, self.start, self.size, self.cmdline, self.data = kind, start, size, cmdline, data


def file_module(arg):
    """--module FILE[:cmdline]: the file, named rom/<its name> unless a
    command line is given."""
    path, sep, cmdline = arg.partition(":")
    with open(path, "rb") as f:
        data = f.read()
    return Module(MODULE_KIND_FILE, 0, len(data), cmdline if sep else "rom/" + os.path.basename(path),
                  data)


def place_modules(modules, after):
    """Gives every file module its place, on 64-KiB boundaries from after on;
    answers the end of the last."""
    end = after
    for m in modules:
        if m.data is None:
            continue
        m.start = align_up(end, MODULE_ALIGN)
        end = m.start + m.size
    return end


def boot_info_bytes(modules, boot_cmdline, vbe):
    lines = [m.cmdline for m in modules] + [boot_cmdline]
    return (BOOT_INFO_RECORD + BOOT_INFO_MODULE * len(modules)
            + (VBE_CONTROLLER_BYTES + VBE_MODE_BYTES if vbe else 0)
            + sum(len(c.encode()) + 1 for c in lines if c is not None))


def vbe_blocks(arg):
    """--vbe BASE:UNITS: the controller and mode blocks of a framebuffer of
    UNITS 64-KiB units at physical BASE (which may lie above 4 GiB)."""
    base_text, sep, units_text = arg.partition(":")
    base, units = int(base_text, 0), int(units_text, 0) if sep else 0x80
    if not 0 <= units <= VBE_UNITS_MAX or not 0 <= base < 1 << 64:
        raise SystemExit(f"mkimage: --vbe {arg}: no framebuffer of that base and size")
    controller = bytearray(VBE_CONTROLLER_BYTES)
    struct.pack_into("<4sHIIIH", controller, 0, b"VESA", 0x300, 0, 0, 0, units)
    mode = bytearray(VBE_MODE_BYTES)
    struct.pack_into("<HHHH", mode, 16, 640 * 4, 640, 480, 0)
    mode[25], mode[27] = 32, 6   # bits per pixel, direct colour
    mode[31:37] = bytes((8, 16, 8, 8, 8, 0))
    struct.pack_into("<II", mode, 40, base & 0xFFFFFFFF, base >> 32)
    return bytes(controller), bytes(mode)


def build_image(loader, elf, console_uart, load_offset=0, users=(), root=None, root_cmdline=None,
                files=(), boot_cmdline=None, layout=None, vbe=None):
    payload_at = struct.unpack_from("<I", loader, PAYLOAD_OFFSET_WORD)[0]
    if struct.unpack_from("<I", loader, ZIMAGE_MAGIC_OFFSET)[0] != ZIMAGE_MAGIC:
        raise SystemExit("mkimage: the boot loader binary has no zImage header")
    programs = [(elf, load_offset)] + [(u, 0) for u in users]
    if sum(len(p.segments) for p, _ in programs) > MAX_SEGMENTS:
        raise SystemExit("mkimage: the kernel and the user programs have too many segments")
    image = bytearray(loader.ljust(payload_at, b"\0"))
    segs = []
    for program, offset_by in programs:
        for paddr, _, offset, filesz, memsz in program.segments:
            segs.append((paddr + offset_by, filesz, memsz, len(image)))
            image += program.data[offset:offset + filesz]
            image += b"\0" * (-len(image) % 4)
    ranges = sorted((s[0], s[0] + s[2]) for s in segs)
    for (_, end_a), (start_b, _) in zip(ranges, ranges[1:]):
        if start_b < end_a:
            raise SystemExit(f"mkimage: two segments overlap at {start_b:#x}")
    kip_phys = elf.phys_of(elf.sections[".kip"][0]) + load_offset
    start = min(s[0] for s in segs)
    end = max(s[0] + s[2] for s in segs)

    # The root task's pages, the files and the boot information are the
    # boot modules' range: the boot loader describes it as such, not as
    # part of the reserved images.
    modules = []
    if root:
        root_start, root_end = page_range(root)
        modules.append(Module(MODULE_KIND_ROOT_TASK, root_start, root_end - root_start, root_cmdline))
    modules += list(files)
    if len(modules) > MAX_MODULES:
        raise SystemExit(f"mkimage: more than {MAX_MODULES} boot modules")
    module_range = (0, 0)
    boot_info = 0
    if modules:
        boot_info = align_up(place_modules(modules, end), PAGE)
        module_end = align_up(boot_info + boot_info_bytes(modules, boot_cmdline, vbe), PAGE)
        module_range = (min(m.start for m in modules), module_end)
        end = max(end, module_end)

    def text_at(text):
        if text is None:
            return 0
        offset = len(image)
        image.extend(text.encode() + b"\0")
        image.extend(b"\0" * (-len(image) % 4))
        return offset

    module_words = []
    for m in modules:
        offset = 0
        if m.data is not None:
            image.extend(b"\0" * (-len(image) % 4))
            offset = len(image)
            image.extend(m.data)
        module_words.append((m.start, m.size, offset, m.kind, text_at(m.cmdline)))
    boot_cmdline_at = text_at(boot_cmdline) if modules else 0
    vbe_at = [0, 0]
    if vbe and modules:
        for i, block in enumerate(vbe):
            vbe_at[i] = len(image)
            image.extend(block)

    header = struct.pack("<7I", IMAGE_MAGIC, IMAGE_VERSION, elf.entry + load_offset, kip_phys, start, end,
                         len(segs))
    for s in segs:
        header += struct.pack("<4I", *s)
    header = header.ljust(7 * 4 + MAX_SEGMENTS * SEGMENT_BYTES, b"\0")
    header += struct.pack("<2I", *module_range)
    header += struct.pack("<4I", console_uart, boot_info, boot_cmdline_at, len(modules))
    for words in module_words:
        header += struct.pack("<5I", *words)
    header = header.ljust(7 * 4 + MAX_SEGMENTS * SEGMENT_BYTES + 6 * 4 + MAX_MODULES * MODULE_BYTES,
                          b"\0")
    header += struct.pack("<2I", *vbe_at)
    image[HEADER_OFFSET:HEADER_OFFSET + len(header)] = header
    if layout is not None:
        layout.update(boot_info=boot_info, module_range=list(module_range),
                      modules=[{"kind": m.kind, "start": m.start, "end": m.start + m.size,
                                "cmdline": m.cmdline} for m in modules])
    struct.pack_into("<I", image, ZIMAGE_END_OFFSET, len(image))
    return image


def read_user_program(path, what, args):
    """The ELF file at path with the test scenario written in, or None."""
    if not path:
        return None
    with open(path, "rb") as f:
        program = Elf(f.read())
    write_scenario(program, what, args)
    return program


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--loader", required=True, help="the boot loader as a flat binary")
    p.add_argument("--kernel", required=True, help="the kernel ELF file")
    p.add_argument("--out", required=True)
    p.add_argument("--kmemsize", type=int, default=0, help="kernel memory in KiB, 0 = default")
    p.add_argument("--baud", type=int, default=115200)
    p.add_argument("--board", choices=sorted(BOARDS), default="imx6ul",
                   help="the board the image is for: its console UART and the devices the kernel keeps")
    p.add_argument("--uart-base", type=lambda s: int(s, 0), default=BOARD_UART,
                   help="physical base of the console UART; default the board's")
    p.add_argument("--no-uart-base", dest="uart_base", action="store_const", const=None)
    p.add_argument("--uart-irq", type=int, default=58)
    p.add_argument("--uart-shift", type=int, default=0)
    p.add_argument("--uart-access", type=int, default=2, help="1 I/O port, 2 MMIO, 3 platform UART")
    p.add_argument("--serial-esc", action="store_true")
    p.add_argument("--esc", action="store_true")
    p.add_argument("--noserial", action="store_true")
    p.add_argument("--wait", action="store_true",
                   help="stop in the kernel debugger before the kernel's init calls")
    p.add_argument("--kmon-cmd", help="keys the kernel debugger runs at boot ('_' for Return)")
    p.add_argument("--out-buf", type=int, help="bytes of the debugger's console buffer (0: none)")
    p.add_argument("--tbuf-entries", type=int, help="entries of the debugger's trace buffer")
    p.add_argument("--extra-flags", type=lambda s: int(s, 0), default=0)
    p.add_argument("--test-scenario", type=int, default=0, help="read by test builds only")
    p.add_argument("--stress-seed", type=lambda s: int(s, 0), default=0,
                   help="the stress program's seed, 0 = its default")
    p.add_argument("--stress-invocations", type=int, default=0,
                   help="the invocations the stress program issues, 0 = its short run")
    p.add_argument("--varda0", help="the root pager's ELF file, loaded at its physical addresses")
    p.add_argument("--varda0-ip", type=lambda s: int(s, 0), default=0,
                   help="the root pager's entry; default the entry of --varda0, else none")
    p.add_argument("--root", help="the root task's ELF file, loaded at its physical addresses")
    p.add_argument("--root-ip", type=lambda s: int(s, 0), default=0,
                   help="the root task's entry; default the entry of --root, else none")
    p.add_argument("--root-cmdline", help="the root task's command line, on its boot module")
    p.add_argument("--boot-cmdline", help="the boot command line of the boot information")
    p.add_argument("--module", action="append", default=[], metavar="FILE[:cmdline]",
                   help="a file module, rom/<its name> unless a command line follows the colon")
    p.add_argument("--vbe", metavar="BASE[:UNITS]",
                   help="VBE blocks of a linear framebuffer at BASE of UNITS 64-KiB units (default 0x80)")
    p.add_argument("--layout", help="write where the boot modules and the boot information go, as JSON")
    p.add_argument("--freq-cpu-khz", type=int, default=528000)
    p.add_argument("--freq-bus-khz", type=int, default=66000)
    p.add_argument("--load-offset", type=lambda s: int(s, 0), default=0,
                   help="load the kernel this many bytes above its link address")
    args = p.parse_args(argv)
    if args.uart_base is BOARD_UART:
        args.uart_base = BOARDS[args.board]["uart"]
    return args


def main(argv):
    args = parse_args(argv)
    with open(args.kernel, "rb") as f:
        elf = Elf(f.read())
    with open(args.loader, "rb") as f:
        loader = f.read()
    root_pager = read_user_program(args.varda0, "the root pager", args)
    root_task = read_user_program(args.root, "the root task", args)
    write_koptions(elf, args)
    write_kip(elf, args, root_pager, root_task)
    users = [p for p in (root_pager, root_task) if p]
    files = [file_module(arg) for arg in args.module]
    layout = {}
    image = build_image(loader, elf, BOARDS[args.board]["uart"], args.load_offset, users, root_task,
                        args.root_cmdline, files, args.boot_cmdline, layout,
                        vbe_blocks(args.vbe) if args.vbe else None)
    with open(args.out, "wb") as f:
        f.write(image)
    if args.layout:
        with open(args.layout, "w") as f:
            json.dump(layout, f)


if __name__ == "__main__":
    main(sys.argv[1:])
