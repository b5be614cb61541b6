"""An ELF file's dynamic symbols, dynamic tags and program headers as readelf
prints them: the oracle of the build checks of shared objects and programs."""

import subprocess

READELF = "arm-linux-gnueabihf-readelf"


def readelf(path, *options):
    return subprocess.run([READELF, "-W", *options, path], check=True, capture_output=True,
                          text=True).stdout


def dynamic_symbols(path):
    """{name: (bind, type, defined)} of the dynamic symbol table."""
    symbols = {}
    for line in readelf(path, "--dyn-syms").splitlines():
        f = line.split()
        if len(f) < 8 or not f[0].rstrip(":").isdigit() or not f[7]:
            continue
        name = f[7].split("@")[0]
        symbols[name] = (f[4], f[3], f[6] != "UND")
    return symbols


def dynamic_tags(path):
    """[(tag, value)] of the dynamic section, e.g. ("(NEEDED)", "Shared library: [x]")."""
    return [l.split(None, 2)[1:] for l in readelf(path, "-d").splitlines()
            if l.strip().startswith("0x")]


def needed(path):
    return [t[1].split("[", 1)[1].rstrip("]") for t in dynamic_tags(path) if t[0] == "(NEEDED)"]


def file_type(path):
    for line in readelf(path, "-h").splitlines():
        if line.strip().startswith("Type:"):
            return line.split()[1]
    return None


def program_headers(path):
    """[(type, offset, vaddr, filesz, memsz)] and the interpreter readelf names."""
    headers, interp = [], None
    for line in readelf(path, "-l").splitlines():
        f = line.split()
        if "[Requesting program interpreter:" in line:
            interp = line.split(": ", 1)[1].rstrip("]")
        elif len(f) >= 7 and f[1].startswith("0x") and f[2].startswith("0x"):
            headers.append((f[0], int(f[1], 16), int(f[2], 16), int(f[4], 16), int(f[5], 16)))
    return headers, interp
