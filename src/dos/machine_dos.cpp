// machine/ on a real PC under DOS: ports, far memory, vectors, the BIOS and DOS services become
// port instructions, segment overrides and software interrupts.
//
// The small model of quarn_exe.ld: one code segment, and one data segment that is also the
// stack segment, so a near pointer is an offset in DS and SS alike, below 64 KB. The heap lies
// beyond, and the program reaches it by segment and offset only. FS is ours alone for far
// accesses (the compiled code never uses it, and the interrupt entries save it).
#include "dos/dos_runtime.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace machine {
namespace {

constexpr uint32_t kHeapLimit = 328080;  // the most the program's heap may hold

// A near pointer (the program's data or stack) as a far address.
FarPtr Far(const void* pointer) {
  return FarPtr{static_cast<uint16_t>(reinterpret_cast<uint32_t>(pointer)), data_segment};
}

uint16_t CodeSegment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// A DOS call's result: the carry flag set means AX holds an error code.
struct DosResult {
  uint16_t ax;
  bool failed;
  uint16_t Error() const { return failed ? ax : uint16_t{kDosOk}; }
};

// DOS takes names as ASCIZ strings in DS.
struct AsciiName {
  char text[128];
  AsciiName(const char* name, uint8_t length) {
    const uint8_t n = length < sizeof text - 1 ? length : sizeof text - 1;
    for (uint8_t i = 0; i < n; ++i) text[i] = name[i];
    text[n] = '\0';
  }
};

}  // namespace

// ---- I/O ports ------------------------------------------------------------------------------

uint8_t InPort(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
#if defined(QUARN_DOS_TEST_HOOKS)
  if (port == machine::port::kKeyboardData) dos::TestHookKeyboardRead(value);
#endif
  return value;
}

void OutPort(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

void OutPortWord(uint16_t port, uint16_t value) {
  asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port));
}

// ---- Far memory -----------------------------------------------------------------------------
// The offset goes into a 32-bit register zero-extended, so that no address can pass the end of
// the segment.

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(segment), "r"(uint32_t{offset})
               : "memory");
  return value;
}

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(value)
               : "r"(segment), "r"(uint32_t{offset})
               : "memory");
  return value;
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
               :
               : "r"(segment), "r"(uint32_t{offset}), "q"(value)
               : "memory");
}

void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)"
               :
               : "r"(segment), "r"(uint32_t{offset}), "r"(value)
               : "memory");
}

void FarCopy(FarPtr destination, FarPtr source, uint16_t count) {
  // SI, DI and CX: the 16-bit string copy, in ascending order (the direction flag is clear).
  uint32_t to = destination.offset;
  uint32_t from = source.offset;
  uint32_t n = count;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w3, %%es\n\t"
      "movw %w4, %%fs\n\t"
      "rep movsb %%fs:(%%si), %%es:(%%di)\n\t"
      "popw %%es"
      : "+D"(to), "+S"(from), "+c"(n)
      : "r"(destination.segment), "r"(source.segment)
      : "memory");
}

void CopyToFar(FarPtr destination, const void* source, uint16_t count) {
  FarCopy(destination, Far(source), count);
}

void CopyFromFar(void* destination, FarPtr source, uint16_t count) {
  FarCopy(Far(destination), source, count);
}

HeapArena GetHeapArena() {
  // From the top of the stack (paragraph-aligned) to the end of the memory DOS gave us
  // (PSP:0002h, the segment past it), at most kHeapLimit bytes.
  const uint16_t arenaSegment =
      static_cast<uint16_t>(data_segment + reinterpret_cast<uint32_t>(_arena_start) / 16);
  const uint16_t blockEnd = PeekWord(psp_segment, 0x0002);
  uint32_t size =
      blockEnd > arenaSegment ? uint32_t{static_cast<uint16_t>(blockEnd - arenaSegment)} << 4 : 0;
  if (size > kHeapLimit) size = kHeapLimit;
  return HeapArena{arenaSegment, size};
}

// ---- Interrupts -----------------------------------------------------------------------------

FarPtr HandlerAddress(InterruptHandler handler) {
  int unused = -1;
  for (int i = 0; i < kInterruptSlots; ++i) {
    if (interrupt_handlers[i] == handler) return FarPtr{interrupt_slots[i], CodeSegment()};
    if (unused < 0 && interrupt_handlers[i] == nullptr) unused = i;
  }
  // More handlers than slots is a fault of this build, found at its first run.
  if (unused < 0) dos_exit(0xFF);
  interrupt_handlers[unused] = handler;
  return FarPtr{interrupt_slots[unused], CodeSegment()};
}

FarPtr GetVector(uint8_t number) {
  uint16_t segment;
  uint16_t offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
               : "=r"(segment), "=b"(offset)
               : "a"(static_cast<uint16_t>(0x3500 | number))
               : "memory", "cc");
  return FarPtr{offset, segment};
}

void SetVector(uint8_t number, FarPtr address) {
  asm volatile("pushw %%ds\n\tmovw %w0, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "r"(address.segment), "d"(address.offset),
                 "a"(static_cast<uint16_t>(0x2500 | number))
               : "memory", "cc");
}

void ChainInterrupt(FarPtr address) { dos_chain_interrupt(address); }

FarPtr CriticalErrorFailAddress() {
  return FarPtr{static_cast<uint16_t>(reinterpret_cast<uint32_t>(&critical_error_entry)),
                CodeSegment()};
}

void DisableInterrupts() { asm volatile("cli" : : : "memory"); }
void EnableInterrupts() { asm volatile("sti" : : : "memory"); }

// ---- BIOS -----------------------------------------------------------------------------------

