/* QUARN.EXE: a small-model MZ executable without relocations, from g++ -m16 objects.
 *
 *   the MZ header (32 bytes)
 *   CS = the load segment:    code, from offset 0 (the start-up first)
 *   DS = SS = CS + code size: a 16-byte guard at DS:0 (no object has a null address),
 *                             constants, data, zeroed data, the interrupt stack, the stack
 *   then the heap arena, paragraph-aligned, up to the end of the memory DOS gives the program
 *
 * The header asks DOS for the zeroed data and the stacks (e_minalloc), and for at most the heap
 * on top of them (e_maxalloc): the rest of conventional memory stays free for the DOS shell's
 * child. Linked to ELF; objcopy -O binary writes the file in load-address order. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

PROVIDE(STACK_SIZE = 0x2000);
PROVIDE(HEAP_PARAGRAPHS = 20505);   /* 328,080 bytes */

SECTIONS
{
  .mz_header 0 : AT(0) {
    SHORT(0x5A4D)                           /* e_magic "MZ" */
    SHORT(_file_size % 512)                 /* e_cblp: bytes in the last page */
    SHORT((_file_size + 511) / 512)         /* e_cp: pages */
    SHORT(0)                                /* e_crlc: no relocations */
    SHORT(2)                                /* e_cparhdr: a 32-byte header */
    SHORT(_min_paragraphs)                  /* e_minalloc */
    SHORT(_min_paragraphs + HEAP_PARAGRAPHS)  /* e_maxalloc */
    SHORT(_code_paragraphs)                 /* e_ss: the data segment */
    SHORT(_stack_top)                       /* e_sp */
    SHORT(0)                                /* e_csum */
    SHORT(_start)                           /* e_ip */
    SHORT(0)                                /* e_cs */
    SHORT(0x1C)                             /* e_lfarlc */
    SHORT(0)                                /* e_ovno */
    LONG(0)
  }

  .text 0 : AT(0x20) {
    *(.text.start)
    *(.text .text.*)
    . = ALIGN(16);
  }
  _code_paragraphs = SIZEOF(.text) / 16;

  .data 0 : AT(0x20 + SIZEOF(.text)) {
    LONG(0x4C4C554E) LONG(0) LONG(0) LONG(0)   /* the guard: "NULL" */
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*))) KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  _file_size = 0x20 + SIZEOF(.text) + SIZEOF(.data);

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
    _stack_bottom = .;
    . += STACK_SIZE;
    _stack_top = .;
  }
  _arena_start = .;
  _min_paragraphs = (_arena_start - SIZEOF(.data)) / 16;

  ASSERT(SIZEOF(.text) <= 0x10000, "QUARN.EXE: the code does not fit one 64 KB segment")
  ASSERT(_arena_start <= 0xFFF0, "QUARN.EXE: data and stacks do not fit one 64 KB segment")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.rel*) *(.debug*) }
}
