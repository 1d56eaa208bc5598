// The VGA picture of the window and the screenshots: a whole frame of the main screen with a
// menu open, a frame in which one cell changed, and copying the chip's state out.
#include <benchmark/benchmark.h>

#include <memory>

#include "demo_screen.h"
#include "host/display/screenshot.h"
#include "host/display/vga_picture.h"

namespace {

void BM_PictureFullFrame(benchmark::State& state) {
  auto pc = DemoWithMenuOpen();
  auto view = std::make_unique<host::VgaView>();
  host::CaptureScreen(*pc, *view);
  host::VgaPicture picture;
  for (auto _ : state) {
    picture.Invalidate();
    picture.Update(*view);
    benchmark::DoNotOptimize(picture.Dots().data());
  }
}
BENCHMARK(BM_PictureFullFrame);

void BM_PictureOneCellChange(benchmark::State& state) {
  auto pc = DemoWithMenuOpen();
  auto view = std::make_unique<host::VgaView>();
  host::CaptureScreen(*pc, *view);
  host::VgaPicture picture;
  picture.Update(*view);
  uint8_t ch = 'A';
  for (auto _ : state) {
    view->text[2 * (80 * 12 + 40)] = ch++;
    picture.Update(*view);
    benchmark::DoNotOptimize(picture.Dots().data());
  }
}
BENCHMARK(BM_PictureOneCellChange);

void BM_CaptureView(benchmark::State& state) {
  auto pc = DemoWithMenuOpen();
  auto view = std::make_unique<host::VgaView>();
  for (auto _ : state) {
    host::CaptureScreen(*pc, *view);
    benchmark::DoNotOptimize(view->text);
  }
}
BENCHMARK(BM_CaptureView);

}  // namespace
BENCHMARK_MAIN();
