// The terminal renderer: bytes written and time for a whole frame of the main screen, and for
// a frame in which one cell changed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "demo_screen.h"
#include "host/machine_port.h"
#include "host/terminal/screen_renderer.h"
#include "machine/machine.h"
#include "vpc/font/cp437.h"
#include "vpc/font/rom_font.h"
#include "vpc/virtual_pc.h"

namespace {

// The main screen with the menu bar and a box open, as the program draws it.
host::ScreenSnapshot MainScreenWithMenu() {
  auto pc = DemoWithMenuOpen();
  auto snapshot = std::make_unique<host::ScreenSnapshot>();
  host::MachinePort(*pc).Snapshot(*snapshot);
  return *snapshot;
}

void BM_FullFrame(benchmark::State& state) {
  const host::ScreenSnapshot screen = MainScreenWithMenu();
  host::GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode);
  host::ScreenRenderer renderer(glyphs, static_cast<host::ColourDepth>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    renderer.Invalidate();
    renderer.Render(screen, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_frame"] = double(out.size());
}
BENCHMARK(BM_FullFrame)
    ->Arg(int(host::ColourDepth::kTrueColour))
    ->Arg(int(host::ColourDepth::k256))
    ->Arg(int(host::ColourDepth::k16));

void BM_OneCellChange(benchmark::State& state) {
  host::ScreenSnapshot screen = MainScreenWithMenu();
  host::GlyphClassifier glyphs(vpc::kRomFont8x16, vpc::kRomFont8x14, vpc::kCp437ToUnicode);
  host::ScreenRenderer renderer(glyphs, host::ColourDepth::kTrueColour);
  std::string out;
  renderer.Render(screen, out);
  const int cell = 2 * (80 * 12 + 40);
  size_t bytes = 0;
  for (auto _ : state) {
    screen.cells[cell] = screen.cells[cell] == 'A' ? 'B' : 'A';
    out.clear();
    renderer.Render(screen, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_frame"] = double(bytes);
}
BENCHMARK(BM_OneCellChange);

}  // namespace

BENCHMARK_MAIN();
