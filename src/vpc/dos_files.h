// DOS file handles over host files: the name a program opens is a host path, unchanged.
//
// Handles 0-4 are DOS's standard devices; they are not modelled, and calls on them fail with
// "invalid handle". Files get handles 5-19, so at most 15 are open at once, as with DOS's
// 20-entry handle table; the 16th open fails with "too many open files".
//
// A pipe (a FIFO, a socket, a shell's process substitution) has no length to ask for, and a
// program that loads a file asks for the length first: opened for reading, its bytes are taken
// whole at the open (up to kMostStreamBytes, more than conventional memory holds) and served
// from memory, so that the program sees a file as long as what came through. A writer that
// holds such a pipe open and sends nothing would hold the open for ever: the wait also ends
// when one of the end descriptors becomes readable, and the open then reports it (Stopped()).
//
// Nothing here throws: every host failure becomes the DOS error code that DOS gives for the
// same situation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace vpc {

// DOS's code for a host errno after a failed open(2) (`opening`) or read(2).
uint16_t DosErrorFromErrno(int error, bool opening);

class DosFileTable {
 public:
  static constexpr uint16_t kFirstHandle = 5;
  static constexpr uint16_t kHandleCount = 20;
  static constexpr size_t kMostStreamBytes = size_t{16} << 20;

  // `endFds`: readable once the run is to end.
  explicit DosFileTable(std::vector<int> endFds = {}) : endFds_(std::move(endFds)) {
    descriptors_.fill(-1);
  }
  ~DosFileTable();
  DosFileTable(const DosFileTable&) = delete;
  DosFileTable& operator=(const DosFileTable&) = delete;

  // DOS function 3Dh. `access` is DOS's open mode byte: bits 0-2 the access code (0 read,
  // 1 write, 2 read and write), bits 4-6 the sharing mode (0-4, accepted and not enforced),
  // bit 7 "not inherited". A file that the host will not open with the asked access (a
  // read-only file for access 2) fails with 5, as DOS fails a read-only file.
  uint16_t Open(const char* name, uint8_t length, uint8_t access, uint16_t& handle);
  // The same for a host path of any length (the folder of drive D: may be long).
  uint16_t OpenPath(const std::string& path, uint8_t access, uint16_t& handle);
  // DOS function 3Fh. Reading past the end is no error: `done` < `count`.
  uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
  // The file's length in bytes (what a seek to the end reports), without moving the file
  // position. A length of 2 GiB or more reads as 7FFFFFFFh: DOS lengths are signed 32-bit, and
  // no such file would fit into conventional memory anyway.
  uint16_t Size(uint16_t handle, int32_t& size);
  // DOS function 3Eh.
  uint16_t Close(uint16_t handle);

  int OpenCount() const;
  // A stop came while an open waited for a pipe's bytes; that open failed and has to be the
  // program's last call.
  bool Stopped() const { return stopped_; }

 private:
  int* Descriptor(uint16_t handle);
  // Takes a pipe's bytes into its slot's memory; false (errno set) if reading failed or a stop
  // came first.
  bool TakeStream(uint16_t slot, int fd);

  std::vector<int> endFds_;
  bool stopped_ = false;
  std::array<int, kHandleCount> descriptors_;
  // A pipe's bytes and how far the program has read them; `streamed_` marks such a slot.
  std::array<std::vector<uint8_t>, kHandleCount> stream_;
  std::array<size_t, kHandleCount> streamAt_{};
  std::array<bool, kHandleCount> streamed_{};
};

}  // namespace vpc
