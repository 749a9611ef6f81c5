#!/usr/bin/python3
"""Reads the module file's contract, refuses it unless every key is there
with its type, and writes everything the build and the checks take from it.

    /usr/bin/python3 cmake/module_contract.py tests/module/module-contract.json VERSION COPYRIGHT TOOLCHAIN FOLDER

VERSION and COPYRIGHT are the project's (CMakeLists.txt); a text of the
contract that is exactly "@version@" or "@copyright@" stands for them, and
is filled in once, as a whole. TOOLCHAIN is the one this build folder links
the module with (clang or gcc): the filled-in contract names it as
"toolchain" and holds its own rows as "build". Into FOLDER it writes:

    module-contract.json  the contract, filled in, for the Python checks
    ModuleContract.h      the same for the Windows test programs
    ModuleVersion.h       the version block's numbers and texts, for
                          res/Adler32.rc
    module-table.md       the table of the module file that
                          docs/module-file.md holds (check_module_table.py
                          compares the two)

Numbers that Windows writes in hexadecimal are "0x..." texts; byte strings
are bare hexadecimal; every text is printable ASCII without a quote or a
backslash, so that it reads the same in Python, in C++, in the resource
script and in the code page of any Wine prefix. On the first fault it prints
one line naming the file and the key, writes nothing, and exits 1.
"""
import json
import os
import re
import sys

from module_file import PROCESSORS, SECTION_WRITE, WINDOWS_VERSIONS, number

PLACEHOLDERS = ("@version@", "@copyright@")
# The toolchains the module is linked with, each held to the contract and
# to its own rows of it.
TOOLCHAINS = ("clang", "gcc")


class Refused(Exception):
    pass


# The types of the schema below; each returns the value as checked.
def text(value, key):
    if not isinstance(value, str):
        raise Refused(f"{key}: a text is wanted, not {json.dumps(value)}")
    if not re.fullmatch(r"[ -~]*", value):
        raise Refused(f"{key}: {json.dumps(value)} holds a character other than printable ASCII")
    if '"' in value or "\\" in value:
        raise Refused(f"{key}: {json.dumps(value)} holds a quote or a backslash")
    if any(p in value for p in PLACEHOLDERS) and value not in PLACEHOLDERS:
        raise Refused(f"{key}: {json.dumps(value)} holds a placeholder inside other text; it must be the whole text")
    return value


def matching(pattern, wanted):
    """A text that matches the pattern; wanted says what it should look like."""
    def check(value, key):
        if not isinstance(value, str) or not re.fullmatch(pattern, value):
            raise Refused(f"{key}: {wanted} is wanted, not {json.dumps(value)}")
        return value
    return check


hexadecimal = matching(r"0x[0-9a-fA-F]+", 'a hexadecimal text such as "0x540"')
byte_string = matching(r"([0-9a-f]{2})+", "bytes in bare lowercase hexadecimal")
windows_version = matching(r"\d+\.\d+", 'a version such as "4.0"')


def count(value, key):
    if not isinstance(value, int) or isinstance(value, bool) or value < 0:
        raise Refused(f"{key}: a whole number of 0 or more is wanted, not {json.dumps(value)}")
    return value


def truth(value, key):
    if not isinstance(value, bool):
        raise Refused(f"{key}: true or false is wanted, not {json.dumps(value)}")
    return value


def one_of(*choices):
    def check(value, key):
        if value not in choices:
            raise Refused(f"{key}: one of {', '.join(choices)} is wanted, not {json.dumps(value)}")
        return value
    return check


def list_of(kind):
    def check(value, key):
        if not isinstance(value, list):
            raise Refused(f"{key}: a list is wanted, not {json.dumps(value)}")
        return [validate(item, kind, f"{key}[{i}]") for i, item in enumerate(value)]
    return check


def pair_of(first, second):
    def check(value, key):
        if not isinstance(value, list) or len(value) != 2:
            raise Refused(f"{key}: a pair is wanted, not {json.dumps(value)}")
        return [validate(value[0], first, f"{key}[0]"), validate(value[1], second, f"{key}[1]")]
    return check


def mapping_of(kind, may_be_empty=False):
    def check(value, key):
        if not isinstance(value, dict) or not (value or may_be_empty):
            raise Refused(f"{key}: an object with at least one key is wanted, not {json.dumps(value)}")
        return {text(name, f"{key} (a key)"): validate(item, kind, f"{key}.{name}") for name, item in value.items()}
    return check


def validate(value, kind, key):
    """value checked against kind: a function, or a dict of keys (every one
    of them wanted, none other allowed)."""
    if callable(kind):
        return kind(value, key)
    if not isinstance(value, dict):
        raise Refused(f"{key or 'the contract'}: an object is wanted, not {json.dumps(value)}")
    for name in kind:
        if name not in value:
            raise Refused(f"{key + '.' if key else ''}{name}: missing")
    for name in value:
        if name not in kind:
            raise Refused(f"{key + '.' if key else ''}{name}: no such key")
    return {name: validate(value[name], kind[name], f"{key + '.' if key else ''}{name}") for name in kind}


