#!/usr/bin/python3
"""Reads the module file's contract, refuses it unless it holds to its
schema, and writes everything the build and the checks take from it.

    /usr/bin/python3 module/module_contract.py --schema module/module-contract.schema.json \
        --routines src/Adler.h --version VERSION --copyright-year YEAR --toolchain TOOLCHAIN \
        --out FOLDER --document docs/module-file.md module/module-contract.json

The schema (JSON Schema, read with Debian's python3-jsonschema) says every
key, type, width and form; the few rules no schema can say are the lines
after it: a key given twice, an export's ordinal or name given twice, an
import section that is none of its toolchain's sections. VERSION and
YEAR are the project's (CMakeLists.txt); the copyright line is "Copyright
(C) YEAR" and the contract's own CompanyName, the company's one home. A
text of the contract that is exactly "@version@" or "@copyright@" stands
for them, and is filled in once, as a whole. The vector routines and the instruction set each is held to
are not written in the contract but read off the list in src/Adler.h, their
one home. TOOLCHAIN is the one this build folder links the module with
(clang or gcc): the filled-in contract names it as "toolchain" and holds
its own rows as "build". Into FOLDER it writes:

    module-contract.json  the contract, filled in, for the Python checks
    ModuleContract.h      the same for the Windows test programs
    ModuleVersion.h       the version block's numbers and texts, for
                          res/Adler32.rc

and the table of the module file into the document, in place, between
its two marks. Each file is written only when it changes. On a fault it
prints one line naming the file and the key, writes nothing, and exits 1.
"""
import argparse
import json
import os
import re
import sys

import jsonschema

from module_file import PROCESSORS, SECTION_WRITE, WINDOWS_VERSIONS, number

PLACEHOLDERS = ("@version@", "@copyright@")
# The toolchains the module is linked with, each held to the contract and
# to its own rows of it.
TOOLCHAINS = ("clang", "gcc")
# Where the document holds the table the generator writes.
TABLE_START = "<!-- The table below is written by module/module_contract.py from the contract: edit the contract. -->"
TABLE_END = "<!-- The end of the written table. -->"


class Refused(Exception):
    pass


def without_duplicates(pairs):
    """An object's keys and values, refused when a key comes twice: json
    would keep the last without a word."""
    found = {}
    for key, value in pairs:
        if key in found:
            raise Refused(f"{key}: given twice")
        found[key] = value
    return found


def key_of(path):
    """A schema error's place as the contract's keys name it: a.b[0].c."""
    key = ""
    for part in path:
        key += f"[{part}]" if isinstance(part, int) else (f".{part}" if key else part)
    return key or "the contract"


def vector_routines(path):
    """{Adler32UpdateName: {"isa": SET, "target": TARGET}} of the list in
    src/Adler.h, in its order: the lines ROUTINE(Name, SET, FEATURE) of the
    macro ADLER32_VECTOR_ROUTINES, each set with the target the compilers
    know it by (ADLER32_TARGET_SET, beside the list)."""
    with open(path, encoding="utf-8") as file:
        lines = file.read().splitlines()
    targets = dict(found.groups() for found in (re.fullmatch(r'#define ADLER32_TARGET_(\w+) "([a-z0-9.,]+)"', line)
                                                 for line in lines) if found)
    start = next((i for i, line in enumerate(lines) if line.startswith("#define ADLER32_VECTOR_ROUTINES(")), None)
    if start is None:
        raise Refused(f"{path} holds no list ADLER32_VECTOR_ROUTINES")
    routines, at = {}, start
    while lines[at].rstrip().endswith("\\"):
        at += 1
        found = re.fullmatch(r"\s*ROUTINE\((\w+), (\w+), \w+\)\s*\\?", lines[at])
        if not found:
            raise Refused(f"{path}, line {at + 1}: no routine: {lines[at].strip()!r}")
        if found.group(2) not in targets:
            raise Refused(f"{path}, line {at + 1}: the instruction set {found.group(2)} has no ADLER32_TARGET_"
                          f"{found.group(2)}")
        routines[f"Adler32Update{found.group(1)}"] = {"isa": found.group(2), "target": targets[found.group(2)]}
    if not routines:
        raise Refused(f"{path}: the list ADLER32_VECTOR_ROUTINES is empty")
    return routines


def filled(value, version, copyright_line):
    """The contract with each placeholder text replaced, once, as a whole."""
    if isinstance(value, dict):
        return {k: filled(v, version, copyright_line) for k, v in value.items()}
    if isinstance(value, list):
        return [filled(v, version, copyright_line) for v in value]
    return {"@version@": version, "@copyright@": copyright_line}.get(value, value) if isinstance(value, str) else value


