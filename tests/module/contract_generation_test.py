#!/usr/bin/python3
"""module/module_contract.py judged: it writes its files, and the table into
the document, from the contract as it stands, and writes them again when
the contract changes; it refuses, in one line that names the file and the
key and with nothing written, each fault below.

    /usr/bin/python3 tests/module/contract_generation_test.py module/module-contract.json \
        module/module-contract.schema.json src/Adler.h docs/module-file.md

The refusals are the schema's (a wrong type, width or form; a key missing
or unknown) and the few rules beside it (a key given twice, an ordinal or
an export's name given twice, an import section that is none of its
toolchain's). The table's words are held where a fault would change them:
a writable section.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import module_contract

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = module_contract.__file__
CONTRACT, SCHEMA, ROUTINES, DOCUMENT = sys.argv[1:5] if len(sys.argv) == 5 else (None,) * 4
OUTPUTS = ["ModuleContract.h", "ModuleVersion.h", "module-contract.json"]


class Generation(unittest.TestCase):
    def setUp(self):
        with open(CONTRACT, encoding="ascii") as file:
            self.text = file.read()
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.document = os.path.join(self.folder.name, "module-file.md")
        shutil.copy(DOCUMENT, self.document)

    def generate(self, contract_text, toolchain="clang"):
        """(exit status, output, {name: text} of what was written, the
        document as it is after)."""
        path = os.path.join(self.folder.name, "module-contract.json")
        with open(path, "wb") as file:
            file.write(contract_text.encode("utf-8"))
        out = os.path.join(self.folder.name, "generated")
        run = subprocess.run([sys.executable, GENERATOR, "--schema", SCHEMA, "--routines", ROUTINES, "--version",
                              "1.2.3.4", "--copyright-year", "2026", "--toolchain", toolchain, "--out",
                              out, "--document", self.document, path], capture_output=True, text=True)
        written = {}
        if os.path.isdir(out):
            for name in os.listdir(out):
                with open(os.path.join(out, name), encoding="utf-8") as file:
                    written[name] = file.read()
        with open(self.document, encoding="utf-8") as file:
            document = file.read()
        return run.returncode, run.stdout + run.stderr, written, document

    def changed(self, change):
        contract = json.loads(self.text)
        change(contract)
        return json.dumps(contract, ensure_ascii=False)

    def test_the_contract_makes_its_files_and_the_table(self):
        status, output, written, document = self.generate(self.text)
        self.assertEqual(status, 0, output)
        self.assertEqual(sorted(written), OUTPUTS)
        self.assertIn('{"CompanyName", "Draxtel"},', written["ModuleContract.h"])
        self.assertIn("inline constexpr unsigned ContractVersion[4] = {1, 2, 3, 4};", written["ModuleContract.h"])
        self.assertIn('#define MODULE_FileVersion "1.2.3.4"', written["ModuleVersion.h"])
        self.assertIn('#define MODULE_LegalCopyright "Copyright (C) 2026 Draxtel"', written["ModuleVersion.h"])
        # The resource script reads its texts in the translation's code page.
        self.assertIn("#pragma code_page(1251)", written["ModuleVersion.h"])
        filled = json.loads(written["module-contract.json"])
        self.assertEqual(filled["version"], "1.2.3.4")
        self.assertEqual(dict(filled["version_strings"])["ProductVersion"], "1.2.3.4")
        # The routines are src/Adler.h's, each with its instruction set.
        self.assertEqual(filled["processor"]["vector_routines"]["Adler32UpdateAvx2"], {"isa": "AVX2", "target": "avx2"})
        self.assertIn("| File and product version | 1.2.3.4 |", document)
        self.assertIn("`Adler32UpdateAvx2` (AVX2)", document)

    def test_a_changed_contract_writes_its_files_and_the_table_again(self):
        # The write that is skipped when nothing changed must not be
        # skipped when something did.
        status, output, _, _ = self.generate(self.text)
        self.assertEqual(status, 0, output)
        status, output, written, document = self.generate(self.changed(lambda c: c.__setitem__("max_size", 16384)))
        self.assertEqual(status, 0, output)
        self.assertEqual(json.loads(written["module-contract.json"])["max_size"], 16384)
        self.assertIn("| Size | at most 16384 bytes |", document)
        self.assertNotIn("| Size | at most 12288 bytes |", document)

    def test_the_company_and_the_code_page_are_the_contracts(self):
        def other(contract):
            contract["version_strings"] = [[k, "Another Maker" if k == "CompanyName" else v]
                                           for k, v in contract["version_strings"]]
            contract["code_page"] = "0x04e4"
        status, output, written, _ = self.generate(self.changed(other))
        self.assertEqual(status, 0, output)
        self.assertIn('#define MODULE_CompanyName "Another Maker"', written["ModuleVersion.h"])
        self.assertIn('#define MODULE_LegalCopyright "Copyright (C) 2026 Another Maker"', written["ModuleVersion.h"])
        self.assertIn("#pragma code_page(1252)", written["ModuleVersion.h"])

    def test_one_writable_section_is_said_to_be_writable(self):
        def writable(contract):
            last = contract["toolchains"]["clang"]["sections"][-1]
            last["flags"] = f"{int(last['flags'], 16) | 0x80000000:#x}"
        status, output, _, document = self.generate(self.changed(writable))
        self.assertEqual(status, 0, output)
        self.assertIn(". Some writable;", document)
        self.assertNotIn(". None of them writable", document)

    def test_each_toolchain_gets_its_own_rows(self):
        contract = json.loads(self.text)
        for toolchain in ("clang", "gcc"):
            with self.subTest(toolchain):
                status, output, written, _ = self.generate(self.text, toolchain)
                self.assertEqual(status, 0, output)
                filled = json.loads(written["module-contract.json"])
                self.assertEqual(filled["toolchain"], toolchain)
                self.assertEqual(filled["build"], contract["toolchains"][toolchain])
                sections = contract["toolchains"][toolchain]["sections"]
                self.assertIn("\n".join(f'    {{"{s["name"]}", {s["flags"]}}},' for s in sections),
                              written["ModuleContract.h"])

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
            # Whatever the contract's own max_size, a second one before it.
            ("a key given twice", self.text.replace("{", '{\n  "max_size": 16384,', 1), "max_size: given twice"),
            ("max_size missing", self.changed(drop("max_size")), "the contract: 'max_size' is a required property"),
            ("a key it does not know", self.changed(put("max_bytes", 1)), "'max_bytes' was unexpected"),
            ("a boolean for a count", self.changed(put("max_size", True)), "max_size: True is not of type 'integer'"),
            ("a number for a hexadecimal text", self.changed(put("dll_characteristics", 1344)),
             "dll_characteristics: 1344 is not of type 'string'"),
            ("a field wider than its 16 bits", self.changed(put("dll_characteristics", "0x100000540")),
             "dll_characteristics: '0x100000540' does not match"),
            ("0X for a hexadecimal text", self.changed(put("dll_characteristics", "0X540")),
             "dll_characteristics: '0X540' does not match"),
            ("a decimal text", self.changed(put("language", "1049")), "language: '1049' does not match"),
            ("an empty mapping", self.changed(put("imports", {})), "imports: {} does not have enough properties"),
            ("two exports with ordinal 1", self.changed(lambda c: c["exports"][1].__setitem__("ordinal", 1)),
             "exports: ordinal 1 given twice"),
            ("two exports of one name", self.changed(lambda c: c["exports"][1].__setitem__("name", "GetHash")),
             "exports: name 'GetHash' given twice"),
            ("an export's ordinal as text", self.changed(lambda c: c["exports"][0].__setitem__("ordinal", "1")),
             "exports[0].ordinal: '1' is not of type 'integer'"),
            ("a version text that is not ASCII", self.changed(string("CompanyName", "Драксте")),
             "version_strings[0][1]: 'Драксте' does not match"),
            ("a backslash", self.changed(string("CompanyName", "Drax\\tel")),
             "version_strings[0][1]: 'Drax\\\\tel' does not match"),
            ("a quote", self.changed(string("CompanyName", 'Drax"tel')),
             "version_strings[0][1]: 'Drax\"tel' does not match"),
            ("a placeholder inside other text", self.changed(string("Comments", "v@version@")),
             "version_strings[9][1]: 'v@version@' is not one of ['@version@', '@copyright@']"),
            ("the version strings out of order",
             self.changed(lambda c: c.__setitem__("version_strings", c["version_strings"][::-1])),
             "version_strings[0][0]: 'CompanyName' was expected"),
            ("an import section that is none of the toolchain's",
             self.changed(lambda c: c["toolchains"]["clang"].__setitem__("import_section", ".idata")),
             "toolchains.clang.import_section: '.idata' is none of its sections"),
            ("a toolchain's rows missing", self.changed(lambda c: c["toolchains"].pop("gcc")),
             "toolchains: 'gcc' is a required property"),
            ("ordinal 0", self.changed(lambda c: c["exports"][0].__setitem__("ordinal", 0)),
             "exports[0].ordinal: 0 is less than the minimum of 1"),
            ("a section name of nine characters",
             self.changed(lambda c: c["toolchains"]["clang"]["sections"][0].__setitem__("name", ".abcdefgh")),
             "toolchains.clang.sections[0].name: '.abcdefgh' does not match"),
            ("a function asking the processor that is no C++ name",
             self.changed(lambda c: c["processor"]["processor_questions"].__setitem__("name", "Adler32 PassChoice")),
             "processor.processor_questions.name: 'Adler32 PassChoice' does not match"),
            ("the icon missing", self.changed(drop("icon")), "the contract: 'icon' is a required property"),
        ]
        status, output, _, before = self.generate(self.text)
        self.assertEqual(status, 0, output)
        for name, text, wanted in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.folder.name, "generated"), ignore_errors=True)
                status, output, written, document = self.generate(text)
                self.assertEqual(status, 1, output)
                lines = output.strip().splitlines()
                self.assertEqual(len(lines), 1, output)
                self.assertTrue(lines[0].startswith("module contract ") and "module-contract.json: " in lines[0],
                                output)
                self.assertIn(wanted, lines[0])
                self.assertEqual(written, {}, "something was written all the same")
                self.assertEqual(document, before, "the document was written all the same")

    def test_a_version_of_other_than_four_numbers_is_refused(self):
        for version in ("1.2.3", "1.2.3.4.5", "1.2.3.x"):
            with self.subTest(version):
                path = os.path.join(self.folder.name, "module-contract.json")
                with open(path, "w", encoding="utf-8") as file:
                    file.write(self.text)
                out = os.path.join(self.folder.name, f"generated-{version}")
                run = subprocess.run([sys.executable, GENERATOR, "--schema", SCHEMA, "--routines", ROUTINES,
                                      "--version", version, "--copyright-year", "2026", "--toolchain",
                                      "clang", "--out", out, "--document", self.document, path], capture_output=True,
                                     text=True)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(f"the project's version '{version}' is not four numbers", run.stderr + run.stdout)
                self.assertFalse(os.path.exists(out))

    def test_an_unknown_toolchain_is_refused(self):
        status, output, written, _ = self.generate(self.text, "msvc")
        self.assertEqual(status, 1, output)
        self.assertIn("the build's toolchain 'msvc' is none of clang, gcc", output)
        self.assertEqual(written, {})


if __name__ == "__main__":
    if CONTRACT is None:
        sys.exit("usage: contract_generation_test.py module-contract.json module-contract.schema.json src/Adler.h "
                 "docs/module-file.md")
    unittest.main(argv=sys.argv[:1], verbosity=2)
