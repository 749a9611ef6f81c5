#!/usr/bin/python3
"""tools/lint's check of the units compiled once more inside a namespace:
the emulated copy (tests/common/EmulatedCore.cpp) and the benchmark's GCC
copy (bench/GccRoutines.cpp) #include src/*.cpp inside a namespace of their
own. A header that such a unit includes, and that is first read there,
declares its names inside that namespace, where the library's own code
does not find them ('memchr' has not been declared in '::'). So every
header a unit includes must have been read before the namespace opens,
directly or through a header of the project's, or be one of the headers
the includer reads inside it on purpose (the unit's own).

    /usr/bin/python3 tools/namespaced_units.py ROOT

Prints each breach with what to do, and exits 1 if there is one.
"""
import os
import re
import sys

INCLUDERS = ["tests/common/EmulatedCore.cpp", "bench/GccRoutines.cpp"]
# Where the project's own headers are found, as the builds' include paths
# give them.
HEADER_FOLDERS = ["src", "tests/common", "platform", "bench", "host"]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
NAMESPACE = re.compile(r"^\s*namespace\s+\w+\s*\{")


def includes(lines):
    return [found.group(1) for found in map(INCLUDE.match, lines) if found]


def project_header(root, name):
    for folder in HEADER_FOLDERS:
        path = os.path.join(root, folder, name)
        if os.path.isfile(path):
            return path
    return None


def read_through(root, names):
    """The headers read, the project's own followed into what they include."""
    seen, queue = set(), list(names)
    while queue:
        name = queue.pop()
        if name in seen:
            continue
        seen.add(name)
        path = project_header(root, name)
        if path:
            with open(path, encoding="utf-8") as file:
                queue += includes(file)
    return seen


def breaches(root):
    found = []
    for includer in INCLUDERS:
        with open(os.path.join(root, includer), encoding="utf-8") as file:
            lines = file.read().splitlines()
        opening = next((at for at, line in enumerate(lines) if NAMESPACE.match(line)), None)
        if opening is None:
            found.append(f"{includer}: no namespace, which this check reads the units inside")
            continue
        before = read_through(root, includes(lines[:opening]))
        inside = includes(lines[opening:])
        for unit in (name for name in inside if name.endswith(".cpp")):
            with open(os.path.join(root, "src", unit), encoding="utf-8") as file:
                for header in includes(file):
                    if header not in before and header not in inside:
                        found.append(f"src/{unit} includes {header}, which {includer} does not read before its "
                                     f"namespace: include it there, before the namespace (a header first read "
                                     f"inside it declares its names there)")
    return found


def main(root):
    found = breaches(root)
    for breach in found:
        print(f"namespaced_units: {breach}")
    return 1 if found else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: namespaced_units.py ROOT")
    sys.exit(main(sys.argv[1]))
