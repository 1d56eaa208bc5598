// The sound card, through SDL2's audio.
//
// SDL's callback pulls from a lock-free ring; the producer keeps the ring near a target fill
// (up to 48 ms, refilled two of the device's 21 ms periods at a time, plus the period the
// device holds), and WaitForRoom blocks while the ring is fuller than that, so the card's clock
// paces the virtual PC; a producer that sleeps until there is room instead (Room, WhenRoom) is
// called from the callback (WakeWhenRoom), and may fill the ring right there, on the thread
// that is awake anyway. Fewer, larger periods cost fewer wake-ups, which are most of the sound
// card's cost. The stream is mono at 96 kHz, made in floats and given to SDL as the WAV file's
// 16-bit samples; SDL converts to whatever the device takes. When the ring runs dry (an underrun:
// the producer fell behind) the last value fades out instead of clicking to zero.
//
// A device that takes nothing for a while (slow to start, or paused by its sound server) is
// not waited for: a pacer of the sink's own keeps the run in real time meanwhile, and the
// sound goes to the device again as soon as it takes some. A device can fail while it plays:
// unplugged (SDL marks it stopped and keeps calling back into nothing), or stalled (it takes
// nothing for much longer). Either way the run goes on without sound, kept in real time by
// that pacer; the user is told once, through the notice function; and every couple of seconds
// the default device is tried again, which brings the sound back if one is there. A stalled
// device is left open, since closing it would wait for it; one that later plays again is
// closed then, on a thread of its own, so that it holds neither the sound card (a device that
// takes one program at a time) nor a place among the few left open.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/audio/audio_sink.h"
#include "host/audio/real_time_pacer.h"
#include "host/audio/spsc_ring.h"
#include "host/status/status.h"

namespace host {

// What the sink needs of a sound device: SDL's default output in the program, a stand-in in
// tests. One object opens once.
class SoundDevice {
 public:
  using FillFunction = void (*)(void* context, float* out, size_t count);
  virtual ~SoundDevice() = default;
  // Starts the default output at `rate`, mono; `fill` is then called on the device's own
  // thread for every buffer it plays, in floats, whatever the device is given.
  virtual Status Open(uint32_t rate, FillFunction fill, void* context) = 0;
  // True once the open device has gone away (unplugged, its sound server gone).
  virtual bool Lost() = 0;
  // Stops it: when this returns, `fill` runs no more.
  virtual void Close() = 0;
  // Leaves a device that stopped calling back: it is not waited for (a stalled device might
  // never let go), and not closed on destruction.
  virtual void Abandon() = 0;
  // True once a device left alone has called back again: it is stuck no more, and can be
  // closed (which still waits for its driver).
  virtual bool CameBack() = 0;
};

struct SoundCardTiming {
  // A device that has taken nothing for this long is not waited for: the run goes on in real
  // time without it, and its sound comes back as soon as it takes some again.
  std::chrono::milliseconds stall{500};
  // One that has taken nothing for this long has stalled: it is left alone and the user told.
  // A device can be slow to start or pause for a while (a sound server starting or switching
  // its output, a wireless headset waking), so this is well beyond `stall`.
  std::chrono::milliseconds giveUp{5000};
  // How often a device that failed is tried again.
  std::chrono::milliseconds retry{2000};
  // How often the device is asked whether it is still there.
  std::chrono::milliseconds lostCheck{50};
};

class SdlAudioSink final : public AudioSink {
 public:
  using DeviceFactory = std::function<std::unique_ptr<SoundDevice>()>;
  using Notify = std::function<void(const std::string& notice)>;

  // The device at `rate`. `notify` is told once if the device fails later.
  static Result<std::unique_ptr<SdlAudioSink>> Open(uint32_t rate, Notify notify,
                                                    DeviceFactory devices,
                                                    SoundCardTiming timing = {});
  ~SdlAudioSink() override;
  SdlAudioSink(const SdlAudioSink&) = delete;
  SdlAudioSink& operator=(const SdlAudioSink&) = delete;

  uint32_t SampleRate() const override { return rate_; }
  bool Paced() const override { return true; }
  size_t WaitForRoom(size_t wanted) override;
  size_t Room(bool timed) override;
  size_t Quantum() const override { return quantum_; }
  std::chrono::steady_clock::time_point WhenRoom(size_t n, bool timed) override;
  bool WakeWhenRoom(size_t n, Wake wake, void* context) override;
  size_t RoomOnItsThread() override;
  void Write(const float* samples, size_t count) override;
  void Close() override;

