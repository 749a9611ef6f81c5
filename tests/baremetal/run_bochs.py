#!/usr/bin/python3
"""Runs the bare-metal tests' ROM on one of Bochs's processor models and
holds its report to what that model must give:

    run_bochs.py MODEL ROM PAYLOAD NM [--timeout SECONDS]

ROM is make_rom.py's image, PAYLOAD the linked driver it was made from
(its symbols name the function of a fault's address, through the nm
given). Bochs runs the ROM in place of a BIOS, with its term display on a
pseudo-terminal of this script's (Debian's Bochs has no display that needs
none), and the driver reports on port 0xe9, a line each. The test passes
only when the report ran to its last line ("bare: end"), nothing failed or
faulted, the routines run are exactly those the model has, and the AVX-512
choice gave, for each system setting, the answer due for the model. It
prints the report; on a failure, what failed and the whole of Bochs's
output. A run still going after SECONDS is stopped and fails as a hang.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

# What each model has, and so runs: the portable routine and Adler32Update
# everywhere, SSE2 from the Pentium 4, AVX2 from Haswell, AVX-512 VNNI from
# Ice Lake (Skylake-X has AVX-512 F and BW, Cannon Lake IFMA and VBMI, but
# neither VNNI). The choice refuses every one: those without VNNI for that,
# Ice Lake client (model 126) and Tiger Lake (140) as Intel models that
# 512-bit vectors slow down. A model with XSAVE is asked three ways: with
# XSAVE off, with XSAVE on but the ZMM state not saved, and as the system
# sets it up; one without XSAVE once.
SETTINGS = ("without xsave", "without the zmm state", "")
MODELS = {
    "pentium": (["Portable", "Adler32Update"], {"": "none"}),
    "p4_willamette": (["Portable", "Sse2", "Adler32Update"], {"": "none"}),
    "corei7_haswell_4770": (["Portable", "Sse2", "Avx2", "Adler32Update"], dict.fromkeys(SETTINGS, "none")),
    "corei7_skylake_x": (["Portable", "Sse2", "Avx2", "Adler32Update"], dict.fromkeys(SETTINGS, "none")),
    "corei3_cnl": (["Portable", "Sse2", "Avx2", "Adler32Update"], dict.fromkeys(SETTINGS, "none")),
    "corei7_icelake_u": (["Portable", "Sse2", "Avx2", "Avx512Vnni", "Adler32Update"], dict.fromkeys(SETTINGS, "none")),
    "tigerlake": (["Portable", "Sse2", "Avx2", "Avx512Vnni", "Adler32Update"], dict.fromkeys(SETTINGS, "none")),
}

# No clock to keep (sync=none runs as fast as the host can), no sound, a
# panic ends the run; the driver's shutdown request is such a panic.
BOCHSRC = """\
megs: 64
romimage: file={rom}
cpu: model={model}, reset_on_triple_fault=0
clock: sync=none
display_library: term
port_e9_hack: enabled=1
log: {log}
panic: action=fatal
sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy
speaker: enabled=0
"""


def run_bochs(folder, rom, model, timeout):
    """(output, seconds, finished): what Bochs wrote to its terminal, how
    long it took, and whether it ended by itself within the time."""
    rc = os.path.join(folder, "bochsrc")
    with open(rc, "w") as file:
        file.write(BOCHSRC.format(rom=rom, model=model, log=os.path.join(folder, "bochs.log")))
    # Debian's Bochs has its debugger built in, which stops before the
    # first instruction: its one command continues.
    commands = os.path.join(folder, "debugger")
    with open(commands, "w") as file:
        file.write("c\n")
    master, slave = pty.openpty()
    # The term display draws on a terminal of 80 by 25 characters.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    started = time.monotonic()
    process = subprocess.Popen(["bochs-bin", "-q", "-f", rc, "-rc", commands], stdin=slave, stdout=slave,
                               stderr=slave, cwd=folder, env=dict(os.environ, TERM="vt100"), start_new_session=True)
    os.close(slave)
    output, finished = bytearray(), False
    while True:
        left = started + timeout - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([master], [], [], left)
        if not ready:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:  # the terminal closed: Bochs has ended
            data = b""
        if not data:
            finished = True
            break
        output += data
    if not finished:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    os.close(master)
    return output.decode("utf-8", errors="replace"), time.monotonic() - started, finished


def function_at(address, payload, nm):
    """The payload's function that holds the address, as nm names it."""
    listing = subprocess.run([nm, "-n", payload], capture_output=True, text=True).stdout
    found = None
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tT" and int(parts[0], 16) <= address:
            found = f"{parts[2]}+{address - int(parts[0], 16):#x}"
    return found or "no function"


def judge(report, model, payload, nm):
    """Every way the report falls short of the model's, as texts."""
    runs, choices = MODELS[model]
    faults = []
    for line in report:
        if line.startswith(("FAIL:", "FAULT:")):
            faults.append(line)
        fault = re.match(r"FAULT: .* at 0x([0-9a-f]+)", line)
        if fault:
            faults.append(f"the fault is in {function_at(int(fault.group(1), 16), payload, nm)}")
    if "end" not in report:
        faults.append("the report did not run to its end")
    ran = next((line.split()[1:] for line in report if line.startswith("runs ")), None)
    if ran != runs:
        faults.append(f"ran {ran}, where the model runs {runs}")
    chosen = {}
    for line in report:
        found = re.fullmatch(r"choice(?: (.+))?: (\S+)", line)
        if found:
            chosen[found.group(1) or ""] = found.group(2)
    if chosen != choices:
        faults.append(f"the choices were {chosen}, where the model's are {choices}")
    long_pass = next((line for line in report if line.startswith("the long pass chose ")), "")
    if not long_pass.startswith(f"the long pass chose {choices['']},"):
        faults.append(f"the long pass did not choose {choices['']!r}: {long_pass!r}")
    if "0 failed" not in report:
        faults.append("the driver counted failures")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model", choices=sorted(MODELS))
    parser.add_argument("rom")
    parser.add_argument("payload")
    parser.add_argument("nm")
    parser.add_argument("--timeout", type=float, default=240)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        output, seconds, finished = run_bochs(folder, os.path.abspath(arguments.rom), arguments.model,
                                              arguments.timeout)
        report = [line.strip()[len("bare: "):] for line in output.splitlines() if line.strip().startswith("bare: ")]
        faults = judge(report, arguments.model, arguments.payload, arguments.nm)
        if not finished:
            faults.insert(0, f"Bochs did not end within {arguments.timeout:.0f} s: a hang, so it was stopped")
        print(f"run_bochs: {arguments.model}, {seconds:.1f} s")
        for line in report:
            print(f"  {line}")
        if faults:
            print("run_bochs: Bochs's whole output:\n" + output)
            log = os.path.join(folder, "bochs.log")
            if os.path.exists(log):
                with open(log, errors="replace") as file:
                    print("run_bochs: the end of Bochs's log:\n" + "".join(file.readlines()[-40:]))
            for fault in faults:
                print(f"run_bochs: FAILED: {fault}")
            return 1
    print(f"run_bochs: {arguments.model} passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
