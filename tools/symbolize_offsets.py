#!/usr/bin/python3
"""tools/symbolize's second half: the DLL and the PDB taken out of a
symbols package, and each offset read with llvm-symbolizer.

    /usr/bin/python3 tools/symbolize_offsets.py SYMBOLIZER SYMBOLS-ZIP OFFSET...

The package is read by its directory first: it must hold exactly one
Adler32.dll/<stamp><size>/Adler32.dll and one Adler32.pdb/<GUID><age>/
Adler32.pdb, and only those two members are unpacked, each stopped at its
size limit, whatever its header claims. The DLL must
be a PE file. An offset must lie in the module's code (.text); one that
lies past the module's image, as an address does, is told how to become
an offset.

Exit status: 0 when every offset was read, 1 when one lies outside the
module's code, 2 for a package that is no symbols package.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

# The module is some 12 KB and its PDB some hundreds: room to spare, and
# no more.
LIMITS = {"Adler32.dll": 4 << 20, "Adler32.pdb": 64 << 20}
MEMBER = re.compile(r"(Adler32\.(?:dll|pdb))/[0-9A-Fa-f]+/(Adler32\.(?:dll|pdb))")
SYMBOLIZER_SECONDS = 60


class Refused(Exception):
    pass


def unpack(package, folder):
    """{name: its path in folder} for the package's DLL and PDB."""
    try:
        archive = zipfile.ZipFile(package)
    except (OSError, zipfile.BadZipFile) as error:
        raise Refused(f"{package} cannot be read as a zip: {error}") from None
    with archive:
        found = {}
        for entry in archive.infolist():
            matched = MEMBER.fullmatch(entry.filename)
            if matched and matched.group(1) == matched.group(2):
                found.setdefault(matched.group(1), []).append(entry)
        if sorted(found) != sorted(LIMITS) or any(len(entries) != 1 for entries in found.values()):
            raise Refused(f"{package} is no symbols package: it must hold one Adler32.dll and one Adler32.pdb, "
                          "each in the folder that a symbol store names for it")
        paths = {}
        for name, (entry,) in found.items():
            path = os.path.join(folder, name)
            with archive.open(entry) as source, open(path, "wb") as target:
                data = source.read(LIMITS[name] + 1)
                if len(data) > LIMITS[name]:
                    raise Refused(f"{package}: its {name} unpacks past the {LIMITS[name]} bytes a module's can be")
                target.write(data)
            paths[name] = path
    return paths


def image(dll):
    """(image base, image size, [(section, its start, its size)]) of the PE
    file."""
    with open(dll, "rb") as file:
        data = file.read()
    try:
        header = struct.unpack_from("<I", data, 0x3C)[0]
        if data[header:header + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<xxH12xH", data, header + 4)
        optional = header + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x10B:
            raise ValueError("not a 32-bit image")
        base, = struct.unpack_from("<I", data, optional + 28)
        size, = struct.unpack_from("<I", data, optional + 56)
        table = optional + optional_size
        found = []
        for index in range(sections):
            name, virtual_size, address = struct.unpack_from("<8sII", data, table + 40 * index)
            found.append((name.rstrip(b"\0").decode("ascii", "replace"), address, virtual_size))
    except (ValueError, struct.error) as error:
        raise Refused(f"the package's Adler32.dll is no 32-bit PE file ({error})") from None
    return base, size, found


def main(argv):
    symbolizer, package, *offsets = argv
    with tempfile.TemporaryDirectory() as folder:
        try:
            paths = unpack(package, folder)
            base, size, sections = image(paths["Adler32.dll"])
        except Refused as error:
            print(f"tools/symbolize: {error}", file=sys.stderr)
            return 2
        text = [(start, length) for name, start, length in sections if name == ".text"]
        if len(text) != 1:
            print("tools/symbolize: the package's Adler32.dll has no one .text section", file=sys.stderr)
            return 2
        start, length = text[0]
        status = 0
        for offset in offsets:
            value = int(offset, 16)
            print(f"{value:#x}:", flush=True)
            if not start <= value < start + length:
                print(f"  not in the module's code (.text is {start:#x}-{start + length:#x})")
                if value >= size:
                    hint = (f"; at its preferred base, {base:#x}, this address is the offset {value - base:#x}"
                            if base <= value < base + size else "")
                    print(f"  {value:#x} lies past the module's image ({size:#x} bytes), as an address does: an "
                          f"offset is the address less the address the DLL was loaded at{hint}")
                status = 1
                continue
            # The symbolizer finds the PDB beside the DLL, by the name in
            # the DLL's CodeView record.
            result = subprocess.run([symbolizer, f"--obj={paths['Adler32.dll']}", "--relative-address",
                                     "--pretty-print", "--demangle", "--inlines", f"{value:#x}"], capture_output=True,
                                    text=True, timeout=SYMBOLIZER_SECONDS)
            if result.returncode != 0:
                print(result.stdout + result.stderr, file=sys.stderr)
                print(f"tools/symbolize: {symbolizer} could not read the package's PDB", file=sys.stderr)
                return 2
            for line in result.stdout.splitlines():
                if line.strip():
                    print(f"  {line}")
        return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
