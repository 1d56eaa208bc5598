#include "runtime/system.h"

#include "machine/bios_data_area.h"
#include "machine/machine.h"
#include "runtime/heap.h"
#include "runtime/pstring.h"

namespace runtime {
namespace {

// Divide error, Ctrl-Break, Ctrl-C and critical error: the vectors a run-time hooks.
constexpr uint8_t kWatchedVectors[] = {0x00, 0x1B, 0x23, 0x24};
constexpr int kWatched = sizeof(kWatchedVectors);

machine::FarPtr gSystemVectors[kWatched];
bool gVectorsTaken = false;
ExitProcedure gExitProcedure = nullptr;

// The run-time's own handlers: a divide error ends the program with its code; Ctrl-Break and
// Ctrl-C are ignored, as the program reads the keyboard itself. A critical error (a drive not
// ready, a disk fault) is answered "fail", so that DOS, from version 3 on, ends the call that met
// it with an error code, which the program stops on as on any other; a call that DOS will not
// let fail it aborts, and DOS ends the program. (The virtual PC's DOS meets none.)
void DivideErrorHandler() { RunError(200); }
void IgnoreHandler() {}

machine::FarPtr HandlerFor(uint8_t vector) {
  switch (vector) {
    case 0x00: return machine::HandlerAddress(DivideErrorHandler);
    case 0x24: return machine::CriticalErrorFailAddress();
    default: return machine::HandlerAddress(IgnoreHandler);
  }
}

const char* Describe(uint16_t code) {
  switch (code) {
    case kErrorShortRead: return "the sound file could not be read to its end";
    case kErrorHeapOverflow: return "out of memory";
    case 200: return "division by zero";
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid file handle";
    case 12: return "invalid file access code";
    case 30: return "read fault";
    default: return "DOS error";
  }
}

// The console is 80 x 25 colour text, which the program's screens are drawn for. Started from
// any other mode (a game's graphics, 40 columns, 43 or 50 rows) the text they put in video
// memory would not be what the monitor shows, so that mode 3 is set.
void OpenConsole() {
  namespace bda = machine::bda;
  const uint8_t mode = machine::PeekByte(bda::kSegment, bda::kVideoMode) & 0x7F;
  const uint8_t rows =
      static_cast<uint8_t>(machine::PeekByte(bda::kSegment, bda::kRowsMinusOne) + 1);
  if (mode == 3 && rows == 25) return;
  machine::Registers r{};
  r.ax = 0x0003;
  machine::VideoBios(r);
}

}  // namespace

void RuntimeStart() {
  HeapStart();
  OpenConsole();
  for (int i = 0; i < kWatched; ++i) gSystemVectors[i] = machine::GetVector(kWatchedVectors[i]);
  TakeOverSystemVectors();
}

void RestoreSystemVectors() {
  if (!gVectorsTaken) return;
  for (int i = 0; i < kWatched; ++i) machine::SetVector(kWatchedVectors[i], gSystemVectors[i]);
  gVectorsTaken = false;
}

void TakeOverSystemVectors() {
  for (int i = 0; i < kWatched; ++i) {
    machine::SetVector(kWatchedVectors[i], HandlerFor(kWatchedVectors[i]));
  }
  gVectorsTaken = true;
}

void RunError(uint16_t code) {
  PString line = PStr("Fatal error ");
  Append(line, DecimalText(code));
  Append(line, PStr(": "));
  Append(line, PStr(Describe(code)));
  Append(line, PStr("."));
  machine::ConsoleWriteLine(line.text, line.length);
  Halt(static_cast<uint8_t>(code));
}

void SetExitProcedure(ExitProcedure procedure) { gExitProcedure = procedure; }

void Halt(uint8_t code) {
  // Once: a fatal error inside the procedure ends the program without it.
  const ExitProcedure procedure = gExitProcedure;
  gExitProcedure = nullptr;
  if (procedure != nullptr) procedure();
  RestoreSystemVectors();
  machine::Exit(code);
}

}  // namespace runtime
