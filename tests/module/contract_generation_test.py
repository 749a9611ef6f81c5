#!/usr/bin/python3
"""cmake/module_contract.py judged: it writes its four files from the
contract as it stands, and refuses, in one line that names the file and
the key and with nothing written, a contract that is not JSON, lacks a key,
holds one it does not know, gives a number where a hexadecimal text is
due, or holds a text that is not plain ASCII, holds a quote or a
backslash, or hides a placeholder inside other text.

    /usr/bin/python3 tests/module/contract_generation_test.py tests/module/module-contract.json
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "..", "cmake", "module_contract.py")
CONTRACT = sys.argv[1] if len(sys.argv) == 2 else None
OUTPUTS = ["ModuleContract.h", "ModuleVersion.h", "module-contract.json", "module-table.md"]


def generate(contract_text, toolchain="clang"):
    """(exit status, output, {name: text} of what was written)."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "module-contract.json")
        with open(path, "wb") as file:
            file.write(contract_text.encode("utf-8"))
        out = os.path.join(folder, "generated")
        run = subprocess.run([sys.executable, GENERATOR, path, "1.2.3.4", "Copyright (C) 2026 Draxtel", toolchain, out],
                             capture_output=True, text=True)
        written = {}
        if os.path.isdir(out):
            for name in os.listdir(out):
                with open(os.path.join(out, name), encoding="utf-8") as file:
                    written[name] = file.read()
        return run.returncode, run.stdout + run.stderr, written


class Generation(unittest.TestCase):
    def setUp(self):
        with open(CONTRACT, encoding="ascii") as file:
            self.text = file.read()
        self.contract = json.loads(self.text)

    def changed(self, change):
        contract = json.loads(self.text)
        change(contract)
        return json.dumps(contract, ensure_ascii=False)

    def test_the_contract_makes_its_files(self):
        status, output, written = generate(self.text)
        self.assertEqual(status, 0, output)
        self.assertEqual(sorted(written), OUTPUTS)
        self.assertIn('{"CompanyName", "Draxtel"},', written["ModuleContract.h"])
        self.assertIn("inline constexpr unsigned ContractVersion[4] = {1, 2, 3, 4};", written["ModuleContract.h"])
        self.assertIn('#define MODULE_FileVersion "1.2.3.4"', written["ModuleVersion.h"])
        self.assertIn('#define MODULE_LegalCopyright "Copyright (C) 2026 Draxtel"', written["ModuleVersion.h"])
        self.assertIn("| File and product version | 1.2.3.4 |", written["module-table.md"])
        filled = json.loads(written["module-contract.json"])
        self.assertEqual(filled["version"], "1.2.3.4")
        self.assertEqual(dict(filled["version_strings"])["ProductVersion"], "1.2.3.4")

    def test_each_toolchain_gets_its_own_rows(self):
        for toolchain in ("clang", "gcc"):
            with self.subTest(toolchain):
                status, output, written = generate(self.text, toolchain)
                self.assertEqual(status, 0, output)
                filled = json.loads(written["module-contract.json"])
                self.assertEqual(filled["toolchain"], toolchain)
                self.assertEqual(filled["build"], self.contract["toolchains"][toolchain])
                sections = self.contract["toolchains"][toolchain]["sections"]
                self.assertIn("\n".join(f'    {{"{s["name"]}", {s["flags"]}}},' for s in sections),
                              written["ModuleContract.h"])
        status, output, written = generate(self.text, "msvc")
        self.assertEqual(status, 1, output)
        self.assertIn("the build's toolchain 'msvc' is none of clang, gcc", output)
        self.assertEqual(written, {})

    def test_each_fault_is_refused_by_name(self):
        def drop(key):
            return lambda c: c.pop(key)

        def put(key, value):
            return lambda c: c.__setitem__(key, value)

        def string(key, value):
            def change(c):
                c["version_strings"] = [[k, value if k == key else v] for k, v in c["version_strings"]]
            return change

        cases = [
            ("not JSON", self.text.replace('"max_size":', '"max_size"'), "is not JSON: Expecting ':' delimiter"),
            ("max_size missing", self.changed(drop("max_size")), "max_size: missing"),
            ("a key it does not know", self.changed(put("max_bytes", 1)), "max_bytes: no such key"),
            ("a number for a hexadecimal text", self.changed(put("dll_characteristics", 1344)),
             'dll_characteristics: a hexadecimal text such as "0x540" is wanted, not 1344'),
            ("a decimal text", self.changed(put("language", "1049")),
             'language: a hexadecimal text such as "0x540" is wanted, not "1049"'),
            ("a version text that is not ASCII", self.changed(string("CompanyName", "Драксте")),
             'version_strings[0][1]: "\\u0414\\u0440\\u0430\\u043a\\u0441\\u0442\\u0435" holds a character other '
             "than printable ASCII"),
            ("a backslash", self.changed(string("CompanyName", "Drax\\tel")),
             'version_strings[0][1]: "Drax\\\\tel" holds a quote or a backslash'),
            ("a quote", self.changed(string("CompanyName", 'Drax"tel')),
             'version_strings[0][1]: "Drax\\"tel" holds a quote or a backslash'),
            ("a placeholder inside other text", self.changed(string("Comments", "v@version@")),
             "version_strings[9][1]: \"v@version@\" holds a placeholder inside other text"),
            ("an export's ordinal as text", self.changed(lambda c: c["exports"][0].__setitem__("ordinal", "1")),
             'exports[0].ordinal: a whole number of 0 or more is wanted, not "1"'),
            ("an instruction set it does not know",
             self.changed(lambda c: c["processor"]["vector_routines"]["Adler32UpdateAvx2"].__setitem__("isa", "AVX3")),
             "processor.vector_routines.Adler32UpdateAvx2.isa: one of SSE2, AVX2, AVX512VNNI is wanted"),
            ("an import section that is none of the toolchain's",
             self.changed(lambda c: c["toolchains"]["clang"].__setitem__("import_section", ".idata")),
             "toolchains.clang.import_section: '.idata' is none of its sections"),
            ("a toolchain's rows missing", self.changed(lambda c: c["toolchains"].pop("gcc")), "toolchains.gcc: missing"),
            ("the version strings out of order",
             self.changed(lambda c: c.__setitem__("version_strings", c["version_strings"][::-1])),
             "version_strings: the keys"),
        ]
        for name, text, wanted in cases:
            with self.subTest(name):
                status, output, written = generate(text)
                self.assertEqual(status, 1, output)
                lines = output.strip().splitlines()
                self.assertEqual(len(lines), 1, output)
                self.assertTrue(lines[0].startswith("module contract ") and "module-contract.json: " in lines[0],
                                output)
                self.assertIn(wanted, lines[0])
                self.assertEqual(written, {}, "something was written all the same")


if __name__ == "__main__":
    if CONTRACT is None:
        sys.exit("usage: contract_generation_test.py module-contract.json")
    unittest.main(argv=sys.argv[:1], verbosity=2)
