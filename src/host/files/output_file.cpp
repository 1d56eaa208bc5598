#include "host/files/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace host {
namespace {

std::atomic<unsigned> gSerial{0};

std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool IsStandardOutput(const std::string& path) {
  struct stat named {
  }, out{};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
         named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

std::string LinkTarget(const std::string& path) {
  std::filesystem::path target = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target.string();
    if (hops == 40) {
      errno = ELOOP;
      return "";
    }
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) {
      errno = ec.value();
      return "";
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
}

int OpenForWriting(const std::string& path, int flags, int stopFd) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    return ::open(path.c_str(), flags, 0666);
  }
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK);
    if (fd >= 0) {
      const int mode = ::fcntl(fd, F_GETFL);
      if (mode >= 0 && ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) == 0) return fd;
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    if (errno != ENXIO && errno != EINTR) return -1;
    pollfd stop{stopFd, POLLIN, 0};
    if (::poll(&stop, stopFd >= 0 ? 1 : 0, 50) > 0 && (stop.revents & POLLIN)) {
      errno = EINTR;
      return -1;
    }
  }
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Status OutputFile::Open(const std::string& path) {
  Discard();
  failed_ = false;
  direct_ = false;
  wrote_ = false;
  shown_ = path;
  // A device or a FIFO (/dev/stdout into a pipe) is the file itself: a new file renamed over
  // its name would take the device's place, and the reader at the other end would get nothing.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A FIFO that can be stopped is opened without blocking, asked again until its reader
    // comes, and stays so: Write then waits in poll(2), where the stop is looked at.
    const bool stoppable = stop_ != nullptr && S_ISFIFO(st.st_mode);
    for (;;) {
      fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (stoppable ? O_NONBLOCK : 0));
      if (fd_ >= 0 || !stoppable || (errno != ENXIO && errno != EINTR)) break;
      if (stop_->load() != 0) {
        errno = EINTR;
        break;
      }
      ::poll(nullptr, 0, 50);
    }
    if (fd_ < 0) return Status::Failed(Reason("cannot write", path));
    direct_ = true;
    return {};
  }
  // A rename over a link itself would put a plain file in its place.
  path_ = LinkTarget(path);
  if (path_.empty()) return Status::Failed(Reason("cannot write", path));
  const size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (name.empty()) return Status::Failed("no file name in " + path);
  // A name near the folder's limit of 255 bytes (a long title in UTF-8) is a good name for the
  // file, but with the temporary's dots, number and ending it would be too long.
  const std::string stem = name.substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = dir + "." + stem + "." + std::to_string(::getpid()) + "-" +
                                  std::to_string(gSerial.fetch_add(1)) + ".tmp";
    // O_EXCL: never another's file; 0666 lets the umask decide, as for any new file.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // A file it replaces keeps its permissions: one kept private (0600) would otherwise be
      // readable by all after a --force.
      struct stat old;
      if (::stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);
      }
      fd_ = fd;
      temporary_ = candidate;
      return {};
    }
    if (errno != EEXIST) return Status::Failed(Reason("cannot write in the folder of", path));
  }
  return Status::Failed("cannot find a free temporary name beside " + path);
}

Status OutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0 || failed_) return Status::Failed("cannot write " + shown_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (stop_ != nullptr && stop_->load() != 0) {
      failed_ = true;
      errno = EINTR;
      return Status::Failed(Reason("cannot write", shown_));
    }
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd room{fd_, POLLOUT, 0};
      ::poll(&room, 1, 50);
      continue;
    }
    if (n <= 0) {
      failed_ = true;
      return Status::Failed(Reason("cannot write", shown_));
    }
    wrote_ = true;
    p += n;
    size -= size_t(n);
  }
  return {};
}

Status OutputFile::Commit(Replace replace) {
  if (fd_ < 0 || failed_) return Status::Failed("cannot write " + shown_);
  if (direct_) {
    // Nothing to rename and nothing replaced; a device or a pipe has no disk to flush to.
    const int closed = ::close(fd_);
    fd_ = -1;
    return closed == 0 ? Status{} : Status::Failed(Reason("cannot write", shown_));
  }
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    fd_ = -1;
    Status failed = Status::Failed(Reason("cannot write", shown_));
    Discard();
    return failed;
  }
  fd_ = -1;
  int result;
  bool linked = false;
  if (replace == Replace::kAllowed) {
    result = ::rename(temporary_.c_str(), path_.c_str());
  } else {
    result = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: a hard link fails as well when the name is taken.
      result = ::link(temporary_.c_str(), path_.c_str());
      linked = true;
    }
  }
  if (result != 0) {
    Status failed =
        Status::Failed(errno == EEXIST ? shown_ + " exists"
                                       : Reason("cannot rename the finished file to", shown_));
    Discard();
    return failed;
  }
  // After a rename the temporary name is gone; after a link it still has to go.
  if (linked) ::unlink(temporary_.c_str());
  temporary_.clear();
  return {};
}

}  // namespace host
