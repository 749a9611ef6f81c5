"""What the build's steps and the module file's checks share about a PE
image and the contract: the numbers they name, and the few readings more
than one of them makes. Imported, not run.

The checks in tests/module import it from here, beside the build steps
that need it too (readonly_sections.py, module_contract.py).
"""

import struct

# Data directories of the optional header, by index.
TLS_DIRECTORY = 9
# The loader opens the import address table for writing through the IAT
# directory while it binds the imports, so .idata need not be writable.
IAT_DIRECTORY = 12

# Section flags.
SECTION_CODE = 0x00000020
SECTION_EXECUTE = 0x20000000
SECTION_WRITE = 0x80000000

# Resource types.
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16

# How the documents name the contract's processor baseline and its OS
# version: in the module file's table, and in the release package's
# install note.
PROCESSORS = {"i586": {"table": "Pentium (i586)", "install": "a Pentium or any later x86 processor"}}
WINDOWS_VERSIONS = {"4.0": {"table": "Windows 2000 (and NT 4.0) or later", "install": "Windows 2000 or later"}}


def built_from(commit):
    """The line of the install note and the bill of materials that names
    where the DLL was built from: COMMIT, or "" for a working tree."""
    return f"Built from commit {commit}." if commit else "Built from a working tree, not from a commit."


def number(text):
    """A number the contract writes in hexadecimal, as Windows does: "0x540"."""
    return int(text, 16)


def version_strings(pe):
    """The string table of a parsed image's version block, as
    [(key, value)] of texts in the order the block holds them (the values
    in code page 1251, the block's own)."""
    strings = []
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings += [(key.decode("ascii"), value.decode("cp1251")) for key, value in table.entries.items()]
    return strings


# Debug directory entry types: the CodeView record that names the PDB, and
# the mark lld's /Brepro leaves.
DEBUG_CODEVIEW = 2
DEBUG_REPRO = 16
DEBUG_DIRECTORY = 6
MSF_MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"


def codeview_record(pe):
    """(GUID bytes, age, PDB name) of the image's CodeView (RSDS) record,
    or None when it has none."""
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        if entry.struct.Type == DEBUG_CODEVIEW:
            data = pe.get_data(entry.struct.AddressOfRawData, entry.struct.SizeOfData)
            if data[:4] == b"RSDS" and len(data) > 24:
                return data[4:20], struct.unpack_from("<I", data, 20)[0], data[24:].split(b"\0")[0].decode("ascii")
    return None


def pdb_identity(data):
    """(GUID bytes, age) that a PDB's info stream (stream 1 of its MSF
    container) holds. Raises ValueError when the data is no MSF 7.0 file."""
    if not data.startswith(MSF_MAGIC) or len(data) < 56:
        raise ValueError("no MSF 7.0 (PDB) file")
    block_size, _, blocks, directory_bytes, _, map_block = struct.unpack_from("<6I", data, len(MSF_MAGIC))
    if block_size not in (512, 1024, 2048, 4096) or len(data) != block_size * blocks:
        raise ValueError(f"an MSF file of {len(data)} bytes does not hold {blocks} blocks of {block_size}")

    def read_blocks(numbers, size):
        return b"".join(data[n * block_size:(n + 1) * block_size] for n in numbers)[:size]

    def block_count(size):
        return (size + block_size - 1) // block_size

    directory_blocks = struct.unpack_from(f"<{block_count(directory_bytes)}I", data, map_block * block_size)
    directory = read_blocks(directory_blocks, directory_bytes)
    streams = struct.unpack_from("<I", directory)[0]
    sizes = struct.unpack_from(f"<{streams}I", directory, 4)
    at = 4 + 4 * streams
    for index, size in enumerate(sizes):
        size = 0 if size == 0xFFFFFFFF else size
        numbers = struct.unpack_from(f"<{block_count(size)}I", directory, at)
        at += 4 * len(numbers)
        if index == 1:
            info = read_blocks(numbers, size)
            if len(info) < 28:
                raise ValueError("the PDB's info stream is cut short")
            return info[12:28], struct.unpack_from("<I", info, 8)[0]
    raise ValueError("the PDB has no info stream")


def guid_text(guid):
    """A GUID's bytes as a symbol store writes it: its three numbers and its
    last eight bytes in uppercase hexadecimal, without dashes."""
    first, second, third = struct.unpack_from("<IHH", guid)
    return f"{first:08X}{second:04X}{third:04X}{guid[8:].hex().upper()}"


def symbol_store_folders(pe, pdb_name):
    """{file name: folder} under which a symbol store (a symbol path's
    server or folder) keeps the DLL and its PDB: the DLL by its time stamp
    and image size, the PDB by the GUID and age of the DLL's CodeView
    record."""
    guid, age, _ = codeview_record(pe)
    return {"Adler32.dll": f"{pe.FILE_HEADER.TimeDateStamp:08X}{pe.OPTIONAL_HEADER.SizeOfImage:x}",
            pdb_name: f"{guid_text(guid)}{age:x}"}
