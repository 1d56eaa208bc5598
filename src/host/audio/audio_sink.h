// Where the speaker's samples go: the sound card, a WAV file or nowhere.
//
// The clock driver asks a sink how many samples it can take (WaitForRoom), advances the
// virtual clock just far enough to render that many, and writes them. A paced sink blocks
// in WaitForRoom until real time has made room, and so sets the pace of the whole virtual
// PC; an unpaced one takes everything at once and lets the machine run as fast as it can.
// One producer at a time calls WaitForRoom and Write, and normally Close (the sound card's own
// thread may be the producer within a wake, the virtual PC's CPU lock ordering it with the
// clock's thread); the sound card sink also takes Close from another thread, which ends a
// wait in WaitForRoom. Error may be asked
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vpc/sound/sample_sink.h"

namespace host {

class AudioSink : public vpc::SampleSink {
 public:
  // Samples per second (mono float samples, nominally in [-1, 1]).
  virtual uint32_t SampleRate() const = 0;
  // True when WaitForRoom follows real time.
  virtual bool Paced() const = 0;
  // WaitForRoom and Write, and for a driver that sleeps until there is work, Room, Quantum,
  // WhenRoom, WakeWhenRoom and Silent, as SampleSink says; after Close, WaitForRoom returns
  // what is wanted at once.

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
