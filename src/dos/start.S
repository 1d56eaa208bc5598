/* The start of QUARN.EXE. DOS has loaded the image, set CS:IP and SS:SP from the header and
 * pointed DS and ES at the PSP. The data segment is SS: load DS and ES with it, give the stack a
 * 32-bit ESP with a zero upper half (the compiled code addresses locals through ESP), clear the
 * zeroed data, paint the stacks so that their high-water marks can be measured, and run the
 * program. */
#include "stack_paint.h"
        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        movw    %ds, %bx                /* the PSP */
        movw    %ss, %dx                /* our data segment */
        movw    %dx, %ds
        movw    %dx, %es
        cli
        movl    $_stack_top, %esp
        sti
        cld

        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        movw    $_stack_bottom, %di
        movw    $_stack_top, %cx
        subw    %di, %cx
        movb    $STACK_PAINT, %al
        rep stosb
        movw    $interrupt_stack_bottom, %di
        movw    $interrupt_stack_top, %cx
        subw    %di, %cx
        rep stosb

        movw    %bx, psp_segment
        movw    %dx, data_segment
        movw    %dx, %cs:interrupt_data_segment

        /* Constructors of static objects, should the program ever get one. */
        movl    $__init_array_start, %esi
1:      cmpl    $__init_array_end, %esi
        jae     2f
        pushl   %esi
        calll   *(%esi)
        popl    %esi
        addl    $4, %esi
        jmp     1b

2:      calll   _Z11ProgramMainv
        /* The program ends through the machine's Exit; a return ends it with code 0. */
        pushl   $0
        calll   dos_exit

        .bss
        .p2align 1
        .globl  psp_segment, data_segment
psp_segment:    .skip 2
data_segment:   .skip 2

        .section .note.GNU-stack, "", @progbits
