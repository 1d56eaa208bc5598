#include "host/audio/sdl_audio_sink.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "host/audio/pcm16.h"
#include "host/sdl/sdl_library.h"
#include "vpc/sound/speaker_model.h"

namespace host {
namespace {

constexpr double kTargetSeconds = 0.048;
constexpr uint16_t kDeviceFrames = SdlAudioSink::kDeviceFrames;
// While the callback fills the ring itself, the producer's thread still looks at the device
// this often (WhenRoom), for a device lost or stalled.
constexpr std::chrono::milliseconds kChecksEvery{200};
// A dry ring fades the last value out over a few milliseconds.
constexpr float kFadePerSample = 0.995f;
// Stalled devices that are left open before the sink stops trying again.
constexpr size_t kMaxAbandoned = 4;

std::atomic<bool> deviceLeftAlone{false};

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// `what` failed, and SDL's word for why.
Status SdlFailed(const SdlLibrary& sdl, const std::string& what) {
  const char* why = sdl.GetError();
  return Status::Failed(
      OneLine(what + (why != nullptr && *why != '\0' ? ": " + std::string(why) : "")));
}

// ALSA reports a missing card on stderr, over whatever the terminal shows. SDL loads the
// library at run time, so reach the same instance and give it a handler that stays quiet;
// SDL's own error message still says what went wrong.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static const bool once = [] {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return false;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
      set(&QuietAlsa);
    }
    return true;  // stays loaded, as SDL would keep it
  }();
  (void)once;
}

// SDL's audio, started for the first device and stopped once the sink and all its devices
// are gone: stopping and starting it for each device would leak what SDL keeps of it.
class SdlAudio {
 public:
  ~SdlAudio() {
    // A device left alone might still be stuck in its driver; stopping SDL's audio would wait
    // for it.
    if (started_ && !deviceLeftAlone_) sdl_->QuitSubSystem(SDL_INIT_AUDIO);
  }
  Status Start() {
    if (started_) return {};
    // Without SDL's library the sound card is as absent as without a device.
    Result<const SdlLibrary*> sdl = Sdl();
    if (!sdl.ok()) return Status::Failed("no sound: " + sdl.message());
    sdl_ = sdl.value();
    SilenceAlsa();
    // The run has its own handlers for SIGINT and SIGTERM; SDL's would only turn them into
    // events that nobody reads.
    sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    started_ = sdl_->InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!started_) return SdlFailed(*sdl_, "no sound: cannot start SDL audio");
    return {};
  }
  void DeviceLeftAlone() { deviceLeftAlone_ = true; }
  // Once started.
  const SdlLibrary& Functions() const { return *sdl_; }

 private:
  const SdlLibrary* sdl_ = nullptr;
  bool started_ = false;
  bool deviceLeftAlone_ = false;
};

// SDL's default output. What the device's thread reaches lives apart from the object, so that
// a device that is left alone (stalled, perhaps for good) can never call into anything gone.
class SdlSoundDevice final : public SoundDevice {
 public:
  explicit SdlSoundDevice(std::shared_ptr<SdlAudio> audio) : audio_(std::move(audio)) {}
  SdlSoundDevice(const SdlSoundDevice&) = delete;
  SdlSoundDevice& operator=(const SdlSoundDevice&) = delete;
  ~SdlSoundDevice() override {
    // A device left alone keeps what it may still call back into, until it is closed.
    if (shared_->abandoned.load() && device_ != 0) return;
    Close();
    delete shared_;
  }

