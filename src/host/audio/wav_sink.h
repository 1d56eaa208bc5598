// Writes the sound to a WAV file: 16-bit PCM, mono, at the sink's rate.
//
// The header's sizes are fixed up on Close (or destruction), so a file is a valid WAV once
// the sink is gone. Unpaced by default: the virtual PC then renders as fast as it can. A
// paced WAV sink keeps real time, for recording while listening to nothing.
// Samples are clipped to [-1, 1]. The file stops growing before the 4 GiB that the
// header's 32-bit sizes can describe (more than six hours at 96 kHz).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host/audio/audio_sink.h"
#include "host/audio/real_time_pacer.h"

namespace host {

class WavSink final : public AudioSink {
 public:
  WavSink(const std::string& path, uint32_t rate, bool paced = false);
  ~WavSink() override;
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;

  // False once opening or writing failed; Error() then says why in one line.
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  uint32_t SampleRate() const override { return rate_; }
  bool Paced() const override { return pacer_.has_value(); }
  size_t WaitForRoom(size_t wanted) override;
  void Write(const float* samples, size_t count) override;
  void Close() override;

 private:
  void Fail(const char* what);

  std::string path_;
  uint32_t rate_;
  std::optional<RealTimePacer> pacer_;
  std::FILE* file_ = nullptr;
  uint64_t dataBytes_ = 0;
  std::string error_;
};

// The sink for `path`, or null with the reason in *errorMessage (one line).
std::unique_ptr<WavSink> OpenWavFile(const std::string& path, uint32_t rate, bool paced,
                                     std::string* errorMessage);

}  // namespace host
