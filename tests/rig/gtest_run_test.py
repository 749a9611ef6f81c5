#!/usr/bin/python3
"""The verdicts of gtest_run.py, one case per kind of run it must tell apart:
first on reports alone, then end to end through its command line, with
stand-in programs that behave as a test program might.

    /usr/bin/python3 tests/rig/gtest_run_test.py
"""
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import gtest_run as RIG


def report(cases, encoding_bytes=None):
    """A report as GoogleTest writes it: cases are (name, result) with result
    "passed", "skipped" or a failure message."""
    failures = sum(1 for _, result in cases if result not in ("passed", "skipped"))
    body = []
    for name, result in cases:
        if result == "passed":
            body.append(f'    <testcase name="{name}" status="run" result="completed" classname="Suite" />')
        elif result == "skipped":
            body.append(f'    <testcase name="{name}" status="run" result="skipped" classname="Suite">'
                        '<skipped message="no AVX2"><![CDATA[no AVX2]]></skipped></testcase>')
        else:
            body.append(f'    <testcase name="{name}" status="run" result="completed" classname="Suite">'
                        f'<failure message="{result}" type=""><![CDATA[{result}]]></failure></testcase>')
    text = (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<testsuites tests="{len(cases)}" failures="{failures}" disabled="0" errors="0" name="AllTests">\n'
            f'  <testsuite name="Suite" tests="{len(cases)}" failures="{failures}" disabled="0" errors="0">\n'
            + "\n".join(body) + "\n  </testsuite>\n</testsuites>\n")
    return text.encode("utf-8")


# What a failure message holds when its path came from the ANSI code page:
# bytes 0xe9 0xff, which are not UTF-8.
ANSI_FAILURE = report([("Good", "passed"), ("Name", "path @@")]).replace(b"@@", b"\xe9\xff")

# name, report bytes (None: no report written), exit status,
# (ran to its end, passed), a text the verdict must hold
CASES = [
    ("missing report", None, 0, (False, False), "no report (exit status 0)"),
    ("missing report after a crash", None, 5, (False, False), "no report (exit status 5)"),
    ("broken report", b'<?xml version="1.0"?>\n<testsuites tests="3"', 0, (False, False), "broken report"),
    ("no test", report([]), 0, (True, False), "ran no test"),
    ("all skipped", report([("A", "skipped"), ("B", "skipped")]), 0, (True, False), "every one of its 2 tests was skipped"),
    ("a failure", report([("A", "passed"), ("B", "expected 8, got 7")]), 1, (True, False), "1 of 2 tests failed"),
    ("a failure with bytes that are not UTF-8", ANSI_FAILURE, 1, (True, False), "1 of 2 tests failed"),
    ("non-zero exit status", report([("A", "passed")]), 3, (True, False), "the program exited 3"),
    ("a pass", report([("A", "passed"), ("B", "passed")]), 0, (True, True), "2 tests passed, ran to its end"),
    ("a pass with some skipped", report([("A", "passed"), ("B", "skipped")]), 0, (True, True), "1 tests passed, 1 skipped"),
]