  // Callbacks that found the ring short of what the device asked for.
  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
  // True while a device takes the sound (false after a failure, until one is back).
  bool Playing() const { return playing_.load(std::memory_order_relaxed); }

  // The device's period: the frames SDL asks the callback for each time (~21 ms at 96 kHz:
  // fewer than fifty wake-ups a second).
  static constexpr uint16_t kDeviceFrames = 2048;

  static constexpr const char* kDeviceFailedNotice =
      "the sound device went away; playing on without sound, and trying it again";
  static constexpr const char* kDeviceBackNotice = "the sound device plays again";

 private:
  using Clock = std::chrono::steady_clock;
  SdlAudioSink(uint32_t rate, Notify notify, DeviceFactory devices, SoundCardTiming timing);
  static void Callback(void* self, float* out, size_t count);
  void Fill(float* out, size_t count);
  Status StartDevice();
  // The device failed: it goes (closed, or abandoned if it stalled), the user is told once.
  void Fail(bool stalled);
  // A failed device tried again when it is time, a playing one asked whether it is still there.
  void LookAtTheDevice();
  // Devices left alone that play again go (deviceMutex_ held).
  void CloseTheDevicesThatCameBack(Clock::time_point now);
  // True when the device has taken nothing for `stall`, so the stand-in paces the producer;
  // once that has lasted `giveUp`, the device fails as well.
  bool FailIfStalled();
  // The device is open but has taken nothing for `stall`.
  bool Quiet() const;
  // When the device was last heard from, as far as the producer can tell: its last fill, or the
  // moment the producer came back from an absence in which nothing could be heard (FailIfStalled).
  Clock::time_point HeardFrom() const;
  // The room in the ring beside `fill` samples, up to the target.
  size_t RoomBeside(size_t fill) const { return fill >= target_ ? 0 : target_ - fill; }

  uint32_t rate_;
  size_t target_;   // ring fill to keep
  size_t quantum_;  // least room worth waking the producer for
  SpscRing<float> ring_;
  Notify notify_;
  DeviceFactory devices_;
  SoundCardTiming timing_;

  std::mutex deviceMutex_;  // the device against Close from another thread
  std::unique_ptr<SoundDevice> device_;
  std::vector<std::unique_ptr<SoundDevice>> abandoned_;
  std::atomic<bool> playing_{false};
  std::atomic<bool> closed_{false};  // may be set from another thread to end a wait
  bool told_ = false;
  Clock::time_point nextRetry_{}, nextLostCheck_{};
  RealTimePacer standIn_;  // keeps real time while no device plays

  float last_ = 0.0f;  // the callback's own
  std::atomic<Clock::rep> lastFill_{0};
  Clock::rep opened_ = 0;            // when the device was opened (deviceMutex_)
  std::atomic<Clock::rep> back_{0};  // the producer back from an absence (FailIfStalled)
  Clock::time_point lastLook_{};     // the producer's last look for a stall
  std::atomic<uint64_t> underruns_{0};
  std::mutex mutex_;
  std::condition_variable drained_;
  // WakeWhenRoom's request: the room wanted (0: none) in the low half, the request's number
  // in the high half (a wake that could not act puts back only the request it was given);
  // who to call, written before it.
  std::atomic<uint64_t> wakeRequest_{0};
  std::atomic<uint32_t> wakeRequests_{0};
  std::atomic<Wake> wake_{nullptr};
  std::atomic<void*> wakeContext_{nullptr};
};

// SDL's default output devices, one after the other, SDL's audio running while any is there.
SdlAudioSink::DeviceFactory SdlSoundDevices();

// True once a sound device of SDL's was left to itself, stalled. It may hold a stdio stream
// that never drains (SDL's disk driver writing into a pipe nobody reads), and exit() flushes
// every stream: the process then ends by _exit, its own streams flushed first.
bool SoundDeviceLeftAlone();

// The sound card at the speaker model's default rate; it fails where there is no audio driver,
// no device, or the device is busy. `notify` hears of a device that fails later.
Result<std::unique_ptr<AudioSink>> OpenSoundCard(SdlAudioSink::Notify notify = nullptr);

// The same, opened on a thread of its own while `stopped` is asked every 50 ms: a sound server
// that does not answer keeps SDL waiting (libpulse for 30 s, a driver perhaps for good). Once
// `stopped` says yes, this fails at once and the opening is left to itself: the caller is to end
// the process.
Result<std::unique_ptr<AudioSink>> OpenSoundCardUnless(const std::function<bool()>& stopped,
                                                       SdlAudioSink::Notify notify = nullptr);

}  // namespace host
