// Where the speaker's samples go: the sound card, a WAV file or nowhere.
//
// The clock driver asks a sink how many samples it can take (WaitForRoom), advances the
// virtual clock just far enough to render that many, and writes them. A paced sink blocks
// in WaitForRoom until real time has made room, and so sets the pace of the whole virtual
// PC; an unpaced one takes everything at once and lets the machine run as fast as it can.
// One producer thread calls WaitForRoom and Write, and normally Close; the sound card sink
// also takes Close from another thread, which ends a wait in WaitForRoom. Error may be asked
// from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class AudioSink {
 public:
  virtual ~AudioSink() = default;

  // Samples per second (mono float samples, nominally in [-1, 1]).
  virtual uint32_t SampleRate() const = 0;
  // True when WaitForRoom follows real time.
  virtual bool Paced() const = 0;
  // Blocks until the sink can take some samples, then returns how many it can take now
  // (at most `wanted`; 0 only when `wanted` is 0). After Close it returns `wanted` at once.
  virtual size_t WaitForRoom(size_t wanted) = 0;
  virtual void Write(const float* samples, size_t count) = 0;
  // The same without blocking, for a driver that sleeps until there is work (the virtual PC's
  // SampleSink says how): room now (`timed`: while the program keeps time), the least room
  // worth waking for, when room for `n` is due, and a call of `wake(context)` from the sink's
  // own thread once it has come (false: none).
  static constexpr size_t kAnyRoom = size_t{1} << 40;
  virtual size_t Room(bool timed) {
    (void)timed;
    return kAnyRoom;
  }
  virtual size_t Quantum() const { return 1; }
  virtual std::chrono::steady_clock::time_point WhenRoom(size_t, bool) {
    return std::chrono::steady_clock::now();
  }
  virtual bool WakeWhenRoom(size_t, void (*)(void*), void*) { return false; }
  // Plays and keeps nothing: Write may then be given null samples, only their count.
  virtual bool Silent() const { return false; }
  // Ends the stream and keeps it; idempotent. Writes after it are dropped.
  virtual void Close() = 0;
  // Ends the stream and keeps nothing of it (a run that never got as far as playing); after
  // Close it does nothing.
  virtual void Abandon() { Close(); }
  // The first failure that lost sound, in one line; empty while there is none. The run cannot
  // give the user what was asked for once this is set, and ends.
  virtual std::string Error() const { return {}; }
};

}  // namespace host
