#!/usr/bin/python3
"""Runs one GoogleTest program and judges it by its own report.

    gtest_run.py [--expect-crash | --expect-hang | --expect-skip] [--timeout SECONDS] REPORT.xml COMMAND [ARGUMENTS...]

A program passes only when it ran to its end: it exited 0 and wrote its XML
report, the report counts at least one test, no test failed, and not every
test was skipped (a program that skipped everything checked nothing here).
A program that cannot be started fails. The exit status alone is not
trusted (under Wine a program that crashed has been seen to exit 0), and a
report left by an earlier run is removed first.

Every run is bounded: a program still running after SECONDS (default
DEFAULT_TIMEOUT) is a hang. It is stopped (it runs in a process group of
its own, which is killed whole) and fails, named as a hang. Nothing the
program started outlives the rig, whether the program hung or ended: the
rig is a child subreaper (Linux), so that the program's orphans come to it
even when they left the program's group and session (setsid), and it asks
each one still running to end (SIGTERM, on which Wine's server saves the
prefix's registry), kills those still there KILL_GRACE seconds later, and
reaps them all. One process is left to end by itself: a Wine server that
another run in its prefix still uses (tools/hash beside the tests), which
wine_run.sh tells by the prefix's users lock, held shared while its
program runs; the rig takes it exclusively for as long as it stops a
server, so that no run starts on a server being stopped.

With --expect-crash or --expect-hang the roles turn: the run must be judged
"did not run to its end", by a crash or by a hang, after at least one test
passed. With --expect-skip it must be judged a failure because every test
was skipped, after it ran to its end. This keeps the rig honest: the crash,
hang and skip probes, programs that crash, hang or skip on purpose, are
run this way on every build.

Exit status: 0 for the verdict wanted, 1 otherwise, 2 for bad usage.
"""
import ctypes
import fcntl
import os
import signal
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

USAGE = ("usage: gtest_run.py [--expect-crash | --expect-hang | --expect-skip] [--timeout SECONDS] REPORT.xml COMMAND "
         "[ARGUMENTS...]")
ALL_SKIPPED = "tests was skipped"
DEFAULT_TIMEOUT = 600
# How long the processes of a stopped program may take to be gone.
KILL_GRACE = 10
# How long the output may stay open after the program and everything it
# started have ended; and after it ended, where a Wine server that serves
# another run too (and holds the output open) is left running.
OUTPUT_GRACE = 30
SHARED_OUTPUT_GRACE = 5
PR_SET_CHILD_SUBREAPER = 36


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
        return True, False, f"{name}: every one of its {tests} {ALL_SKIPPED}"
    if status != 0:
        return True, False, f"{name}: every test passed but the program exited {status}"
    note = f", {skipped} skipped" if skipped else ""
    return True, True, f"{name}: {tests - skipped} tests passed{note}, ran to its end"


def running():
    """[(pid, parent pid, process group)] of every process that runs. A
    zombie runs nothing, but one whose first thread alone has ended still
    runs its other threads, and holds its files open (Wine's winedevice.exe,
    as its server stops): such a process counts."""
    processes = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as file:
                fields = file.read().rsplit(")", 1)[1].split()
            threads = len(os.listdir(f"/proc/{entry}/task")) if fields[0] == "Z" else 1
        except OSError:
            continue
        if fields[0] != "Z" or threads > 1:
            processes.append((int(entry), int(fields[1]), int(fields[2])))
    return processes


def group_members(group):
    """The processes of the group that still run."""
    return [pid for pid, _, pgrp in running() if pgrp == group]


