// machine/ on the virtual PC: every service the program calls goes to the current machine.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "machine/machine.h"
#include "vpc/bios.h"
#include "vpc/dos.h"
#include "vpc/virtual_pc.h"

namespace machine {
namespace {

vpc::VirtualPc& Pc() { return *vpc::VirtualPc::Current(); }
uint32_t Linear(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 4) + offset; }

// A real CPU does not let an access pass the end of its segment: a word at FFFFh faults, a
// string copy wraps round to offset 0. Code that counts on anything else (a flat pointer past
// 64 KB) works nowhere but here, so here it stops, loudly.
void CheckInSegment(FarPtr at, uint32_t count, const char* what) {
  if (uint32_t{at.offset} + count <= 0x10000) return;
  std::fprintf(stderr,
               "quarn: the program's %s of %u bytes at %04X:%04X passes the end of the segment\n",
               what, static_cast<unsigned>(count), at.segment, at.offset);
  std::abort();
}

}  // namespace

uint8_t InPort(uint16_t port) { return Pc().In(port); }
void OutPort(uint16_t port, uint8_t value) { Pc().Out(port, value); }
void OutPortWord(uint16_t port, uint16_t value) {
  Pc().Out(port, Low(value));
  Pc().Out(static_cast<uint16_t>(port + 1), High(value));
}

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  return Pc().ReadByte(Linear(segment, offset));
}
uint16_t PeekWord(uint16_t segment, uint16_t offset) {
  CheckInSegment(FarPtr{offset, segment}, 2, "word read");
  return Pc().ReadWord(Linear(segment, offset));
}
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  Pc().WriteByte(Linear(segment, offset), value);
}
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  CheckInSegment(FarPtr{offset, segment}, 2, "word write");
  Pc().WriteWord(Linear(segment, offset), value);
}

void FarCopy(FarPtr destination, FarPtr source, uint16_t count) {
  CheckInSegment(destination, count, "copy");
  CheckInSegment(source, count, "copy");
  vpc::VirtualPc& pc = Pc();
  const uint32_t to = vpc::VirtualPc::Linear(destination);
  const uint32_t from = vpc::VirtualPc::Linear(source);
  for (uint32_t i = 0; i < count; ++i) pc.WriteByte(to + i, pc.ReadByte(from + i));
}

void CopyToFar(FarPtr destination, const void* source, uint16_t count) {
  CheckInSegment(destination, count, "copy");
  vpc::VirtualPc& pc = Pc();
  const uint32_t to = vpc::VirtualPc::Linear(destination);
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < count; ++i) pc.WriteByte(to + i, bytes[i]);
}

void CopyFromFar(void* destination, FarPtr source, uint16_t count) {
  CheckInSegment(source, count, "copy");
  vpc::VirtualPc& pc = Pc();
  const uint32_t from = vpc::VirtualPc::Linear(source);
  uint8_t* bytes = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = pc.ReadByte(from + i);
}

HeapArena GetHeapArena() {
  return HeapArena{vpc::VirtualPc::kHeapSegment, vpc::VirtualPc::kHeapSize};
}

FarPtr HandlerAddress(InterruptHandler handler) { return Pc().RegisterHandler(handler); }
FarPtr GetVector(uint8_t number) { return Pc().GetVector(number); }
void SetVector(uint8_t number, FarPtr address) { Pc().SetVector(number, address); }
void ChainInterrupt(FarPtr address) { Pc().CallFar(address); }
// The virtual DOS meets no critical errors: its file services return error codes already. The
// handler is there so that the vector holds what the program installs.
void AnswerFail() {}
FarPtr CriticalErrorFailAddress() { return Pc().RegisterHandler(AnswerFail); }
void DisableInterrupts() { Pc().SetInterruptFlag(false); }
void EnableInterrupts() { Pc().SetInterruptFlag(true); }

void VideoBios(Registers& registers) { Pc().bios().VideoService(registers); }
bool TimeBios(Registers& registers) { return Pc().bios().TimeService(registers); }

uint16_t FileOpen(const char* name, uint8_t length, uint8_t access, uint16_t& handle) {
  return Pc().dos().Open(name, length, access, handle);
}
uint16_t FileRead(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& bytesRead) {
  CheckInSegment(buffer, count, "file read");
  vpc::VirtualPc& pc = Pc();
  std::vector<uint8_t> bytes(count);
  bytesRead = 0;
  const uint16_t error = pc.dos().Read(handle, bytes.data(), count, bytesRead);
  const uint32_t to = vpc::VirtualPc::Linear(buffer);
  for (uint32_t i = 0; i < bytesRead; ++i) pc.WriteByte(to + i, bytes[i]);
  pc.FileReadDone();
  return error;
}
uint16_t FileSize(uint16_t handle, int32_t& size) { return Pc().dos().Size(handle, size); }
uint16_t FileClose(uint16_t handle) { return Pc().dos().Close(handle); }

uint16_t GetEnvironment(const char* name, uint8_t nameLength, char* value, uint16_t capacity) {
  return Pc().dos().GetEnvironment(name, nameLength, value, capacity);
}
uint16_t Execute(const char* program, uint8_t programLength, const uint8_t* tail) {
  return Pc().dos().Execute(program, programLength, tail);
}
void GetDate(uint16_t& year, uint8_t& month, uint8_t& day) {
  uint8_t weekday = 0;
  const vpc::CalendarDate date = Pc().dos().GetDate(weekday);
  year = date.year;
  month = date.month;
  day = date.day;
}
bool SetDate(uint16_t year, uint8_t month, uint8_t day) {
  return Pc().dos().SetDate(vpc::CalendarDate{year, month, day});
}
uint8_t GetCommandTail(char* text, uint8_t capacity) {
  return Pc().dos().GetCommandTail(text, capacity);
}
void ConsoleWriteLine(const char* text, uint16_t length) { Pc().dos().WriteLine(text, length); }
void Exit(uint8_t code) { Pc().ExitProgram(code); }

}  // namespace machine
