/*
 * Provides the DOS services a program in the virtual PC sees: its process area in memory, the
 * date, files, environment, command tail, running other programs and console lines. The
 * constructor copies the command tail and environment into emulated memory; afterwards
 * GetCommandTail reads that memory, while GetEnvironment searches the host-side list. Open and
 * Execute wrap OpenFile and RunProgram to add what must happen on success and failure alike. File
 * calls end in files_, with names on the file drive first translated to host paths.
 */
#include "vpc/dos.h"

#include <chrono>
#include <cstring>

#include "vpc/bios.h"
#include "vpc/dos_environment.h"

namespace vpc {
namespace {

// The room between the environment's segment and the PSP's, at 16 bytes a paragraph: segments 40h
// apart would give 1024 bytes.
constexpr uint32_t kEnvironmentBytes =
    (uint32_t{VirtualPc::kPspSegment} - VirtualPc::kEnvironmentSegment) * 16;

uint32_t SegmentLinear(uint16_t segment, uint16_t offset) {
  return VirtualPc::Linear(machine::FarPtr{offset, segment});
}

}  // namespace

Dos::Dos(VirtualPc& pc, const Options& options)
    : pc_(pc),
      runner_(options.runner),
      commandTail_(options.commandTail),
      environment_(BuildDosEnvironment(options.environment)),
      files_(options.endFds),
      driveFolder_(options.fileDrive.folder),
      drive_(options.fileDrive.folderNames),
      day_(DayNumber(pc.bios().RtcDate())) {
  // Comes last because it reads the command tail and environment set above.
  WriteProcessArea();
}

void Dos::WriteProcessArea() {
  const uint16_t psp = VirtualPc::kPspSegment;
  // Clearing all 256 bytes first leaves every field not written below at zero.
  for (uint16_t offset = 0; offset < 0x100; ++offset) pc_.WriteByte(SegmentLinear(psp, offset), 0);
  pc_.WriteByte(SegmentLinear(psp, 0x00), 0xCD);  // INT 20h: a return to offset 0 ends the program
  pc_.WriteByte(SegmentLinear(psp, 0x01), 0x20);
  pc_.WriteWord(SegmentLinear(psp, 0x02), static_cast<uint16_t>(VirtualPc::kConventionalEnd >> 4));
  pc_.WriteWord(SegmentLinear(psp, 0x2C), VirtualPc::kEnvironmentSegment);
  // The length byte goes to 80h and the text follows from 81h, which is where GetCommandTail looks
  // for them.
  const std::vector<uint8_t> tail = DosCommandTail(commandTail_);
  for (size_t i = 0; i < tail.size(); ++i) {
    pc_.WriteByte(SegmentLinear(psp, static_cast<uint16_t>(0x80 + i)), tail[i]);
  }

  const std::vector<uint8_t> block = DosEnvironmentBlock(environment_, kEnvironmentBytes);
  for (size_t i = 0; i < block.size(); ++i) {
    pc_.WriteByte(SegmentLinear(VirtualPc::kEnvironmentSegment, static_cast<uint16_t>(i)),
                  block[i]);
  }
}

CalendarDate Dos::GetDate(uint8_t& weekday) {
  machine::Registers r{0x0000, 0, 0, 0};
  pc_.bios().TimeService(r);
  // AL is the BIOS midnight flag: nonzero means that a day boundary has passed since the tick
  // count was last read, so the stored day moves on by one.
  if (machine::Low(r.ax) != 0) ++day_;
  // Days count from 1 January 1970 and the encoding from Sunday as 0, so day 0, a Thursday, gives
  // 4.
  weekday = static_cast<uint8_t>(
      std::chrono::weekday{std::chrono::sys_days{std::chrono::days{day_}}}.c_encoding());
  return DateOfDay(day_);
}

bool Dos::SetDate(const CalendarDate& date) {
  const std::chrono::year_month_day day{std::chrono::year{date.year},
                                        std::chrono::month{date.month}, std::chrono::day{date.day}};
  // ok() refuses days that the month lacks, such as 29 February 2023. A refused date leaves day_
  // as it was.
  if (date.year < 1980 || date.year > 2099 || !day.ok()) return false;
  day_ = DayNumber(date);
  return true;
}

uint16_t Dos::Open(const char* name, uint8_t length, uint8_t access, uint16_t& handle) {
  const uint16_t error = OpenFile(name, length, access, handle);
  // The run is ending (stopped, its window closed): the program goes no further than the open
  // it was held in, so that it says nothing of a file it never had.
  if (files_.Stopped()) pc_.ExitProgram(0);
  return error;
}

uint16_t Dos::OpenFile(const char* name, uint8_t length, uint8_t access, uint16_t& handle) {
  // The length is tested before the first two characters are read. With no drive folder
  // configured, every name goes to files_ unchanged.
  const bool onDrive = !driveFolder_.empty() && name != nullptr && length >= 2 &&
                       DosUpperCase(static_cast<uint8_t>(name[0])) == kFileDrive && name[1] == ':';
  if (!onDrive) return files_.Open(name, length, access, handle);
  std::string_view inDrive(name + 2, length - 2);
  // One leading separator is dropped, so a name with or without it after the colon means the same
  // file.
  if (!inDrive.empty() && (inDrive[0] == '\\' || inDrive[0] == '/')) inDrive.remove_prefix(1);
  const std::optional<std::string> host = drive_.HostName(inDrive);
  if (!host) return machine::kDosFileNotFound;
  // back() is valid because onDrive requires a folder that is not empty.
  const std::string folder = driveFolder_.back() == '/' ? driveFolder_ : driveFolder_ + "/";
  return files_.OpenPath(folder + *host, access, handle);
}

uint16_t Dos::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  return files_.Read(handle, buffer, count, done);
}

