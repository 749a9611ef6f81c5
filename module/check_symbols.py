#!/usr/bin/python3
"""Checks the symbols package against the DLL and the PDB it was made from.

    /usr/bin/python3 module/check_symbols.py Adler32-VERSION-symbols.zip Adler32.dll Adler32.pdb

The package must hold exactly the built DLL and PDB, byte for byte, each in
the symbol store's folder named from the files themselves: the DLL under
its file header's time stamp (eight uppercase hexadecimal digits) and its
image size (lowercase hexadecimal), the PDB under the GUID (32 uppercase
hexadecimal digits) and age of its own info stream, which must be those of
the DLL's CodeView record. What the names should be is read by LLVM's own
readers (llvm-readobj-19 for the DLL, llvm-pdbutil-19 for the PDB), not by
the code that made the package.

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import re
import subprocess
import sys
import tempfile
import zipfile

from checklist import check, summary

READOBJ = "llvm-readobj-19"
PDBUTIL = "llvm-pdbutil-19"
GUID = re.compile(r"\{([0-9A-F]{8})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{12})\}")


def field(text, name, pattern):
    """The value of the line "name: value" of an LLVM tool's dump."""
    found = re.search(rf"^\s*{name}: {pattern}\s*$", text, re.M)
    return found.group(1) if found else None


def guid_folder(text):
    """A GUID as LLVM prints it ({8-4-4-4-12}), as a symbol store names it:
    its 32 digits, in the same order."""
    found = GUID.fullmatch(text or "")
    return "".join(found.groups()) if found else None


def dll_facts(path):
    """(time stamp, image size, CodeView GUID, CodeView age) of a DLL."""
    dump = subprocess.run([READOBJ, "--file-headers", "--coff-debug-directory", path], capture_output=True, text=True,
                          timeout=60).stdout
    stamp = field(dump, "TimeDateStamp", r".*\(0x([0-9A-Fa-f]+)\)")
    size = field(dump, "SizeOfImage", r"([0-9]+)")
    return (stamp and int(stamp, 16), size and int(size), guid_folder(field(dump, "PDBGUID", r"(\S+)")),
            field(dump, "PDBAge", r"([0-9]+)"))


def pdb_facts(data):
    """(GUID, age) of a PDB's info stream."""
    with tempfile.NamedTemporaryFile(suffix=".pdb") as file:
        file.write(data)
        file.flush()
        dump = subprocess.run([PDBUTIL, "dump", "--summary", file.name], capture_output=True, text=True,
                              timeout=60).stdout
    return guid_folder(field(dump, "GUID", r"(\S+)")), field(dump, "Age", r"([0-9]+)")


def main(package, dll_path, pdb_path):
    with open(dll_path, "rb") as file:
        dll = file.read()
    with open(pdb_path, "rb") as file:
        pdb = file.read()
    with zipfile.ZipFile(package) as archive:
        entries = {entry.filename: archive.read(entry) for entry in archive.infolist()}
    dlls = [name for name in entries if name.startswith("Adler32.dll/")]
    pdbs = [name for name in entries if name.startswith("Adler32.pdb/")]
    check(f"the package holds one DLL and one PDB and nothing else (got {sorted(entries)})",
          len(dlls) == 1 and len(pdbs) == 1 and len(entries) == 2)
    stamp, image_size, record_guid, record_age = dll_facts(dll_path)
    check(f"llvm-readobj reads the DLL's time stamp, image size and CodeView record (got {stamp}, {image_size}, "
          f"{record_guid}, {record_age})", None not in (stamp, image_size, record_guid, record_age))
    if dlls:
        check(f"{dlls[0]} is the built DLL", entries[dlls[0]] == dll)
        if stamp is not None and image_size is not None:
            want = f"Adler32.dll/{stamp:08X}{image_size:x}/Adler32.dll"
            check(f"the DLL is filed under its time stamp {stamp:#x} and image size {image_size:#x}: {want} "
                  f"(got {dlls[0]})", dlls[0] == want)
        check(f"the DLL's time stamp tells builds apart: not 0 (got {stamp})", stamp != 0)
    if pdbs:
        check(f"{pdbs[0]} is the built PDB", entries[pdbs[0]] == pdb)
        guid, age = pdb_facts(entries[pdbs[0]])
        check(f"llvm-pdbutil reads the packed PDB's GUID and age (got {guid}, {age})", None not in (guid, age))
        if None not in (guid, age):
            want = f"Adler32.pdb/{guid}{int(age):x}/Adler32.pdb"
            check(f"the PDB is filed under its GUID {guid} and age {age}: {want} (got {pdbs[0]})", pdbs[0] == want)
            check(f"the PDB's GUID and age are the DLL's CodeView record's (record {record_guid} age {record_age})",
                  (record_guid, record_age) == (guid, age))
    return summary()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: check_symbols.py Adler32-VERSION-symbols.zip Adler32.dll Adler32.pdb")
    sys.exit(main(*sys.argv[1:]))
