#!/usr/bin/python3
"""Runs the bare-metal tests' ROM on one of Bochs's processor models and
holds its report to what that model must give:

    run_bochs.py MODEL ROM PAYLOAD NM OBJDUMP ADLER.H [--timeout SECONDS]
    run_bochs.py --models

ROM is make_rom.py's image, PAYLOAD the linked driver it was made from
(its symbols name the function of a fault's address, through the nm
given; objdump finds the module's instructions in it). Bochs runs the ROM
in place of a BIOS, with its term display on a pseudo-terminal of this
script's (Debian's Bochs has no display that needs none), and the driver
reports on port 0xe9, a line each. The test passes only when the report
holds exactly one line of each kind and ran to its last line ("bare:
end"), nothing failed or faulted, the routines run are exactly those the
model has, and the AVX-512 choice gave, for each system setting, the
answer due for the model. It prints the report; on a failure, what failed
and the whole of Bochs's output. A run still going after SECONDS is
stopped and fails as a hang.

A MODEL may also be a configuration: a Bochs model whose cpuid leaf 1 the
module's own choice is answered otherwise, as a hypervisor may present a
processor (Bochs's debugger, which Debian's Bochs has built in, stops
after that one cpuid instruction of the module's and sets EAX). So the
module's real code, unchanged, meets a processor with AVX-512 VNNI that is
not among the Intel models 512-bit vectors slow down, which no Bochs 2.7
model is.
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

# src/Adler.h's list, read as the module's contract reads it (module/, on
# the path that ctest gives).
import module_contract

# The models, the one list of them (tests/baremetal/CMakeLists.txt reads
# it: run_bochs.py --models), each with the features that Bochs 2.7 gives
# it, by the names the routines' targets use (src/Adler.h); each run holds
# them to the cpuid its driver reports. What a model must run and choose
# follows: the portable routine, each vector routine whose target it has,
# in the list's order, and Adler32Update; the AVX-512 choice says yes only
# where it has XSAVE, AVX2 and AVX-512 F, BW and VNNI, and is no Intel
# family 6 model that 512-bit vectors slow down (libdeflate's list, which
# the module's choice keeps too), and where the system saves the ZMM state.
# A model with XSAVE is asked three ways: with XSAVE off, with XSAVE on but
# the ZMM state not saved, and as the system sets it up; one without XSAVE
# once.
HASWELL = {"sse2", "sse3", "ssse3", "sse4.1", "sse4.2", "avx", "avx2", "xsave"}
SKYLAKE_X = HASWELL | {"avx512f", "avx512bw", "avx512vl"}
MODELS = {
    "pentium": set(),
    "p4_willamette": {"sse2"},
    "corei7_haswell_4770": HASWELL,
    "corei7_skylake_x": SKYLAKE_X,
    "corei3_cnl": SKYLAKE_X,
    "corei7_icelake_u": SKYLAKE_X | {"avx512vnni"},
    "tigerlake": SKYLAKE_X | {"avx512vnni"},
}
# Configurations: a Bochs model whose cpuid leaf 1, as the module's choice
# asks it, gives another signature (EAX). Tiger Lake as a Sapphire Rapids
# (family 6, model 143, not slowed): the choice says yes.
CONFIGURATIONS = {"tigerlake_as_sapphire_rapids": ("tigerlake", 0x000806F8)}
# The features the report's cpuid words show: leaf 1's ECX and EDX, leaf
# 7's EBX and ECX, a bit each.
FEATURE_BITS = {"sse2": ("1 edx", 26), "sse3": ("1 ecx", 0), "ssse3": ("1 ecx", 9), "sse4.1": ("1 ecx", 19),
                "sse4.2": ("1 ecx", 20), "avx": ("1 ecx", 28), "xsave": ("1 ecx", 26), "avx2": ("7 ebx", 5),
                "avx512f": ("7 ebx", 16), "avx512bw": ("7 ebx", 30), "avx512vl": ("7 ebx", 31),
                "avx512vnni": ("7 ecx", 11)}
WIDE = {"xsave", "avx2", "avx512f", "avx512bw", "avx512vnni"}
SLOWED = {85, 106, 108, 126, 140, 141}
PROCESSOR = re.compile(r"processor (\w+), family (\d+), model (\d+), stepping \d+; leaf 1 (0x[0-9a-f]{8}) "
                       r"(0x[0-9a-f]{8}); leaf 7 (0x[0-9a-f]{8}) (0x[0-9a-f]{8}); .*")


def expected(name, routines, vendor, family, model):
    """(the routines the model must run, {setting: the choice due}) for a
    model or a configuration, from its features, the processor the report
    names (or the configuration's signature) and the list of routines
    ({Adler32UpdateName: {"target": ...}}, src/Adler.h's order)."""
    bochs, signature = CONFIGURATIONS.get(name, (name, None))
    features = MODELS[bochs]
    runs = ["Portable"] + [routine[len("Adler32Update"):] for routine, facts in routines.items()
                           if set(facts["target"].split(",")) <= features] + ["Adler32Update"]
    if "xsave" not in features:
        return runs, {"": "none"}
    if signature is not None:
        family, model = signature >> 8 & 0xF, (signature >> 4 & 0xF) | (signature >> 12 & 0xF0)
    slowed = vendor == "GenuineIntel" and family == 6 and model in SLOWED
    wide = WIDE <= features and not slowed
    return runs, {"without xsave": "none", "without the zmm state": "none", "": "avx512vnni" if wide else "none"}


# More stops than a run makes (the choice is asked three times where XSAVE
# is on): a stop past these would wait at the debugger's prompt, a hang.
STOPS = 16
CHOOSER = re.compile(r"^[0-9a-f]+ <(__Z\d+Adler32RoutineForPass\w*)>:$")

# No clock to keep (sync=none runs as fast as the host can), no sound, a
# panic ends the run; the driver's shutdown request is such a panic. The
# VGA ROM is named as Debian installs it (Bochs 3.0's own default name has
# a .bin that Debian's file lacks, and Bochs stops without one).
BOCHSRC = """\
megs: 64
romimage: file={rom}
vgaromimage: file=/usr/share/bochs/VGABIOS-lgpl-latest
cpu: model={model}, reset_on_triple_fault=0
clock: sync=none
display_library: term
port_e9_hack: enabled=1
log: {log}
panic: action=fatal
sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy
speaker: enabled=0
"""


def leaf_1_question(payload, objdump):
    """The address just after the module's cpuid of leaf 1, in its choice:
    the one cpuid there whose EAX was last set to 1 in its own straight run
    of instructions."""
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", payload], capture_output=True, text=True,
                             check=True).stdout.splitlines()
    inside, run, found = False, [], []
    for line in listing:
        if CHOOSER.match(line):
            inside, run = True, []
            continue
        if not inside:
            continue
        if not line.strip():
            break
        parts = line.split("\t")
        if len(parts) < 2:
            continue
        address, instruction = int(parts[0].strip().rstrip(":"), 16), parts[1].strip()
        if instruction == "cpuid":
            setting = next((earlier for earlier in reversed(run) if earlier.endswith(",%eax")), None)
            if setting == "mov $0x1,%eax":
                found.append(address + 2)
            run = []
        elif instruction.startswith(("j", "ret", "call")):
            run = []
        else:
            run.append(" ".join(instruction.split()))
    if len(found) != 1:
        raise SystemExit(f"run_bochs: the module's choice ({CHOOSER.pattern}) in {payload} has {len(found)} cpuid "
                         "instructions of leaf 1, not one: the configuration cannot be made")
    return found[0]


def debugger_commands(payload, objdump, signature):
    """The commands for Bochs's debugger, which stops before the first
    instruction: go on; and for a signature, stop after the module's leaf 1
    and give it, each time."""
    if signature is None:
        return "c\n"
    commands = f"lb {leaf_1_question(payload, objdump):#x}\nc\n"
    return commands + f"set eax = {signature:#x}\nc\n" * STOPS


def debugger_flag():
    """What starts Bochs's debugger: Bochs 2.7 (Debian 12's) starts it by
    itself and knows no flag for it; Bochs 3.0 (Debian 13's) starts it only
    when asked (-debugger), and without it ignores the commands."""
    usage = subprocess.run(["bochs-bin", "--help"], capture_output=True, text=True, timeout=30)
    return ["-debugger"] if re.search(r"^\s*-debugger\b", usage.stdout + usage.stderr, re.M) else []


def run_bochs(folder, rom, model, commands_text, timeout):
    """(output, seconds, finished): what Bochs wrote to its terminal, how
    long it took, and whether it ended by itself within the time."""
    rc = os.path.join(folder, "bochsrc")
    with open(rc, "w") as file:
        file.write(BOCHSRC.format(rom=rom, model=model, log=os.path.join(folder, "bochs.log")))
    commands = os.path.join(folder, "debugger")
    with open(commands, "w") as file:
        file.write(commands_text)
    master, slave = pty.openpty()
    # The term display draws on a terminal of 80 by 25 characters.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    flag = debugger_flag()
    started = time.monotonic()
    process = subprocess.Popen(["bochs-bin", *flag, "-q", "-f", rc, "-rc", commands], stdin=slave, stdout=slave,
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


def judge(report, name, routines, payload, nm):
    """Every way the report falls short of the model's (or the
    configuration's), as texts."""
    faults = []
    processors = [found for found in map(PROCESSOR.fullmatch, report) if found]
    if len(processors) != 1:
        return [f"{len(processors)} report lines of the processor, not one"]
    vendor, family, model, *words = processors[0].groups()
    words = dict(zip(("1 ecx", "1 edx", "7 ebx", "7 ecx"), (int(word, 16) for word in words)))
    shown = {feature for feature, (word, bit) in FEATURE_BITS.items() if words[word] >> bit & 1}
    features = MODELS[CONFIGURATIONS.get(name, (name,))[0]]
    if shown != features:
        faults.append(f"the processor's cpuid shows {sorted(shown)}, where run_bochs.py gives the model "
                      f"{sorted(features)}")
    runs, choices = expected(name, routines, vendor, int(family), int(model))
    for line in report:
        if line.startswith(("FAIL:", "FAULT:")):
            faults.append(line)
        fault = re.match(r"FAULT: .* at 0x([0-9a-f]+)", line)
        if fault:
            faults.append(f"the fault is in {function_at(int(fault.group(1), 16), payload, nm)}")

    def one(pattern, what):
        """The one report line that matches, or None with the fault said."""
        lines = [found for found in map(re.compile(pattern).fullmatch, report) if found]
        if len(lines) != 1:
            faults.append(f"{len(lines)} report lines of {what}, not one")
            return None
        return lines[0]

    if not report or report[-1] != "end" or report.count("end") != 1:
        faults.append("the report did not run to its end, once, as its last line")
    ran = one(r"runs (.*)", "the routines run")
    if ran and ran.group(1).split() != runs:
        faults.append(f"ran {ran.group(1).split()}, where the model runs {runs}")
    said = {found.group(1) or "" for found in map(re.compile(r"choice(?: (.+))?: \S+").fullmatch, report) if found}
    if said != set(choices):
        faults.append(f"the choice was asked for {sorted(said)}, where the model's settings are {sorted(choices)}")
    for setting, wanted in choices.items():
        chosen = one(rf"choice{' ' + re.escape(setting) if setting else ''}: (\S+)", f"the choice {setting!r}")
        if chosen and chosen.group(1) != wanted:
            faults.append(f"the choice {setting!r} was {chosen.group(1)}, where the model's is {wanted}")
    long_pass = one(r"the long pass chose (\S+), and asked for AVX2 \d+ times", "the long pass")
    if long_pass and long_pass.group(1) != choices[""]:
        faults.append(f"the long pass chose {long_pass.group(1)}, where the model's is {choices['']}")
    one(r"platform: .*", "the module's questions to the processor")
    one(r"module: .*", "the rest of the module")
    failed = one(r"(\d+) failed", "the failures counted")
    if failed and failed.group(1) != "0":
        faults.append(f"the driver counted {failed.group(1)} failures")
    return faults


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    if argv is None:
        argv = sys.argv[1:]
    if argv == ["--models"]:
        print(";".join([*MODELS, *CONFIGURATIONS]))
        return 0
    parser.add_argument("model", choices=sorted([*MODELS, *CONFIGURATIONS]))
    parser.add_argument("rom")
    parser.add_argument("payload")
    parser.add_argument("nm")
    parser.add_argument("objdump")
    parser.add_argument("routines", help="src/Adler.h, whose list of routines the model's runs follow")
    parser.add_argument("--timeout", type=float, default=240)
    arguments = parser.parse_args(argv)
    routines = module_contract.vector_routines(arguments.routines)
    model, signature = CONFIGURATIONS.get(arguments.model, (arguments.model, None))
    commands = debugger_commands(arguments.payload, arguments.objdump, signature)
    with tempfile.TemporaryDirectory() as folder:
        output, seconds, finished = run_bochs(folder, os.path.abspath(arguments.rom), model, commands,
                                              arguments.timeout)
        report = [line.strip()[len("bare: "):] for line in output.splitlines() if line.strip().startswith("bare: ")]
        faults = judge(report, arguments.model, routines, arguments.payload, arguments.nm)
        if not finished:
            faults.insert(0, f"Bochs did not end within {arguments.timeout:.0f} s: a hang, so it was stopped")
        print(f"run_bochs: {arguments.model}{f' (Bochs model {model}, leaf 1 {signature:#010x})' if signature else ''}, "
              f"{seconds:.1f} s")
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
