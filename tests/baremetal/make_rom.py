#!/usr/bin/python3
"""Makes the bare-metal tests' ROM from the linked driver and the reset
code:

    make_rom.py PAYLOAD.exe RESET.bin OUT.rom

The payload (a PE image linked at a fixed base, BareMetal.cpp with the
module's objects) is laid out as it would be loaded, section by section at
its addresses, and put at the start of the ROM; the reset code, 64 KiB
ending at the processor's reset vector, is the ROM's end. The descriptor at
the reset code's start tells it where the payload is in the ROM, where it
goes (the image base), its length and its entry point.
"""
import struct
import sys

import pefile

BLOCK = 64 * 1024
TOP = 1 << 32  # the ROM ends where the address space does


def main(payload_path, reset_path, out_path):
    pe = pefile.PE(payload_path)
    oh = pe.OPTIONAL_HEADER
    image = bytearray(oh.SizeOfImage)
    for section in pe.sections:
        data = section.get_data()[:section.Misc_VirtualSize]
        image[section.VirtualAddress:section.VirtualAddress + len(data)] = data
    with open(reset_path, "rb") as file:
        reset = bytearray(file.read())
    if len(reset) != BLOCK:
        sys.exit(f"make_rom: {reset_path} is {len(reset)} bytes, not {BLOCK}")
    payload_space = (len(image) + BLOCK - 1) // BLOCK * BLOCK
    rom_base = TOP - payload_space - BLOCK
    struct.pack_into("<IIII", reset, 0, rom_base, oh.ImageBase, len(image), oh.ImageBase + oh.AddressOfEntryPoint)
    with open(out_path, "wb") as file:
        file.write(bytes(image) + bytes(payload_space - len(image)) + bytes(reset))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: make_rom.py PAYLOAD.exe RESET.bin OUT.rom")
    main(*sys.argv[1:])
