// What a DOS language run-time does around the program: its start, its own interrupt vectors,
// the fatal error stop and the program's exit.
#pragma once

#include <stdint.h>

namespace runtime {

// Run-time error codes that are not DOS error codes.
inline constexpr uint16_t kErrorShortRead = 100;
inline constexpr uint16_t kErrorHeapOverflow = 203;

// Sets up the heap and takes over the vectors the run-time watches (divide error, Ctrl-Break,
// Ctrl-C, critical error).
void RuntimeStart();

// Gives the run-time's vectors back their values from before RuntimeStart, and takes them over
// again: the DOS shell runs its child with the system's handlers.
void RestoreSystemVectors();
void TakeOverSystemVectors();

// Stops the program at once: one console line naming the error, exit code = the code (low byte).
[[noreturn]] void RunError(uint16_t code);

// What the program must put back in the machine before it ends, whichever way it ends (a fatal
// error included): Halt runs it once. nullptr: nothing.
using ExitProcedure = void (*)();
void SetExitProcedure(ExitProcedure procedure);

// Ends the program: the exit procedure runs, the run-time's vectors go back, then the machine
// exits with `code`.
[[noreturn]] void Halt(uint8_t code);

}  // namespace runtime