  Status Open(uint32_t rate, FillFunction fill, void* context) override {
    if (Status started = audio_->Start(); !started.ok()) return started;
    const SdlLibrary& sdl = audio_->Functions();
    shared_->fill = fill;
    shared_->context = context;
    SDL_AudioSpec want{};
    want.freq = int(rate);
    // 16-bit, as the WAV file: what most cards take as they are, so that SDL need not convert
    // in its thread, and half the bytes of floats on their way to a sound server.
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = kDeviceFrames;
    want.callback = &SdlSoundDevice::Callback;
    want.userdata = shared_;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts our stream to what the device takes.
    device_ = sdl.OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) return SdlFailed(sdl, "no sound: cannot open the sound device");
    sdl.PauseAudioDevice(device_, 0);
    return {};
  }

  // SDL marks a device that went away as stopped (and goes on calling back, into nothing).
  bool Lost() override {
    return device_ != 0 && audio_->Functions().GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
  }

  void Close() override {
    if (device_ != 0) audio_->Functions().CloseAudioDevice(device_);
    device_ = 0;
  }

  void Abandon() override {
    // Silent from now on if it ever wakes; the shared part stays for it. Under the lock, so
    // that a call into the sink that began before is over when the sink may go.
    {
      std::lock_guard<std::mutex> calling(shared_->calling);
      shared_->abandoned.store(true);
    }
    audio_->DeviceLeftAlone();
    deviceLeftAlone.store(true);
  }

  bool CameBack() override { return shared_->back.load(); }

 private:
  struct Shared {
    std::atomic<bool> abandoned{false};
    std::atomic<bool> back{false};  // called back since it was abandoned
    std::mutex calling;             // held while the device calls back
    FillFunction fill = nullptr;
    void* context = nullptr;
  };

  static void SDLCALL Callback(void* userdata, Uint8* stream, int bytes) {
    auto* shared = static_cast<Shared*>(userdata);
    std::lock_guard<std::mutex> calling(shared->calling);
    if (shared->abandoned.load()) {
      shared->back.store(true);
      std::fill(stream, stream + bytes, Uint8{0});
      return;
    }
    // SDL keeps the period asked for: one call a period, as the ring's wake-ups expect.
    float block[kDeviceFrames];
    const size_t samples = size_t(bytes) / sizeof(int16_t);
    for (size_t done = 0; done < samples;) {
      const size_t n = std::min<size_t>(kDeviceFrames, samples - done);
      shared->fill(shared->context, block, n);
      ToPcm16(block, stream + 2 * done, n);
      done += n;
    }
  }

  std::shared_ptr<SdlAudio> audio_;
  Shared* shared_ = new Shared;
  SDL_AudioDeviceID device_ = 0;
};

}  // namespace

bool SoundDeviceLeftAlone() { return deviceLeftAlone.load(); }

SdlAudioSink::DeviceFactory SdlSoundDevices() {
  auto audio = std::make_shared<SdlAudio>();
  return
      [audio]() -> std::unique_ptr<SoundDevice> { return std::make_unique<SdlSoundDevice>(audio); };
}

SdlAudioSink::SdlAudioSink(uint32_t rate, Notify notify, DeviceFactory devices,
                           SoundCardTiming timing)
    : rate_(rate),
      target_(std::max<size_t>(1, size_t(rate * kTargetSeconds))),
      // The device takes a period at a time, and asks the producer for more only after taking
      // one: the producer must be woken while the ring still holds the next period, whatever
      // the fill it stopped at. So room for a quantum is there once a period or less is left
      // (27 ms at 96 kHz); from a full ring that is every other period.
      quantum_(target_ > kDeviceFrames ? target_ - kDeviceFrames : 1),
      ring_(2 * target_ + kDeviceFrames),
      notify_(std::move(notify)),
      devices_(std::move(devices)),
      timing_(timing),
      standIn_(rate) {}

Result<std::unique_ptr<SdlAudioSink>> SdlAudioSink::Open(uint32_t rate, Notify notify,
                                                         DeviceFactory devices,
                                                         SoundCardTiming timing) {
  std::unique_ptr<SdlAudioSink> sink(
      new SdlAudioSink(rate, std::move(notify), std::move(devices), timing));
  std::lock_guard<std::mutex> lock(sink->deviceMutex_);
  if (Status started = sink->StartDevice(); !started.ok()) {
    sink->closed_ = true;
    return started;
  }
  return sink;
}

SdlAudioSink::~SdlAudioSink() { Close(); }

Status SdlAudioSink::StartDevice() {
  std::unique_ptr<SoundDevice> device = devices_ ? devices_() : nullptr;
  if (device == nullptr) return Status::Failed("no sound: no sound device");
  if (Status opened = device->Open(rate_, &SdlAudioSink::Callback, this); !opened.ok())
    return opened;
  const auto now = Clock::now();
  opened_ = now.time_since_epoch().count();
  lastFill_.store(opened_);
  nextLostCheck_ = now + timing_.lostCheck;
  device_ = std::move(device);
  playing_ = true;
  return {};
}

void SdlAudioSink::Fail(bool stalled) {
  playing_ = false;
  if (stalled) {
    device_->Abandon();
    abandoned_.push_back(std::move(device_));
  } else {
    device_->Close();
  }
  device_.reset();
  // No device thread takes from the ring any more: what waits in it would only play late.
  float scrap[kDeviceFrames];
  while (ring_.Pop(scrap, kDeviceFrames) > 0) {
  }
  // Each device left alone stays open until it plays again: after a few, the run stays without
  // sound until one does.
  nextRetry_ =
      abandoned_.size() < kMaxAbandoned ? Clock::now() + timing_.retry : Clock::time_point::max();
  if (!told_) {
    told_ = true;
    if (notify_) notify_(kDeviceFailedNotice);
  }
}

