#!/usr/bin/python3
"""run_bochs.py's verdicts, judged: its judge on a model's true report and
on that report with one thing wrong, a case each; then its command line,
with a stand-in for Bochs (first on PATH) that prints a report, or hangs.

    /usr/bin/python3 tests/baremetal/run_bochs_test.py

A report passes only with exactly one line of each kind: two lines that
say different things (a wrong choice, then the right one; "3 failed",
then "0 failed") are no report.
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
import run_bochs

# What the driver reports on a Tiger Lake given a Sapphire Rapids' leaf 1,
# as seen on 2027-01-04.
TRUE_REPORT = """processor GenuineIntel, family 6, model 140, stepping 1; leaf 1 0x77faf3bf 0xbfebfbff; \
leaf 7 0xf1bf27eb 0x00405fce; the system saves 0xe7
runs Portable Avx512Vnni Avx2 Sse2 Adler32Update
Portable: 18044 cases, 0 wrong
Avx512Vnni: 18044 cases, 0 wrong
Avx2: 18044 cases, 0 wrong
Sse2: 18044 cases, 0 wrong
Adler32Update: 18044 cases, 0 wrong
platform: cpuid leaves 0, 1 and 7 and xgetbv asked as the module asks them
choice without xsave: none
choice without the zmm state: none
choice: avx512vnni
the long pass chose avx512vnni, and asked for AVX2 1 times
module: Init, GetHash, HexString and BoundedCopy run
0 failed
end""".splitlines()
MODEL = "tigerlake_as_sapphire_rapids"
if len(sys.argv) != 2:
    sys.exit("usage: run_bochs_test.py src/Adler.h")
ROUTINES = sys.argv[1]
# The routines it runs, as the routine list (src/Adler.h) gives them today,
# wherever the list has grown since.
RUNS, _ = run_bochs.expected(MODEL, run_bochs.module_contract.vector_routines(ROUTINES), "GenuineIntel", 6, 140)
RUNS = f"runs {' '.join(RUNS)}"
TRUE_REPORT = [RUNS if line.startswith("runs ") else line for line in TRUE_REPORT]


def changed(old=None, new=None, after=None, drop=None):
    """The true report with the line old replaced by new, or new put after
    the line after, or the line drop left out."""
    report = list(TRUE_REPORT)
    if drop is not None:
        report.remove(drop)
    if old is not None:
        report[report.index(old)] = new
    if after is not None:
        report.insert(report.index(after) + 1, new)
    return report


# name, the report, a text one of the faults must hold
CASES = [
    ("no end", changed(drop="end"), "did not run to its end"),
    ("the end, then more", changed(after="end", new="0 failed"), "did not run to its end"),
    ("two ends", changed(after="end", new="end"), "did not run to its end"),
    ("a routine left out", changed(RUNS, RUNS.replace(" Avx2", "")), "ran ["),
    ("the routines said twice", changed(after=RUNS, new="runs Portable Adler32Update"),
     "2 report lines of the routines run"),
    ("a wrong choice", changed("choice: avx512vnni", "choice: none"), "the choice '' was none"),
    ("a wrong choice, then the right one", changed(after="choice without the zmm state: none", new="choice: none"),
     "2 report lines of the choice ''"),
    ("a setting the model has not", changed(after="choice: avx512vnni", new="choice without paging: none"),
     "the choice was asked for"),
    ("a setting left out", changed(drop="choice without xsave: none"), "the choice was asked for"),
    ("the long pass's wrong choice", changed("the long pass chose avx512vnni, and asked for AVX2 1 times",
                                             "the long pass chose none, and asked for AVX2 770 times"),
     "the long pass chose none"),
    ("failures counted", changed("0 failed", "3 failed"), "the driver counted 3 failures"),
    ("3 failed, then 0 failed", changed(after="0 failed", new="3 failed"), "2 report lines of the failures counted"),
    ("a failed check", changed(after="Avx2: 18044 cases, 0 wrong", new="FAIL: Init with 3 writes Adl"),
     "FAIL: Init with 3 writes Adl"),
    ("a fault", changed(after="Avx2: 18044 cases, 0 wrong", new="FAULT: exception 6 (invalid opcode) at 0x00105000"),
     "FAULT: exception 6"),
    ("no word of the module's questions", changed(drop="platform: cpuid leaves 0, 1 and 7 and xgetbv asked as the "
                                                       "module asks them"), "the module's questions"),
    ("no word of the rest of the module", changed(drop="module: Init, GetHash, HexString and BoundedCopy run"),
     "the rest of the module"),
    # The model's features are held to what its cpuid shows: a processor
    # without AVX-512 VNNI is no Tiger Lake.
    ("features other than the model's", changed(TRUE_REPORT[0], TRUE_REPORT[0].replace("0x00405fce", "0x004057ce")),
     "the processor's cpuid shows"),
    ("no processor line", changed(drop=TRUE_REPORT[0]), "0 report lines of the processor"),
]


class Judge(unittest.TestCase):
    def setUp(self):
        self.routines = run_bochs.module_contract.vector_routines(ROUTINES)

    def test_the_true_report_passes(self):
        self.assertEqual(run_bochs.judge(TRUE_REPORT, MODEL, self.routines, "payload", "true"), [])

    def test_each_fault_of_a_report_is_found(self):
        for name, report, wanted in CASES:
            with self.subTest(name):
                faults = run_bochs.judge(report, MODEL, self.routines, "payload", "true")
                self.assertTrue(any(wanted in fault for fault in faults), faults)


# Bochs, in run_bochs.py's place: prints its usage, as Bochs 3.0 does, or
# the lines of $STAND_IN_REPORT as the driver does (each behind "bare: "),
# or hangs where it says "hang".
BOCHS = """#!/bin/sh
[ "$1" = --help ] && { echo "  -debugger        start Bochs internal debugger on startup"; exit 0; }
[ "$(cat "$STAND_IN_REPORT")" = hang ] && exec sleep 600
sed 's/^/bare: /' "$STAND_IN_REPORT"
"""


class CommandLine(unittest.TestCase):
    def test_its_exit_status_is_its_verdict(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "bochs-bin"), "w", encoding="utf-8") as file:
                file.write(BOCHS)
            os.chmod(os.path.join(folder, "bochs-bin"), 0o755)
            pentium = ["processor GenuineIntel, family 5, model 4, stepping 3; leaf 1 0x00000000 0x000203bf; leaf 7 "
                       "0x00000000 0x00000000; the system saves 0x00", "runs Portable Adler32Update", "Portable: 18044 cases, 0 wrong",
                       "Adler32Update: 18044 cases, 0 wrong",
                       "platform: cpuid leaves 0, 1 and 7 and xgetbv asked as the module asks them", "choice: none",
                       "the long pass chose none, and asked for AVX2 770 times",
                       "module: Init, GetHash, HexString and BoundedCopy run", "0 failed", "end"]
            for name, report, status, wanted in (
                    ("a true report", pentium, 0, "run_bochs: pentium passed"),
                    ("a failure", pentium[:-2] + ["FAIL: something", "1 failed", "end"], 1, "FAILED: FAIL: something"),
                    ("a hang", ["hang"], 1, "Bochs did not end within 2 s: a hang")):
                with self.subTest(name):
                    with open(os.path.join(folder, "report"), "w", encoding="utf-8") as file:
                        file.write("\n".join(report) + "\n")
                    run = subprocess.run([sys.executable, os.path.join(HERE, "run_bochs.py"), "pentium", "rom",
                                          "payload", "true", "true", ROUTINES, "--timeout", "2"], capture_output=True, text=True,
                                         timeout=60, env=dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}",
                                                              STAND_IN_REPORT=os.path.join(folder, "report")))
                    self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                    self.assertIn(wanted, run.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
