#include "host/machine_port.h"

namespace host {

void ReadPage0(const vpc::VirtualPc& pc, uint8_t page[4000]) {
  // In text mode the character of cell i is byte 2i of plane 0 and its attribute byte 2i + 1
  // of plane 1; reading the planes (not the window) works whatever the program has mapped.
  for (int i = 0; i < 2000; ++i) {
    page[2 * i] = pc.vga.PlaneByte(0, static_cast<uint16_t>(2 * i));
    page[2 * i + 1] = pc.vga.PlaneByte(1, static_cast<uint16_t>(2 * i + 1));
  }
}

uint64_t MachinePort::ScreenGeneration() const { return pc_.vga.Generation(); }

void MachinePort::Snapshot(ScreenSnapshot& out) const {
  const vpc::Vga& vga = pc_.vga;
  ReadPage0(pc_, out.cells);
  for (int code = 0; code < 256; ++code) {
    for (int line = 0; line < 32; ++line) {
      out.font[code * 32 + line] = vga.PlaneByte(2, static_cast<uint16_t>(code * 32 + line));
    }
  }
  for (int i = 0; i < 16; ++i) out.palette[i] = vga.PaletteRegister(i);
  out.border = vga.AttributeRegister(0x11);
  out.paletteLoads = vga.PaletteLoads();
  out.blinking = vga.Blinking();
  out.cellHeight = static_cast<uint8_t>((vga.CrtcRegister(0x09) & 0x1F) + 1);
  const uint8_t start = vga.CursorStart();
  const uint8_t end = vga.CursorEnd();
  out.cursorVisible = (start & 0x20) == 0 && (start & 0x1F) <= (end & 0x1F);
  const uint16_t at = vga.CursorLocation();
  out.cursorRow = static_cast<uint8_t>(at / 80);
  out.cursorColumn = static_cast<uint8_t>(at % 80);
  // While the program has the font plane mapped the display still shows text.
  out.textMode = true;
}

void MachinePort::SendScanCode(uint8_t byte) { pc_.KeyByte(byte); }

uint64_t MachinePort::Port60Reads() const { return pc_.Port60Reads(); }

}  // namespace host
