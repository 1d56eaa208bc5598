// SDL's audio alone, for bench/realtime_cpu.sh: the sound card opened exactly as quarn opens it
// (the same code, so the same driver, rate, format and period), fed silence for SECONDS.
// What this process takes is what the driver costs with none of quarn's work in its callback:
// the floor under quarn's own figure with that driver.
// Usage: bench_sdl_alone [SECONDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/audio/sdl_audio_sink.h"
#include "vpc/sound/speaker_model.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  std::unique_ptr<host::SoundDevice> device = host::SdlSoundDevices()();
  const host::Status opened = device->Open(
      vpc::SpeakerModel::kDefaultSampleRate,
      [](void*, float* out, size_t count) { std::fill(out, out + count, 0.0f); }, nullptr);
  if (!opened.ok()) {
    std::fprintf(stderr, "bench_sdl_alone: %s\n", opened.message().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(std::max(seconds, 1)));
  device->Close();
  return 0;
}