SCHEMA = {
    "about": list_of(text),
    "file_name": text,
    "machine": hexadecimal,
    "max_size": count,
    "dll_characteristics": hexadecimal,
    "os_version": windows_version,
    "subsystem_version": windows_version,
    "entry_point": {"name": text, "code": byte_string, "does": text},
    "exports": list_of({"ordinal": count, "name": text, "symbol": text}),
    "exports_realign_stack": truth,
    "imports": mapping_of(list_of(text)),
    "link_may_take": {"about": list_of(text), "import_libraries": mapping_of(text)},
    "ships": one_of(*TOOLCHAINS),
    "toolchains_about": list_of(text),
    "toolchains": {name: {
        "about": text,
        "sections": list_of({"name": text, "flags": hexadecimal}),
        "import_section": text,
        "libgcc.a": list_of(text),
        "map": one_of("lld-link", "ld"),
        "data_in_code": mapping_of(byte_string, may_be_empty=True),
        "time_stamp": one_of("content-hash", "zero"),
        "symbols": one_of("pdb", "dwarf"),
    } for name in TOOLCHAINS},
    "processor": {
        "baseline": one_of(*PROCESSORS),
        "about": text,
        "vector_routines": mapping_of({"symbol": text, "isa": one_of("SSE2", "AVX2", "AVX512VNNI")}),
        "chooser_about": text,
        "chooser": {"name": text, "symbol": text, "isa": one_of("CPUID")},
    },
    "version": text,
    "language": hexadecimal,
    "code_page": hexadecimal,
    "version_strings": list_of(pair_of(text, text)),
    "fixed_version": {"flags_mask": hexadecimal, "flags": hexadecimal, "os": hexadecimal, "type": hexadecimal,
                      "subtype": hexadecimal, "date": hexadecimal},
    "icon": {"group": text, "id": count, "images": count, "width": count, "height": count, "bits": count,
             "colours": count},
}
VERSION_KEYS = ["CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright", "LegalTrademarks",
                "OriginalFilename", "ProductName", "ProductVersion", "Comments"]


def filled(value, version, copyright_line):
    """The contract with each placeholder text replaced, once, as a whole."""
    if isinstance(value, dict):
        return {k: filled(v, version, copyright_line) for k, v in value.items()}
    if isinstance(value, list):
        return [filled(v, version, copyright_line) for v in value]
    return {"@version@": version, "@copyright@": copyright_line}.get(value, value) if isinstance(value, str) else value


def read_contract(path, version, copyright_line, toolchain):
    # Read as UTF-8, so that a text that is not ASCII is refused by its key
    # (the texts' own check) rather than by its place in the file.
    try:
        with open(path, encoding="utf-8") as file:
            source = json.load(file)
    except UnicodeDecodeError as error:
        raise Refused(f"is not UTF-8 text (a byte at {error.start})")
    except json.JSONDecodeError as error:
        raise Refused(f"is not JSON: {error}")
    contract = validate(source, SCHEMA, "")
    if not re.fullmatch(r"\d+\.\d+\.\d+\.\d+", version):
        raise Refused(f"the project's version {version!r} is not four numbers")
    text(copyright_line, "the project's copyright line")
    keys = [key for key, _ in contract["version_strings"]]
    if keys != VERSION_KEYS:
        raise Refused(f"version_strings: the keys {keys} are not {VERSION_KEYS}, in that order")
    if contract["version"] != "@version@":
        raise Refused("version: is \"@version@\", the project's version, filled in by the build")
    for name, build in contract["toolchains"].items():
        if build["import_section"] not in [section["name"] for section in build["sections"]]:
            raise Refused(f"toolchains.{name}.import_section: {build['import_section']!r} is none of its sections")
    if toolchain not in TOOLCHAINS:
        raise Refused(f"the build's toolchain {toolchain!r} is none of {', '.join(TOOLCHAINS)}")
    contract = filled(contract, version, copyright_line)
    contract["toolchain"] = toolchain
    contract["build"] = contract["toolchains"][toolchain]
    return contract


def c_string(value):
    return f'"{value}"'


def header(contract):
    """ModuleContract.h."""
    lines = ["// Made by the build (cmake/module_contract.py) from tests/module/module-contract.json: what",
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
    lines = ["// Made by the build (cmake/module_contract.py) from tests/module/module-contract.json: the",
             "// version block's numbers and texts, for res/Adler32.rc. Not to be edited.", "#pragma once", "",
             f"#define MODULE_VERSION_NUMBERS {', '.join(contract['version'].split('.'))}",
             f"#define MODULE_LANGUAGE {language & 0x3FF:#x}, {language >> 10:#x}",
             f"#define MODULE_STRING_TABLE \"{language:04X}{code_page:04X}\"",
             f"#define MODULE_TRANSLATION {language:#06x}, {code_page:#06x}",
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
CODE_PAGES = {0x04E3: "Cyrillic 1251"}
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
         + f"`{contract['processor']['chooser']['name']}` asks the processor itself (`cpuid`, `xgetbv`)"),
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


def main(path, version, copyright_line, toolchain, folder):
    try:
        contract = read_contract(path, version, copyright_line, toolchain)
        outputs = {
            "module-contract.json": json.dumps(contract, indent=2) + "\n",
            "ModuleContract.h": header(contract),
            "ModuleVersion.h": version_header(contract),
            "module-table.md": table(contract),
        }
    except Refused as refusal:
        print(f"module contract {path}: {refusal}", file=sys.stderr)
        return 1
    os.makedirs(folder, exist_ok=True)
    for name, content in outputs.items():
        target = os.path.join(folder, name)
        # Only a changed file is written, so that nothing that reads it is
        # rebuilt for nothing.
        if os.path.exists(target):
            with open(target, encoding="ascii") as file:
                if file.read() == content:
                    continue
        with open(target, "w", encoding="ascii") as file:
            file.write(content)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit("usage: module_contract.py module-contract.json VERSION COPYRIGHT TOOLCHAIN FOLDER")
    sys.exit(main(*sys.argv[1:]))
