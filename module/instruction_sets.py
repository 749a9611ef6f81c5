"""What each instruction set of the module's contract allows, read off an
objdump disassembly (AT&T syntax, raw bytes shown): an allow-list per set,
so that an instruction nobody listed fails rather than passes.

    i586  the Pentium's integer instructions and its x87, in user mode
    SSE2  i586, the Pentium Pro's conditional moves and compares (every
          processor with SSE has them, and GCC uses them where SSE is on),
          and the SSE and SSE2 instructions (no SSE3 or later)
    AVX2  as SSE2, but with the VEX-encoded AVX and AVX2 instructions (and
          the SSSE3 to SSE4.2 ones they carry) in place of SSE's; no EVEX
          encoding, no opmask, no zmm register and none above 15
    AVX512VNNI  AVX2, and the AVX-512F and AVX-512BW integer instructions
                and the VNNI dot products in their EVEX forms on 512 bits
                only, with no opmask, on registers 0 to 7 only (all that
                32-bit code has): the choice asks for no AVX512VL, which
                the same instructions on xmm and ymm registers need
    CPUID the i586's, and the two questions asked of the processor itself:
          cpuid and xgetbv

A line's prefix words (ds, lock, rep, ...) are dropped before its mnemonic
is read, so that "ds cmove" is read as the cmove it is; the prefixes
themselves are the Pentium's. "(bad)", bytes that decode to nothing, is in
no set.
"""
import re

PREFIXES = {"ds", "cs", "ss", "es", "fs", "gs", "data16", "data32", "addr16", "addr32", "lock", "rep", "repz", "repe",
            "repnz", "repne", "notrack", "bnd", "xacquire", "xrelease"}
CONDITIONS = ("o no b nae c ae nb nc e z ne nz be na a nbe s ns p pe np po l nge ge nl le ng g nle").split()

# The Pentium's user-mode integer instructions. Those that AT&T syntax may
# give a size suffix (b, w, l) are listed apart.
INTEGER_SIZED = set("""adc add and bsf bsr bt btc btr bts call cmp cmps cmpxchg dec div idiv imul inc jmp lea lods
mov movs mul neg not or pop push rcl rcr rol ror sal sar sbb scas shl shld shr shrd stos sub test xadd xchg
xor""".split())
# The long no-op (nopw, nopl: 0f 1f) is the Pentium Pro's, so only the
# one-byte nop is here.
INTEGER = set("""aaa aad aam aas bswap cbtw cltd cwtd cwtl clc cld cmc cmpxchg8b daa das enter int3
jcxz jecxz lahf lcall lds leave les lfs lgs ljmp loop loope loopne loopz loopnz lret lss movsbl movsbw movswl movzbl
movzbw movzwl nop pause popa popal popaw popf popfl popfw pusha pushal pushaw pushf pushfl pushfw ret sahf stc std
wait fwait xlat""".split()) | {"j" + c for c in CONDITIONS} | {"set" + c for c in CONDITIONS}
# The Pentium's x87 (the Pentium Pro's fcmov, fcomi and fucomi are not
# here; nor SSE3's fisttp). AT&T suffixes: s, l, t, ll.
X87 = set("""f2xm1 fabs fadd faddp fbld fbstp fchs fclex fnclex fcom fcomp fcompp fcos fdecstp fdiv fdivp fdivr fdivrp
ffree fiadd ficom ficomp fidiv fidivr fild fimul fincstp finit fninit fist fistp fisub fisubr fld fld1 fldcw fldenv
fldl2e fldl2t fldlg2 fldln2 fldpi fldz fmul fmulp fnop fpatan fprem fprem1 fptan frndint frstor fsave fnsave fscale
fsin fsincos fsqrt fst fstcw fnstcw fstenv fnstenv fstp fstsw fnstsw fsub fsubp fsubr fsubrp ftst fucom fucomp
fucompp fxam fxch fxtract fyl2x fyl2xp1""".split())

# What the Pentium Pro added that SSE processors all have.
P6 = {"cmov" + c for c in CONDITIONS} | {"fcmov" + c for c in ("b", "e", "be", "u", "nb", "ne", "nbe", "nu")} | {
    "fcomi", "fcomip", "fucomi", "fucomip"}