def descendants():
    """The processes below this one that still run: its children, the
    orphans it adopted as a subreaper, and theirs."""
    children = {}
    for pid, parent, _ in running():
        children.setdefault(parent, []).append(pid)
    found, queue = [], [os.getpid()]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def reap():
    """Collects the exit of every child that has ended."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def wine_prefix(pid):
    """The prefix of a Wine server among the processes, or None."""
    try:
        with open(f"/proc/{pid}/comm") as file:
            if not file.read().startswith("wineserver"):
                return None
        with open(f"/proc/{pid}/environ", "rb") as file:
            for entry in file.read().split(b"\0"):
                if entry.startswith(b"WINEPREFIX="):
                    return os.fsdecode(entry[len(b"WINEPREFIX="):])
    except OSError:
        pass
    return None


def claim_servers():
    """({pid: the users lock held} for each Wine server below this process
    that no other run uses, {pid: prefix} for those that another run
    still uses)."""
    claimed, shared = {}, {}
    for pid in descendants():
        prefix = wine_prefix(pid)
        if prefix is None:
            continue
        try:
            lock = os.open(prefix + ".users", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        except OSError:
            continue
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            claimed[pid] = lock
        except BlockingIOError:
            os.close(lock)
            shared[pid] = prefix
    return claimed, shared


def stop_descendants():
    """Ends every process the program left behind: SIGTERM, then SIGKILL
    for those still there KILL_GRACE seconds later, but a Wine server that
    another run still uses. (Whether they were all gone in the end, the
    servers left.)"""
    claimed, shared = claim_servers()
    try:
        for number in (signal.SIGTERM, signal.SIGKILL):
            for pid in descendants():
                if pid in shared:
                    continue
                try:
                    os.kill(pid, number)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + KILL_GRACE
            while set(descendants()) - set(shared) and time.monotonic() < deadline:
                reap()
                time.sleep(0.05)
            reap()
            if not set(descendants()) - set(shared):
                return True, shared
        return False, shared
    finally:
        for lock in claimed.values():
            os.close(lock)


def stop_group(group):
    """Kills every process of the group; whether they were all gone within
    KILL_GRACE seconds."""
    deadline = time.monotonic() + KILL_GRACE
    while group_members(group):
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            break
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def run(command, timeout):
    """Runs the command with its output copied through as it comes.
    Returns (exit status, hung, whether a test passed, whether every process
    it started was stopped)."""
    # Orphans of the program come to this process, not to the system's
    # first one, so that none escapes stop_descendants. (Linux: elsewhere
    # only the program's group is stopped.)
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    seen = {"passed": False}

    def copy():
        for line in process.stdout:
            sys.stdout.buffer.write(line)
            sys.stdout.flush()
            if line.startswith(b"[       OK ]"):
                seen["passed"] = True

    reader = threading.Thread(target=copy, daemon=True)
    reader.start()
    hung, stopped = False, True
    try:
        status = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        hung = True
        # The leader is not reaped until the group is stopped, so the group
        # cannot vanish and its number be taken by another meanwhile.
        stopped = stop_group(process.pid)
        status = process.wait()
    left, shared = stop_descendants()
    stopped = left and stopped
    for pid, prefix in shared.items():
        print(f"gtest_run: the Wine server of {prefix} (process {pid}) serves another run too: left to end by "
              "itself", flush=True)
    reader.join(SHARED_OUTPUT_GRACE if shared else OUTPUT_GRACE)
    return status, hung, seen["passed"], stopped


def main(argv):
    expect = None
    timeout = DEFAULT_TIMEOUT
    while argv and argv[0].startswith("--"):
        if argv[0] in ("--expect-crash", "--expect-hang", "--expect-skip") and expect is None:
            expect = argv[0][len("--expect-"):]
            argv = argv[1:]
        elif argv[0] == "--timeout" and len(argv) > 1 and argv[1].isdigit() and int(argv[1]) > 0:
            timeout = int(argv[1])
            argv = argv[2:]
        else:
            break
    if len(argv) < 2 or argv[0].startswith("--"):
        print(USAGE, file=sys.stderr)
        return 2
    report, command = argv[0], argv[1:]
    name = os.path.basename(report)
    if os.path.exists(report):
        os.remove(report)
    try:
        status, hung, some_test_passed, stopped = run(command + [f"--gtest_output=xml:{report}"], timeout)
    except OSError as error:
        print(f"gtest_run: FAILED: {name}: {command[0]} could not be started ({error})", flush=True)
        return 1
    if hung:
        ran_to_end, passed = False, False
        text = f"{name} did not end within {timeout} s: a hang, so it was stopped"
        if not stopped:
            text += f", but processes it started were still there {KILL_GRACE} s later"
    else:
        ran_to_end, passed, text = verdict(report, status, name)
        if not stopped:
            passed, text = False, f"{text}; but processes it started were still there after SIGKILL"
    if expect is None:
        print(("gtest_run: " if passed else "gtest_run: FAILED: ") + text, flush=True)
        return 0 if passed else 1
    if expect == "skip":
        if ran_to_end and not passed and text.endswith(ALL_SKIPPED) and status == 0:
            print(f"gtest_run: the run that skipped everything failed, as it must ({text})", flush=True)
            return 0
        print(f"gtest_run: FAILED: the rig did not fail the skip probe for skipping everything ({text})", flush=True)
        return 1
    seen = hung if expect == "hang" else not ran_to_end and not hung
    if some_test_passed and seen and stopped:
        print(f"gtest_run: the {expect} was seen, as it must be ({text})", flush=True)
        return 0
    print(f"gtest_run: FAILED: the rig did not see the {expect} probe {expect} ({text})", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
