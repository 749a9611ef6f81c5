// The bare-metal tests' ROM: where the processor starts, in place of a BIOS.
// It switches to 32-bit protected mode with flat segments, copies the
// payload (the test driver linked with the module's objects) from the ROM
// to RAM and jumps to it. make_rom.py puts the payload at the start of the
// ROM and fills in the descriptor below; this code is the ROM's last 64 KiB.
//
// After a reset the processor runs in real mode at 0xfffffff0 with CS based
// at 0xffff0000, so the offsets within CS of the code below are its
// addresses less that base.

    .section .stub, "ax"
// Filled in by make_rom.py: where the payload lies in the ROM, where it
// goes, its length in bytes and its entry point.
descriptor:
payload_source:      .long 0
payload_destination: .long 0
payload_length:      .long 0
payload_entry:       .long 0

    .code16
real_mode_start:
    cli
    cld
    lgdtl %cs:(gdt_pointer - descriptor)
    movl %cr0, %eax
    orl $1, %eax                        // PE: protected mode
    movl %eax, %cr0
    ljmpl $0x08, $protected_mode_start

    .code32
protected_mode_start:
    movw $0x10, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movw %ax, %ss
    movl payload_source, %esi
    movl payload_destination, %edi
    movl payload_length, %ecx
    rep movsb
    jmp *payload_entry

// Flat 4 GiB code and data segments, already marked accessed, so that the
// processor never writes to the ROM.
    .balign 8
gdt:
    .quad 0
    .quad 0x00cf9b000000ffff
    .quad 0x00cf93000000ffff
gdt_pointer:
    .word gdt_pointer - gdt - 1
    .long gdt

    .section .reset, "ax"
    .code16
reset_vector:
    jmp real_mode_start
    .fill 16 - (. - reset_vector), 1, 0
