#!/usr/bin/env python3
"""demo_greet_dyn as its loaders see it, with readelf as the oracle: an
executable linked at 0x10000, the interpreter "rom/libld-q7.so.1", the
libraries exrt.so, libc.so.1 and libld-q7.so.1 needed in this order, one
Q7_AUX header holding the one record {4, 12, 0xaffff000}, and the C
library's puts, sleep, abort and start routine among its imports, every
import it needs defined by exrt.so or libc.so.
    demo_elf_check.py <demo_greet_dyn> <exrt.so> <libc.so>"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from readelf_tables import dynamic_symbols, file_type, needed, program_headers  # noqa: E402

INTERPRETER = "rom/libld-q7.so.1"
NEEDED = ["exrt.so", "libc.so.1", "libld-q7.so.1"]
Q7_AUX = "LOOS+0x14"
AUX_RECORDS = struct.pack("<3I", 4, 12, 0xaffff000)
IMPORTS = ["puts", "sleep", "abort", "__libc_start_main"]


def main(program, exrt, libc):
    faults = []
    if file_type(program) != "EXEC":
        faults.append(f"file type {file_type(program)}, not EXEC")
    headers, interp = program_headers(program)
    loads = [h for h in headers if h[0] == "LOAD"]
    if not loads or loads[0][2] != 0x10000:
        faults.append("the first loaded segment is not at 0x10000")
    if interp != INTERPRETER:
        faults.append(f"interpreter {interp!r}")
    if needed(program) != NEEDED:
        faults.append(f"needed {needed(program)}")

    aux = [h for h in headers if h[0] == Q7_AUX]
    with open(program, "rb") as f:
        data = f.read()
    if len(aux) != 1:
        faults.append(f"{len(aux)} Q7_AUX headers")
    elif data[aux[0][1]:aux[0][1] + aux[0][3]] != AUX_RECORDS:
        faults.append(f"aux records {data[aux[0][1]:aux[0][1] + aux[0][3]].hex()}")

    symbols = dynamic_symbols(program)
    providers = [dynamic_symbols(exrt), dynamic_symbols(libc)]
    for name in IMPORTS:
        if symbols.get(name, (0, 0, True))[2]:
            faults.append(f"{name} is not imported")
    for name, (bind, _, defined) in symbols.items():
        if not defined and bind != "WEAK" and not any(p.get(name, (0, 0, False))[2]
                                                      for p in providers):
            faults.append(f"{name}: imported, defined by neither library")

    print(f"{os.path.basename(program)} imports "
          f"{' '.join(sorted(n for n, s in symbols.items() if not s[2]))}")
    for f in faults:
        print("FAULT:", f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
