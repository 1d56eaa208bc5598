// Writes the sound to a WAV file: 16-bit PCM, mono, at the sink's rate.
//
// The file is written under a temporary name beside the target and takes the target's name
// when the sink is closed, with its header complete; so the target is either the whole
// recording or what it was before, and a run that never started (Abandon) leaves nothing. A
// target that is no regular file (a device, a FIFO) is written directly; an existing file
// whose folder takes no temporary file is refused rather than emptied.
//
// The header leaves room (a JUNK chunk) for the ds64 chunk of RF64: a recording whose data
// outgrows the 32-bit sizes of RIFF (4 GiB, some six hours at 96 kHz) becomes an RF64 file on
// Close, and nothing is cut. Unpaced by default: the virtual PC then renders as fast as it can.
// A paced WAV sink keeps real time, for recording while listening to nothing. Samples are
// clipped to [-1, 1].
//
// A write that fails (a full disk) stops the recording; Error() says why, and the file keeps,
// with a header that tells the truth, the samples that did reach it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/audio_sink.h"
#include "host/audio/real_time_pacer.h"
#include "host/status/status.h"

namespace host {

class WavSink final : public AudioSink {
 public:
  // The header: RIFF/WAVE, a JUNK chunk that RF64's ds64 can replace, fmt and data.
  static constexpr uint32_t kHeaderBytes = 80;
  static constexpr int kStopGraceMs = 2000;

  // A FIFO is opened once something reads it; `stopFd` becoming readable (a stop of the run)
  // ends that wait, and the sink fails. A pipe's reader that takes nothing holds the writes; after
  // a stop it is given kStopGrace to take the rest, and then the sink fails.
  WavSink(const std::string& path, uint32_t rate, bool paced = false, int stopFd = -1);
  ~WavSink() override;
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;

  // False once opening, writing or finishing failed; Error() then says why in one line.
  bool Ok() const { return Error().empty(); }
  std::string Error() const override;

  uint32_t SampleRate() const override { return rate_; }
  bool Paced() const override { return pacer_.has_value(); }
  size_t WaitForRoom(size_t wanted) override;
  size_t Room(bool) override { return pacer_ && fd_ >= 0 ? pacer_->Room() : kAnyRoom; }
  size_t Quantum() const override { return pacer_ ? pacer_->QuantumSamples() : 1; }
  std::chrono::steady_clock::time_point WhenRoom(size_t n, bool) override {
    return pacer_ && fd_ >= 0 ? pacer_->WhenRoom(n) : std::chrono::steady_clock::now();
  }
  void Write(const float* samples, size_t count) override;
  void Close() override;
  void Abandon() override;

  // For tests of long recordings: `samples` of silence pass as if written, as a hole in the
  // file (no disk blocks), so that hours of sound cost nothing to make. Needs a regular file.
  void SkipSilence(uint64_t samples);

 private:
  void Fail(const char* what, int error);
  bool Flush();
  bool WaitUntilWritable();
  void Finish();

  std::string path_;      // the target as the user named it, for messages
  std::string target_;    // the file that name leads to
  std::string tempPath_;  // the file being written, when it is not the target itself
  uint32_t rate_;
  std::optional<RealTimePacer> pacer_;
  int fd_ = -1;
  bool seekable_ = false;
  bool pipe_ = false;  // written without blocking, so that a stop is seen while the reader stalls
  int stopFd_ = -1;
  std::vector<uint8_t> buffer_;  // bytes not yet written
  uint64_t fileBytes_ = 0;       // bytes that reached the file, header included
  bool stopped_ = false;         // a failure ended the recording
  mutable std::mutex errorMutex_;
  std::string error_;
};

// The sink for `path`.
Result<std::unique_ptr<WavSink>> OpenWavFile(const std::string& path, uint32_t rate, bool paced,
                                             int stopFd = -1);

}  // namespace host
