// Terminal bytes, in pieces and at times the input chooses, through the key decoder and the key
// feeder to the keyboard controller, with the program reading port 60h all along. Whatever the
// bytes: the scan codes are well formed, and once the keys are let go every key that went
// down has come up and nothing waits any more.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "check.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/key_feeder.h"

namespace {

using host::Clock;
using std::chrono::milliseconds;

class Port : public host::FrontEndPort {
 public:
  uint64_t ScreenGeneration() const override { return 0; }
  void Snapshot(host::ScreenSnapshot&) const override {}
  void SendScanCode(uint8_t byte) override { sent.push_back(byte); }
  uint64_t Port60Reads() const override { return reads; }
  uint64_t reads = 0;
  std::vector<uint8_t> sent;
};

struct Keys {
  explicit Keys(bool kitty) : feeder(port) { decoder.SetKittyActive(kitty); }
  void Step() {
    decoder.Expire(now, events);
    for (const host::KeyEvent& e : events) feeder.OnKey(e, now);
    events.clear();
    feeder.Pump(now);
  }
  // Time passes in 1 ms steps; the program reads the port every step.
  void Wait(milliseconds span) {
    for (const auto end = now + span; now < end;) {
      now += milliseconds(1);
      ++port.reads;
      Step();
    }
  }
  Port port;
  host::KeyDecoder decoder;
  host::KeyFeeder feeder;
  Clock::time_point now{};
  std::vector<host::KeyEvent> events;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Keys keys(data[0] & 1);
  for (size_t i = 1; i < size;) {
    // A piece of input: its length (0-31) and the time before it (0-105 ms) in one byte.
    const uint8_t head = data[i++];
    const size_t n = std::min<size_t>(head & 0x1F, size - i);
    keys.Wait(milliseconds((head >> 5) * 15));
    keys.decoder.Feed(std::span<const uint8_t>(data + i, n), keys.now, keys.events);
    i += n;
    keys.Step();
  }
  keys.Wait(milliseconds(2000));
  keys.feeder.ReleaseAll();
  keys.Wait(milliseconds(2000));
  FUZZ_CHECK(!keys.feeder.Busy(), "the feeder still has work two seconds after the last key");

  std::set<unsigned> down;
  const std::vector<uint8_t>& sent = keys.port.sent;
  for (size_t i = 0; i < sent.size(); ++i) {
    unsigned code = sent[i];
    if (code == 0xE0) {
      FUZZ_CHECK(i + 1 < sent.size() && sent[i + 1] != 0xE0,
                 "an E0 prefix without its key at byte %zu", i);
      code = 0xE000 | sent[++i];
    }
    const unsigned key = code & ~0x80u;
    if (code & 0x80) {
      down.erase(key);
    } else {
      down.insert(key);
    }
  }
  FUZZ_CHECK(down.empty(), "%zu keys still down after all were let go (first %x)", down.size(),
             down.empty() ? 0 : *down.begin());
  return 0;
}
