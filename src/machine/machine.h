// The PC machine services that the program uses: I/O ports, far memory, interrupt vectors,
// the interrupt flag, the BIOS video service and the DOS services.
//
// This is the program's only door to the machine. On Linux the virtual PC stands behind it; on
// a real DOS build the same declarations become port instructions, segment overrides and
// software interrupts. It must stay freestanding: fixed-width integers, no hosted headers.
#pragma once

#include <stdint.h>

namespace machine {

// A real-mode far address: offset word first, then segment word, as DOS stores it.
struct FarPtr {
  uint16_t offset;
  uint16_t segment;
};

inline bool operator==(FarPtr a, FarPtr b) {
  return a.offset == b.offset && a.segment == b.segment;
}
inline bool operator!=(FarPtr a, FarPtr b) { return !(a == b); }
inline constexpr FarPtr kNullFar{0, 0};

// ---- I/O ports ------------------------------------------------------------------------------
uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);
// One 16-bit output: the low byte goes to `port`, the high byte to `port + 1` (out dx, ax).
void OutPortWord(uint16_t port, uint16_t value);

// ---- Far memory -----------------------------------------------------------------------------
// Every access stays inside its segment: a word at offset FFFFh, or a copy whose last byte
// would lie past it, is a fault (a real CPU wraps or stops there; the virtual PC stops the
// program with a message).
uint8_t PeekByte(uint16_t segment, uint16_t offset);
uint16_t PeekWord(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);
// Byte copies, in ascending address order, as a rep movsb would do them. The near side is the
// program's own data (its statics and its stack).
void FarCopy(FarPtr destination, FarPtr source, uint16_t count);
void CopyToFar(FarPtr destination, const void* source, uint16_t count);
void CopyFromFar(void* destination, FarPtr source, uint16_t count);

// The memory that DOS gives the program for its heap: `size` bytes from `segment`:0. The
// program reaches it only by segment and offset.
struct HeapArena {
  uint16_t segment;
  uint32_t size;
};
HeapArena GetHeapArena();

// ---- Interrupts -----------------------------------------------------------------------------
// A handler is a plain function; the machine saves and restores the registers around it, loads
// the program's data segment and returns with an interrupt return.
using InterruptHandler = void (*)();

// The vectors of the timer (IRQ 0) and the keyboard (IRQ 1), the first two of the 8259A's eight
// from 08h up.
inline constexpr uint8_t kTimerVector = 0x08;
inline constexpr uint8_t kKeyboardVector = 0x09;

// The far address under which `handler` can be put into the vector table.
FarPtr HandlerAddress(InterruptHandler handler);
FarPtr GetVector(uint8_t number);                // DOS function 35h
void SetVector(uint8_t number, FarPtr address);  // DOS function 25h
// Calls the handler at `address` as an interrupt would (flags pushed, far call), and returns
// when it has returned. Used to chain to a previous handler.
void ChainInterrupt(FarPtr address);

// The far address of a critical-error handler (interrupt 24h) that answers "fail" (AL = 3): the
// DOS call that met the error (a drive not ready, a read fault) returns an error code instead of
// asking the user, where DOS lets that call fail (DOS 3 and later).
FarPtr CriticalErrorFailAddress();

void DisableInterrupts();  // cli
void EnableInterrupts();   // sti

// ---- BIOS -----------------------------------------------------------------------------------
struct Registers {
  uint16_t ax, bx, cx, dx;
};
inline uint8_t High(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
inline uint8_t Low(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
inline uint16_t Word(uint8_t high, uint8_t low) { return static_cast<uint16_t>((high << 8) | low); }

// Interrupt 10h with the given registers; the registers hold the service's results afterwards.
void VideoBios(Registers& registers);
// Interrupt 1Ah, the time of day, the same way; false when the service sets the carry flag (the
// real-time clock does not run, or is being updated).
bool TimeBios(Registers& registers);

// ---- DOS ------------------------------------------------------------------------------------
// Every DOS call returns 0 on success or a DOS error code.
enum DosError : uint16_t {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosNotEnoughMemory = 8,
  kDosInvalidAccessCode = 12,
};

enum FileAccess : uint8_t { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };

// `name` is `length` bytes, not terminated.
uint16_t FileOpen(const char* name, uint8_t length, uint8_t access, uint16_t& handle);
// Reads into far memory (a heap block): `count` bytes from `buffer` must stay in its segment.
uint16_t FileRead(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& bytesRead);
uint16_t FileSize(uint16_t handle, int32_t& size);
uint16_t FileClose(uint16_t handle);

// The value of an environment variable; returns its length (0 when it is not set), and copies at
// most `capacity` bytes of it.
uint16_t GetEnvironment(const char* name, uint8_t nameLength, char* value, uint16_t capacity);

// Loads and runs a program and waits until it ends. `tail` is a DOS command tail: a length byte,
// the characters, then CR. Returns with interrupts enabled.
uint16_t Execute(const char* program, uint8_t programLength, const uint8_t* tail);

// DOS functions 2Ah and 2Bh: DOS's date, and setting it; false when DOS refuses the date (no
// date from 1980 to 2099).
void GetDate(uint16_t& year, uint8_t& month, uint8_t& day);
bool SetDate(uint16_t year, uint8_t month, uint8_t day);

// The command tail the program was started with (without its CR); returns its length.
uint8_t GetCommandTail(char* text, uint8_t capacity);

// One line to the console (the text screen at the cursor), followed by CR LF.
void ConsoleWriteLine(const char* text, uint16_t length);

// Ends the program with an exit code.
[[noreturn]] void Exit(uint8_t code);

// ---- State shared between the program and its interrupt handlers ----------------------------
// Every access is a single load or store that neither the compiler nor the machine tears or
// caches (volatile on DOS, a relaxed atomic elsewhere). T is a small plain type (1, 2 or 4
// bytes: a flag, a count, a far pointer); it is kept as an unsigned integer of its size.
template <unsigned Size>
struct SharedBits;
template <>
struct SharedBits<1> {
  using Type = uint8_t;
};
template <>
struct SharedBits<2> {
  using Type = uint16_t;
};
template <>
struct SharedBits<4> {
  using Type = uint32_t;
};

template <typename T>
class Shared {
  using Bits = typename SharedBits<sizeof(T)>::Type;

 public:
  constexpr Shared() : bits_() {}
  constexpr explicit Shared(T value) : bits_(__builtin_bit_cast(Bits, value)) {}
  T Load() const {
#if defined(QUARN_DOS)
    return __builtin_bit_cast(T, *static_cast<const volatile Bits*>(&bits_));
#else
    return __builtin_bit_cast(T, __atomic_load_n(&bits_, __ATOMIC_RELAXED));
#endif
  }
  void Store(T value) {
#if defined(QUARN_DOS)
    *static_cast<volatile Bits*>(&bits_) = __builtin_bit_cast(Bits, value);
#else
    __atomic_store_n(&bits_, __builtin_bit_cast(Bits, value), __ATOMIC_RELAXED);
#endif
  }

 private:
  Bits bits_;
};

}  // namespace machine

// The program's entry, called by the machine with the command tail in place.
void ProgramMain();
