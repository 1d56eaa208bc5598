#include "prep/sound_input.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace prep {
namespace {

// Enough of a pipe to tell its format by (an MP3's first frame may follow a tag of some
// kilobytes), and little enough to wait for from a live recording.
constexpr size_t kSniffBytes = 64 * 1024;
// How often a wait for a pipe's writer looks whether a stop came.
constexpr int kStopLookMs = 100;

using Memory = SoundInput::Memory;

sf_count_t MemoryLength(void* user) { return sf_count_t(static_cast<Memory*>(user)->bytes.size()); }

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  Memory& memory = *static_cast<Memory*>(user);
  const sf_count_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? sf_count_t(memory.at)
                                               : sf_count_t(memory.bytes.size());
  if (offset < -base) return -1;
  memory.at = size_t(base + offset);
  return sf_count_t(memory.at);
}

sf_count_t MemoryRead(void* to, sf_count_t count, void* user) {
  Memory& memory = *static_cast<Memory*>(user);
  if (count <= 0 || memory.at >= memory.bytes.size()) return 0;
  const size_t n = std::min(size_t(count), memory.bytes.size() - memory.at);
  std::memcpy(to, memory.bytes.data() + memory.at, n);
  memory.at += n;
  return sf_count_t(n);
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t MemoryTell(void* user) { return sf_count_t(static_cast<Memory*>(user)->at); }

SF_VIRTUAL_IO kMemoryIo = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};

bool Holds(const std::vector<uint8_t>& bytes, size_t at, const char* text, size_t size) {
  return bytes.size() >= at + size && std::memcmp(bytes.data() + at, text, size) == 0;
}

// An MPEG audio frame's header: the sync bits, and no reserved version, layer, bit rate or
// sample rate.
bool MpegFrameAt(const std::vector<uint8_t>& bytes, size_t at) {
  if (bytes.size() < at + 4) return false;
  const uint8_t b1 = bytes[at + 1], b2 = bytes[at + 2];
  return bytes[at] == 0xFF && (b1 & 0xE0) == 0xE0 && ((b1 >> 3) & 3) != 1 && ((b1 >> 1) & 3) != 0 &&
         (b2 >> 4) != 15 && ((b2 >> 2) & 3) != 3;
}

// Whether a pipe's first bytes begin a format whose libsndfile reader was seen to read a pipe as
// it comes, to its end: WAV, AIFF, AU, Wave64, Ogg Vorbis and MP3. Told from the bytes, not by
// libsndfile: its MP3 reader, given only the start of a file, prints a warning on the user's
// terminal.
bool ReadsFromAPipe(const std::vector<uint8_t>& first) {
  if ((Holds(first, 0, "RIFF", 4) || Holds(first, 0, "RIFX", 4)) && Holds(first, 8, "WAVE", 4))
    return true;
  if (Holds(first, 0, "FORM", 4) && (Holds(first, 8, "AIFF", 4) || Holds(first, 8, "AIFC", 4)))
    return true;
  if (Holds(first, 0, ".snd", 4) || Holds(first, 0, "dns.", 4)) return true;
  if (Holds(first, 0, "riff\x2E\x91\xCF\x11", 8) && Holds(first, 24, "wave", 4)) return true;
  // The first page holds the identification header alone: one segment.
  if (Holds(first, 0, "OggS", 4) && Holds(first, 28, "\x01vorbis", 7)) return true;
  size_t frame = 0;
  if (Holds(first, 0, "ID3", 3) && first.size() >= 10) {
    // The tag's size is in 7-bit bytes; a footer adds 10.
    frame = 10 + (size_t(first[6] & 0x7F) << 21 | size_t(first[7] & 0x7F) << 14 |
                  size_t(first[8] & 0x7F) << 7 | size_t(first[9] & 0x7F));
    if (first[5] & 0x10) frame += 10;
  }
  return MpegFrameAt(first, frame);
}

enum class Took { kEnded, kFull, kFailed };

// Reads `fd` onto the end of `bytes` until it holds `upTo` bytes or the pipe ends; errno is
// set for kFailed (EINTR for a stop).
Took TakeInto(int fd, std::vector<uint8_t>& bytes, size_t upTo, const std::atomic<int>& stop) {
  constexpr size_t kChunk = 64 * 1024;
  while (bytes.size() < upTo) {
    if (stop.load() != 0) {
      errno = EINTR;
      return Took::kFailed;
    }
    // A signal just before a read would not end it: the stop is looked at while waiting too.
    pollfd ready{fd, POLLIN, 0};
    const int waited = ::poll(&ready, 1, kStopLookMs);
    if (waited < 0 && errno != EINTR) return Took::kFailed;
    if (waited <= 0) continue;
    const size_t at = bytes.size();
    bytes.resize(std::min(at + kChunk, upTo));
    const ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
    bytes.resize(at + size_t(std::max<ssize_t>(got, 0)));
    if (got == 0) return Took::kEnded;
    if (got < 0 && errno != EINTR) return Took::kFailed;
  }
  return Took::kFull;
}