def read_contract(path, schema_path, routines_path, version, year, toolchain):
    # Read as UTF-8, so that a text that is not ASCII is refused by its key
    # (the schema's) rather than by its place in the file.
    try:
        with open(path, encoding="utf-8") as file:
            source = json.load(file, object_pairs_hook=without_duplicates)
    except UnicodeDecodeError as error:
        raise Refused(f"is not UTF-8 text (a byte at {error.start})")
    except json.JSONDecodeError as error:
        raise Refused(f"is not JSON: {error}")
    with open(schema_path, encoding="utf-8") as file:
        schema = json.load(file)
    error = jsonschema.exceptions.best_match(jsonschema.Draft202012Validator(schema).iter_errors(source))
    if error is not None:
        raise Refused(f"{key_of(error.absolute_path)}: {error.message}")
    for field in ("ordinal", "name"):
        values = [export[field] for export in source["exports"]]
        twice = sorted({value for value in values if values.count(value) > 1}, key=str)
        if twice:
            raise Refused(f"exports: {field} {twice[0]!r} given twice")
    for name, build in source["toolchains"].items():
        if build["import_section"] not in [section["name"] for section in build["sections"]]:
            raise Refused(f"toolchains.{name}.import_section: {build['import_section']!r} is none of its sections")
    if not re.fullmatch(r"\d+\.\d+\.\d+\.\d+", version):
        raise Refused(f"the project's version {version!r} is not four numbers")
    if not re.fullmatch(r"\d{4}", year):
        raise Refused(f"the project's copyright year {year!r} is not four digits")
    copyright_line = f"Copyright (C) {year} {dict(source['version_strings'])['CompanyName']}"
    if toolchain not in TOOLCHAINS:
        raise Refused(f"the build's toolchain {toolchain!r} is none of {', '.join(TOOLCHAINS)}")
    contract = filled(source, version, copyright_line)
    contract["processor"]["vector_routines"] = vector_routines(routines_path)
    contract["toolchain"] = toolchain
    contract["build"] = contract["toolchains"][toolchain]
    return contract


def c_string(value):
    return f'"{value}"'


def header(contract):
    """ModuleContract.h."""
    lines = ["// Made by the build (module/module_contract.py) from module/module-contract.json: what",
             "// the module file must be, for the Windows test programs. Not to be edited.", "#pragma once", ""]

    def unsigned(name, value):
        lines.append(f"inline constexpr unsigned {name} = {value};")

    unsigned("ContractDllCharacteristics", contract["dll_characteristics"])
    unsigned("ContractLanguage", contract["language"])
    unsigned("ContractCodePage", contract["code_page"])
    lines.append(f"inline constexpr unsigned ContractVersion[4] = {{{', '.join(contract['version'].split('.'))}}};")
    code = ", ".join(f"0x{contract['entry_point']['code'][i:i + 2]}" for i in range(0, len(contract['entry_point']['code']), 2))
    lines.append(f"inline constexpr unsigned char ContractEntryCode[] = {{{code}}};")

    def records(kind, array, members, rows):
        lines.extend(["", f"struct {kind} {{"] + [f"    {ctype} {member};" for ctype, member in members] + ["};",
                     f"inline constexpr {kind} {array}[] = {{"] + [f"    {{{', '.join(row)}}}," for row in rows] + ["};"])

    records("ContractExport", "ContractExports", [("unsigned", "Ordinal"), ("const char*", "Name")],
            [(str(e["ordinal"]), c_string(e["name"])) for e in contract["exports"]])
    records("ContractSection", "ContractSections", [("const char*", "Name"), ("unsigned", "Flags")],
            [(c_string(s["name"]), s["flags"]) for s in contract["build"]["sections"]])
    records("ContractString", "ContractVersionStrings", [("const char*", "Key"), ("const char*", "Value")],
            [(c_string(k), c_string(v)) for k, v in contract["version_strings"]])
    if len(contract["imports"]) != 1:
        raise Refused(f"imports: the header holds the imports of one DLL, not {len(contract['imports'])}")
    dll, functions = next(iter(contract["imports"].items()))
    lines.append(f"inline constexpr const char* ContractImportDll = {c_string(dll)};")
    lines.append("inline constexpr const char* ContractImports[] = {")
    lines.extend(f"    {c_string(f)}," for f in functions)
    lines.extend(["};", ""])
    for key, name in (("flags_mask", "FileFlagsMask"), ("flags", "FileFlags"), ("os", "FileOs"), ("type", "FileType"),
                      ("subtype", "FileSubtype"), ("date", "FileDate")):
        unsigned(f"Contract{name}", contract["fixed_version"][key])
    icon = contract["icon"]
    lines.append(f"inline constexpr const char* ContractIconGroup = {c_string(icon['group'])};")
    for key in ("id", "images", "width", "height", "bits", "colours"):
        unsigned(f"ContractIcon{key.capitalize()}", icon[key])
    return "\n".join(lines) + "\n"


