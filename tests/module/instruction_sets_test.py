#!/usr/bin/python3
"""instruction_sets.py judged on objdump lines: each list takes what its
instruction set has and refuses what lies just beyond it, with prefix words
before the mnemonic as objdump writes them; and the vzeroupper check sees a
function that returns with the upper parts of ymm or zmm registers in use.

    /usr/bin/python3 tests/module/instruction_sets_test.py

The bytes are GNU as's for each instruction (32-bit code; registers above 7
only in 64-bit code, where they can be encoded), as objdump -d prints them.
"""
import unittest

from instruction_sets import outside_set, parse_disassembly, returns_with_upper_state

# (instruction set, bytes, objdump's text, whether the set allows it)
CASES = [
    # The Pentium's integer code, with prefix words read past; none of the
    # Pentium Pro's, MMX or the processor questions.
    ("i586", "90", "nop", True),
    ("i586", "f3aa", "rep stos %al,%es:(%edi)", True),
    ("i586", "3ef3aa", "ds rep stos %al,%es:(%edi)", True),
    ("i586", "660f1f0400", "nopw (%eax,%eax,1)", False),
    ("i586", "0f44c1", "cmove %ecx,%eax", False),
    ("i586", "3e0f44c1", "ds cmove %ecx,%eax", False),
    ("i586", "3e3e0f44c1", "ds ds cmove %ecx,%eax", False),
    ("i586", "dac1", "fcmovb %st(1),%st", False),
    ("i586", "0f7ec0", "movd %mm0,%eax", False),
    ("i586", "0fa2", "cpuid", False),
    ("i586", "0f01d0", "xgetbv", False),
    ("i586", "660fefc1", "pxor %xmm1,%xmm0", False),
    ("i586", "62", "(bad)", False),
    # SSE2 and the Pentium Pro's additions; no SSE3, SSSE3 or VEX.
    ("SSE2", "660fefc1", "pxor %xmm1,%xmm0", True),
    ("SSE2", "2e660fefc1", "cs pxor %xmm1,%xmm0", True),
    ("SSE2", "0f44c1", "cmove %ecx,%eax", True),
    ("SSE2", "660f3800c1", "pshufb %xmm1,%xmm0", False),
    ("SSE2", "f20ff000", "lddqu (%eax),%xmm0", False),
    ("SSE2", "c4e26d00d9", "vpshufb %ymm1,%ymm2,%ymm3", False),
    ("SSE2", "0fa2", "cpuid", False),
    # AVX2 in VEX form; nothing EVEX, however objdump names it, no VNNI, no
    # opmask.
    ("AVX2", "c4e26d00d9", "vpshufb %ymm1,%ymm2,%ymm3", True),
    ("AVX2", "c5f877", "vzeroupper", True),
    ("AVX2", "62f16d28fed9", "{evex} vpaddd %ymm1,%ymm2,%ymm3", False),
    ("AVX2", "62f16d28fed9", "vpaddd %ymm1,%ymm2,%ymm3", False),
    ("AVX2", "62f16d48fed9", "vpaddd %zmm1,%zmm2,%zmm3", False),
    # EVEX behind a legacy prefix (a segment's, an operand size's) is still
    # EVEX.
    ("AVX2", "3e62f16d28fed9", "ds {evex} vpaddd %ymm1,%ymm2,%ymm3", False),
    ("AVX2", "62f26d4850d9", "vpdpbusd %zmm1,%zmm2,%zmm3", False),
    # AVX-VNNI's VEX form, as objdump prints it without its {vex} word.
    ("AVX2", "c4e26d50d9", "vpdpbusd %ymm1,%ymm2,%ymm3", False),
    ("AVX2", "c5f893c1", "kmovw %k1,%eax", False),
    # The VNNI routine's: AVX2, and AVX-512F, BW and VNNI at 512 bits only,
    # unmasked, on registers 0 to 7; no AVX512VL form (the choice does not
    # ask for VL), no AVX512DQ, no opmask instruction.
    ("AVX512VNNI", "62f26d4850d9", "vpdpbusd %zmm1,%zmm2,%zmm3", True),
    ("AVX512VNNI", "62f3fd483be101", "vextracti64x4 $0x1,%zmm4,%ymm1", True),
    ("AVX512VNNI", "62f1fe486f3b", "vmovdqu64 (%ebx),%zmm7", True),
    ("AVX512VNNI", "6662f16d28fed9", "data16 vpaddd %ymm1,%ymm2,%ymm3", False),
    ("AVX512VNNI", "c4e26d00d9", "vpshufb %ymm1,%ymm2,%ymm3", True),
    ("AVX512VNNI", "c5f877", "vzeroupper", True),
    ("AVX512VNNI", "62f26d2850d9", "vpdpbusd %ymm1,%ymm2,%ymm3", False),
    ("AVX512VNNI", "62f17f286fc8", "vmovdqu8 %ymm0,%ymm1", False),
    ("AVX512VNNI", "62f16d08fed9", "vpaddd %xmm1,%xmm2,%xmm3", False),
    ("AVX512VNNI", "62f16d29fed9", "vpaddd %ymm1,%ymm2,%ymm3{%k1}", False),
    ("AVX512VNNI", "62f16d49fed9", "vpaddd %zmm1,%zmm2,%zmm3{%k1}", False),
    ("AVX512VNNI", "62f16dc9fed9", "vpaddd %zmm1,%zmm2,%zmm3{%k1}{z}", False),
    ("AVX512VNNI", "c5f893c1", "kmovw %k1,%eax", False),
    ("AVX512VNNI", "62f37d483be101", "vextracti32x8 $0x1,%zmm4,%ymm1", False),
    ("AVX512VNNI", "62f3ed4838d901", "vinserti64x2 $0x1,%xmm1,%zmm2,%zmm3", False),
    ("AVX512VNNI", "62d16d48fed9", "vpaddd %zmm9,%zmm2,%zmm3", False),
    ("AVX512VNNI", "62b16d48fed9", "vpaddd %zmm17,%zmm2,%zmm3", False),
    ("AVX512VNNI", "c4c16dfed9", "vpaddd %ymm9,%ymm2,%ymm3", False),
    ("AVX512VNNI", "c4c169fedc", "vpaddd %xmm12,%xmm2,%xmm3", False),
    ("AVX512VNNI", "0fa2", "cpuid", False),
    # The processor's questions: the Pentium's instructions, and the two questions.
    ("CPUID", "0fa2", "cpuid", True),
    ("CPUID", "0f01d0", "xgetbv", True),
    ("CPUID", "3ef3aa", "ds rep stos %al,%es:(%edi)", True),
    ("CPUID", "0f01d1", "xsetbv", False),
    ("CPUID", "0f31", "rdtsc", False),
    ("CPUID", "0f44c1", "cmove %ecx,%eax", False),
    ("CPUID", "660fefc1", "pxor %xmm1,%xmm0", False),
]


