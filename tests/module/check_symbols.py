#!/usr/bin/python3
"""Checks the symbols package against the DLL and the PDB it was made from.

    /usr/bin/python3 tests/module/check_symbols.py Adler32-VERSION-symbols.zip Adler32.dll Adler32.pdb

The package must hold exactly the built DLL and PDB, byte for byte, each in
the symbol store's folder named from the files themselves: the DLL under
its file header's time stamp (eight uppercase hexadecimal digits) and its
image size (lowercase hexadecimal), the PDB under the GUID and age of its
own info stream, which must be those of the DLL's CodeView record.

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import os
import sys
import zipfile

import pefile

from checklist import check, summary

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
from module_file import codeview_record, guid_text, pdb_identity  # noqa: E402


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
    if dlls:
        packed = entries[dlls[0]]
        check(f"{dlls[0]} is the built DLL", packed == dll)
        pe = pefile.PE(data=packed, fast_load=True)
        stamp, image_size = pe.FILE_HEADER.TimeDateStamp, pe.OPTIONAL_HEADER.SizeOfImage
        want = f"Adler32.dll/{stamp:08X}{image_size:x}/Adler32.dll"
        check(f"the DLL is filed under its time stamp {stamp:#x} and image size {image_size:#x}: {want} "
              f"(got {dlls[0]})", dlls[0] == want)
        check(f"the DLL's time stamp tells builds apart: not 0 (got {stamp:#x})", stamp != 0)
    if pdbs:
        packed = entries[pdbs[0]]
        check(f"{pdbs[0]} is the built PDB", packed == pdb)
        try:
            guid, age = pdb_identity(packed)
        except ValueError as error:
            check(f"{pdbs[0]} can be read ({error})", False)
        else:
            want = f"Adler32.pdb/{guid_text(guid)}{age:x}/Adler32.pdb"
            check(f"the PDB is filed under its GUID {guid_text(guid)} and age {age}: {want} (got {pdbs[0]})",
                  pdbs[0] == want)
            pe = pefile.PE(data=dll)
            record = codeview_record(pe)
            check(f"the PDB's GUID and age are the DLL's CodeView record's "
                  f"(record {record and guid_text(record[0])} age {record and record[1]})",
                  record is not None and record[:2] == (guid, age))
    return summary()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: check_symbols.py Adler32-VERSION-symbols.zip Adler32.dll Adler32.pdb")
    sys.exit(main(*sys.argv[1:]))