SSE2 = set("""movd movq movdqa movdqu movntdq maskmovdqu movaps movups movapd movupd movss movsd movhlps movlhps
movntps movmskps movmskpd xorps andps andnps orps xorpd andpd andnpd orpd shufps shufpd unpcklps unpckhps unpcklpd
unpckhpd paddb paddw paddd paddq paddsb paddsw paddusb paddusw psubb psubw psubd psubq psubsb psubsw psubusb psubusw
pmaddwd pmulhw pmulhuw pmullw pmuludq psadbw pavgb pavgw pmaxsw pmaxub pminsw pminub pand pandn por pxor psllw pslld
psllq pslldq psrlw psrld psrlq psrldq psraw psrad pcmpeqb pcmpeqw pcmpeqd pcmpgtb pcmpgtw pcmpgtd packsswb packssdw
packuswb punpcklbw punpcklwd punpckldq punpcklqdq punpckhbw punpckhwd punpckhdq punpckhqdq pshufd pshufhw pshuflw
pextrw pinsrw pmovmskb ldmxcsr stmxcsr sfence lfence mfence prefetchnta prefetcht0 prefetcht1 prefetcht2""".split())
# Carried by AVX2 in VEX form: SSSE3, SSE4.1, SSE4.2's integer instructions.
SSSE3_TO_SSE42 = set("""pshufb pmaddubsw pmulhrsw phaddw phaddd phaddsw phsubw phsubd phsubsw psignb psignw psignd
pabsb pabsw pabsd palignr pmovzxbw pmovzxbd pmovzxbq pmovzxwd pmovzxwq pmovzxdq pmovsxbw pmovsxbd pmovsxbq pmovsxwd
pmovsxwq pmovsxdq pmulld pmuldq pminsb pminsd pminuw pminud pmaxsb pmaxsd pmaxuw pmaxud pblendw pblendvb pextrb pextrd
pinsrb pinsrd ptest packusdw pcmpeqq pcmpgtq""".split())
AVX2 = ({"v" + name for name in (SSE2 | SSSE3_TO_SSE42) - {"movntps", "maskmovdqu"}} | set("""vzeroupper vzeroall
vbroadcastss vextractf128 vinsertf128 vperm2f128 vpermilps vpbroadcastb vpbroadcastw vpbroadcastd vpbroadcastq
vbroadcasti128 vextracti128 vinserti128 vperm2i128 vpermq vpermd vpblendd vpsllvd vpsllvq vpsrlvd vpsrlvq vpsravd
vpmaskmovd vpmaskmovq""".split())) - {"vsfence", "vlfence", "vmfence", "vprefetchnta", "vprefetcht0", "vprefetcht1",
                                      "vprefetcht2"}

# What AVX-512F and AVX-512BW add, as an integer routine uses them: the
# sized moves, the 128- and 256-bit parts, the lane shuffles (and none of
# AVX512DQ's parts, nor any opmask instruction); and the VNNI dot products.
AVX512VNNI = AVX2 | set("""vmovdqu8 vmovdqu16 vmovdqu32 vmovdqu64 vmovdqa32 vmovdqa64 vextracti32x4 vextracti64x4
vinserti32x4 vinserti64x4 vshufi32x4 vshufi64x2 vpternlogd vpternlogq vpermt2d vpermt2q vpermi2d vpermi2q vpdpbusd
vpdpbusds vpdpwssd vpdpwssds""".split())
CPUID = {"cpuid", "xgetbv"}
# Registers 8 and above: 32-bit code has none, so an encoding that names one
# is no code of this module's.
ABOVE_SEVEN = re.compile(r"%[xyz]mm([89]|[12]\d|3[01])\b")

VECTOR_REGISTER = re.compile(r"%(x|y|z)?mm\d+|%k[0-7]")
HIGH_OR_MASK = re.compile(r"%zmm\d+|%k[0-7]|%[xy]mm(1[6-9]|2\d|3[01])\b")
LEGACY_PREFIX_BYTES = {0x66, 0x67, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0xF0}