class Verdict(unittest.TestCase):
    def test_each_kind_of_run(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, data, status, wanted, text in CASES:
                with self.subTest(name):
                    path = os.path.join(folder, "report.xml")
                    if os.path.exists(path):
                        os.remove(path)
                    if data is not None:
                        with open(path, "wb") as file:
                            file.write(data)
                    ran_to_end, passed, said = RIG.verdict(path, status, "Program.xml")
                    self.assertEqual((ran_to_end, passed), wanted, said)
                    self.assertIn(text, said)

    def test_report_with_bytes_that_are_not_utf8_keeps_its_message(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "report.xml")
            with open(path, "wb") as file:
                file.write(ANSI_FAILURE)
            root = RIG.read_report(path)
            messages = [failure.get("message") for failure in root.iter("failure")]
            self.assertEqual(messages, ["path \ufffd\ufffd"])


# A stand-in test program: it takes --gtest_output=xml:PATH as GoogleTest
# does and behaves as its first argument says.
STAND_IN = r"""
import os, signal, subprocess, sys, time
mode = sys.argv[1]
report = next(a.split(":", 1)[1] for a in sys.argv if a.startswith("--gtest_output=xml:"))
def write(data):
    with open(report, "wb") as file:
        file.write(data)
if mode == "never starts":
    os.kill(os.getpid(), signal.SIGSEGV)
print("[ RUN      ] Suite.A", flush=True)
if mode == "crashes in its first test":
    os.kill(os.getpid(), signal.SIGSEGV)
if mode == "hangs in its first test":
    time.sleep(600)
print("[       OK ] Suite.A (0 ms)", flush=True)
if mode == "crashes halfway":
    os.kill(os.getpid(), signal.SIGSEGV)
if mode == "passes, leaving a child whose first thread ends":
    # Its first thread ends and another goes on, holding the output open:
    # the process is a zombie by its first thread's state (as Wine's
    # winedevice.exe can be while its server stops).
    code = ("import ctypes, threading, time; threading.Thread(target=time.sleep, args=(987,)).start(); "
            "ctypes.CDLL(None).pthread_exit(None)")
    child = subprocess.Popen([sys.executable, "-c", code], start_new_session=True)
    with open(report + ".child", "w") as file:
        file.write(str(child.pid))
    time.sleep(1)
    write(PASSING)
    sys.exit(0)
if mode in ("hangs halfway, with a child", "hangs halfway, with a child that calls setsid",
            "passes, leaving a child that calls setsid"):
    # A child that would outlive its parent, as a server might, in the
    # program's group or in a session of its own (as Wine's server leaves
    # the program's): its process id goes to a file for the test to look
    # for afterwards. It holds the program's output open, as a server does.
    child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(987)"],
                             start_new_session="setsid" in mode)
    with open(report + ".child", "w") as file:
        file.write(str(child.pid))
    if mode.startswith("hangs"):
        time.sleep(600)
    write(PASSING)
    sys.exit(0)
if mode == "passes":
    write(PASSING)
if mode in ("fails", "fails, exits 0"):
    write(FAILING)
if mode == "skips everything":
    write(SKIPPED)
sys.exit(1 if mode == "fails" else 0)
"""

PASSING = report([("A", "passed")])
FAILING = report([("A", "passed"), ("B", "expected 8, got 7")])
SKIPPED = report([("A", "skipped"), ("B", "skipped")])

# name, the rig's options, what the stand-in does, a passing report left
# from an earlier run, the rig's exit status, a text its last line must hold
HANG = ["--timeout", "2"]
RUNS = [
    ("a pass", [], "passes", False, 0, "1 tests passed, ran to its end"),
    ("a failing report", [], "fails", False, 1, "1 of 2 tests failed"),
    ("a failing report, exit status 0", [], "fails, exits 0", False, 1, "1 of 2 tests failed"),
    ("a stale passing report, none written", [], "writes no report", True, 1, "no report"),
    ("a crash halfway", [], "crashes halfway", True, 1, "no report"),
    ("a hang halfway", HANG, "hangs halfway, with a child", True, 1, "did not end within 2 s: a hang"),
    ("a hang halfway, with a child in a session of its own", HANG, "hangs halfway, with a child that calls setsid",
     True, 1, "did not end within 2 s: a hang"),
    ("a pass that leaves a child in a session of its own", [], "passes, leaving a child that calls setsid", False, 0,
     "1 tests passed, ran to its end"),
    ("a pass that leaves a child whose first thread has ended", [], "passes, leaving a child whose first thread ends",
     False, 0, "1 tests passed, ran to its end"),
    ("no program to start", [], None, False, 1, "could not be started"),
    ("crash expected: seen halfway", ["--expect-crash"], "crashes halfway", True, 0, "the crash was seen"),
    ("crash expected: in its first test", ["--expect-crash"], "crashes in its first test", False, 1,
     "did not see the crash probe crash"),
    ("crash expected: never started", ["--expect-crash"], "never starts", False, 1, "did not see the crash probe crash"),
    ("crash expected: ran to its end", ["--expect-crash"], "passes", False, 1, "did not see the crash probe crash"),
    ("crash expected: a hang instead", ["--expect-crash"] + HANG, "hangs halfway, with a child", False, 1,
     "did not see the crash probe crash"),
    ("crash expected: no program to start", ["--expect-crash"], None, False, 1, "could not be started"),
    ("hang expected: seen halfway", ["--expect-hang"] + HANG, "hangs halfway, with a child", False, 0,
     "the hang was seen"),
    ("hang expected: in its first test", ["--expect-hang"] + HANG, "hangs in its first test", False, 1,
     "did not see the hang probe hang"),
    ("hang expected: a crash instead", ["--expect-hang"] + HANG, "crashes halfway", False, 1,
     "did not see the hang probe hang"),
    ("hang expected: ran to its end", ["--expect-hang"] + HANG, "passes", False, 1, "did not see the hang probe hang"),
    ("every test skipped", [], "skips everything", False, 1, "every one of its 2 tests was skipped"),
    ("skip expected: seen", ["--expect-skip"], "skips everything", False, 0, "skipped everything failed, as it must"),
    ("skip expected: a pass instead", ["--expect-skip"], "passes", False, 1, "did not fail the skip probe"),
    ("skip expected: a failure instead", ["--expect-skip"], "fails", False, 1, "did not fail the skip probe"),
    ("skip expected: a crash instead", ["--expect-skip"], "crashes halfway", False, 1, "did not fail the skip probe"),
]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for this purpose, it runs nothing; but not one whose
    # other threads still run.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            zombie = stat.read().split(")")[-1].split()[0] == "Z"
        return not zombie or len(os.listdir(f"/proc/{pid}/task")) > 1
    except OSError:
        return False


class CommandLine(unittest.TestCase):
    def test_each_kind_of_run(self):
        rig = RIG.__file__
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "stand_in.py")
            with open(program, "w", encoding="utf-8") as file:
                file.write(f"PASSING = {PASSING!r}\nFAILING = {FAILING!r}\nSKIPPED = {SKIPPED!r}\n{STAND_IN}")
            for name, options, mode, stale, status, text in RUNS:
                with self.subTest(name):
                    path = os.path.join(folder, "report.xml")
                    for old in (path, path + ".child"):
                        if os.path.exists(old):
                            os.remove(old)
                    if stale:
                        with open(path, "wb") as file:
                            file.write(PASSING)
                    command = [sys.executable, program, mode] if mode else [os.path.join(folder, "missing.exe")]
                    started = time.monotonic()
                    run = subprocess.run([sys.executable, rig] + options + [path] + command, capture_output=True,
                                         text=True, timeout=60)
                    seconds = time.monotonic() - started
                    lines = run.stdout.strip().splitlines()
                    self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                    self.assertTrue(lines and text in lines[-1], run.stdout + run.stderr)
                    # The program's own output reaches the log.
                    if mode not in (None, "never starts"):
                        self.assertIn("[ RUN      ] Suite.A", run.stdout)
                    # A program is stopped with what it started, and the rig
                    # does not wait for its output past that.
                    if os.path.exists(path + ".child"):
                        with open(path + ".child") as file:
                            child = int(file.read())
                        self.assertFalse(alive(child), "the program's child outlived the rig")
                        self.assertLess(seconds, 15, "the rig waited for the child's output")

    def test_processes_that_outlive_their_kill_fail_the_run(self):
        # A child that SIGKILL cannot end (one stuck in the kernel, say)
        # cannot be made here: the rig's own account of it stands in.
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "stand_in.py")
            with open(program, "w", encoding="utf-8") as file:
                file.write(f"PASSING = {PASSING!r}\nFAILING = {FAILING!r}\nSKIPPED = {SKIPPED!r}\n{STAND_IN}")
            kept = RIG.stop_descendants
            RIG.stop_descendants = lambda: (False, {})
            try:
                status = RIG.main([os.path.join(folder, "report.xml"), sys.executable, program, "passes"])
            finally:
                RIG.stop_descendants = kept
            self.assertEqual(status, 1, "a run whose processes outlived the rig passed")

    def test_bad_usage(self):
        for arguments in ([], ["--timeout", "0", "r.xml", "true"], ["--timeout", "x", "r.xml", "true"],
                          ["--expect-crash", "--expect-hang", "r.xml", "true"], ["--nosuch", "r.xml", "true"]):
            with self.subTest(arguments):
                run = subprocess.run([sys.executable, RIG.__file__] + arguments, capture_output=True, text=True)
                self.assertEqual(run.returncode, 2, run.stdout + run.stderr)

