// What the DOS build's start-up, interrupt entries and linker script provide to its C++ parts.
#pragma once

#include <stdint.h>

#include "machine/machine.h"

extern "C" {
// The start-up (start.S).
extern uint16_t psp_segment;
extern uint16_t data_segment;

// The layout (quarn_exe.ld): offsets in the data segment.
extern char _arena_start[];
extern uint8_t _stack_bottom[];
extern uint8_t _stack_top[];

// The interrupt entries (interrupt_entry.S).
inline constexpr int kInterruptSlots = 8;
extern machine::InterruptHandler interrupt_handlers[kInterruptSlots];
extern uint16_t interrupt_slots[kInterruptSlots];
extern uint16_t interrupt_depth;  // interrupt entries in progress
extern uint8_t interrupt_stack_bottom[];
extern uint8_t interrupt_stack_top[];
void critical_error_entry();
void dos_chain_interrupt(machine::FarPtr address);
uint16_t dos_exec(const char* name, void* parameters);
[[noreturn]] void dos_exit(uint32_t code);
}

namespace dos {

// The test build's hooks (test_hooks.cpp): a key read from port 60h, and the program's exit.
void TestHookKeyboardRead(uint8_t value);
void TestHookExit();

}  // namespace dos
