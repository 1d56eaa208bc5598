// The sound quarn-prep reads, opened by libsndfile: a file as it is, and a pipe (a FIFO, a
// shell's process substitution, standard input) so that every format reads from it.
//
// libsndfile reads some formats from a pipe as they come (WAV, AIFF, AU, Ogg Vorbis, MP3 among
// them) and fails on the others, whose readers seek (FLAC, CAF and more). A pipe's first bytes
// are taken to tell which: one of the first kind is streamed on, so that an endless one (a
// recording) still gives its first part with --trim; any other is taken whole into memory, up
// to kMostPipedBytes, and read there.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/status/status.h"

namespace prep {

// The most of a pipe taken whole: minutes of music even in FLAC at 96 kHz, and a sound that
// long is far past what quarn loads unless --trim is given.
constexpr size_t kMostPipedBytes = size_t{128} << 20;

class SoundInput {
 public:
  SoundInput();
  ~SoundInput();
  SoundInput(const SoundInput&) = delete;
  SoundInput& operator=(const SoundInput&) = delete;

  // Opens the sound in `fd`, which it owns from here on; `name` is the input's for messages.
  // A stop signal (`stop` not 0) while a pipe is waited for fails the open.
  host::Status Open(int fd, const std::string& name, const std::atomic<int>& stop);

  SNDFILE* File() const { return file_; }
  const SF_INFO& Info() const { return info_; }
  // A pipe's: its length is what it turns out to hold, whatever a header said.
  bool Streamed() const { return streamed_; }
  // Why streaming the pipe on stopped short of its end, if it did; empty otherwise.
  std::string StreamError() const;

  struct Memory {
    std::vector<uint8_t> bytes;
    size_t at = 0;
  };
  class Relay;

 private:
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  bool streamed_ = false;
  Memory memory_;  // a pipe taken whole, which libsndfile reads through virtual I/O
  std::unique_ptr<Relay> relay_;
};

}  // namespace prep