# A stand-in Wine server, run through a link named wineserver (the name
# the rig knows it by), in a session of its own as Wine's is: on SIGTERM it
# notes whether a run could have taken its prefix's users lock then, and
# ends.
SERVER = r"""
import fcntl, os, signal, sys, time
prefix, notes = sys.argv[1:3]
def ending(number, frame):
    lock = os.open(prefix + ".users", os.O_RDWR | os.O_CREAT)
    try:
        fcntl.flock(lock, fcntl.LOCK_SH | fcntl.LOCK_NB)
        said = "a run could start"
    except BlockingIOError:
        said = "no run could start"
    with open(notes, "w") as file:
        file.write(said)
    sys.exit(0)
signal.signal(signal.SIGTERM, ending)
time.sleep(600)
"""
# A test program that passes and leaves a Wine server of the prefix behind.
LEAVES_A_SERVER = r"""
import os, subprocess, sys
report = next(a.split(":", 1)[1] for a in sys.argv if a.startswith("--gtest_output=xml:"))
server, code, prefix, notes = sys.argv[1:5]
print("[ RUN      ] Suite.A\n[       OK ] Suite.A (0 ms)", flush=True)
child = subprocess.Popen([server, "-c", code, prefix, notes], env=dict(os.environ, WINEPREFIX=prefix),
                         start_new_session=True)
with open(report + ".child", "w") as file:
    file.write(str(child.pid))
with open(report, "wb") as file:
    file.write(PASSING)
"""


