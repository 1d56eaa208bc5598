// A fast render's sound, made on a thread of its own.
//
// In virtual time nothing waits for the sound, so the board need not make it itself: it notes
// the speaker's edges, and the moments up to which the sound is due, in a ring, and this thread
// places the edges in the speaker model, renders and writes to the sink meanwhile. The two
// threads meet only when the ring is full (the board waits) or empty (this thread sleeps), a
// few thousand records at a time, never per tick or per wait of the program. The model takes
// the same edges and renders up to the same moments, in the same order, as it would at once:
// the sound is the same, byte for byte.
#pragma once

#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vpc/chips/clock.h"
#include "vpc/sample_sink.h"
#include "vpc/sound/speaker_model.h"
#include "vpc/sound/spsc_ring.h"

namespace vpc {

class SoundThread {
 public:
  // The model and the sink are this thread's until Finish.
  SoundThread(SpeakerModel& speaker, SampleSink& sink);
  // Finishes what was noted, then ends the thread.
  ~SoundThread();
  SoundThread(const SoundThread&) = delete;
  SoundThread& operator=(const SoundThread&) = delete;

  // The board's side, from one thread.
  void Edge(Clock when, bool level) { Note((when << 1) | (level ? 1 : 0)); }
  // The sound up to `until` is due (the samples final by then go to the sink).
  void RenderUpTo(Clock until) { Note(kRenderMark | until); }
  // Returns once everything noted so far is in the sink.
  void Finish();

 private:
  // A record: an edge (its clock shifted left, the new level in bit 0), or with the top bit
  // set, a render up to the clock in the other bits.
  static constexpr uint64_t kRenderMark = uint64_t{1} << 63;
  static constexpr size_t kBatch = 2048;

  void Note(uint64_t record) {
    batch_[batched_++] = record;
    if (batched_ == kBatch) Publish();
  }
  void Publish();
  void Run();
  void Render(Clock until);

  SpeakerModel& speaker_;
  SampleSink& sink_;
  SpscRing<uint64_t> ring_;
  // The board's records not yet in the ring.
  uint64_t batch_[kBatch];
  size_t batched_ = 0;
  uint64_t published_ = 0;  // records put in the ring (the board's)
  std::atomic<uint64_t> done_{0};     // records dealt with (this thread's)
  std::atomic<uint32_t> work_{0};     // bumped by the board when it has put records in
  std::atomic<uint32_t> progress_{0};  // bumped by this thread when it has dealt with some
  std::atomic<bool> stop_{false};
  std::vector<float> samples_;
  std::thread thread_;
};

}  // namespace vpc