void SdlAudioSink::Callback(void* self, float* out, size_t count) {
  static_cast<SdlAudioSink*>(self)->Fill(out, count);
}

void SdlAudioSink::Fill(float* out, size_t count) {
  lastFill_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  const size_t got = ring_.Pop(out, count);
  if (got > 0) last_ = out[got - 1];
  if (got < count) {
    underruns_.fetch_add(1, std::memory_order_relaxed);
    for (size_t i = got; i < count; ++i) {
      last_ *= kFadePerSample;
      out[i] = last_;
    }
  }
  drained_.notify_one();
  // The driver sleeps until there is room enough: tell it once there is.
  uint64_t request = wakeRequest_.load(std::memory_order_acquire);
  const size_t want = size_t(request & 0xFFFFFFFFu);
  const uint64_t taken = request & ~uint64_t{0xFFFFFFFFu};
  if (want != 0 && ring_.Size() + want <= target_ &&
      wakeRequest_.compare_exchange_strong(request, taken)) {
    if (!wake_.load()(wakeContext_.load())) {
      // Not acted on: asked again next period, unless a new request (or none) came meanwhile.
      uint64_t expected = taken;
      wakeRequest_.compare_exchange_strong(expected, request);
    }
  }
}

void SdlAudioSink::LookAtTheDevice() {
  std::lock_guard<std::mutex> device(deviceMutex_);
  if (closed_) return;
  const auto now = Clock::now();
  CloseTheDevicesThatCameBack(now);
  // A device tried again is said only when it fails for good; the reason of a retry's failure
  // is the one told already.
  if (!playing_ && now >= nextRetry_ && !StartDevice().ok()) nextRetry_ = now + timing_.retry;
  // Told that the sound went away, the user would go on thinking so: once a device has taken it
  // again for a while, they are told that too, and a new loss is news. (For a while: a device
  // that fails as soon as it has begun, as one writing into a full disk, would be told back and
  // gone at every retry.)
  const Clock::time_point opened{Clock::duration(opened_)};
  if (told_ && playing_ && now - opened >= timing_.stall &&
      lastFill_.load(std::memory_order_relaxed) > opened_ && !Quiet()) {
    told_ = false;
    if (notify_) notify_(kDeviceBackNotice);
  }
  if (playing_ && now >= nextLostCheck_) {
    nextLostCheck_ = now + timing_.lostCheck;
    if (device_->Lost()) Fail(/*stalled=*/false);
  }
}

void SdlAudioSink::CloseTheDevicesThatCameBack(Clock::time_point now) {
  const size_t before = abandoned_.size();
  for (auto it = abandoned_.begin(); it != abandoned_.end();) {
    if (!(*it)->CameBack()) {
      ++it;
      continue;
    }
    // Closing waits for the device's thread, which might stall in its driver once more: the
    // run must not wait with it. What the device calls back into stays with it meanwhile.
    std::thread([left = std::move(*it)] { left->Close(); }).detach();
    it = abandoned_.erase(it);
  }
  // With room among those left open again, the tries start again.
  if (abandoned_.size() < before && !playing_ && nextRetry_ == Clock::time_point::max())
    nextRetry_ = now;
}

SdlAudioSink::Clock::time_point SdlAudioSink::HeardFrom() const {
  const Clock::rep fill = lastFill_.load(std::memory_order_relaxed);
  return Clock::time_point{Clock::duration(std::max(fill, back_.load(std::memory_order_relaxed)))};
}

bool SdlAudioSink::Quiet() const { return Clock::now() - HeardFrom() > timing_.stall; }

bool SdlAudioSink::FailIfStalled() {
  const auto now = Clock::now();
  // Away for longer than a stall, the producer was not running, and most likely nothing else
  // was (the process stopped and continued, the machine asleep): the device could not be heard
  // from meanwhile, so its silence counts from now.
  if (now - lastLook_ > timing_.stall) back_.store(now.time_since_epoch().count());
  lastLook_ = now;
  const auto silent = now - HeardFrom();
  if (silent <= timing_.stall) return false;
  // Quiet for a while: not waited for, but kept, since it may only be slow to start.
  if (silent <= timing_.giveUp) return true;
  // Nothing taken for a long while: the device has stalled, and will not be waited for.
  std::lock_guard<std::mutex> device(deviceMutex_);
  if (!closed_ && playing_) Fail(/*stalled=*/true);
  return true;
}

