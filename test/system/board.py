"""Boots an image of the kernel on one of QEMU's boards (the i.MX6UL, or with
--board imx7d the two-core i.MX7D) with the serial line on a socket, so a
test can wait for text and type keys."""

import argparse
import ast
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

QEMU = "qemu-system-arm"

# Where the images are and which board they are for; run_tests() sets both
# from --build and --board.
build_dir = "build"
board_name = "imx6ul"

# Per board: QEMU's machine options, and the suffix of its kernels' names.
MACHINES = {
    "imx6ul": ["-M", "mcimx6ul-evk"],
    "imx7d": ["-M", "mcimx7d-sabre", "-smp", "2"],
}
SUFFIXES = {"imx6ul": "", "imx7d": "-imx7d"}


CPUS = {"imx6ul": 1, "imx7d": 2}


def skip_unless_cpus(n):
    """Skips the test class (called from setUpClass) on a board with fewer than n CPUs."""
    if CPUS[board_name] < n:
        raise unittest.SkipTest(f"the {board_name} board has {CPUS[board_name]} CPU(s)")


def kernel_file(kernel):
    """The file name, without extension, of a kernel variant for the board."""
    return kernel + SUFFIXES[board_name]


def built_image(kernel="quarix"):
    """The path of the build's own image of a kernel variant for the board."""
    return os.path.join(build_dir, kernel_file(kernel) + ".img")
MKIMAGE = os.path.join(os.path.dirname(__file__), "..", "..", "bootstrap", "mkimage.py")


def make_image(build, out_dir, kernel="quarix-test", **options):
    """Writes a boot image of the given kernel variant with these kernel
    options (mkimage's flags, with '_' for '-') into out_dir; returns its path."""
    out = os.path.join(out_dir, f"{kernel}.img")
    cmd = ["python3", MKIMAGE, "--loader", os.path.join(build, "bootstrap.bin"), "--board", board_name,
           "--kernel", os.path.join(build, kernel_file(kernel) + ".elf"), "--out", out]
    for key, value in options.items():
        flag = "--" + key.replace("_", "-")
        if value is True:
            cmd.append(flag)
        elif isinstance(value, (list, tuple)):
            for v in value:
                cmd += [flag, str(v)]
        elif value is not None and value is not False:
            cmd += [flag, str(value)]
    subprocess.run(cmd, check=True)
    return out


def image_in_fresh_dir(kernel="quarix-test", **options):
    """A new directory for one run, with an image of the kernel variant in it;
    returns both. The Board given the directory removes it."""
    work_dir = tempfile.mkdtemp(prefix="q7board-")
    try:
        return work_dir, make_image(build_dir, work_dir, kernel=kernel, **options)
    except BaseException:
        shutil.rmtree(work_dir, ignore_errors=True)
        raise


def boot_test_image(memory="512M", icount=False, kernel="quarix-test", monitor=False, **options):
    """Boots a fresh image of a kernel variant with these kernel options; the
    image lives in the run's own directory and goes with it. With monitor
    the emulator's monitor answers Board.monitor."""
    work_dir, image = image_in_fresh_dir(kernel, **options)
    return Board(image, memory=memory, icount=icount, work_dir=work_dir, monitor=monitor)


class StandInRun(unittest.TestCase):
    """The tests of one boot of a test build whose stand-in root pager runs
    scenario SCENARIO (set by the subclass); the run must end well."""

    SCENARIO = None

    @classmethod
    def setUpClass(cls):
        stand_in = os.path.join(build_dir, "stand_in_pager.elf")
        with boot_test_image(varda0=stand_in, test_scenario=cls.SCENARIO) as b:
            cls.status = b.wait_exit()
            cls.out = b.output
            cls.raw = b.raw_output

    def line(self, prefix):
        return line_after(self, self.out, prefix)

    def test_the_run_ends_well(self):
        self.assertEqual(self.status, 0, self.out)
        self.assertTrue(self.out.endswith("stand-in: done\n"), self.out)


def bare_asserts(path):
    """Lines of the assert statements in a file: python -O drops them."""
    tree = ast.parse(pathlib.Path(path).read_text(), path)
    return sorted(node.lineno for node in ast.walk(tree) if isinstance(node, ast.Assert))


def line_after(test, out, prefix):
    """The rest of the first line of out that starts with prefix; the test
    fails when there is none."""
    m = re.search("^" + re.escape(prefix) + "(.*)$", out, re.M)
    test.assertIsNotNone(m, out)
    return m.group(1)


def run_to_end(scenario, icount=False, timeout=60, **options):
    """Boots a test scenario to its clean end and returns what it printed."""
    with boot_test_image(test_scenario=scenario, icount=icount, **options) as b:
        rc = b.wait_exit(timeout)
        out = b.output
    if rc != 0:
        raise AssertionError(f"the test build ended with {rc}:\n{out}")
    return out


def printed(pattern, out):
    """The groups of pattern's first match in out; fails when it is not there."""
    m = pattern.search(out)
    if not m:
        raise AssertionError(f"{pattern.pattern!r} not printed:\n{out}")
    return m.groups()


def run_tests():
    """The entry of every system-test file: --build names the build directory.
    A file whose checks would vanish under python -O does not run."""
    global build_dir, board_name
    lines = bare_asserts(sys.argv[0])
    if lines:
        sys.exit(f"{sys.argv[0]}: assert statements at lines {lines} vanish under python -O; "
                 "use the TestCase checks or raise AssertionError")
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--board", choices=sorted(MACHINES), default="imx6ul")
    args, rest = parser.parse_known_args()
    build_dir = args.build
    board_name = args.board
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