def listing(lines):
    """An objdump -d listing of one function holding the lines, each
    (bytes as hexadecimal, text)."""
    body = [f"  {0x1000 + 16 * i:x}:\t{' '.join(raw[j:j + 2] for j in range(0, len(raw), 2))}\t{text}"
            for i, (raw, text) in enumerate(lines)]
    return "\n".join(["00001000 <f>:"] + body)


def instructions(lines):
    return parse_disassembly(listing(lines))["f"]


class InstructionSets(unittest.TestCase):
    def test_each_list_against_the_instructions_at_its_edge(self):
        for instruction_set, raw, text, allowed in CASES:
            with self.subTest(f"{instruction_set}: {text}"):
                beyond = outside_set(instructions([(raw, text)]), instruction_set)
                self.assertEqual(beyond == [], allowed, f"outside the set: {beyond}")

    def test_the_upper_parts_cleared_before_every_return(self):
        use, clear, scalar, ret = (("c5f5fec2", "vpaddd %ymm2,%ymm1,%ymm0"), ("c5f877", "vzeroupper"),
                                   ("01c8", "add %ecx,%eax"), ("c3", "ret"))
        zmm = ("62f16d48fed9", "vpaddd %zmm1,%zmm2,%zmm3")
        cases = {
            "cleared right before the return": ([use, clear, ret], False),
            "cleared, then scalar code, then the return": ([use, clear, scalar, ret], False),
            "no vector register at all": ([scalar, ret], False),
            "never cleared": ([use, ret], True),
            "a zmm register never cleared": ([zmm, scalar, ret], True),
            "used again after the clearing": ([use, clear, use, ret], True),
            "one of two returns not cleared": ([use, clear, ret, use, ret], True),
        }
        for name, (lines, dirty) in cases.items():
            with self.subTest(name):
                self.assertEqual(returns_with_upper_state(instructions(lines)), dirty)


if __name__ == "__main__":
    unittest.main(verbosity=2)
