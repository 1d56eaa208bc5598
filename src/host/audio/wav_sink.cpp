#include "host/audio/wav_sink.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "host/audio/pcm16.h"
#include "host/files/output_file.h"

namespace host {
namespace {

// Written out whenever this much has gathered: few system calls, little memory.
constexpr size_t kFlushBytes = 1 << 16;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
// What RIFF's 32-bit size (the file less its first 8 bytes) can say.
constexpr uint64_t kMaxRiffSize = 0xFFFFFFFF;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// `dataBytes` unset: a stream whose length nobody can fix up later.
void MakeHeader(uint8_t* h, uint32_t rate, std::optional<uint64_t> dataBytes) {
  std::memset(h, 0, WavSink::kHeaderBytes);
  const uint64_t riffSize = dataBytes ? WavSink::kHeaderBytes - 8 + *dataBytes : 0;
  const bool rf64 = dataBytes && riffSize > kMaxRiffSize;
  std::memcpy(h, rf64 ? "RF64" : "RIFF", 4);
  Put32(h + 4, !dataBytes || rf64 ? kUnknownSize : uint32_t(riffSize));
  std::memcpy(h + 8, "WAVE", 4);
  // The 64-bit sizes of RF64, or a JUNK chunk of the same length that keeps their place.
  std::memcpy(h + 12, rf64 ? "ds64" : "JUNK", 4);
  Put32(h + 16, 28);
  if (rf64) {
    Put64(h + 20, riffSize);
    Put64(h + 28, *dataBytes);
    Put64(h + 36, *dataBytes / 2);  // sample frames
    Put32(h + 44, 0);               // no table of other chunk sizes
  }
  std::memcpy(h + 48, "fmt ", 4);
  Put32(h + 52, 16);
  Put16(h + 56, 1);  // PCM
  Put16(h + 58, 1);  // mono
  Put32(h + 60, rate);
  Put32(h + 64, rate * 2);  // bytes per second
  Put16(h + 68, 2);         // bytes per frame
  Put16(h + 70, 16);        // bits per sample
  std::memcpy(h + 72, "data", 4);
  Put32(h + 76, !dataBytes || rf64 ? kUnknownSize : uint32_t(*dataBytes));
}

mode_t NewFileMode() {
  // The run is still single-threaded when its sink opens; umask has no read-only form.
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// Names of devices and open descriptors (/dev/stdout, /proc/self/fd/3) mean the open file
// itself, which a new file under the name it leads to would not be.
bool NamesAnOpenFile(const std::string& path) {
  struct stat st;
  return (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0) &&
         lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

WavSink::WavSink(const std::string& path, uint32_t rate, bool paced, int stopFd)
    : path_(path), rate_(rate) {
  if (paced) pacer_.emplace(rate);
  const bool direct = NamesAnOpenFile(path);
  // A symbolic link is written through, not replaced.
  const std::string target = direct ? path : LinkTarget(path);
  if (target.empty()) {
    Fail("cannot write", errno);
    stopped_ = true;
    return;
  }
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (!direct && (!exists || S_ISREG(st.st_mode))) {
    // The rename at the end needs only the folder's leave: a file its owner made read-only (a
    // take to keep) would be replaced all the same, where any program writing it is refused.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      Fail("cannot write", errno);
      stopped_ = true;
      return;
    }
    const std::filesystem::path at(target);
    std::string name = at.filename().string().substr(0, 200);
    std::string temp = (at.parent_path() / ("." + name + ".XXXXXX")).string();
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      tempPath_ = temp;
      fchmod(fd_, exists ? (st.st_mode & 07777) : NewFileMode());
    } else if (exists) {
      // Written in place, the file would be emptied now and lost to a run that fails or is
      // killed before it ends: it is left as it is.
      Fail("cannot write in the folder of", errno);
      stopped_ = true;
      return;
    }
  }
  if (fd_ < 0) {
    // A device or a FIFO, or a new file in a directory that takes no new names (where this
    // open most likely fails too): the target itself.
    fd_ = OpenForWriting(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, stopFd);
    if (fd_ < 0) {
      Fail("cannot create", errno);
      stopped_ = true;
      return;
    }
  }
  target_ = target;
  seekable_ = lseek(fd_, 0, SEEK_CUR) == 0;
  stopFd_ = stopFd;
  // A write into a full pipe would wait for the reader in the kernel, where no stop reaches it:
  // a reader that took nothing more (stopped, or hung) would hold quarn past the stop for good.
  struct stat opened;
  if (stopFd_ >= 0 && fstat(fd_, &opened) == 0 &&
      (S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode))) {
    const int flags = fcntl(fd_, F_GETFL);
    pipe_ = flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
  }
  buffer_.resize(kHeaderBytes);
  MakeHeader(buffer_.data(), rate_, seekable_ ? std::optional<uint64_t>(0) : std::nullopt);
  buffer_.reserve(kFlushBytes);
}

WavSink::~WavSink() { Close(); }

std::string WavSink::Error() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return error_;
}

