#!/usr/bin/python3
"""cmake/ModuleContract.cmake judged: it makes the header from the
contract as it stands, and refuses a contract text that the header could
only hold escaped (a backslash, a quote), naming the text.

    /usr/bin/python3 tests/module/contract_generation_test.py CMAKE cmake/ModuleContract.cmake \\
        tests/module/module-contract.json.in
"""
import os
import subprocess
import sys
import tempfile
import unittest

CMAKE, SCRIPT, CONTRACT = sys.argv[1:4] if len(sys.argv) == 4 else (None,) * 3
SCRIPT = SCRIPT and os.path.abspath(SCRIPT)


def generate(contract_text):
    """(exit status, output, header or None) of the script on the text."""
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "source", "tests", "module")
        build = os.path.join(folder, "build")
        os.makedirs(source)
        os.makedirs(build)
        with open(os.path.join(source, "module-contract.json.in"), "w", encoding="utf-8") as file:
            file.write(contract_text)
        run = subprocess.run([CMAKE, f"-DPROJECT_SOURCE_DIR={os.path.join(folder, 'source')}",
                              "-DPROJECT_VERSION=1.0.0.0", "-DADLER_COPYRIGHT=Copyright (C) 2026 Draxtel",
                              "-P", SCRIPT], cwd=build, capture_output=True, text=True)
        header = os.path.join(build, "generated", "ModuleContract.h")
        text = None
        if os.path.exists(header):
            with open(header, encoding="utf-8") as file:
                text = file.read()
        return run.returncode, run.stdout + run.stderr, text


class Generation(unittest.TestCase):
    def setUp(self):
        with open(CONTRACT, encoding="utf-8") as file:
            self.contract = file.read()

    def test_the_contract_makes_its_header(self):
        status, output, header = generate(self.contract)
        self.assertEqual(status, 0, output)
        self.assertIn('{"CompanyName", "Draxtel"},', header or "")
        self.assertIn('"IsProcessorFeaturePresent",', header or "")

    def test_a_text_that_would_need_escaping_is_refused(self):
        # JSON's own escapes: a backslash, a quote.
        for text, shown in (('"Drax\\\\tel"', "Drax\\tel"), ('"Drax\\"tel"', 'Drax"tel')):
            with self.subTest(shown):
                self.assertIn('"Draxtel"', self.contract)
                status, output, header = generate(self.contract.replace('"Draxtel"', text))
                self.assertNotEqual(status, 0, output)
                self.assertIn(f"the text '{shown}' holds a quote or a backslash", " ".join(output.split()))
                self.assertIsNone(header, "a header was written all the same")


if __name__ == "__main__":
    if CMAKE is None:
        sys.exit("usage: contract_generation_test.py CMAKE ModuleContract.cmake module-contract.json.in")
    unittest.main(argv=sys.argv[:1], verbosity=2)
