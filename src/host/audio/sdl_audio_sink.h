// The sound card, through SDL2's audio.
//
// SDL's callback pulls from a lock-free ring; the producer keeps the ring near a target fill
// (about 25 ms, plus the device's own buffer of about 5 ms), and WaitForRoom blocks while
// the ring is fuller than that, so the card's clock paces the virtual PC. The stream is
// float mono at 96 kHz; SDL converts to whatever the device does. When the ring runs dry
// the last value fades out instead of clicking to zero.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "host/audio/audio_sink.h"
#include "vpc/sound/spsc_ring.h"

namespace host {

class SdlAudioSink final : public AudioSink {
 public:
  // The device at `rate`, or null with the reason in *errorMessage (one line).
  static std::unique_ptr<SdlAudioSink> Open(uint32_t rate, std::string* errorMessage);
  ~SdlAudioSink() override;
  SdlAudioSink(const SdlAudioSink&) = delete;
  SdlAudioSink& operator=(const SdlAudioSink&) = delete;

  uint32_t SampleRate() const override { return rate_; }
  bool Paced() const override { return true; }
  size_t WaitForRoom(size_t wanted) override;
  void Write(const float* samples, size_t count) override;
  void Close() override;

  // Callbacks that found the ring short of what the device asked for.
  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  SdlAudioSink(uint32_t rate);
  static void SDLCALL Callback(void* self, Uint8* stream, int bytes);
  void Fill(float* out, size_t count);

  uint32_t rate_;
  size_t target_;   // ring fill to keep
  size_t quantum_;  // least room worth waking the producer for
  vpc::SpscRing<float> ring_;
  SDL_AudioDeviceID device_ = 0;
  std::atomic<bool> closed_{false};  // may be set from another thread to end a wait
  float last_ = 0.0f;  // the callback's own
  std::atomic<uint64_t> underruns_{0};
  std::mutex mutex_;
  std::condition_variable drained_;
};

// The sound card at the speaker model's default rate, or null with a one-line reason (no
// audio driver, no device, device busy).
std::unique_ptr<AudioSink> OpenSoundCard(std::string* errorMessage);

}  // namespace host
