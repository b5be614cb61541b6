#!/usr/bin/env python3
"""Profiles one timed invocation of the benchmark build by address: boots
quarix-bench.img under -icount with one instruction per translation block
and the gdb stub, stops at the stand-in's time_call when it is about to
invoke the selector given (the second such call: the first warms up),
logs every instruction up to the read of the count, and prints the
instructions per function, in total and in the order they ran.

    tools/profile_round_trip.py --build build 0x48003   # the two-task call
"""

import argparse
import bisect
import collections
import os
import re
import socket
import subprocess
import tempfile

ARM = "arm-linux-gnueabihf-"


def symbols(elf):
    out = subprocess.run([ARM + "nm", "-n", "-C", elf], capture_output=True, text=True).stdout
    return [(int(a, 16), name) for a, kind, name in
            (line.split(None, 2) for line in out.splitlines() if len(line.split(None, 2)) == 3)
            if kind in "tTwW"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def trace(build, selector, work):
    time_call = dict((n, a) for a, n in symbols(os.path.join(build, "stand_in_pager.elf")))["time_call"]
    # time_call: the invocation, then the svc that reads the count.
    invoke_at, read_at = time_call + 0x28, time_call + 0x2c
    port = free_port()
    log = os.path.join(work, "exec.log")
    qemu = subprocess.Popen(
        ["qemu-system-arm", "-M", "mcimx6ul-evk", "-m", "512M", "-display", "none", "-monitor", "none",
         "-no-reboot", "-serial", "file:" + os.path.join(work, "serial"),
         "-semihosting-config", "enable=on,target=native", "-kernel", os.path.join(build, "quarix-bench.img"),
         "-icount", "shift=0,align=off,sleep=off", "-singlestep", "-D", log, "-S", "-gdb", f"tcp::{port}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    script = os.path.join(work, "profile.gdb")
    with open(script, "w") as f:
        f.write(f"""set pagination off
set confirm off
target remote :{port}
break *{invoke_at:#x}
python
import gdb
seen = 0
while seen < 2:
    gdb.execute("continue", to_string=True)
    if int(gdb.parse_and_eval("$r2")) & 0xffffffff == {selector:#x} and int(gdb.parse_and_eval("$r6")):
        seen += 1
gdb.execute("delete")
gdb.execute("monitor log exec,nochain")
gdb.execute("break *{read_at:#x}")
gdb.execute("continue", to_string=True)
gdb.execute("monitor log none")
gdb.execute("kill")
end
""")
    try:
        subprocess.run(["gdb-multiarch", "-q", "-batch", "-x", script], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
    finally:
        qemu.kill()
        qemu.wait()
    with open(log) as f:
        return [int(m.group(1), 16) for m in (re.search(r"\[[0-9a-f]+/([0-9a-f]+)/", line) for line in f) if m]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("selector", type=lambda s: int(s, 0))
    args = parser.parse_args()
    syms = sorted(symbols(os.path.join(args.build, "quarix-bench.elf"))
                  + symbols(os.path.join(args.build, "stand_in_pager.elf")))
    addrs = [a for a, _ in syms]
    with tempfile.TemporaryDirectory(prefix="profile-") as work:
        pcs = trace(args.build, args.selector, work)

    def name(pc):
        i = bisect.bisect_right(addrs, pc) - 1
        return syms[i][1] if i >= 0 and pc >= 0xf0000000 else "user page %x" % (pc & ~0xfff)

    names = [name(pc) for pc in pcs]
    print(f"{len(pcs)} instructions (a tick that falls into the window counts too)")
    for n, k in collections.Counter(names).most_common():
        print(f"{k:6d} {n}")
    print("in the order they ran:")
    runs = []
    for n in names:
        if runs and runs[-1][0] == n:
            runs[-1][1] += 1
        else:
            runs.append([n, 1])
    for n, k in runs:
        print(f"{k:6d} {n}")


if __name__ == "__main__":
    main()