std::string Megabytes(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

// Passes what was read of a pipe, and then the rest of it as it comes, into a pipe of its own
// that libsndfile reads as it would the first, on a thread that takes no signal. libsndfile
// reads again after a signal, so a stop while the writer pauses is the relay's to end: it
// closes its pipe, and libsndfile finds the stream's end.
class SoundInput::Relay {
 public:
  Relay(std::vector<uint8_t> first, int input, const std::atomic<int>& stop)
      : first_(std::move(first)), input_(input), stop_(stop) {}

  ~Relay() {
    if (thread_.joinable()) {
      // The reading end is closed by now, so a write meets no reader and fails; a wait for
      // more input ends here.
      const char quit = 0;
      while (::write(quit_[1], &quit, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    for (int fd : {input_, out_, quit_[0], quit_[1]})
      if (fd >= 0) ::close(fd);
  }

  // The end libsndfile reads, or -1 with errno set.
  int Start() {
    int relay[2];
    if (::pipe2(quit_, O_CLOEXEC) != 0 || ::pipe2(relay, O_CLOEXEC) != 0) return -1;
    out_ = relay[1];
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return relay[0];
  }

  int Error() const { return error_.load(); }

 private:
  bool WriteAll(const uint8_t* p, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(out_, p, size);
      if (n < 0 && errno == EINTR) continue;
      // EPIPE: the reader stopped (a trimmed sound needs no more); SIGPIPE is blocked here.
      if (n <= 0) return false;
      p += n;
      size -= size_t(n);
    }
    return true;
  }

  void Run() {
    bool open = WriteAll(first_.data(), first_.size());
    std::vector<uint8_t>().swap(first_);
    std::vector<uint8_t> buffer(64 * 1024);
    while (open && stop_.load() == 0) {
      pollfd waits[2] = {{input_, POLLIN, 0}, {quit_[0], POLLIN, 0}};
      const int ready = ::poll(waits, 2, kStopLookMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        error_.store(errno);
        break;
      }
      if (ready == 0) continue;
      if (waits[1].revents != 0) break;
      const ssize_t got = ::read(input_, buffer.data(), buffer.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) error_.store(errno);
      if (got <= 0) break;
      open = WriteAll(buffer.data(), size_t(got));
    }
    // The end of the stream for libsndfile.
    ::close(out_);
    out_ = -1;
  }

  std::vector<uint8_t> first_;
  int input_;
  int out_ = -1;
  const std::atomic<int>& stop_;
  int quit_[2] = {-1, -1};
  std::atomic<int> error_{0};
  std::thread thread_;
};

SoundInput::SoundInput() = default;

SoundInput::~SoundInput() {
  // First, so that the relay's writes meet no reader.
  if (file_ != nullptr) sf_close(file_);
  relay_.reset();
}

std::string SoundInput::StreamError() const {
  const int error = relay_ ? relay_->Error() : 0;
  return error == 0 ? "" : std::strerror(error);
}

host::Status SoundInput::Open(int fd, const std::string& name, const std::atomic<int>& stop) {
  auto notASound = [&name] {
    std::string why = sf_strerror(nullptr);
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
    return host::Status::Failed(name + " is not a sound file that can be read (" + why + ")");
  };
  auto cannotRead = [&name] {
    return host::Status::Failed("cannot read " + name + ": " + std::strerror(errno));
  };
  if (::lseek(fd, 0, SEEK_CUR) >= 0 || errno != ESPIPE) {
    file_ = sf_open_fd(fd, SFM_READ, &info_, SF_TRUE);
    if (file_ == nullptr) {
      ::close(fd);
      return notASound();
    }
    return {};
  }

  streamed_ = true;
  std::vector<uint8_t> first;
  Took took = TakeInto(fd, first, kSniffBytes, stop);
  if (took == Took::kFull && ReadsFromAPipe(first)) {
    relay_ = std::make_unique<Relay>(std::move(first), fd, stop);
    const int relayed = relay_->Start();
    if (relayed < 0) return cannotRead();
    file_ = sf_open_fd(relayed, SFM_READ, &info_, SF_TRUE);
    if (file_ == nullptr) {
      ::close(relayed);
      return notASound();
    }
    return {};
  }

  memory_.bytes = std::move(first);
  // One byte past the bound tells a pipe that holds more.
  if (took == Took::kFull) took = TakeInto(fd, memory_.bytes, kMostPipedBytes + 1, stop);
  const int error = errno;
  ::close(fd);
  if (took == Took::kFailed) {
    errno = error;
    return cannotRead();
  }
  if (took == Took::kFull) {
    return host::Status::Failed(name + " holds more than " + Megabytes(kMostPipedBytes) +
                                ": a sound in its format is taken whole from a pipe, up to that; "
                                "give it as a file, or through the pipe as WAV (sox IN -t wav -)");
  }
  file_ = sf_open_virtual(&kMemoryIo, SFM_READ, &info_, &memory_);
  if (file_ == nullptr) return notASound();
  return {};
}

}  // namespace prep
