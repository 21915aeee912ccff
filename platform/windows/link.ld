/* The Windows installer's layout: two sections, so that the headers fit
   in the first 512 bytes of the file.

     .text  code, read-only data, the product text block that mkinstaller
            patches in the file (only read at run time) and the import table
            (the loader makes the import address table writable while it
            fills it in, as it does for programs that keep it in .rdata)
     .bss   the data, zero-filled by the loader, nothing in the file

   There is no initialised data that changes at run time; should some come
   (a .data section), it costs a third section and 512 bytes of file.

   The import directory is found through the symbols ".idata$2" to
   ".idata$6", which the linker reads for the data directory entries when
   the import table is not an .idata section of its own. There are no
   relocations (the program is loaded at its preferred base) and no
   constructors: nothing would run them, so the link fails when a global
   would need one. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*))
    *format_product_text.cpp.o(.data)
    __ctors_start = .;
    KEEP (*(.ctors)) KEEP (*(.ctors.*)) KEEP (*(.init_array*))
    __ctors_end = .;
    . = ALIGN(4);
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$4))
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  .data BLOCK(__section_alignment__) : { *(.data) *(.data2) *(SORT(.data$*)) }
  .bss BLOCK(__section_alignment__) : { *(.bss) *(COMMON) }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.eh_frame*) *(.pdata*) *(.dtors*) *(.reloc)
  }
}
ASSERT(__ctors_start == __ctors_end, "a global needs a constructor, and the Windows installer runs none")
