// The virtual PC's DOS: the services the program calls (files, environment, command tail,
// program execution, console output) and the process area it starts with.
//
// At construction the program's PSP is laid out at VirtualPc::kPspSegment (INT 20h at 0000h,
// the top of memory at 0002h, the environment segment at 002Ch, the command tail at 0080h)
// and its environment block at VirtualPc::kEnvironmentSegment (room for 4096 bytes, up to the
// PSP). The lookup service works on the environment itself, so a block that had to be cut
// short loses nothing for it.
//
// The file, environment and execution services are called on the program thread; the console
// lines may be read from any thread.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "vpc/dos_files.h"
#include "vpc/dos_names.h"
#include "vpc/virtual_pc.h"

namespace vpc {

class Dos {
 public:
  Dos(VirtualPc& pc, const Options& options);
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // Writes the PSP and the environment block into memory (done by the constructor; again
  // after anything that clears conventional memory).
  void WriteProcessArea();

  // ---- Files (see DosFileTable for the error codes) ----------------------------------------
  // A name on drive D: is a short name of the file's folder; any other name is a host path.
  // Ends the program there (ProgramExit) when the run's end came while the open waited for a
  // pipe.
  uint16_t Open(const char* name, uint8_t length, uint8_t access, uint16_t& handle);
  uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
  uint16_t Size(uint16_t handle, int32_t& size);
  uint16_t Close(uint16_t handle);

  // ---- Environment -------------------------------------------------------------------------
  // The length of the value of `name` (0 when it is not set); copies at most `capacity` bytes
  // of it into `value`.
  uint16_t GetEnvironment(const char* name, uint8_t nameLength, char* value, uint16_t capacity);
  // NAME=value strings: what a child program gets.
  std::vector<std::string> Environment() const { return environment_; }

  // ---- Command tail ------------------------------------------------------------------------
  // The tail at PSP:81h (without its CR), at most `capacity` bytes of it; returns how many
  // bytes were copied.
  uint8_t GetCommandTail(char* text, uint8_t capacity);

  // ---- Program execution -------------------------------------------------------------------
  // DOS function 4B00h. `tail` is a DOS command tail (length byte, text, CR) or nullptr for an
  // empty one. Runs the options' runner with the program's CPU released and returns its code;
  // without a runner, or for an empty or malformed name, fails with "file not found". Returns
  // with interrupts enabled, as DOS does.
  uint16_t Execute(const char* program, uint8_t length, const uint8_t* tail);

  // ---- Date --------------------------------------------------------------------------------
  // DOS functions 2Ah and 2Bh. DOS takes the real-time clock's date as it starts, as an AT's DOS
  // does at boot. From then on the date moves on a day only when DOS finds the BIOS's midnight
  // flag on as it reads the tick count (interrupt 1Ah AH=00h, which clears the flag), or when it
  // is set. Setting it leaves the real-time clock alone (DOS 3.3 and later write it there too).
  // The day of the week is 0 for Sunday.
  CalendarDate GetDate(uint8_t& weekday);
  // False (AL = FFh) for a date before 1980 or after 2099, or a day its month does not have;
  // the date stays as it was then.
  bool SetDate(const CalendarDate& date);

  // ---- Console -----------------------------------------------------------------------------
  // One line to the console, followed by CR LF: through the BIOS teletype at the cursor, and
  // recorded for the host.
  void WriteLine(const char* text, uint16_t length);
  std::vector<std::string> ConsoleLines() const;

 private:
  uint16_t OpenFile(const char* name, uint8_t length, uint8_t access, uint16_t& handle);
  uint16_t RunProgram(const char* program, uint8_t length, const uint8_t* tail);
  VirtualPc& pc_;
  ProgramRunner runner_;
  std::string commandTail_;
  std::vector<std::string> environment_;
  DosFileTable files_;
  std::string driveFolder_;  // empty: no drive D:
  DosFolder drive_;
  int32_t day_;  // DOS's date, in days after 1 January 1970

  mutable std::mutex consoleMutex_;
  std::vector<std::string> consoleLines_;
};

}  // namespace vpc
