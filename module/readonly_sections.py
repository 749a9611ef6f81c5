#!/usr/bin/python3
"""Marks the import and resource sections of a linked PE image read-only.

    /usr/bin/python3 module/readonly_sections.py IMAGE...

GNU ld gives every section named .idata or .rsrc the write bit, whatever
its input sections say. Neither needs it: the loader makes the import
address table writable through the image's IAT directory while it binds
the imports and protects it again afterwards, and resources are only read.
So the build clears the two bits after the link, in the shipped DLL and in
the debug image alike, and sets the header checksum anew.

Fails, and changes none of the images, when any of them has no IAT
directory (the loader would then find the table read-only) or any other
section that is writable (that is data the module writes, which it must
not have).
"""
import struct
import sys

from module_file import IAT_DIRECTORY, SECTION_WRITE

READ_ONLY_NOW = {b".idata", b".rsrc"}


def pe_checksum(image, checksum_at):
    """The PE header checksum: the 16-bit one's-complement-style sum of the
    image with the checksum field taken as 0, plus the image's length."""
    data = image[:checksum_at] + b"\0\0\0\0" + image[checksum_at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


class Refused(Exception):
    """An image the step will not change."""


def read_only_image(path, image):
    """The image with .idata and .rsrc read-only and its checksum set anew;
    an image that ends before its headers do is refused as cut short."""
    try:
        return headers_read_only(path, bytearray(image))
    except struct.error:
        raise Refused(f"{path} is cut short: it ends inside its headers") from None


def headers_read_only(path, image):
    pe_at = struct.unpack_from("<I", image, 0x3C)[0] if len(image) >= 0x40 else 0
    if image[pe_at:pe_at + 4] != b"PE\0\0":
        raise Refused(f"{path} is no PE image")
    coff_at = pe_at + 4
    sections, optional_size = struct.unpack_from("<H", image, coff_at + 2)[0], struct.unpack_from("<H", image, coff_at + 16)[0]
    optional_at = coff_at + 20
    if struct.unpack_from("<H", image, optional_at)[0] != 0x10B:
        raise Refused(f"{path} is not a 32-bit image")
    checksum_at = optional_at + 64
    directories = struct.unpack_from("<I", image, optional_at + 92)[0]
    iat_rva, iat_size = (struct.unpack_from("<II", image, optional_at + 96 + 8 * IAT_DIRECTORY)
                         if directories > IAT_DIRECTORY else (0, 0))
    if iat_rva == 0 or iat_size == 0:
        raise Refused(f"{path} has no IAT directory, so its imports must stay writable")
    table_at = optional_at + optional_size
    for index in range(sections):
        header_at = table_at + 40 * index
        name = bytes(image[header_at:header_at + 8]).rstrip(b"\0")
        flags_at = header_at + 36
        flags = struct.unpack_from("<I", image, flags_at)[0]
        if not flags & SECTION_WRITE:
            continue
        if name not in READ_ONLY_NOW:
            raise Refused(f"{path}: section {name.decode(errors='replace')} is writable data")
        struct.pack_into("<I", image, flags_at, flags & ~SECTION_WRITE)
    if struct.unpack_from("<I", image, checksum_at)[0] != 0:
        struct.pack_into("<I", image, checksum_at, pe_checksum(image, checksum_at))
    return bytes(image)


def main(paths):
    """Every image is read and checked before any is written, so a refusal
    leaves all of them as they were."""
    done = []
    for path in paths:
        with open(path, "rb") as file:
            try:
                done.append((path, read_only_image(path, file.read())))
            except Refused as refusal:
                print(f"readonly_sections: {refusal}; no image was changed", file=sys.stderr)
                return 1
    for path, image in done:
        with open(path, "wb") as file:
            file.write(image)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: readonly_sections.py IMAGE...")
    sys.exit(main(sys.argv[1:]))
