/* The interrupt entries behind machine::HandlerAddress, the chaining call, the critical-error
 * entry and the EXEC call.
 *
 * An entry slot saves every register the interrupted code may hold (the 32-bit general
 * registers and DS, ES, FS, GS), loads our data segment into DS and ES, clears the direction
 * flag (the compiled code assumes both) and calls the handler bound to the slot. The handler
 * is a plain function; it sends its own end of interrupt or chains on, and the entry returns
 * with IRET.
 *
 * The stack: code of ours (the program, or one of our handlers that has enabled interrupts by
 * chaining to the BIOS) already runs on our stack, SS = our data segment, and the handler runs
 * right there. Anyone else's stack (DOS's, the BIOS's, the shell child's) is left for a slice
 * of the interrupt stack; taking the slice moves the next free top down first, so that an
 * interrupt that comes while a handler runs on a foreign stack of its own gets a fresh one. */
#include "stack_paint.h"
        .code16

        SLICE = 1024
        SLICES = 3
        SLOTS = 8

        .text
.macro SLOT n
        .globl  interrupt_slot_\n
interrupt_slot_\n:
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    $(\n * 4), %bx
        jmp     interrupt_common
.endm
        SLOT 0
        SLOT 1
        SLOT 2
        SLOT 3
        SLOT 4
        SLOT 5
        SLOT 6
        SLOT 7

interrupt_common:
        movw    %cs:interrupt_data_segment, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        incw    interrupt_depth
        movw    %ss, %cx                /* the interrupted code's SS:ESP, in CX:EBP */
        movl    %esp, %ebp
        cmpw    %ax, %cx
        je      1f
        movl    interrupt_stack_next, %edx   /* a foreign stack: take a slice */
        subl    $SLICE, interrupt_stack_next
        movw    %ax, %ss
        movl    %edx, %esp
1:      andl    $-4, %esp               /* the compiled code counts on a 4-byte aligned stack */
        pushl   %ecx
        pushl   %ebp
        calll   *interrupt_handlers(%bx)
        popl    %ebp
        popl    %ecx
        cli                             /* the handler may have enabled interrupts */
        cmpw    %cs:interrupt_data_segment, %cx
        je      2f
        addl    $SLICE, interrupt_stack_next
2:      movw    %cx, %ss
        movl    %ebp, %esp
        decw    interrupt_depth
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        iret

/* Interrupt 24h: DOS met a critical error (a drive not ready, a disk fault). Answer "fail"
 * (AL = 3), so that the DOS call that met it returns an error code to the program. */
        .globl  critical_error_entry
critical_error_entry:
        movb    $3, %al
        iret

/* void dos_chain_interrupt(uint32_t address): calls the handler at segment:offset `address`
 * as the CPU calls an interrupt handler (flags pushed, then a far call), and returns when it
 * has returned with IRET. Every register is kept: a BIOS handler need not keep the upper
 * halves. */
        .globl  dos_chain_interrupt
dos_chain_interrupt:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushfw
        lcallw  *46(%esp)               /* 2 flags + 8 segments + 32 registers + 4 return */
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        retl

/* uint16_t dos_exec(const char* name, void* parameters): DOS function 4B00h, load and run.
 * DOS 2 loses every register but CS:IP on this call, so SS:ESP wait in the code segment.
 * Returns 0 or the DOS error code, with interrupts enabled. */
        .globl  dos_exec
dos_exec:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %edx          /* DS:DX the program's name */
        movl    24(%esp), %ebx          /* ES:BX the parameter block */
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %ss, %cs:exec_ss
        movl    %esp, %cs:exec_esp
        movw    $0x4B00, %ax
        int     $0x21
        cli
        movw    %cs:exec_ss, %ss
        movl    %cs:exec_esp, %esp
        sti
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        jc      1f                      /* the flags are still those of the call */
        xorl    %eax, %eax
        jmp     2f
1:      movzwl  %ax, %eax
2:      popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

/* void dos_exit(uint32_t code): DOS function 4Ch. */
        .globl  dos_exit
dos_exit:
        movb    4(%esp), %al
        movb    $0x4C, %ah
        int     $0x21

        .p2align 1
        .globl  interrupt_data_segment
interrupt_data_segment: .word 0         /* our DS, set by the start-up */
exec_ss:        .word 0
exec_esp:       .long 0

        .data
        .p2align 2
        .globl  interrupt_handlers, interrupt_slots, interrupt_stack_next, interrupt_depth
interrupt_handlers:
        .fill   SLOTS, 4, 0
interrupt_slots:
        .word   interrupt_slot_0, interrupt_slot_1, interrupt_slot_2, interrupt_slot_3
        .word   interrupt_slot_4, interrupt_slot_5, interrupt_slot_6, interrupt_slot_7
interrupt_stack_next:
        .long   interrupt_stack_top

interrupt_depth:
        .word   0

        .bss
        .p2align 4
        .globl  interrupt_stack_bottom, interrupt_stack_top
interrupt_stack_bottom:
        .skip   SLICES * SLICE
interrupt_stack_top:

        .section .note.GNU-stack, "", @progbits
