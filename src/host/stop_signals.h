// How a run of quarn is stopped from outside: by any signal whose default action would end
// the process, or by the user's terminal going away.
//
// A stop is a request, not an ending: the run hears it (StopSignal, or the StopFd becoming
// readable), closes its sound sink properly, gives the terminal back, and only then ends the
// way the stop calls for (EndAsStopped): killed by the same signal, with its default action,
// so that the parent sees what happened. A second stop signal while the first is being dealt
// with gives the terminal back at once and ends the process there, so nothing can hang it; a
// hang-up told again (SIGHUP in the stop of a hang-up) is not a second one.
//
// Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) are not stops: nothing can be finished
// safely after them; the terminal's own handlers restore it and let them kill. A signal
// ignored when quarn starts (nohup, a parent's choice) stays ignored.
#pragma once

#include <vector>

namespace host {

// The signals handled as stops, for tests and for the shell's child, which gets them back at
// their defaults.
std::vector<int> StopSignalNumbers();

// Installs the handlers; again after RemoveStopSignals. Not thread-safe with itself.
void InstallStopSignals();
// Puts back what the handlers replaced and forgets any stop.
void RemoveStopSignals();

// The first stop signal that came, or 0. A terminal that went away reads as SIGHUP.
int StopSignal();
// Readable from the first stop on; -1 before InstallStopSignals.
int StopFd();

// The user's terminal is gone (a read saw its end): the run stops as for a hang-up, also when
// SIGHUP itself is ignored.
void StopAsHangUp();

// Ends the process as the stop calls for: by the signal, at its default action (a core dump
// for those whose default dumps one, where the limits allow), or, when that signal is ignored
// (a hang-up under nohup), with exit code 128 + its number.
[[noreturn]] void EndAsStopped();

}  // namespace host
