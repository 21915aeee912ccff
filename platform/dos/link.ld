/* Layout of a 16-bit MS-DOS program in one 64 KiB segment (see crt0.S).
 *
 * Everything is placed from offset 0, because the loader points CS at the
 * first byte after the MZ header and the program uses CS = DS = SS. The file
 * image is everything up to the end of .data; .bss follows it in memory only
 * and is cleared by crt0. The free memory above _end serves plat_alloc and
 * the stack.
 */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Stack room kept free above the program's memory. The installer's deepest
 * call chain (entry, main routine, decoder, callback, console) needs well
 * under 1 KiB; the rest is margin. */
DOS_STACK_BYTES = 0x2000;

SECTIONS
{
  . = 0;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    KEEP(*(.ctors))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  .bss (NOLOAD) : {
    . = ALIGN(2);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(2);
    __bss_end = .;
  }
  . = ALIGN(16);
  _end = .;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) *(.dtors) }
}

/* plat_alloc hands out memory from _end up to here. */
dos_heap_limit = 0x10000 - DOS_STACK_BYTES;
ASSERT(_end <= dos_heap_limit, "program and its .bss do not fit into one 64 KiB segment with the stack")