size_t SdlAudioSink::Room(bool) {
  if (closed_) return kAnyRoom;
  LookAtTheDevice();
  if (!playing_) return standIn_.Room();
  if (FailIfStalled()) return standIn_.Room();
  return RoomBeside(ring_.Size());
}

std::chrono::steady_clock::time_point SdlAudioSink::WhenRoom(size_t n, bool) {
  const auto now = std::chrono::steady_clock::now();
  if (!closed_ && (!playing_ || Quiet())) return standIn_.WhenRoom(n);
  const size_t fill = ring_.Size();
  if (closed_ || fill + n <= target_) return now;
  // The device drains at the rate, a period at a time, and the callback says when it has (and
  // calls again each period until a wake is taken): this is for the device's own checks
  // (lost, stalled) that Room makes, and for a request that went astray.
  const size_t missing = fill + std::min(n, target_) - target_ + kDeviceFrames;
  return now + std::chrono::nanoseconds(uint64_t(missing) * 1000000000u / rate_ + 1) + kChecksEvery;
}

bool SdlAudioSink::WakeWhenRoom(size_t n, Wake wake, void* context) {
  const uint64_t number = uint64_t(wakeRequests_.fetch_add(1) + 1) << 32;
  if (n == 0) {
    wakeRequest_.store(number);
    return true;
  }
  wake_.store(wake);
  wakeContext_.store(context);
  wakeRequest_.store(number | std::min(n, target_), std::memory_order_release);
  return true;
}

size_t SdlAudioSink::RoomOnItsThread() {
  if (closed_ || !playing_) return 0;
  return RoomBeside(ring_.Size());
}

size_t SdlAudioSink::WaitForRoom(size_t wanted) {
  if (closed_ || wanted == 0) return wanted;
  LookAtTheDevice();
  if (closed_) return wanted;
  if (!playing_ || FailIfStalled()) return closed_ ? wanted : standIn_.WaitForRoom(wanted);
  // The callback's notify is not ordered with this check, so wait in short slices: a missed
  // wake-up costs at most one slice, far less than the buffered time.
  std::unique_lock<std::mutex> lock(mutex_);
  size_t fill = ring_.Size();
  while (fill + quantum_ > target_) {
    drained_.wait_for(lock, std::chrono::milliseconds(2));
    if (closed_) return wanted;
    fill = ring_.Size();
    if (FailIfStalled()) {
      lock.unlock();
      return closed_ ? wanted : standIn_.WaitForRoom(wanted);
    }
  }
  return std::min(wanted, target_ - fill);
}

void SdlAudioSink::Write(const float* samples, size_t count) {
  if (closed_) return;
  // (A quiet device finds what the ring held when it went quiet, and then what comes next.)
  if (!playing_ || Quiet()) {
    standIn_.Written(count);
    return;
  }
  // The producer asked for room first; anything beyond the ring is dropped, not waited for.
  ring_.Push(samples, count);
}

void SdlAudioSink::Close() {
  if (closed_.exchange(true)) return;
  drained_.notify_all();
  std::lock_guard<std::mutex> device(deviceMutex_);
  if (device_) {
    // One that has taken nothing for a while may be stuck in its driver (a sound server that
    // stopped), and closing it would wait with it, at the end of the run: it is left alone.
    if (Quiet()) {
      device_->Abandon();
    } else {
      device_->Close();
    }
  }
  device_.reset();
  playing_ = false;
}

Result<std::unique_ptr<AudioSink>> OpenSoundCard(SdlAudioSink::Notify notify) {
  Result<std::unique_ptr<SdlAudioSink>> sink = SdlAudioSink::Open(
      vpc::SpeakerModel::kDefaultSampleRate, std::move(notify), SdlSoundDevices());
  if (!sink.ok()) return sink.status();
  return std::unique_ptr<AudioSink>(std::move(sink).value());
}

Result<std::unique_ptr<AudioSink>> OpenSoundCardUnless(const std::function<bool()>& stopped,
                                                       SdlAudioSink::Notify notify) {
  using Opened = Result<std::unique_ptr<AudioSink>>;
  std::packaged_task<Opened()> open([notify = std::move(notify)]() mutable {
    Opened card = OpenSoundCard(std::move(notify));
    // What SDL keeps for this thread (its error string) goes with it.
    if (Result<const SdlLibrary*> sdl = Sdl(); sdl.ok()) sdl.value()->TLSCleanup();
    return card;
  });
  std::future<Opened> opened = open.get_future();
  std::thread(std::move(open)).detach();
  while (opened.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (stopped()) return Status::Failed("no sound: stopped while the sound device opened");
  }
  return opened.get();
}

}  // namespace host