def version_header(contract):
    """ModuleVersion.h, for res/Adler32.rc."""
    language, code_page = number(contract["language"]), number(contract["code_page"])
    fixed = contract["fixed_version"]
    lines = ["// Made by the build (module/module_contract.py) from module/module-contract.json: the",
             "// version block's numbers and texts, for res/Adler32.rc. Not to be edited.", "#pragma once", "",
             f"#define MODULE_VERSION_NUMBERS {', '.join(contract['version'].split('.'))}",
             f"#define MODULE_LANGUAGE {language & 0x3FF:#x}, {language >> 10:#x}",
             f"#define MODULE_STRING_TABLE \"{language:04X}{code_page:04X}\"",
             f"#define MODULE_TRANSLATION {language:#06x}, {code_page:#06x}",
             "// The code page the texts are read in: the translation's.",
             f"#pragma code_page({code_page})",
             f"#define MODULE_FILE_FLAGS_MASK {fixed['flags_mask']}",
             f"#define MODULE_FILE_FLAGS {fixed['flags']}",
             f"#define MODULE_FILE_OS {fixed['os']}",
             f"#define MODULE_FILE_TYPE {fixed['type']}",
             f"#define MODULE_FILE_SUBTYPE {fixed['subtype']}",
             f"#define MODULE_ICON_GROUP {contract['icon']['group']}"]
    lines += [f"#define MODULE_{key} {c_string(value)}" for key, value in contract["version_strings"]]
    return "\n".join(lines) + "\n"


# How the table names what the contract states.
MACHINES = {0x14C: "32-bit (i386) Windows DLL, relocatable"}
DLL_FLAGS = [(0x0040, "DYNAMIC_BASE (ASLR)"), (0x0100, "NX_COMPAT (DEP)"), (0x0400, "NO_SEH")]
FILE_TYPES = {1: "application (`VFT_APP`)", 2: "library (`VFT_DLL`)"}
LANGUAGES = {0x0419: "Russian"}
CODE_PAGES = {0x04E3: "Cyrillic 1251", 0x04E4: "Western European 1252"}
TOOLCHAIN_NAMES = {"clang": "clang/lld", "gcc": "GCC/ld"}
TIME_STAMPS = {"content-hash": "a hash of the content (`/Brepro`), never 0", "zero": "0"}
SYMBOLS = {"pdb": "`Adler32.pdb`, which the DLL's CodeView record names without a path",
           "dwarf": "`Adler32.dbg`, the same link unstripped, for `addr2line`"}


def listed(items):
    return ", ".join(f"`{item}`" for item in items)


