// The virtual PC playing: the cost of one emulated tick (interrupt delivery, the program's tick
// handler, the timer and the speaker model), and the share of a core it takes in real time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/loading_window.h"
#include "host/audio/null_sink.h"
#include "host/sink_bridge.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "playback/sample_chain.h"
#include "playback/speaker_driver.h"
#include "runtime/system.h"
#include "vpc/virtual_pc.h"

namespace {

namespace port = machine::port;

// A sample file the program's loader reads: a second of a full-range tone.
std::string MakeSampleFile() {
  const std::string path = "/tmp/quarn-bench-tone.raw";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    for (int i = 0; i < 9178; ++i) std::fputc((i * 7) % 64, f);
    std::fclose(f);
  }
  return path;
}

// Loads the file and starts playback with the forward handler installed, as the program does.
void StartPlaying(const std::string& path, uint16_t divisor) {
  runtime::RuntimeStart();
  runtime::PString name = runtime::PStr(path.c_str());
  playback::LoadSampleFile(name, app::kLoadingWindow);
  playback::StartPlayback();
  playback::SetTickDivisor(divisor);
  machine::SetVector(8, machine::HandlerAddress(playback::ForwardTick));
}

// ... then polls the keyboard like its command loop.
void PlayForever(const std::string& path, uint16_t divisor) {
  StartPlaying(path, divisor);
  for (;;) machine::InPort(port::kKeyboardData);
}

void BM_EmulatedTick(benchmark::State& state) {
  const uint16_t divisor = static_cast<uint16_t>(state.range(0));
  const std::string path = MakeSampleFile();
  vpc::Options options;
  options.mode = vpc::TimeMode::kVirtual;
  options.commandTail = " " + path;
  auto pc = std::make_unique<vpc::VirtualPc>(options);
  // The program sets playback up and is then out of the way: what is timed is the ticks alone
  // (interrupt delivery, the handler, the timer, the speaker model and its rendering).
  pc->RunAsProgram([&] { StartPlaying(path, divisor); });
  pc->AdvanceMilliseconds(100);
  constexpr int kTicks = 10000;
  for (auto _ : state) pc->Advance(vpc::Clock{divisor} * kTicks);
  state.SetItemsProcessed(state.iterations() * kTicks);
  state.counters["ns_per_tick"] =
      benchmark::Counter(double(state.iterations()) * kTicks,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmulatedTick)->Arg(38)->Arg(65)->Arg(165)->Unit(benchmark::kMillisecond);

// The same ticks in the bursts that real time runs them in, each after a sleep as long as the
// burst plays: a sound card period's worth (21 ms), and a second's (the pace of the silent sink
// while the program waits for a key). A core that has not been kept busy runs such a burst
// slower, in all of the tick's parts alike: on the shared virtual machine this was written on,
// two to three times slower than the unbroken run above. So this is the figure that predicts
// the real-time share (ns per tick x 31,400 ticks a second at divisor 38).
void BM_EmulatedTickAfterSleep(benchmark::State& state) {
  const auto burst = std::chrono::milliseconds(state.range(0));
  const std::string path = MakeSampleFile();
  vpc::Options options;
  options.mode = vpc::TimeMode::kVirtual;
  options.commandTail = " " + path;
  auto pc = std::make_unique<vpc::VirtualPc>(options);
  pc->RunAsProgram([&] { StartPlaying(path, 38); });
  pc->AdvanceMilliseconds(100);
  const vpc::Clock clocks = vpc::Clock(vpc::kPitHz) * vpc::Clock(burst.count()) / 1000;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(burst);
    state.ResumeTiming();
    pc->Advance(clocks);
  }
  state.counters["ns_per_tick"] =
      benchmark::Counter(double(state.iterations()) * double(clocks) / 38.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmulatedTickAfterSleep)->Arg(21)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmulatedTickAfterSleep)->Arg(1000)->Iterations(6)->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Real time at divisor 38 with the null sink: the CPU share of one core over a few seconds.
void BM_RealTimeCpuShare(benchmark::State& state) {
  const std::string path = MakeSampleFile();
  for (auto _ : state) {
    host::NullSink sink(vpc::SpeakerModel::kDefaultSampleRate);
    host::SinkBridge bridge(sink);
    vpc::Options options;
    options.mode = vpc::TimeMode::kReal;
    options.commandTail = " " + path;
    auto pc = std::make_unique<vpc::VirtualPc>(options);
    pc->SetSampleSink(&bridge);
    pc->StartProgram([&] { PlayForever(path, 38); });
    pc->StartRealTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    pc->Stop();
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
  }
}
BENCHMARK(BM_RealTimeCpuShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
