#!/usr/bin/python3
"""The verdicts of gtest-run, one case per kind of run it must tell apart.

    /usr/bin/python3 tests/rig/gtest_run_test.py
"""
import importlib.machinery
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def load_rig():
    # gtest-run has no .py suffix, so it is loaded by path.
    path = os.path.join(HERE, "gtest-run")
    loader = importlib.machinery.SourceFileLoader("gtest_run", path)
    spec = importlib.util.spec_from_loader("gtest_run", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


RIG = load_rig()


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


if __name__ == "__main__":
    unittest.main(verbosity=2)