void WavSink::Fail(const char* what, int error) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  if (error_.empty()) error_ = std::string(what) + " " + path_ + ": " + std::strerror(error);
}

size_t WavSink::WaitForRoom(size_t wanted) {
  if (fd_ < 0 || !pacer_) return wanted;
  return pacer_->WaitForRoom(wanted);
}

bool WavSink::WaitUntilWritable() {
  bool stopping = false;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    const int n = poll(fds, stopping ? 1 : 2, stopping ? kStopGraceMs : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // No way to wait on both: the write waits in the kernel, as before.
      const int flags = fcntl(fd_, F_GETFL);
      if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
      pipe_ = false;
      return true;
    }
    // Writable, or an error (the reader gone) that the write will tell.
    if (fds[0].revents != 0) return true;
    if (stopping) return false;
    stopping = true;
  }
}

bool WavSink::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && pipe_) {
      if (WaitUntilWritable()) continue;
      std::lock_guard<std::mutex> lock(errorMutex_);
      if (error_.empty()) {
        error_ = "the reader of " + path_ + " took nothing for " +
                 std::to_string(kStopGraceMs / 1000) +
                 " s after the stop: the recording's end is lost";
      }
      stopped_ = true;
      break;
    }
    if (n <= 0) {
      Fail("cannot write", n < 0 ? errno : ENOSPC);
      stopped_ = true;
      break;
    }
    done += size_t(n);
    fileBytes_ += size_t(n);
  }
  buffer_.clear();
  if (stopped_ && seekable_ && fileBytes_ > kHeaderBytes && (fileBytes_ - kHeaderBytes) % 2 != 0) {
    // Half a sample reached the disk: the file ends with the last whole one.
    if (ftruncate(fd_, off_t(fileBytes_ - 1)) == 0) --fileBytes_;
  }
  return !stopped_;
}

void WavSink::Write(const float* samples, size_t count) {
  if (fd_ < 0) return;
  if (pacer_) pacer_->Written(count);
  while (count > 0 && !stopped_) {
    const size_t n = std::min(count, std::max<size_t>(1, (kFlushBytes - buffer_.size()) / 2));
    const size_t at = buffer_.size();
    buffer_.resize(at + 2 * n);
    ToPcm16(samples, buffer_.data() + at, n);
    samples += n;
    count -= n;
    if (buffer_.size() >= kFlushBytes) Flush();
  }
}

void WavSink::SkipSilence(uint64_t samples) {
  if (fd_ < 0 || stopped_ || !seekable_ || !Flush()) return;
  if (lseek(fd_, off_t(2 * samples), SEEK_CUR) < 0) {
    Fail("cannot write", errno);
    stopped_ = true;
    return;
  }
  fileBytes_ += 2 * samples;
}

void WavSink::Finish() {
  if (!stopped_) Flush();
  bool complete = true;
  if (seekable_ && fileBytes_ >= kHeaderBytes) {
    uint8_t header[kHeaderBytes];
    MakeHeader(header, rate_, fileBytes_ - kHeaderBytes);
    if (pwrite(fd_, header, sizeof header, 0) != ssize_t(sizeof header)) {
      Fail("cannot finish", errno);
      complete = false;
    }
  } else if (seekable_) {
    complete = false;  // not even the header reached the file; the error says why
  }
  if (close(fd_) != 0) {
    Fail("cannot finish", errno);
    complete = false;
  }
  fd_ = -1;
  if (tempPath_.empty()) return;
  if (complete && rename(tempPath_.c_str(), target_.c_str()) == 0) return;
  if (complete) {
    // The name was taken from it meanwhile (made a directory, its folder closed): the whole
    // recording stays where it is, and the message says where.
    const int error = errno;
    std::lock_guard<std::mutex> lock(errorMutex_);
    if (error_.empty()) {
      error_ = "cannot rename the recording to " + path_ + ": " + std::strerror(error) +
               "; it is kept as " + tempPath_;
    }
    return;
  }
  unlink(tempPath_.c_str());
}

void WavSink::Close() {
  if (fd_ < 0) return;
  Finish();
}

void WavSink::Abandon() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) {
    unlink(tempPath_.c_str());
  } else {
    // Written directly: a regular file made or emptied for this run goes; a device stays.
    struct stat st;
    if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(target_.c_str());
  }
}

Result<std::unique_ptr<WavSink>> OpenWavFile(const std::string& path, uint32_t rate, bool paced,
                                             int stopFd) {
  auto sink = std::make_unique<WavSink>(path, rate, paced, stopFd);
  if (!sink->Ok()) {
    Status failed = Status::Failed(sink->Error());
    sink->Abandon();
    return failed;
  }
  return sink;
}

}  // namespace host
