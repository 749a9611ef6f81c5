/* The last 64 KiB of the ROM, as the processor addresses it after a reset. */
SECTIONS {
  .stub 0xffff0000 : { *(.stub) }
  .reset 0xfffffff0 : { *(.reset) }
  /DISCARD/ : { *(.comment) *(.note*) }
}
