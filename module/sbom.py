"""The release's software bill of materials: an SPDX 2.3 document, in
JSON, of the DLL it ships with, and the checks that hold one to a DLL.

It describes:
- the DLL: its version, SHA-256 and SHA-1, its copyright line, the commit
  it was built from (or that it was built from a working tree);
- what the DLL links: the system DLLs it imports (DYNAMIC_LINK), which
  ship with Windows and not with it, and the libraries whose code the
  linker copied into it (STATIC_LINK: libgcc's stack probe, the import
  library's stubs), as the build names them;
- the tools that built it (BUILD_TOOL_OF): the compiler, the linker, the
  resource compiler, CMake and the Debian release, each with the version
  of the Debian package it came from.

Nothing in it states a licence: the project has stated none, so every
licence field is NOASSERTION. The document is the same bytes for the same
DLL, build and SOURCE_DATE_EPOCH (its "created" time; without it, the time
it was made).

It is validated against the published SPDX 2.3 JSON schema,
spdx-2.3.schema.json beside this file (spdx-2.3.schema.NOTICE names its
source and licence).
"""
import hashlib
import json
import os
import shutil
import subprocess
import time
import uuid

import jsonschema
import pefile

from module_file import built_from

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spdx-2.3.schema.json")
MEMBER = "Adler32.spdx.json"
DLL_ID = "SPDXRef-Package-Adler32.dll"
NONE = "NOASSERTION"


def debian_package(path):
    """(package, version) of the Debian package that installed the file at
    PATH, or (None, None) where no package owns it."""
    real = os.path.realpath(path if os.path.isabs(path) else shutil.which(path) or path)
    owner = subprocess.run(["dpkg-query", "-S", real], capture_output=True, text=True)
    if owner.returncode != 0:
        return None, None
    package = owner.stdout.splitlines()[0].split(":")[0].strip()
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return package, version.stdout.strip() if version.returncode == 0 else None


def debian_release():
    """The Debian release this runs on: ("Debian GNU/Linux 12 (bookworm)",
    "12.11"), from /etc/os-release and /etc/debian_version."""
    fields = {}
    with open("/etc/os-release", encoding="utf-8") as file:
        for line in file:
            key, _, value = line.strip().partition("=")
            fields[key] = value.strip('"')
    try:
        with open("/etc/debian_version", encoding="utf-8") as file:
            point = file.read().strip()
    except OSError:
        point = fields.get("VERSION_ID", NONE)
    return fields.get("PRETTY_NAME", NONE), point


def identifier(name):
    """An SPDX element identifier for NAME (letters, digits, "." and "-")."""
    return "SPDXRef-" + "".join(c if c.isalnum() or c in ".-" else "-" for c in name)


def package(name, version, supplier, summary, purpose, **fields):
    entry = {"SPDXID": identifier(f"Package-{name}"), "name": name, "versionInfo": version or NONE,
             "supplier": supplier, "downloadLocation": NONE, "filesAnalyzed": False, "licenseConcluded": NONE,
             "licenseDeclared": NONE, "copyrightText": NONE, "summary": summary, "primaryPackagePurpose": purpose}
    entry.update(fields)
    return entry