uint16_t Dos::Size(uint16_t handle, int32_t& size) { return files_.Size(handle, size); }

uint16_t Dos::Close(uint16_t handle) { return files_.Close(handle); }

// Returns the value's full length, not the number of bytes copied: a value of 300 characters with
// a capacity of 255 copies 255 and returns 300. A null value pointer only asks for the length, and
// no terminating zero is written.
uint16_t Dos::GetEnvironment(const char* name, uint8_t nameLength, char* value, uint16_t capacity) {
  if (name == nullptr || nameLength == 0) return 0;
  const std::optional<std::string> found =
      FindEnvironmentValue(environment_, std::string(name, nameLength));
  if (!found) return 0;
  const size_t length = found->size() > 0xFFFF ? 0xFFFF : found->size();
  if (value != nullptr) std::memcpy(value, found->data(), length < capacity ? length : capacity);
  return static_cast<uint16_t>(length);
}

uint8_t Dos::GetCommandTail(char* text, uint8_t capacity) {
  const uint16_t psp = VirtualPc::kPspSegment;
  // The length byte lies in memory the program can change, so it is limited both to the longest
  // tail and to the caller's buffer.
  uint8_t length = pc_.ReadByte(SegmentLinear(psp, 0x80));
  if (length > kMaxCommandTail) length = kMaxCommandTail;
  if (length > capacity) length = capacity;
  for (uint8_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(pc_.ReadByte(SegmentLinear(psp, static_cast<uint16_t>(0x81 + i))));
  }
  return length;
}

uint16_t Dos::Execute(const char* program, uint8_t length, const uint8_t* tail) {
  const uint16_t result = RunProgram(program, length, tail);
  // Whether a program ran or not: the caller may have disabled them (the shell does) and
  // counts on finding them on again.
  pc_.SetInterruptFlag(true);
  return result;
}

uint16_t Dos::RunProgram(const char* program, uint8_t length, const uint8_t* tail) {
  // A zero byte inside the counted name is refused, as is an empty name.
  if (program == nullptr || length == 0 || std::memchr(program, '\0', length) != nullptr) {
    return machine::kDosFileNotFound;
  }
  if (!runner_) return machine::kDosFileNotFound;
  const std::string name(program, length);
  std::string tailText;
  if (tail != nullptr) {
    const uint8_t tailLength = tail[0] > kMaxCommandTail ? kMaxCommandTail : tail[0];
    // The first byte counts the text after it. The bytes 4, space, slash, A, CR first give four
    // characters, and the cut at the CR leaves three.
    tailText.assign(reinterpret_cast<const char*>(tail + 1), tailLength);
    // The length byte may count the CR; the text ends there in any case.
    const std::string::size_type cr = tailText.find('\r');
    if (cr != std::string::npos) tailText.resize(cr);
  }
  uint16_t result = machine::kDosOk;
  // The lambda writes to the local result by reference, so it has to finish before ProgramReleased
  // returns.
  pc_.ProgramReleased([&] { result = runner_(name, tailText); });
  return result;
}

void Dos::WriteLine(const char* text, uint16_t length) {
  // Null text makes an empty line whatever the length says; the line end is still printed and an
  // empty entry recorded.
  std::string line(text != nullptr ? text : "", text != nullptr ? length : 0);
  for (char c : line) {
    // Function 0Eh is the BIOS teletype output, which also advances the cursor.
    machine::Registers r{machine::Word(0x0E, static_cast<uint8_t>(c)), 0x0007, 0, 0};
    pc_.bios().VideoService(r);
  }
  for (uint8_t c : {uint8_t{'\r'}, uint8_t{'\n'}}) {
    machine::Registers r{machine::Word(0x0E, c), 0x0007, 0, 0};
    pc_.bios().VideoService(r);
  }
  // The lock covers only the recorded list; the screen output is already done.
  std::lock_guard<std::mutex> lock(consoleMutex_);
  consoleLines_.push_back(std::move(line));
}

std::vector<std::string> Dos::ConsoleLines() const {
  // The list is copied under the lock, so the caller can use the result while more lines are
  // added.
  std::lock_guard<std::mutex> lock(consoleMutex_);
  return consoleLines_;
}

}  // namespace vpc
