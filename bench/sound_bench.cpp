// Cost of the speaker model on the tick path: one timer tick's two edges (the fall at the
// count write, the rise when it runs out) plus that tick's share of rendering.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "vpc/sound/speaker_model.h"
#include "vpc/sound/speaker_voicing.h"

namespace {

void BM_TickEdgesAndRender(benchmark::State& state) {
  const uint32_t divisor = uint32_t(state.range(0));
  vpc::SpeakerModel model(vpc::SpeakerModel::kDefaultSampleRate);
  // A full-depth 1 kHz sine as counts, two ticks per value.
  std::vector<uint32_t> counts(4096);
  for (size_t i = 0; i < counts.size(); ++i) {
    const double t = double((i / 2) * 2 * divisor) / vpc::kPitHz;
    const double c = divisor / 2.0 + (divisor / 2.0 - 1) * std::sin(2 * M_PI * 1000.0 * t);
    counts[i] = uint32_t(std::lround(c));
  }
  std::vector<float> out(1024);
  vpc::Clock tick = 0;
  size_t i = 0;
  for (auto _ : state) {
    model.Edge(tick, false);
    model.Edge(tick + counts[i], true);
    tick += divisor;
    i = (i + 1) & (counts.size() - 1);
    // Render in blocks as a clock driver feeding a sink does.
    if (model.Ready(tick) >= out.size()) {
      benchmark::DoNotOptimize(model.Render(tick, out.data(), out.size()));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ns_per_tick"] = benchmark::Counter(
      double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TickEdgesAndRender)->Arg(38)->Arg(65)->Arg(165);

// Rendering alone (a speaker left still), per output sample.
void BM_RenderStill(benchmark::State& state) {
  vpc::SpeakerModel model(vpc::SpeakerModel::kDefaultSampleRate);
  std::vector<float> out(1024);
  for (auto _ : state) {
    const vpc::Clock until = model.ClockForSamples(out.size());
    benchmark::DoNotOptimize(model.Render(until, out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(BM_RenderStill);

// A loudspeaker preset over blocks as the sink bridge hands them on, per output sample.
void BM_Voicing(benchmark::State& state) {
  const auto speaker = static_cast<vpc::Loudspeaker>(state.range(0));
  vpc::SpeakerVoicing voicing(speaker, vpc::SpeakerModel::kDefaultSampleRate);
  std::vector<float> block(1024);
  for (size_t i = 0; i < block.size(); ++i) block[i] = (i / 5) % 2 ? 0.4f : -0.4f;
  for (auto _ : state) {
    voicing.Process(block.data(), block.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(block.size()));
}
BENCHMARK(BM_Voicing)
    ->Arg(int(vpc::Loudspeaker::kSignal))
    ->Arg(int(vpc::Loudspeaker::kPc))
    ->Arg(int(vpc::Loudspeaker::kPiezo));

}  // namespace

BENCHMARK_MAIN();
