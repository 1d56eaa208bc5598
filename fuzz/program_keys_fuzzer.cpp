// The whole program, playing, on any stream of keyboard bytes and pauses in virtual time. Every
// input must leave it answering: an Escape storm brings the window depth back to 0 within a
// bounded time, whenever no window is open the heap holds as much free memory as when the
// command loop first waited, and F10 then ends the program. (A hang, where the program never
// waits again, is libFuzzer's timeout.)
#include <cstdint>
#include <vector>

#include "check.h"
#include "machine/scan_codes.h"
#include "program_run.h"
#include "runtime/heap.h"
#include "screen/screen_primitives.h"

namespace {

namespace scan = machine::scan;
// Virtual time an input may take at most; the rest of it is not played.
constexpr uint64_t kMaxMilliseconds = 15000;

struct Run {
  explicit Run(const std::string& path) : pc(fuzz::OptionsFor(path)) {
    pc.StartProgram(ProgramMain);
    pc.WaitUntilIdle();
    FUZZ_CHECK(!pc.ProgramFinished(), "the program did not start on the sound file");
    pc.Inspect([&] { startFree = runtime::HeapTotalFree(); });
  }
  void Advance(uint64_t ms) {
    pc.AdvanceMilliseconds(ms);
    spent += ms;
  }
  int Depth() {
    int depth = 0;
    pc.Inspect([&] { depth = screen::WindowDepth; });
    return depth;
  }
  void CheckHeap(const char* when) {
    uint32_t free = 0;
    int depth = 0;
    pc.Inspect([&] {
      depth = screen::WindowDepth;
      free = runtime::HeapTotalFree();
    });
    if (depth == 0)
      FUZZ_CHECK(free == startFree, "%s: %u bytes free, %u at start", when, free, startFree);
  }
  // Escape, and again, until no window is open: two presses leave anything the program shows.
  void Storm() {
    for (int i = 0; i < 8 && !pc.ProgramFinished(); ++i) {
      pc.KeyByte(scan::kEscape);
      Advance(30);
      pc.KeyByte(scan::BreakCode(scan::kEscape));
      Advance(30);
      if (Depth() == 0) break;
    }
    if (pc.ProgramFinished()) return;
    FUZZ_CHECK(Depth() == 0, "windows still open after an Escape storm");
    CheckHeap("after an Escape storm");
  }
  vpc::VirtualPc pc;
  uint32_t startFree = 0;
  uint64_t spent = 0;
};

const std::string& SoundFile() {
  static const std::string path = [] {
    std::vector<uint8_t> bytes(40000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(31 + (i * 7 % 61) - 30);
    return fuzz::WriteSoundFile("tone.raw", bytes);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run run(SoundFile());
  for (size_t i = 0; i < size && !run.pc.ProgramFinished() && run.spent < kMaxMilliseconds; ++i) {
    const uint8_t b = data[i];
    if (b < 0xF0) {
      run.pc.KeyByte(b);  // any byte the keyboard controller can send: makes, breaks, E0
    } else if (b < 0xFE) {
      run.Advance((b - 0xEF) * 7u);
    } else if (b == 0xFE) {
      run.Storm();
    } else {
      run.Advance(500);
    }
    if (!run.pc.ProgramFinished()) run.CheckHeap("after a key");
  }
  if (run.pc.ProgramFinished()) return 0;
  run.Storm();
  if (run.pc.ProgramFinished()) return 0;
  run.pc.KeyByte(scan::kF10);
  run.pc.KeyByte(scan::BreakCode(scan::kF10));
  run.Advance(200);
  FUZZ_CHECK(run.pc.ProgramFinished(), "F10 in the command loop did not end the program");
  return 0;
}