class WineServers(unittest.TestCase):
    """The prefix's Wine server is shared by every program in the prefix: the
    rig stops one its program left only while no other run uses it."""

    def run_leaving_a_server(self, folder, used):
        prefix = os.path.join(folder, "prefix")
        server = os.path.join(folder, "wineserver")
        if not os.path.exists(server):
            os.symlink(sys.executable, server)
        program = os.path.join(folder, "leaves.py")
        with open(program, "w", encoding="utf-8") as file:
            file.write(f"PASSING = {PASSING!r}\n{LEAVES_A_SERVER}")
        report_path = os.path.join(folder, "report.xml")
        notes = os.path.join(folder, "notes")
        for old in (report_path + ".child", notes):
            if os.path.exists(old):
                os.remove(old)
        lock = os.open(prefix + ".users", os.O_RDWR | os.O_CREAT)
        try:
            if used:
                fcntl.flock(lock, fcntl.LOCK_SH)
            started = time.monotonic()
            run = subprocess.run([sys.executable, RIG.__file__, report_path, sys.executable, program, server, SERVER,
                                  prefix, notes], capture_output=True, text=True, timeout=60)
            seconds = time.monotonic() - started
        finally:
            os.close(lock)
        with open(report_path + ".child") as file:
            child = int(file.read())
        return run, seconds, child, notes

    def test_a_server_no_other_run_uses_is_stopped_while_none_can_start(self):
        with tempfile.TemporaryDirectory() as folder:
            run, _, child, notes = self.run_leaving_a_server(folder, used=False)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertFalse(alive(child), "the server outlived the rig")
            with open(notes) as file:
                self.assertEqual(file.read(), "no run could start", "the rig stopped the server without the lock")

    def test_a_server_another_run_uses_is_left_to_end_by_itself(self):
        with tempfile.TemporaryDirectory() as folder:
            run, seconds, child, notes = self.run_leaving_a_server(folder, used=True)
            try:
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertTrue(alive(child), "the rig stopped a server that another run used")
                self.assertIn("serves another run too: left to end by itself", run.stdout)
                self.assertLess(seconds, 15, "the rig waited for the left server's output")
            finally:
                os.kill(child, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main(verbosity=2)
