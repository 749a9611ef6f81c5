// What the bare-metal driver needs beneath C++: its entry point, a stub for
// each processor exception, and the import pointers through which the
// module's objects call kernel32, here pointing at the driver's stand-ins.
//
// Reset.S jumps to BareStart in 32-bit protected mode with flat segments,
// interrupts off, and no stack of its own.

// clang-format off
asm(R"(
    .text
    .globl _BareStart
_BareStart:
    movl $0x00800000, %esp      # below 8 MiB, 16-byte aligned, as the module's code assumes at a call
    call _BareMain

# Each stub pushes its vector, after a zero where the processor pushes no
# error code, so that BareFault finds the vector, the error code and the
# faulting address as its arguments.
    .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
fault_\vector:
    .if (\vector == 8) || ((\vector >= 10) && (\vector <= 14)) || (\vector == 17) || (\vector == 21)
    .else
    pushl $0
    .endif
    pushl $\vector
    call _BareFault
    .endr

    .section .rdata
    .globl _BareFaultStubs
_BareFaultStubs:
    .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .long fault_\vector
    .endr

# Each import as an import library gives it: its pointer, and the stub
# that a direct call reaches, which jumps through the pointer.
    .irp function, CreateFileA@28, GetFileType@4, GetFileSizeEx@8, SetFilePointerEx@20, ReadFile@20, CloseHandle@4, GetProcessHeap@0, HeapAlloc@12, HeapFree@12, IsProcessorFeaturePresent@4
    .section .rdata
    .globl __imp__\function
__imp__\function:
    .long _Bare\function
    .text
    .globl _\function
_\function:
    jmp *__imp__\function
    .endr
)");
// clang-format on
