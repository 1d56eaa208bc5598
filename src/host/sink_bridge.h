// The speaker's PCM into a host sink (the sound card, a WAV file, nothing), through the chosen
// loudspeaker, so that the sound card and a WAV file hear the same.
#pragma once

#include <algorithm>
#include <vector>

#include "host/audio/audio_sink.h"
#include "vpc/sound/sample_sink.h"
#include "vpc/sound/speaker_voicing.h"

namespace host {

class SinkBridge : public vpc::SampleSink {
 public:
  explicit SinkBridge(AudioSink& sink, vpc::Loudspeaker speaker = vpc::Loudspeaker::kSignal)
      : sink_(sink), voicing_(speaker, sink.SampleRate()) {}
  size_t WaitForRoom(size_t wanted) override { return sink_.WaitForRoom(wanted); }
  size_t Room(bool timed) override { return sink_.Room(timed); }
  size_t Quantum() const override { return sink_.Quantum(); }
  std::chrono::steady_clock::time_point WhenRoom(size_t n, bool timed) override {
    return sink_.WhenRoom(n, timed);
  }
  bool WakeWhenRoom(size_t n, Wake wake, void* context) override {
    return sink_.WakeWhenRoom(n, wake, context);
  }
  size_t RoomOnItsThread() override { return sink_.RoomOnItsThread(); }
  bool Silent() const override { return sink_.Silent(); }
  void Write(const float* samples, size_t count) override {
    if (voicing_.PassesThrough() || samples == nullptr) {
      sink_.Write(samples, count);
      return;
    }
    if (voiced_.size() < count) voiced_.resize(count);
    std::copy(samples, samples + count, voiced_.begin());
    voicing_.Process(voiced_.data(), count);
    sink_.Write(voiced_.data(), count);
  }

 private:
  AudioSink& sink_;
  vpc::SpeakerVoicing voicing_;
  std::vector<float> voiced_;
};

}  // namespace host
