// The BIOS data area at segment 0040h: the two pieces of bookkeeping that the interrupt handlers
// do on it (the type-ahead buffer and the tick count).
//
// The bookkeeping is written against any `Memory` with ReadWord/WriteWord/ReadByte/WriteByte
// at data-area offsets, so that it works the same on the board and on a plain array.
#pragma once

#include <stdint.h>

#include "machine/bios_data_area.h"

namespace vpc {
namespace bda {

inline constexpr uint32_t kLinear = 0x400;
// The offsets: machine/bios_data_area.h.
using namespace machine::bda;

// Ticks in a day: the count wraps to 0 when it reaches this, and the midnight flag is set.
inline constexpr uint32_t kTicksPerDay = 0x1800B0;

// Puts a keystroke at the tail of the type-ahead buffer. The buffer is a ring between the
// start and end words (0080h/0082h); it is full when advancing the tail would make it equal
// the head, and a key that finds it full is dropped, as a PC BIOS does (it would beep).
template <typename Memory>
bool StoreKeystroke(Memory& memory, uint16_t keyWord) {
  const uint16_t head = memory.ReadWord(kKeyboardHead);
  const uint16_t tail = memory.ReadWord(kKeyboardTail);
  uint16_t start = memory.ReadWord(kKeyboardStart);
  uint16_t end = memory.ReadWord(kKeyboardEnd);
  // A program that wrote nonsense into the bounds gets the standard buffer rather than stores
  // all over the data area.
  if (start >= end || end - start < 4 || (end - start) % 2 != 0) {
    start = kKeyboardBuffer;
    end = kKeyboardBufferEnd;
  }
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= end) next = start;
  if (next == head) return false;
  if (tail < start || tail >= end) return false;
  memory.WriteWord(tail, keyWord);
  memory.WriteWord(kKeyboardTail, next);
  return true;
}

// One timer tick: the day's tick count goes up by one, and at midnight it starts again at 0
// with the rollover flag set (DOS reads and clears the flag to advance its date).
template <typename Memory>
void CountTick(Memory& memory) {
  uint32_t count = memory.ReadWord(kTickCount) | (uint32_t{memory.ReadWord(kTickCount + 2)} << 16);
  ++count;
  if (count >= kTicksPerDay) {
    count = 0;
    memory.WriteByte(kMidnight, 1);
  }
  memory.WriteWord(kTickCount, static_cast<uint16_t>(count));
  memory.WriteWord(kTickCount + 2, static_cast<uint16_t>(count >> 16));
}

}  // namespace bda
}  // namespace vpc
