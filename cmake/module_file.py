"""What the build's steps and the module file's checks share about a PE
image and the contract: the numbers they name, and the few readings more
than one of them makes. Imported, not run.

The checks in tests/module import it from here, beside the build steps
that need it too (readonly_sections.py, module_contract.py).
"""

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
