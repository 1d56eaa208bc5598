// Where the speaker's PCM goes. A paced sink (the sound card, a sleeping null sink) sets the pace
// of the clock in real time; an unpaced one (a WAV file) takes whatever it is given. The
// virtual PC writes to one; the host's sinks (host/audio) are ones too.
#pragma once

#include <stddef.h>

#include <chrono>

namespace vpc {

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // Blocks until the sink can take some samples; returns how many (at most `wanted`).
  virtual size_t WaitForRoom(size_t wanted) = 0;
  virtual void Write(const float* samples, size_t count) = 0;

  // For a clock driver that sleeps until there is work instead of blocking in WaitForRoom:
  // how many samples the sink takes now without waiting (an unpaced one: any number), `timed`
  // when the program waits for a moment of its own (a sink nobody hears may keep a long lead
  // while the program only waits for a key, and a short one while it keeps time, so that the
  // program's steps come at their pace, not in bursts) ...
  static constexpr size_t kAnyRoom = size_t{1} << 40;
  virtual size_t Room(bool /*timed*/) { return kAnyRoom; }
  // ... the least room worth waking up for ...
  virtual size_t Quantum() const { return 1; }
  // ... when room for `n` samples is due, as well as the sink can tell (the driver looks again
  // then) ...
  virtual std::chrono::steady_clock::time_point WhenRoom(size_t, bool) {
    return std::chrono::steady_clock::now();
  }
  // ... and, from a sink that learns of room on a thread of its own (a sound card's callback),
  // a call of `wake(context)` once room for `n` has come, from that thread; n = 0 takes the
  // request back. A wake that returns true has taken the request; one that returns false could
  // not act on it now, and is called again at the sink's next chance unless a new request has
  // come meanwhile. False: this sink never calls.
  using Wake = bool (*)(void* context);
  virtual bool WakeWhenRoom(size_t, Wake, void*) { return false; }
  // From within a wake, on the sink's thread: the room there is now (0 where it cannot say).
  virtual size_t RoomOnItsThread() { return 0; }
  // True for a sink that keeps nothing and plays nothing (it only keeps time): its driver need
  // not make the sound at all, and writes null samples, only their count.
  virtual bool Silent() const { return false; }
};

}  // namespace vpc
