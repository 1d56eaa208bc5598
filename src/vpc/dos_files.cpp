#include "vpc/dos_files.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "machine/machine.h"

namespace vpc {
namespace {

constexpr uint16_t kDosReadFault = 30;
constexpr uint16_t kAccessDenied = machine::kDosAccessDenied;

// ENOENT from open(2) means "file not found" when the directory exists and "path not found"
// when it does not; DOS keeps the two apart, the kernel does not.
bool ParentDirectoryExists(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool InvalidAccess(uint8_t access) {
  const uint8_t code = access & 0x07;
  const uint8_t sharing = (access >> 4) & 0x07;
  return code > 2 || (access & 0x08) || sharing > 4;
}

}  // namespace

uint16_t DosErrorFromErrno(int error, bool opening) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return machine::kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return machine::kDosPathNotFound;
    case EMFILE:
    case ENFILE: return machine::kDosTooManyOpenFiles;
    case EBADF:
      // A read on a handle opened for writing only.
      return machine::kDosAccessDenied;
    case EIO: return opening ? kAccessDenied : kDosReadFault;
    default:
      // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EBUSY and whatever else the host may say: the
      // file exists and cannot be had as asked.
      return opening ? kAccessDenied : kDosReadFault;
  }
}

DosFileTable::~DosFileTable() {
  for (int& fd : descriptors_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int* DosFileTable::Descriptor(uint16_t handle) {
  if (handle < kFirstHandle || handle >= kHandleCount) return nullptr;
  int* fd = &descriptors_[handle];
  return *fd >= 0 ? fd : nullptr;
}

int DosFileTable::OpenCount() const {
  int count = 0;
  for (int fd : descriptors_) count += fd >= 0 ? 1 : 0;
  return count;
}

uint16_t DosFileTable::Open(const char* name, uint8_t length, uint8_t access, uint16_t& handle) {
  return OpenPath(name == nullptr ? std::string() : std::string(name, length), access, handle);
}

uint16_t DosFileTable::OpenPath(const std::string& path, uint8_t access, uint16_t& handle) {
  const uint8_t code = access & 0x07;
  if (InvalidAccess(access)) return machine::kDosInvalidAccessCode;
  if (path.empty() || path.find('\0') != std::string::npos) return machine::kDosFileNotFound;

  uint16_t slot = kFirstHandle;
  while (slot < kHandleCount && descriptors_[slot] >= 0) ++slot;
  if (slot == kHandleCount) return machine::kDosTooManyOpenFiles;

  static constexpr int kFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  // Non-blocking only for the open itself, so that a FIFO without a writer cannot hang it.
  int fd;
  do {
    fd = ::open(path.c_str(), kFlags[code] | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && !ParentDirectoryExists(path)) return machine::kDosPathNotFound;
    return DosErrorFromErrno(error, true);
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // DOS opens no directories; read-only open(2) does.
    ::close(fd);
    return machine::kDosAccessDenied;
  }
  // Read and written blocking, as DOS does: a file that cannot be made so is not opened.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return DosErrorFromErrno(error, true);
  }

  if (code == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) && !TakeStream(slot, fd)) {
    const int error = errno;
    ::close(fd);
    return DosErrorFromErrno(error, true);
  }
  descriptors_[slot] = fd;
  handle = slot;
  return machine::kDosOk;
}

bool DosFileTable::TakeStream(uint16_t slot, int fd) {
  std::vector<uint8_t>& bytes = stream_[slot];
  bytes.clear();
  constexpr size_t kChunk = 64 * 1024;
  std::vector<pollfd> waits{{fd, POLLIN, 0}};
  for (int end : endFds_) waits.push_back({end, POLLIN, 0});
  while (bytes.size() < kMostStreamBytes) {
    if (!endFds_.empty()) {
      if (::poll(waits.data(), waits.size(), -1) < 0) {
        if (errno == EINTR) continue;
        std::vector<uint8_t>().swap(bytes);
        return false;
      }
      if (std::any_of(waits.begin() + 1, waits.end(),
                      [](const pollfd& w) { return (w.revents & POLLIN) != 0; })) {
        stopped_ = true;
        std::vector<uint8_t>().swap(bytes);
        errno = EINTR;
        return false;
      }
    }
    const size_t at = bytes.size();
    bytes.resize(std::min(at + kChunk, kMostStreamBytes));
    const ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
    if (got < 0 && errno == EINTR) {
      bytes.resize(at);
      continue;
    }
    if (got <= 0) {
      bytes.resize(at);
      if (got < 0) {
        std::vector<uint8_t>().swap(bytes);
        return false;
      }
      break;
    }
    bytes.resize(at + size_t(got));
  }
  streamed_[slot] = true;
  streamAt_[slot] = 0;
  return true;
}

uint16_t DosFileTable::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  int* fd = Descriptor(handle);
  if (fd == nullptr) return machine::kDosInvalidHandle;
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (streamed_[handle]) {
    const std::vector<uint8_t>& stream = stream_[handle];
    const size_t n = std::min<size_t>(count, stream.size() - streamAt_[handle]);
    std::memcpy(bytes, stream.data() + streamAt_[handle], n);
    streamAt_[handle] += n;
    done = static_cast<uint16_t>(n);
    return machine::kDosOk;
  }
  while (done < count) {
    const ssize_t got = ::read(*fd, bytes + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno, false);
    }
    if (got == 0) break;  // end of file
    done = static_cast<uint16_t>(done + got);
  }
  return machine::kDosOk;
}

uint16_t DosFileTable::Size(uint16_t handle, int32_t& size) {
  int* fd = Descriptor(handle);
  if (fd == nullptr) return machine::kDosInvalidHandle;
  if (streamed_[handle]) {
    size = static_cast<int32_t>(stream_[handle].size());
    return machine::kDosOk;
  }
  struct stat info;
  if (::fstat(*fd, &info) != 0) return machine::kDosAccessDenied;
  const off_t length = info.st_size < 0 ? 0 : info.st_size;
  size = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(length);
  return machine::kDosOk;
}

uint16_t DosFileTable::Close(uint16_t handle) {
  int* fd = Descriptor(handle);
  if (fd == nullptr) return machine::kDosInvalidHandle;
  // Linux releases the descriptor even when close(2) reports an error, so the handle is free
  // either way. Nothing is written through these handles, so no data can be lost there.
  ::close(*fd);
  *fd = -1;
  streamed_[handle] = false;
  std::vector<uint8_t>().swap(stream_[handle]);
  return machine::kDosOk;
}

}  // namespace vpc
