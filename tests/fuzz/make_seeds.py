#!/usr/bin/python3
"""Writes the seed corpus of FrontEndFuzz: one small input for each kind of
run the front end must handle, in the input form FrontEndFuzz.cpp
describes, so that a short fuzz run starts from every path rather than from
nothing.

    /usr/bin/python3 tests/fuzz/make_seeds.py tests/fuzz/seeds/FrontEndFuzz

The folder is emptied first; the seeds are committed beside this script.
"""
import os
import struct
import sys

NONE, GROWS, SHRINKS = 0, 1, 2
DISK, PIPE, DEVICE = 0, 14, 15
OPEN, TYPE, SIZE, SEEK, READ, CLOSE = 1, 2, 3, 4, 5, 6
NO_REFUSAL = 0xFF


LEAD = 64 * 1024  # how far before the file's bytes a range pass may begin


def seed(length, change=NONE, change_by=0, kind=DISK, fail=0, fail_index=0, refused=NO_REFUSAL, maximum=8,
         probe_excess=0, range_prefix=0, range_start=0, range_span=0, limits=(), content=b"abc"):
    """probe_excess and range_prefix count 4 GiB units (0 to 3); range_start
    counts from LEAD before the file's bytes when range_prefix is set."""
    far = probe_excess | range_prefix << 2
    return (struct.pack("<IBHBBHBiBIIB", length, change, change_by, kind, fail, fail_index, refused, maximum, far,
                        range_start, range_span, len(limits))
            + b"".join(struct.pack("<H", n) for n in limits) + content)


SEEDS = {
    "abc": seed(3),
    "empty": seed(0),
    "one-byte": seed(1),
    "block": seed(4096, content=bytes(range(256))),
    "block-and-one": seed(4097, content=b"\xff"),
    "many-blocks": seed(5 * 4096 + 17, content=bytes(range(251))),
    "largest": seed(320 * 1024, content=b"\xff\x00\x7f"),
    "maximum-4": seed(3, maximum=4),
    "maximum-0": seed(3, maximum=0),
    "maximum-negative": seed(3, maximum=-1),
    "short-reads": seed(10000, limits=(1, 4095, 100, 2048, 7)),
    "zero-read-before-the-end": seed(10000, limits=(4096, 0)),
    "grows": seed(9000, change=GROWS, change_by=5000),
    "shrinks": seed(9000, change=SHRINKS, change_by=1),
    "emptied": seed(9000, change=SHRINKS, change_by=9000),
    "device": seed(3, kind=DEVICE),
    "pipe": seed(3, kind=PIPE),
    "probe-open-fails": seed(3, fail=OPEN, fail_index=0),
    "pass-open-fails": seed(3, fail=OPEN, fail_index=1),
    "type-fails": seed(3, fail=TYPE),
    "size-fails": seed(3, fail=SIZE),
    "seek-fails": seed(3, fail=SEEK),
    "third-read-fails": seed(3 * 4096 - 1, fail=READ, fail_index=2),
    "close-fails": seed(3, fail=CLOSE, fail_index=1),
    "path-copy-refused": seed(3, refused=0),
    "state-refused": seed(3, refused=1),
    "digest-text-refused": seed(3, refused=2),
    "probe-says-4-GiB-more": seed(3, probe_excess=1),
    "probe-says-12-GiB-more": seed(9000, probe_excess=3, limits=(4096,)),
    "range-in-the-file": seed(9000, range_start=100, range_span=8000),
    "range-past-4-GiB": seed(3, range_prefix=1, range_start=LEAD - 5000, range_span=5003),
    "range-across-8-GiB": seed(20000, range_prefix=2, range_start=LEAD - 4096, range_span=4096 + 20000),
    "range-past-the-end": seed(100, range_prefix=3, range_start=LEAD + 50, range_span=51),
    "range-empty-past-the-end": seed(100, range_start=5000),
}


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_seeds.py FOLDER")
    sys.exit(main(sys.argv[1]))
