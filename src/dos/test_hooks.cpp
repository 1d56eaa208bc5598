// The test build's hooks (QUARN_DOS_TEST_HOOKS): what lets a DOSBox test follow the program
// without sleeping on guesses. None of it is in the program's code; the hooks sit in the
// machine's keyboard-port read and exit, and act only outside interrupt handlers.
//
// - The first read of port 60h (the program waits for its first key) writes READY.TXT, with the
//   answer the installed critical-error handler gives (the AL it returns from interrupt 24h).
// - F11 (57h, a key the program ignores) writes text page 0 to DUMPn.BIN (n = 0-9, then A-Z):
//   4000 bytes of character and attribute, as the key script's `dump` of quarn writes them. Its
//   make or its break code counts, whichever the program reads first: a key pressed while the
//   program is busy may show only its break code by the time the program reads the port.
// - F9 (43h, also ignored by the program) divides by zero: the fatal stop while the sound plays.
// - The exit writes STACK.TXT: the deepest use of the stack and of the interrupt stack.
// Each file is written under a temporary name and renamed, so that it appears whole.
#include "dos/dos_runtime.h"
#include "dos/line_text.h"
#include "dos/stack_paint.h"
#include "machine/scan_codes.h"

namespace dos {
namespace {

namespace scan = machine::scan;

bool IsF11(uint8_t code) { return (code & ~scan::kBreakBit) == scan::kF11; }

bool gReady = false;
uint8_t gLastKey = 0;
char gNextDump = '0';

uint16_t DosCall(uint16_t ax, uint16_t bx, uint16_t cx, const void* dx) {
  asm volatile("int $0x21" : "+a"(ax) : "b"(bx), "c"(cx), "d"(dx) : "memory", "cc");
  return ax;
}

// Writes `length` bytes from segment:offset `from` into the file `name` (ASCIZ).
void WriteWholeFile(const char* name, machine::FarPtr from, uint16_t length) {
  static const char kTemporary[] = "HOOK.TMP";
  uint16_t handle = 0;
  bool failed = false;
  uint16_t ax = 0x3C00;
  asm volatile("int $0x21\n\tsetc %1"
               : "+a"(ax), "=qm"(failed)
               : "c"(0), "d"(kTemporary)
               : "memory", "cc");
  if (failed) return;
  handle = ax;
  ax = 0x4000;
  asm volatile("pushw %%ds\n\tmovw %w1, %%ds\n\tint $0x21\n\tpopw %%ds"
               : "+a"(ax)
               : "r"(from.segment), "b"(handle), "c"(length), "d"(from.offset)
               : "memory", "cc");
  DosCall(0x3E00, handle, 0, nullptr);
  DosCall(0x4100, 0, 0, name);  // a file left from before would stop the rename
  asm volatile("int $0x21" : : "a"(uint16_t{0x5600}), "d"(kTemporary), "D"(name) : "memory", "cc");
}

void WriteText(const char* name, const char* text, uint16_t length) {
  WriteWholeFile(
      name, machine::FarPtr{static_cast<uint16_t>(reinterpret_cast<uint32_t>(text)), data_segment},
      length);
}

// Bytes of [bottom, top) that the stack has reached: it grows down, and the start-up painted
// all of it.
uint32_t StackUsed(const uint8_t* bottom, const uint8_t* top) {
  const uint8_t* p = bottom;
  while (p < top && *p == STACK_PAINT) ++p;
  return static_cast<uint32_t>(top - p);
}

uint8_t CriticalErrorAnswer() {
  // As DOS calls it: AH describes the error, AL the drive; the answer comes back in AL.
  uint16_t ax = 0x0000;
  asm volatile("int $0x24" : "+a"(ax) : : "memory", "cc");
  return static_cast<uint8_t>(ax);
}

}  // namespace

void TestHookKeyboardRead(uint8_t value) {
  if (interrupt_depth != 0) return;
  if (!gReady) {
    gReady = true;
    char text[48];
    char* end = AppendText(text, "int 24h answers ");
    end = AppendDecimal(end, CriticalErrorAnswer());
    end = AppendText(end, "\r\n");
    WriteText("READY.TXT", text, static_cast<uint16_t>(end - text));
  }
  if (IsF11(value) && !IsF11(gLastKey)) {
    char name[] = "DUMP0.BIN";
    name[4] = gNextDump;
    gNextDump = gNextDump == '9' ? 'A' : static_cast<char>(gNextDump + 1);
    WriteWholeFile(name, machine::FarPtr{0, 0xB800}, 4000);
  }
  if (value == scan::kF9 && gLastKey != scan::kF9) {
    volatile uint16_t zero = 0;
    volatile uint16_t quotient = static_cast<uint16_t>(1000 / zero);
    (void)quotient;
  }
  gLastKey = value;
}

void TestHookExit() {
  char text[96];
  char* end = AppendText(text, "stack ");
  end = AppendDecimal(end, StackUsed(_stack_bottom, _stack_top));
  end = AppendText(end, " of ");
  end = AppendDecimal(end, static_cast<uint32_t>(_stack_top - _stack_bottom));
  end = AppendText(end, "\r\ninterrupt stack ");
  end = AppendDecimal(end, StackUsed(interrupt_stack_bottom, interrupt_stack_top));
  end = AppendText(end, " of ");
  end = AppendDecimal(end, static_cast<uint32_t>(interrupt_stack_top - interrupt_stack_bottom));
  end = AppendText(end, "\r\n");
  WriteText("STACK.TXT", text, static_cast<uint16_t>(end - text));
}

}  // namespace dos
