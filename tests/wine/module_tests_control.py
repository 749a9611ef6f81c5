#!/usr/bin/python3
"""ModuleTests' negative control: its check of the loaded image, run on a
broken copy of the module, must fail, and by the faults planted.

    /usr/bin/python3 tests/wine/module_tests_control.py win32|wow64 ModuleTests.exe Adler32.dll FOLDER WINE_RUN

FOLDER is made anew and gets ModuleTests.exe and a copy of Adler32.dll with
the section that holds the import address table (.idata or .rdata) writable
and an entry point that does the same as the real one but
by other bytes (xor, inc, nop, nop, ret 12: it still loads). The program
loads the module from its own folder, so this copy is the one it reads.
The run must end with a report in which Module.LoadedImage failed, naming
both faults.
"""
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pefile

from module_file import IAT_DIRECTORY, SECTION_WRITE as WRITE

OTHER_ENTRY = bytes.fromhex("31c04090" "90c20c00")


def broken_copy(module, target):
    pe = pefile.PE(module)
    imports = pe.get_section_by_rva(pe.OPTIONAL_HEADER.DATA_DIRECTORY[IAT_DIRECTORY].VirtualAddress)
    imports.Characteristics |= WRITE
    pe.set_bytes_at_rva(pe.OPTIONAL_HEADER.AddressOfEntryPoint, OTHER_ENTRY)
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    pe.write(target)
    return imports.Characteristics


def main(windows, program, module, folder, wine_run):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy(program, copy)
    flags = broken_copy(module, os.path.join(folder, "Adler32.dll"))
    report = os.path.join(folder, "report.xml")
    # Run in the folder, with the report named relative to it: Wine reads a
    # Unix path in a program's arguments as a path on its own drive.
    run = subprocess.run([os.path.abspath(wine_run), windows, os.path.abspath(copy), "--gtest_filter=Module.LoadedImage",
                          "--gtest_output=xml:report.xml"], cwd=folder, capture_output=True, text=True, timeout=120)
    print(run.stdout + run.stderr)
    if not os.path.exists(report):
        print(f"FAILED: ModuleTests did not run to its end on the broken copy (exit status {run.returncode})")
        return 1
    case = ElementTree.parse(report).getroot().find(".//testcase[@name='LoadedImage']")
    messages = " ".join(f.get("message", "") for f in case.iter("failure")) if case is not None else ""
    wanted = {"the writable import section": str(flags), "the other entry point": "the entry point does more"}
    missed = [fault for fault, text in wanted.items() if text not in messages]
    if case is None or missed:
        print(f"FAILED: Module.LoadedImage did not fail on {', '.join(missed) or 'the broken copy'}")
        return 1
    print("Module.LoadedImage failed on the broken copy, as it must: " + ", ".join(wanted))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit("usage: module_tests_control.py win32|wow64 ModuleTests.exe Adler32.dll FOLDER WINE_RUN")
    sys.exit(main(*sys.argv[1:]))