def scalar(mnemonic, operands):
    if VECTOR_REGISTER.search(operands):
        return False
    if mnemonic in INTEGER:
        return True
    if mnemonic in INTEGER_SIZED or (mnemonic[-1:] in ("b", "w", "l") and mnemonic[:-1] in INTEGER_SIZED):
        return True
    return any(mnemonic == base + suffix for base in X87 for suffix in ("", "s", "l", "t", "ll"))


def evex_fields(raw):
    """(vector length, opmask) of an EVEX-encoded instruction, from its
    fourth EVEX byte (bits 6-5: 0 for 128 bits, 1 for 256, 2 for 512; bits
    2-0: the opmask register, 0 for none); None for any other instruction.
    EVEX is 0x62 after any legacy prefix: in 32-bit code the bound
    instruction's byte, which the processor reads as EVEX when the next
    byte's top bits are 11."""
    at = 0
    while at < len(raw) and raw[at] in LEGACY_PREFIX_BYTES:
        at += 1
    if at + 3 < len(raw) and raw[at] == 0x62 and raw[at + 1] >> 6 == 3:
        return raw[at + 3] >> 5 & 3, raw[at + 3] & 7
    return None


def evex(raw):
    """Whether the instruction's bytes are EVEX-encoded."""
    return evex_fields(raw) is not None


def allowed(instruction_set, raw, mnemonic, operands):
    """Whether one instruction belongs to the named set."""
    if mnemonic == "(bad)":
        return False
    if instruction_set == "i586":
        return scalar(mnemonic, operands) and not evex(raw)
    if instruction_set == "SSE2":
        if mnemonic.startswith("v") or "%ymm" in operands or HIGH_OR_MASK.search(operands) or evex(raw):
            return False
        return mnemonic in SSE2 or mnemonic in P6 or scalar(mnemonic, operands)
    if instruction_set == "AVX2":
        if HIGH_OR_MASK.search(operands) or evex(raw):
            return False
        return mnemonic in AVX2 or mnemonic in P6 or scalar(mnemonic, operands)
    if instruction_set == "AVX512VNNI":
        if ABOVE_SEVEN.search(operands):
            return False
        fields = evex_fields(raw)
        if fields is not None and fields != (2, 0):  # 512 bits, no opmask
            return False
        return mnemonic in AVX512VNNI or mnemonic in P6 or scalar(mnemonic, operands)
    if instruction_set == "CPUID":
        return mnemonic in CPUID or (scalar(mnemonic, operands) and not evex(raw))
    raise KeyError(f"no instruction set {instruction_set!r}")


UPPER_STATE = re.compile(r"%[yz]mm\d+")


def returns_with_upper_state(instructions):
    """Whether any return of the function comes after a ymm or zmm register
    was used and before a vzeroupper cleared their upper parts again, read
    in the order the instructions stand: legacy SSE code in the caller
    would then run slowly (or, on some processors, with false dependences)
    until the next vzeroupper."""
    used = False
    for _, mnemonic, operands in instructions:
        if mnemonic == "vzeroupper":
            used = False
        elif UPPER_STATE.search(operands):
            used = True
        elif mnemonic.startswith("ret") and used:
            return True
    return False


def parse_disassembly(listing):
    """{symbol: [(raw bytes, mnemonic, operands)]}, every instruction in
    order, from the text of objdump -d -z --insn-width=16."""
    found, function = {}, None
    for line in listing.splitlines():
        start = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if start:
            function = start.group(1)
            found.setdefault(function, [])
            continue
        parts = line.split("\t")
        if function is None or len(parts) < 2 or not re.match(r"^\s*[0-9a-f]+:$", parts[0]):
            continue
        raw = bytes.fromhex(parts[1].replace(" ", ""))
        words = parts[2].split() if len(parts) > 2 else []
        while words and words[0] in PREFIXES:
            words.pop(0)
        mnemonic = words[0] if words else ""
        found[function].append((raw, mnemonic, " ".join(words[1:])))
    return found


def outside_set(instructions, instruction_set):
    """The sorted mnemonics of the instructions that the set lacks."""
    return sorted({m or raw.hex() for raw, m, o in instructions if not allowed(instruction_set, raw, m, o)})
