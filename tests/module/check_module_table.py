#!/usr/bin/python3
"""Holds the table of the module file in docs/module-file.md to the table
that the build wrote from the module file's contract.

    /usr/bin/python3 tests/module/check_module_table.py build/mingw/generated/module-table.md docs/module-file.md

cmake/module_contract.py writes the table, row by row, from the contract;
the document must hold exactly those rows, word for word, in that order, as
the first table under its heading. So a row cannot say what the contract,
and so check_module.py, does not hold. A failure prints the row as it
should read.

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import sys

from checklist import check, summary

HEADING = "## The file, row by row"


def rows(lines):
    """[(field, value)] of a table's lines, without its header and rule."""
    table = []
    for line in lines:
        if line.startswith("|"):
            table.append(tuple(cell.strip() for cell in line.strip().strip("|").split("|")))
        elif table:
            break
    return table[2:]


def document_rows(path):
    """[(field, value)] of the first table after the heading, or None."""
    with open(path, encoding="utf-8") as file:
        lines = file.read().splitlines()
    if HEADING not in lines:
        return None
    return rows(lines[lines.index(HEADING) + 1:])


def main(table_path, document):
    with open(table_path, encoding="ascii") as file:
        want = rows(file.read().splitlines())
    got = document_rows(document)
    check(f"{document} has a table under {HEADING!r}", got)
    got = got or []
    check(f"the table's fields are {[f for f, _ in want]} (got {[row[0] for row in got]})",
          [row[0] for row in got] == [f for f, _ in want])
    for field, value in want:
        row = next((r for r in got if r[0] == field), None)
        check(f"the row should read: | {field} | {value} | (got {row})", row == (field, value))
    return summary()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_module_table.py module-table.md docs/module-file.md")
    sys.exit(main(*sys.argv[1:]))
