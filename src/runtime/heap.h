// The program's heap: one fixed arena handed out from the bottom up, with a free list for the
// pieces given back. Like a DOS language run-time it keeps no header per block (the caller
// gives the size back when freeing), rounds sizes to 8 bytes, and can release everything above
// a mark at once.
#pragma once

#include <stdint.h>

#include "machine/machine.h"

namespace runtime {

struct HeapMark {
  uint32_t top;
};

// Binds the heap to the arena the machine gives the program. Called once at start.
void HeapStart();

// A block of `size` bytes, or nil (kNullFar) when the heap cannot supply it. Its offset is
// below 16: the whole block lies in the segment of its address.
machine::FarPtr HeapAllocate(uint16_t size);
// As HeapAllocate, but a failure stops the program with run-time error 203 (heap overflow).
machine::FarPtr HeapNew(uint16_t size);
// Gives a block back; `size` is the size it was allocated with.
void HeapFree(machine::FarPtr block, uint16_t size);

// The sum of all free memory: the free pieces and the untouched top of the arena.
uint32_t HeapTotalFree();
// The largest block that one allocation could get.
uint32_t HeapLargestFree();

HeapMark HeapGetMark();
// Everything allocated after the mark is given back at once.
void HeapRelease(HeapMark mark);

}  // namespace runtime