def imports_of(dll):
    """The DLLs that the file's import table names, lowercase, in order."""
    pe = pefile.PE(data=dll, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return [entry.dll.decode("ascii").lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def make(dll, contract, commit, build):
    """The SPDX document of DLL (its bytes), of the filled-in CONTRACT, built
    from COMMIT ("" for a working tree) by the tools that BUILD names:
    {"compiler": path, "linker": path, "resource_compiler": path,
     "cmake": [path, version], "static": {name: [path, what]}}."""
    version = contract["version"]
    strings = dict(contract["version_strings"])
    company = strings["CompanyName"]
    sha256 = hashlib.sha256(dll).hexdigest()
    created = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"])) if "SOURCE_DATE_EPOCH" in os.environ else time.gmtime()
    packages = [package("Adler32.dll", version, f"Organization: {company}",
                        "The Adler-32 checksum (RFC 1950) as a plug-in module for Kelvane", "LIBRARY",
                        SPDXID=DLL_ID, packageFileName="Adler32.dll", copyrightText=strings["LegalCopyright"],
                        checksums=[{"algorithm": "SHA256", "checksumValue": sha256},
                                   {"algorithm": "SHA1", "checksumValue": hashlib.sha1(dll).hexdigest()}],
                        sourceInfo=built_from(commit))]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": DLL_ID}]
    for name in imports_of(dll):
        packages.append(package(name, None, "Organization: Microsoft Corporation",
                                f"{name} of the Windows that loads the module: part of Windows, not shipped with it",
                                "OPERATING_SYSTEM"))
        relationships.append({"spdxElementId": DLL_ID, "relationshipType": "DYNAMIC_LINK",
                              "relatedSpdxElement": packages[-1]["SPDXID"]})

    def debian(path, summary, relation):
        """The Debian package of PATH, in RELATION to the DLL; a package that
        gives two of the tools (binutils: GNU ld and windres) is listed once,
        with both."""
        owner, owner_version = debian_package(path)
        name = owner or os.path.basename(path)
        listed = next((entry for entry in packages if entry["name"] == name), None)
        if listed is not None:
            listed["summary"] += f"; {summary}"
            return
        packages.append(package(name, owner_version, "Organization: Debian" if owner else NONE, summary,
                                "LIBRARY" if relation == "STATIC_LINK" else "APPLICATION"))
        ends = (DLL_ID, packages[-1]["SPDXID"]) if relation == "STATIC_LINK" else (packages[-1]["SPDXID"], DLL_ID)
        relationships.append({"spdxElementId": ends[0], "relationshipType": relation, "relatedSpdxElement": ends[1]})

    for name, (path, what) in sorted(build["static"].items()):
        debian(path, f"{name} ({os.path.basename(path)}): {what}", "STATIC_LINK")
    debian(build["compiler"], f"the compiler ({os.path.basename(build['compiler'])})", "BUILD_TOOL_OF")
    debian(build["linker"], f"the linker ({os.path.basename(build['linker'])})", "BUILD_TOOL_OF")
    debian(build["resource_compiler"], f"the resource compiler ({os.path.basename(build['resource_compiler'])})",
           "BUILD_TOOL_OF")
    cmake_path, cmake_version = build["cmake"]
    debian(cmake_path, f"the build system, CMake {cmake_version}", "BUILD_TOOL_OF")
    release, point = debian_release()
    packages.append(package("Debian", point, "Organization: Debian", f"the system the module was built on: {release}",
                            "OPERATING_SYSTEM"))
    relationships.append({"spdxElementId": packages[-1]["SPDXID"], "relationshipType": "BUILD_TOOL_OF",
                          "relatedSpdxElement": DLL_ID})
    namespace = uuid.uuid5(uuid.NAMESPACE_URL, f"Adler32.dll/{version}/{sha256}")
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"Adler32.dll {version}",
        "documentNamespace": f"https://spdx.org/spdxdocs/Adler32.dll-{version}-{namespace}",
        "creationInfo": {"created": time.strftime("%Y-%m-%dT%H:%M:%SZ", created),
                         "creators": [f"Organization: {company}", "Tool: make_release.py"]},
        "documentDescribes": [DLL_ID],
        "packages": packages,
        "relationships": relationships,
    }
    return (json.dumps(document, indent=2, ensure_ascii=True) + "\n").encode("ascii")


def problems(text, dll, version=None, commit=None):
    """What is wrong with the SPDX document TEXT (bytes) as the bill of
    materials of DLL (its bytes): a list of sentences, empty when it holds.
    With VERSION and COMMIT, the document must name them."""
    try:
        document = json.loads(text)
    except ValueError as error:
        return [f"the SBOM is not JSON: {error}"]
    with open(SCHEMA, encoding="utf-8") as file:
        schema = json.load(file)
    found = [f"the SBOM does not hold to the SPDX 2.3 schema: {error.message} (at "
             f"{'/'.join(str(part) for part in error.absolute_path) or 'the top'})"
             for error in jsonschema.Draft7Validator(schema).iter_errors(document)]
    if found:
        return found
    if document.get("spdxVersion") != "SPDX-2.3":
        found.append(f"the SBOM is not SPDX 2.3 (spdxVersion {document.get('spdxVersion')!r})")
    ids = [entry.get("SPDXID") for entry in document.get("packages", [])]
    if len(set(ids)) != len(ids):
        found.append(f"the SBOM gives one SPDXID to two elements ({ids})")
    by_id = {entry.get("SPDXID"): entry for entry in document.get("packages", [])}
    module = by_id.get(DLL_ID)
    if module is None or document.get("documentDescribes") != [DLL_ID]:
        return found + [f"the SBOM does not describe the package {DLL_ID}"]
    sums = {entry["algorithm"]: entry["checksumValue"] for entry in module.get("checksums", [])}
    for algorithm, digest in (("SHA256", hashlib.sha256(dll)), ("SHA1", hashlib.sha1(dll))):
        if sums.get(algorithm) != digest.hexdigest():
            found.append(f"the SBOM's {algorithm} of Adler32.dll is {sums.get(algorithm)}, the file's is "
                         f"{digest.hexdigest()}")
    if version is not None and module.get("versionInfo") != version:
        found.append(f"the SBOM names version {module.get('versionInfo')}, the DLL is {version}")
    if commit is not None and module.get("sourceInfo") != built_from(commit):
        found.append(f"the SBOM says {module.get('sourceInfo')!r}, not that it was built from commit {commit}")
    linked = [by_id.get(r["relatedSpdxElement"], {}).get("name") for r in document.get("relationships", [])
              if r.get("spdxElementId") == DLL_ID and r.get("relationshipType") == "DYNAMIC_LINK"]
    if linked != imports_of(dll):
        found.append(f"the SBOM's dynamic links are {linked}, the DLL imports {imports_of(dll)}")
    for entry in document.get("packages", []):
        for field in ("licenseConcluded", "licenseDeclared"):
            if entry.get(field, NONE) != NONE:
                found.append(f"the SBOM states the licence {entry[field]!r} of {entry.get('name')}, which the "
                             "project has not stated")
    return found
