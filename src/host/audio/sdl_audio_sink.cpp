#include "host/audio/sdl_audio_sink.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>

#include "vpc/sound/speaker_model.h"

namespace host {
namespace {

constexpr double kTargetSeconds = 0.025;
constexpr double kQuantumSeconds = 0.005;
constexpr uint16_t kDeviceFrames = 512;  // ~5 ms at 96 kHz
// A dry ring fades the last value out over a few milliseconds.
constexpr float kFadePerSample = 0.995f;

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void SetError(std::string* errorMessage, const std::string& what) {
  if (errorMessage != nullptr) {
    const char* sdl = SDL_GetError();
    *errorMessage = OneLine(what + (sdl != nullptr && *sdl != '\0' ? ": " + std::string(sdl) : ""));
  }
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

}  // namespace

SdlAudioSink::SdlAudioSink(uint32_t rate)
    : rate_(rate),
      target_(std::max<size_t>(1, size_t(rate * kTargetSeconds))),
      quantum_(std::max<size_t>(1, size_t(rate * kQuantumSeconds))),
      ring_(2 * target_ + kDeviceFrames) {}

std::unique_ptr<SdlAudioSink> SdlAudioSink::Open(uint32_t rate, std::string* errorMessage) {
  SilenceAlsa();
  // The run has its own handlers for SIGINT and SIGTERM; SDL's would only turn them into
  // events that nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SetError(errorMessage, "no sound: cannot start SDL audio");
    return nullptr;
  }
  std::unique_ptr<SdlAudioSink> sink(new SdlAudioSink(rate));
  SDL_AudioSpec want{};
  want.freq = int(rate);
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = kDeviceFrames;
  want.callback = &SdlAudioSink::Callback;
  want.userdata = sink.get();
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts our stream to what the device takes.
  sink->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (sink->device_ == 0) {
    SetError(errorMessage, "no sound: cannot open the sound device");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sink->closed_ = true;
    return nullptr;
  }
  SDL_PauseAudioDevice(sink->device_, 0);
  return sink;
}

SdlAudioSink::~SdlAudioSink() { Close(); }

void SDLCALL SdlAudioSink::Callback(void* self, Uint8* stream, int bytes) {
  static_cast<SdlAudioSink*>(self)->Fill(reinterpret_cast<float*>(stream),
                                         size_t(bytes) / sizeof(float));
}

void SdlAudioSink::Fill(float* out, size_t count) {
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
}

size_t SdlAudioSink::WaitForRoom(size_t wanted) {
  if (closed_ || wanted == 0) return wanted;
  // The callback's notify is not ordered with this check, so wait in short slices: a missed
  // wake-up costs at most one slice, far less than the buffered time.
  std::unique_lock<std::mutex> lock(mutex_);
  size_t fill = ring_.Size();
  while (fill + quantum_ > target_) {
    drained_.wait_for(lock, std::chrono::milliseconds(2));
    if (closed_) return wanted;
    fill = ring_.Size();
  }
  return std::min(wanted, target_ - fill);
}

void SdlAudioSink::Write(const float* samples, size_t count) {
  if (closed_) return;
  // The producer asked for room first; anything beyond the ring is dropped, not waited for.
  ring_.Push(samples, count);
}

void SdlAudioSink::Close() {
  if (closed_.exchange(true)) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::unique_ptr<AudioSink> OpenSoundCard(std::string* errorMessage) {
  return SdlAudioSink::Open(vpc::SpeakerModel::kDefaultSampleRate, errorMessage);
}

}  // namespace host