void VideoBios(Registers& r) {
  uint16_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx;
  // Some video BIOSes lose BP, SI and DI.
  asm volatile(
      "pushl %%ebp\n\tpushl %%esi\n\tpushl %%edi\n\t"
      "int $0x10\n\t"
      "popl %%edi\n\tpopl %%esi\n\tpopl %%ebp"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
      :
      : "memory", "cc");
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
}

bool TimeBios(Registers& r) {
  uint16_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx;
  bool failed = false;
  asm volatile("clc\n\tint $0x1A\n\tsetc %4"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=qm"(failed)
               :
               : "memory", "cc");
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  return !failed;
}

// ---- DOS ------------------------------------------------------------------------------------

uint16_t FileOpen(const char* name, uint8_t length, uint8_t access, uint16_t& handle) {
  const AsciiName path(name, length);
  DosResult r{static_cast<uint16_t>(0x3D00 | access), false};
  asm volatile("int $0x21\n\tsetc %1"
               : "+a"(r.ax), "=qm"(r.failed)
               : "d"(path.text)
               : "memory", "cc");
  if (!r.failed) handle = r.ax;
  return r.Error();
}

uint16_t FileRead(uint16_t handle, FarPtr to, uint16_t count, uint16_t& bytesRead) {
  DosResult r{0x3F00, false};
  asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds\n\tsetc %1"
               : "+a"(r.ax), "=qm"(r.failed)
               : "r"(to.segment), "b"(handle), "c"(count), "d"(to.offset)
               : "memory", "cc");
  if (!r.failed) bytesRead = r.ax;
  return r.Error();
}

uint16_t FileSize(uint16_t handle, int32_t& size) {
  // To the end and back: the end's position is the size.
  DosResult r{0x4202, false};
  uint16_t high = 0;
  asm volatile("int $0x21\n\tsetc %2"
               : "+a"(r.ax), "+d"(high), "=qm"(r.failed)
               : "b"(handle), "c"(0)
               : "memory", "cc");
  if (r.failed) return r.Error();
  size = static_cast<int32_t>((uint32_t{high} << 16) | r.ax);
  DosResult back{0x4200, false};
  uint16_t zero = 0;
  asm volatile("int $0x21\n\tsetc %2"
               : "+a"(back.ax), "+d"(zero), "=qm"(back.failed)
               : "b"(handle), "c"(0)
               : "memory", "cc");
  return back.Error();
}

uint16_t FileClose(uint16_t handle) {
  DosResult r{0x3E00, false};
  asm volatile("int $0x21\n\tsetc %1" : "+a"(r.ax), "=qm"(r.failed) : "b"(handle) : "memory", "cc");
  return r.Error();
}

uint16_t GetEnvironment(const char* name, uint8_t nameLength, char* value, uint16_t capacity) {
  // The block: NAME=value strings, each ended by a zero byte, the last one by two.
  const uint16_t environment = PeekWord(psp_segment, 0x002C);
  uint16_t at = 0;
  while (PeekByte(environment, at) != 0) {
    uint8_t i = 0;
    while (i < nameLength &&
           PeekByte(environment, static_cast<uint16_t>(at + i)) == static_cast<uint8_t>(name[i])) {
      ++i;
    }
    uint16_t p = static_cast<uint16_t>(at + i);
    if (i == nameLength && PeekByte(environment, p) == '=') {
      ++p;
      uint16_t length = 0;
      for (uint8_t c; (c = PeekByte(environment, static_cast<uint16_t>(p + length))) != 0;
           ++length) {
        if (length < capacity) value[length] = static_cast<char>(c);
      }
      return length;
    }
    while (PeekByte(environment, at) != 0) ++at;
    ++at;
  }
  return 0;
}

uint16_t Execute(const char* program, uint8_t programLength, const uint8_t* tail) {
  const AsciiName path(program, programLength);
  struct __attribute__((packed)) ExecParameters {
    uint16_t environment;  // 0: a copy of ours
    FarPtr tail, fcb1, fcb2;
  } parameters{0, Far(tail), FarPtr{0x5C, psp_segment}, FarPtr{0x6C, psp_segment}};
  return dos_exec(path.text, &parameters);
}

void GetDate(uint16_t& year, uint8_t& month, uint8_t& day) {
  uint16_t ax = 0x2A00, cx, dx;
  asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx) : : "memory", "cc");
  year = cx;
  month = High(dx);
  day = Low(dx);
}

bool SetDate(uint16_t year, uint8_t month, uint8_t day) {
  uint16_t ax = 0x2B00;
  asm volatile("int $0x21" : "+a"(ax) : "c"(year), "d"(Word(month, day)) : "memory", "cc");
  return Low(ax) == 0;
}

uint8_t GetCommandTail(char* text, uint8_t capacity) {
  uint8_t length = PeekByte(psp_segment, 0x80);
  if (length > 127) length = 127;
  if (length > capacity) length = capacity;
  for (uint8_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(PeekByte(psp_segment, static_cast<uint16_t>(0x81 + i)));
  }
  return length;
}

namespace {

// Standard output, so that the lines go where the user sent them (the screen, or a file).
void WriteStandardOutput(const void* bytes, uint16_t length) {
  uint16_t ax = 0x4000;
  asm volatile("int $0x21" : "+a"(ax) : "b"(1), "c"(length), "d"(bytes) : "memory", "cc");
}

}  // namespace

void ConsoleWriteLine(const char* text, uint16_t length) {
  static const char kLineEnd[2] = {'\r', '\n'};
  WriteStandardOutput(text, length);
  WriteStandardOutput(kLineEnd, sizeof kLineEnd);
}

void Exit(uint8_t code) {
#if defined(QUARN_DOS_TEST_HOOKS)
  dos::TestHookExit();
#endif
  dos_exit(code);
}

}  // namespace machine