def table_rows(contract):
    """[(field, value)] of the module file's table, in its order."""
    def known(names, value, key):
        if value not in names:
            raise Refused(f"{key}: the table has no words for {value!r}")
        return names[value]

    strings = dict(contract["version_strings"])
    toolchains = contract["toolchains"]
    writable = any(number(s["flags"]) & SECTION_WRITE for t in toolchains.values() for s in t["sections"])
    flags = number(contract["dll_characteristics"])
    flag_names = [name for bit, name in DLL_FLAGS if flags & bit]
    unnamed = flags & ~sum(bit for bit, _ in DLL_FLAGS)
    if unnamed:
        flag_names.append(f"{unnamed:#x}")
    routines = contract["processor"]["vector_routines"]
    link = contract["link_may_take"]
    stubs = ", ".join(f"{dll}'s import stubs" for dll in link["import_libraries"])

    def each_toolchain(describe):
        """One text per toolchain, the shipped one first."""
        order = sorted(toolchains, key=lambda name: name != contract["ships"])
        return "; ".join(f"{TOOLCHAIN_NAMES[name]}{' (ships)' if name == contract['ships'] else ''}: "
                         f"{describe(toolchains[name])}" for name in order)

    def libgcc(build):
        return f"libgcc's {listed(build['libgcc.a'])} only" if build["libgcc.a"] else "nothing of libgcc"
    language, code_page = number(contract["language"]), number(contract["code_page"])
    icon = contract["icon"]
    empties = [strings["LegalTrademarks"], strings["Comments"]]
    windows = {contract["os_version"], contract["subsystem_version"]}
    return [
        ("Kind", known(MACHINES, number(contract["machine"]), "machine")),
        ("Exports", ", ".join(f"`{e['name']}` (ordinal {e['ordinal']})" for e in contract["exports"])
         + ", undecorated; nothing else"),
        ("Imports", "; ".join(f"`{dll}` only: {listed(functions)}" for dll, functions in contract["imports"].items())),
        ("Entry point", f"`{contract['entry_point']['name']}`: {contract['entry_point']['does']}"),
        ("Sections", each_toolchain(lambda build: ", ".join(f"`{s['name']}` {s['flags']}" for s in build["sections"]))
         + (". Some writable" if writable else ". None of them writable")
         + "; no TLS directory, no symbol table"),
        ("Time stamp", each_toolchain(lambda build: TIME_STAMPS[build["time_stamp"]])),
        ("Symbols", each_toolchain(lambda build: SYMBOLS[build["symbols"]])),
        ("DllCharacteristics", f"{contract['dll_characteristics']} exactly: " + ", ".join(flag_names)),
        ("OS and subsystem version", f"{contract['os_version']} and {contract['subsystem_version']}: "
         + (known(WINDOWS_VERSIONS, contract["os_version"], "os_version")["table"] if len(windows) == 1
            else "not the same")),
        ("Size", f"at most {contract['max_size']} bytes"),
        ("Stack", "each export realigns it to 16 bytes on entry, since 32-bit callers promise only 4"
         if contract["exports_realign_stack"] else "as the caller leaves it"),
        ("Processor", f"{PROCESSORS[contract['processor']['baseline']]['table']} or later; only "
         + ", ".join(f"`{name}` ({routine['isa']})" for name, routine in routines.items()) + " go beyond it, and only "
         + f"`{contract['processor']['processor_questions']['name']}` asks the processor itself (`cpuid`, `xgetbv`)"),
        ("Linked in besides the module's own code", each_toolchain(libgcc) + f"; and {stubs}"),
        ("File and product version", contract["version"]),
        ("File type in the version block", known(FILE_TYPES, number(contract["fixed_version"]["type"]), "fixed_version.type")),
        ("Language, code page", f"{known(LANGUAGES, language, 'language')} ({language:#06x}), "
         f"{known(CODE_PAGES, code_page, 'code_page')} ({code_page:#06x})"),
        ("Company", strings["CompanyName"]),
        ("Description", strings["FileDescription"]),
        ("Product", strings["ProductName"]),
        ("Internal and original name", f"`{strings['InternalName']}`, `{strings['OriginalFilename']}`"),
        ("Copyright", strings["LegalCopyright"]),
        ("Trademarks, comments", "present, empty" if empties == ["", ""] else ", ".join(empties)),
        ("Icon", f"`{icon['group']}`: {icon['images']} image of {icon['width']}x{icon['height']} pixels, "
         f"{icon['colours']} colours ({icon['bits']} bits)"),
    ]


def table(contract):
    """module-table.md: the table as the document holds it."""
    return "\n".join(["| Field | Value |", "| --- | --- |"]
                     + [f"| {field} | {value} |" for field, value in table_rows(contract)]) + "\n"


def in_document(document, text):
    """The document with the table between its two marks replaced."""
    if TABLE_START not in document or TABLE_END not in document.split(TABLE_START, 1)[1]:
        raise Refused(f"the document has no place for the table: the lines {TABLE_START!r} and {TABLE_END!r}")
    before, rest = document.split(TABLE_START, 1)
    after = rest.split(TABLE_END, 1)[1]
    return f"{before}{TABLE_START}\n{text}{TABLE_END}{after}"


def write_if_changed(path, content):
    """Writes the file unless it holds the content already, so that nothing
    that reads it is rebuilt for nothing."""
    if os.path.exists(path):
        with open(path, encoding="utf-8", newline="") as file:
            if file.read() == content:
                return
    with open(path, "w", encoding="utf-8", newline="") as file:
        file.write(content)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("schema", "routines", "version", "copyright-year", "toolchain", "out", "document"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("contract")
    arguments = parser.parse_args(argv)
    try:
        contract = read_contract(arguments.contract, arguments.schema, arguments.routines, arguments.version,
                                 arguments.copyright_year, arguments.toolchain)
        outputs = {
            "module-contract.json": json.dumps(contract, indent=2) + "\n",
            "ModuleContract.h": header(contract),
            "ModuleVersion.h": version_header(contract),
        }
        with open(arguments.document, encoding="utf-8", newline="") as file:
            document = in_document(file.read(), table(contract))
    except Refused as refusal:
        print(f"module contract {arguments.contract}: {refusal}", file=sys.stderr)
        return 1
    os.makedirs(arguments.out, exist_ok=True)
    for name, content in outputs.items():
        write_if_changed(os.path.join(arguments.out, name), content)
    write_if_changed(arguments.document, document)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
