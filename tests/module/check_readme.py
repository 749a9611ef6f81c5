#!/usr/bin/python3
"""Holds the README's table of the module file to the module file's contract.

    /usr/bin/python3 tests/module/check_readme.py build/mingw/generated/module-contract.json README.md

Each row's value is what this script writes from the contract, word for
word, and the table has exactly these rows: a row cannot say what the
contract, and so check_module.py, does not hold. A failure prints the row
as it should read.

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import json
import sys

from checklist import check, summary

HEADING = "### The module file"
MACHINES = {0x14C: "32-bit (i386) Windows DLL, relocatable"}
PROCESSORS = {"i586": "Pentium (i586)"}
DLL_FLAGS = [(0x0040, "DYNAMIC_BASE (ASLR)"), (0x0100, "NX_COMPAT (DEP)"), (0x0400, "NO_SEH")]
WRITABLE = 0x80000000
FILE_TYPES = {1: "application (`VFT_APP`)", 2: "library (`VFT_DLL`)"}
LANGUAGES = {0x0419: "Russian"}
CODE_PAGES = {0x04E3: "Cyrillic 1251"}


def number(text):
    return int(text, 16)


def listed(items):
    return ", ".join(f"`{item}`" for item in items)


def rows(contract):
    """[(field, value)] of the table, in its order, from the contract."""
    strings = dict(contract["version_strings"])
    sections = contract["sections"]
    writable = any(number(s["flags"]) & WRITABLE for s in sections)
    flags = number(contract["dll_characteristics"])
    flag_names = [name for bit, name in DLL_FLAGS if flags & bit]
    unnamed = flags & ~sum(bit for bit, _ in DLL_FLAGS)
    if unnamed:
        flag_names.append(f"{unnamed:#x}")
    routines = contract["processor"]["vector_routines"]
    link = contract["link_may_take"]
    libgcc = f"libgcc's {listed(link['libgcc.a'])} only" if link["libgcc.a"] else "nothing of libgcc"
    stubs = ", ".join(f"{dll}'s import stubs" for dll in link["import_libraries"])
    language, code_page = number(contract["language"]), number(contract["code_page"])
    icon = contract["icon"]
    empties = [strings["LegalTrademarks"], strings["Comments"]]
    return [
        ("Kind", MACHINES[number(contract["machine"])]),
        ("Exports", ", ".join(f"`{e['name']}` (ordinal {e['ordinal']})" for e in contract["exports"])
         + ", undecorated; nothing else"),
        ("Imports", "; ".join(f"`{dll}` only: {listed(functions)}" for dll, functions in contract["imports"].items())),
        ("Entry point", f"`{contract['entry_point']['name']}`: {contract['entry_point']['does']}"),
        ("Sections", ", ".join(f"`{s['name']}` {s['flags']}" for s in sections)
         + ("; some writable" if writable else "; none of them writable")
         + "; no TLS directory, no symbol table"),
        ("DllCharacteristics", f"{contract['dll_characteristics']} exactly: " + ", ".join(flag_names)),
        ("Size", f"at most {contract['max_size']} bytes"),
        ("Stack", "each export realigns it to 16 bytes on entry, since 32-bit callers promise only 4"
         if contract["exports_realign_stack"] else "as the caller leaves it"),
        ("Processor", f"{PROCESSORS[contract['processor']['baseline']]} or later; only "
         + " and ".join(f"`{name}` ({routine['isa']})" for name, routine in routines.items()) + " go beyond it"),
        ("Linked in besides the module's own code", f"{libgcc}; {stubs}"),
        ("File and product version", contract["version"]),
        ("File type in the version block", FILE_TYPES[number(contract["fixed_version"]["type"])]),
        ("Language, code page", f"{LANGUAGES[language]} ({language:#06x}), {CODE_PAGES[code_page]} ({code_page:#06x})"),
        ("Company", strings["CompanyName"]),
        ("Description", strings["FileDescription"]),
        ("Product", strings["ProductName"]),
        ("Internal and original name", f"`{strings['InternalName']}`, `{strings['OriginalFilename']}`"),
        ("Copyright", strings["LegalCopyright"]),
        ("Trademarks, comments", "present, empty" if empties == ["", ""] else ", ".join(empties)),
        ("Icon", f"`{icon['group']}`: {icon['images']} image of {icon['width']}x{icon['height']} pixels, "
         f"{icon['colours']} colours ({icon['bits']} bits)"),
    ]


def readme_table(path):
    """[(field, value)] of the first table after the heading."""
    with open(path, encoding="utf-8") as file:
        lines = file.read().splitlines()
    if HEADING not in lines:
        return None
    table = []
    for line in lines[lines.index(HEADING) + 1:]:
        if line.startswith("|"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            table.append(tuple(cells))
        elif table:
            break
    # The header row and the rule under it.
    return table[2:]


def main(contract_path, readme):
    with open(contract_path, encoding="utf-8") as file:
        contract = json.load(file)
    got = readme_table(readme)
    check(f"{readme} has a table under {HEADING!r}", got)
    want = rows(contract)
    got = got or []
    check(f"the table's fields are {[f for f, _ in want]} (got {[row[0] for row in got]})",
          [row[0] for row in got] == [f for f, _ in want])
    for field, value in want:
        row = next((r for r in got if r[0] == field), None)
        check(f"the row should read: | {field} | {value} | (got {row})", row == (field, value))
    return summary()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_readme.py module-contract.json README.md")
    sys.exit(main(*sys.argv[1:]))