class Board:
    """One QEMU run. Use as a context manager: on exit the run is killed and
    its directory removed. A test must look at QEMU's exit status (wait_exit,
    or exit_code_within for a board that is to keep running), else it fails."""

    def __init__(self, image, memory="512M", icount=False, extra=(), work_dir=None, monitor=False):
        self._dir = work_dir or tempfile.mkdtemp(prefix="q7board-")
        self._monitor = monitor
        self._sock = None
        self._reader = None
        self._status_seen = False
        self._closed = False
        self._out = bytearray()
        self._lock = threading.Condition()
        # QEMU's own messages go to a file: a pipe nobody reads could fill
        # and stall the board.
        self._qemu_log = open(os.path.join(self._dir, "qemu.log"), "w+b")
        self._proc = None
        try:
            self._proc = subprocess.Popen(self._command(image, memory, icount, extra),
                                          stdin=subprocess.DEVNULL, stdout=self._qemu_log,
                                          stderr=subprocess.STDOUT)
            self._sock = self._connect()
        except BaseException:
            self._release()
            raise
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _command(self, image, memory, icount, extra):
        sock_path = os.path.join(self._dir, "serial.sock")
        monitor = f"unix:{self._monitor_path},server=on,wait=off" if self._monitor else "none"
        cmd = [QEMU] + MACHINES[board_name] + ["-m", memory, "-display", "none",
               "-monitor", monitor, "-no-reboot",
               "-chardev", f"socket,id=ser0,path={sock_path},server=on,wait=on",
               "-serial", "chardev:ser0",
               "-semihosting-config", "enable=on,target=native",
               "-kernel", image]
        if icount:
            cmd += ["-icount", "shift=0,align=off,sleep=off"]
        return cmd + list(extra)

    @property
    def _monitor_path(self):
        return os.path.join(self._dir, "monitor.sock")

    def monitor(self, command, timeout=10):
        """What the emulator's monitor answers to command (the board must have
        been started with monitor=True)."""
        prompt = b"(qemu) "
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(self._monitor_path)
            data = bytearray()
            while not data.endswith(prompt):
                data += s.recv(4096)
            s.sendall(command.encode() + b"\n")
            data = bytearray()
            while not data.endswith(prompt):
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\[K", "", data.decode(errors="replace"))
        return text.replace("\r", "")[:-len(prompt)]

    def _connect(self):
        sock_path = os.path.join(self._dir, "serial.sock")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self._proc.poll() is not None:
                raise RuntimeError("qemu ended early: " + self.qemu_messages)
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(sock_path)
                return s
            except OSError:
                s.close()
                time.sleep(0.02)
        raise RuntimeError("qemu's serial socket never appeared")

    def _read(self):
        while True:
            try:
                data = self._sock.recv(4096)
            except OSError:
                data = b""
            with self._lock:
                if not data:
                    self._closed = True
                    self._lock.notify_all()
                    return
                self._out += data
                self._lock.notify_all()

    @property
    def output(self):
        """Everything the board printed so far, with the UART's CR LF as LF."""
        with self._lock:
            return self._out.decode(errors="replace").replace("\r\n", "\n")

    @property
    def raw_output(self):
        """Everything the board printed so far, the bytes as they came."""
        with self._lock:
            return bytes(self._out)

    @property
    def qemu_messages(self):
        """What QEMU itself printed so far."""
        self._qemu_log.flush()
        self._qemu_log.seek(0)
        return self._qemu_log.read().decode(errors="replace")

    def wait_for(self, text, timeout=20, start=0):
        """Waits until text appears (at start or later in the output);
        returns the output, raises on timeout."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while text not in self._out.decode(errors="replace").replace("\r\n", "\n")[start:]:
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    raise AssertionError(f"{text!r} did not appear; output was:\n{self.output}")
                self._lock.wait(min(left, 0.2))
        return self.output

    def send(self, keys):
        self._sock.sendall(keys.encode() if isinstance(keys, str) else keys)

    def wait_exit(self, timeout=20):
        """Waits for QEMU to end and returns its exit status."""
        code = self.exit_code_within(timeout)
        if code is None:
            raise AssertionError(f"qemu did not end; output was:\n{self.output}")
        return code

    def exit_code_within(self, seconds):
        """QEMU's exit status if it ends within seconds, else None (still running)."""
        self._status_seen = True
        try:
            code = self._proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None
        # The board's last lines may still be on their way through the
        # socket: the reader ends when it sees QEMU's side close.
        self._reader.join(5)
        return code

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *exc):
        self._release()
        if exc_type is None and not self._status_seen:
            raise AssertionError("the test never looked at QEMU's exit status (wait_exit, "
                                 f"exit_code_within); output was:\n{self.output}")

    def _release(self):
        """Ends QEMU and gives back the socket, the files and the directory."""
        if self._proc is not None and self._proc.poll() is None:
            self._proc.kill()
            self._proc.wait()
        if self._sock is not None:
            self._sock.close()
        if self._reader is not None:
            self._reader.join(2)
        self._qemu_log.close()
        shutil.rmtree(self._dir, ignore_errors=True)
