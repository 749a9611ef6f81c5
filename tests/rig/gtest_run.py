#!/usr/bin/python3
"""Runs one GoogleTest program and judges it by its own report.

    gtest_run.py [--expect-crash] REPORT.xml COMMAND [ARGUMENTS...]

A program passes only when it ran to its end: it exited 0 and wrote its XML
report, the report counts at least one test, no test failed, and not every
test was skipped (a program that skipped everything checked nothing here).
A program that cannot be started fails. The exit
status alone is not trusted (under Wine a program that crashed has been
seen to exit 0), and a report left by an earlier run is removed first.

With --expect-crash the roles turn: the run must be judged "did not run to
its end" after at least one test passed. This keeps the rig honest: the
crash probe, a program that crashes on purpose, is run this way on every
build.

Exit status: 0 for the verdict wanted, 1 otherwise, 2 for bad usage.
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

USAGE = "usage: gtest_run.py [--expect-crash] REPORT.xml COMMAND [ARGUMENTS...]"


def read_report(report):
    """The report's root element. GoogleTest copies a message's bytes into
    the report as they were (a path in the ANSI code page, say), so bytes
    that are not UTF-8 are read as replacement characters rather than
    losing the whole report."""
    with open(report, "rb") as file:
        text = file.read().decode("utf-8", errors="replace")
    return ElementTree.fromstring(text.encode("utf-8"))


def verdict(report, status, name):
    """(ran_to_end, passed, text) for one finished run."""
    if not os.path.exists(report):
        return False, False, f"{name} did not run to its end: no report (exit status {status})"
    try:
        root = read_report(report)
    except ElementTree.ParseError as error:
        return False, False, f"{name} left a broken report ({error}; exit status {status})"
    tests = int(root.get("tests", "0"))
    failures = int(root.get("failures", "0"))
    errors = int(root.get("errors", "0"))
    skipped = len(root.findall(".//testcase/skipped"))
    if tests == 0:
        return True, False, f"{name} ran no test"
    if failures or errors:
        return True, False, f"{name}: {failures + errors} of {tests} tests failed"
    # A program that skipped everything checked nothing on this machine.
    if skipped >= tests:
        return True, False, f"{name}: every one of its {tests} tests was skipped"
    if status != 0:
        return True, False, f"{name}: every test passed but the program exited {status}"
    note = f", {skipped} skipped" if skipped else ""
    return True, True, f"{name}: {tests - skipped} tests passed{note}, ran to its end"


def main(argv):
    expect_crash = len(argv) > 0 and argv[0] == "--expect-crash"
    if expect_crash:
        argv = argv[1:]
    if len(argv) < 2:
        print(USAGE, file=sys.stderr)
        return 2
    report, command = argv[0], argv[1:]
    name = os.path.basename(report)
    if os.path.exists(report):
        os.remove(report)
    # The output goes through as it comes; only the first test's line is
    # looked for, to see that the program started.
    try:
        process = subprocess.Popen(command + [f"--gtest_output=xml:{report}"], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
    except OSError as error:
        print(f"gtest_run: FAILED: {name}: {command[0]} could not be started ({error})", flush=True)
        return 1
    some_test_passed = False
    for line in process.stdout:
        sys.stdout.buffer.write(line)
        sys.stdout.flush()
        if line.startswith(b"[       OK ]"):
            some_test_passed = True
    status = process.wait()
    ran_to_end, passed, text = verdict(report, status, name)
    if not expect_crash:
        print(("gtest_run: " if passed else "gtest_run: FAILED: ") + text, flush=True)
        return 0 if passed else 1
    if some_test_passed and not ran_to_end:
        print(f"gtest_run: the crash was seen, as it must be ({text})", flush=True)
        return 0
    print(f"gtest_run: FAILED: the rig did not see the crash probe crash ({text})", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
