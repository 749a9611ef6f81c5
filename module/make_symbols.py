#!/usr/bin/python3
"""Makes the symbols package of a built Adler32.dll: the DLL and its PDB in
the layout of a symbol store, which a debugger's symbol path reads.

    /usr/bin/python3 module/make_symbols.py Adler32.dll Adler32.pdb Adler32-VERSION-symbols.zip

It holds

    Adler32.dll/<time stamp><image size>/Adler32.dll
    Adler32.pdb/<GUID><age>/Adler32.pdb

the time stamp as eight uppercase hexadecimal digits and the image size in
lowercase hexadecimal, as the DLL's headers hold them; the GUID and the age
as the DLL's CodeView record holds them (the PDB's own, which
module/check_symbols.py holds them to). Unpacked into a folder, or
onto a symbol server, that folder is a symbol path for WinDbg or Visual
Studio. The zip is the same bytes for the same files, as the release
package is.
"""
import os
import sys
import zipfile

import pefile

from make_release import add
from module_file import symbol_store_folders


def main(dll_path, pdb_path, package):
    with open(dll_path, "rb") as file:
        dll = file.read()
    with open(pdb_path, "rb") as file:
        pdb = file.read()
    folders = symbol_store_folders(pefile.PE(data=dll), os.path.basename(pdb_path))
    with zipfile.ZipFile(package, "w") as archive:
        for name, data in (("Adler32.dll", dll), (os.path.basename(pdb_path), pdb)):
            add(archive, f"{name}/{folders[name]}/{name}", data)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: make_symbols.py Adler32.dll Adler32.pdb Adler32-VERSION-symbols.zip")
    sys.exit(main(*sys.argv[1:]))
