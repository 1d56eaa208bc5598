// A file written under a temporary name beside its final one and renamed into place once
// it is complete, so that the final name never shows a half-written file: an interrupted
// run, a full disk or a failed write leaves the old file (or none) as it was.
//
// The temporary file is ".NAME.PID-N.tmp" in the same directory (a rename across file
// systems would not be atomic), created with the permissions a plain create would give. A
// name that is a symbolic link is written through: the file it leads to is replaced, and the
// link stays. A device or a FIFO is written directly, as the file it is.
// Destroying an OutputFile that was not committed removes the temporary file.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "host/status/status.h"

namespace host {

enum class Replace { kNever, kAllowed };

// Whether `path` leads to the file that standard output is (/dev/stdout into a pipe or a file):
// an output written there must not also get the lines meant for the user.
bool IsStandardOutput(const std::string& path);

// The file `path` leads to, its symbolic links followed one by one, so that a link to a file
// not made yet leads to where that file is to be. Empty, with errno set (ELOOP for a loop of
// links), where they cannot be followed.
std::string LinkTarget(const std::string& path);

// open(2) of `path` for writing with these flags (O_WRONLY and more; new files 0666 less the
// umask), except that a FIFO, whose open waits for a reader who may never come, is asked again
// every 50 ms meanwhile, and `stopFd` (a stop of the run) becoming readable ends the wait with
// EINTR. -1 with errno set on failure.
int OpenForWriting(const std::string& path, int flags, int stopFd);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A stop (`stop` made nonzero, by a signal's handler) ends a wait on a FIFO, for its reader to
  // come or for a reader that takes nothing to take more: Open or Write fails, errno EINTR.
  // Without it the write waits for as long as the reader does.
  void StopWhen(const std::atomic<int>& stop) { stop_ = &stop; }

  // Creates the temporary file for `path`.
  Status Open(const std::string& path);
  // Appends; after the first failure later calls fail at once.
  Status Write(const void* data, size_t size);
  // Flushes the data to the disk and gives it the final name. With Replace::kNever an
  // existing file of that name is left alone and the commit fails.
  Status Commit(Replace replace);

  const std::string& TemporaryPath() const { return temporary_; }
  // Whether bytes went into the file itself (a device or a FIFO), where a failed write leaves
  // them.
  bool ReachedTheFile() const { return direct_ && wrote_; }

 private:
  void Discard();

  std::string shown_;  // the name as given, for messages
  std::string path_;   // the file it leads to
  std::string temporary_;
  int fd_ = -1;
  bool failed_ = false;
  bool direct_ = false;  // a device or a FIFO, written in place
  bool wrote_ = false;
  const std::atomic<int>* stop_ = nullptr;
};

}  // namespace host
