// machine/ on the virtual PC: every service the program calls goes to the current machine.
#include "machine/machine.h"
#include "vpc/bios.h"
#include "vpc/dos.h"
#include "vpc/virtual_pc.h"

namespace machine {
namespace {

vpc::VirtualPc& Pc() { return *vpc::VirtualPc::Current(); }
uint32_t Linear(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 4) + offset; }

}  // namespace

uint8_t InPort(uint16_t port) { return Pc().In(port); }
void OutPort(uint16_t port, uint8_t value) { Pc().Out(port, value); }
void OutPortWord(uint16_t port, uint16_t value) {
  Pc().Out(port, Low(value));
  Pc().Out(static_cast<uint16_t>(port + 1), High(value));
}

uint8_t PeekByte(uint16_t segment, uint16_t offset) { return Pc().ReadByte(Linear(segment, offset)); }
uint16_t PeekWord(uint16_t segment, uint16_t offset) { return Pc().ReadWord(Linear(segment, offset)); }
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) { Pc().WriteByte(Linear(segment, offset), value); }
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) { Pc().WriteWord(Linear(segment, offset), value); }

void FarCopy(FarPtr destination, FarPtr source, uint16_t count) {
  vpc::VirtualPc& pc = Pc();
  const uint32_t to = vpc::VirtualPc::Linear(destination);
  const uint32_t from = vpc::VirtualPc::Linear(source);
  for (uint32_t i = 0; i < count; ++i) pc.WriteByte(to + i, pc.ReadByte(from + i));
}

void CopyToFar(FarPtr destination, const void* source, uint16_t count) {
  vpc::VirtualPc& pc = Pc();
  const uint32_t to = vpc::VirtualPc::Linear(destination);
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < count; ++i) pc.WriteByte(to + i, bytes[i]);
}

void CopyFromFar(void* destination, FarPtr source, uint16_t count) {
  vpc::VirtualPc& pc = Pc();
  const uint32_t from = vpc::VirtualPc::Linear(source);
  uint8_t* bytes = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = pc.ReadByte(from + i);
}

FarPtr FarFromNear(const void* pointer) {
  const uint8_t* ram = Pc().Ram();
  const uint32_t linear = static_cast<uint32_t>(static_cast<const uint8_t*>(pointer) - ram);
  return FarPtr{static_cast<uint16_t>(linear & 0xF), static_cast<uint16_t>(linear >> 4)};
}

void* NearFromFar(FarPtr address) {
  const uint32_t linear = vpc::VirtualPc::Linear(address);
  if (linear >= vpc::VirtualPc::kConventionalEnd) return nullptr;
  return Pc().Ram() + linear;
}

HeapArena GetHeapArena() {
  return HeapArena{Pc().Ram() + (uint32_t{vpc::VirtualPc::kHeapSegment} << 4), vpc::VirtualPc::kHeapSize};
}

FarPtr HandlerAddress(InterruptHandler handler) { return Pc().RegisterHandler(handler); }
FarPtr GetVector(uint8_t number) { return Pc().GetVector(number); }
void SetVector(uint8_t number, FarPtr address) { Pc().SetVector(number, address); }
void ChainInterrupt(FarPtr address) { Pc().CallFar(address); }
void DisableInterrupts() { Pc().SetInterruptFlag(false); }
void EnableInterrupts() { Pc().SetInterruptFlag(true); }

void VideoBios(Registers& registers) { Pc().bios().VideoService(registers); }

uint16_t FileOpen(const char* name, uint8_t length, uint8_t access, uint16_t& handle) {
  return Pc().dos().Open(name, length, access, handle);
}
uint16_t FileRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& bytesRead) {
  const uint16_t error = Pc().dos().Read(handle, buffer, count, bytesRead);
  Pc().FileReadDone();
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
uint8_t GetCommandTail(char* text, uint8_t capacity) { return Pc().dos().GetCommandTail(text, capacity); }
void ConsoleWriteLine(const char* text, uint16_t length) { Pc().dos().WriteLine(text, length); }
void Exit(uint8_t code) { Pc().ExitProgram(code); }

}  // namespace machine
