#include "screen/screen_primitives.h"

#include "machine/bios_data_area.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "runtime/heap.h"

namespace screen {

uint8_t StatusRightColumn = 79;
uint8_t StatusRow = 24;
uint8_t WindowDepth = 0;

namespace {

namespace bda = machine::bda;

// Input status 1, at the CRT controller's base + 6: bit 3 is set during the vertical retrace.
constexpr uint8_t kVerticalRetrace = 0x08;
uint16_t InputStatus1() {
  return static_cast<uint16_t>(machine::PeekWord(bda::kSegment, bda::kCrtcBase) +
                               machine::port::kInputStatus1FromCrtc);
}

uint16_t CellOffset(uint8_t column, uint8_t row) {
  return static_cast<uint16_t>(2 * (80 * row + column));
}

void StoreCell(uint16_t offset, uint8_t character, uint8_t attr) {
  machine::PokeByte(kTextSegment, offset, character);
  machine::PokeByte(kTextSegment, static_cast<uint16_t>(offset + 1), attr);
}

// The menu bar counts on getting a row copy back every time it opens. It opens only while the
// sound plays, with our tick handler on the timer, so a fatal stop there would leave the
// machine ticking at the playback rate. When the heap cannot supply the 160 bytes, the copy
// goes to this reserve instead; only one row is ever saved at a time.
uint8_t gReserveRow[kRowBytes];

}  // namespace

void PutText(uint8_t column, uint8_t row, uint8_t attr, const PString& text) {
  uint16_t offset = CellOffset(column, row);
  uint16_t c = column;
  for (uint16_t i = 0; i < text.length && c < 80 && row < 25; ++i, ++c, offset += 2) {
    StoreCell(offset, static_cast<uint8_t>(text.text[i]), attr);
  }
}

void PutHotText(uint8_t column, uint8_t row, uint8_t normalAttr, uint8_t highlightAttr,
                const PString& text) {
  uint16_t offset = CellOffset(column, row);
  uint16_t c = column;
  bool highlight = false;
  for (uint16_t i = 0; i < text.length && c < 80; ++i) {
    if (text.text[i] == '~') {
      highlight = !highlight;
    } else {
      StoreCell(offset, static_cast<uint8_t>(text.text[i]), highlight ? highlightAttr : normalAttr);
      ++c;
      offset += 2;
    }
  }
}

void FillRect(uint8_t firstColumn, uint8_t firstRow, uint8_t endColumn, uint8_t lastRow,
              uint8_t character, uint8_t attr) {
  for (uint16_t row = firstRow; row <= lastRow; ++row) {
    for (uint16_t column = firstColumn; column < endColumn; ++column) {
      StoreCell(CellOffset(static_cast<uint8_t>(column), static_cast<uint8_t>(row)), character,
                attr);
    }
  }
}

void ClearRect(uint8_t firstColumn, uint8_t firstRow, uint8_t endColumn, uint8_t lastRow,
               uint8_t attr) {
  FillRect(firstColumn, firstRow, endColumn, lastRow, 0x20, attr);
}

void FillScreen(uint8_t character, uint8_t attr) {
  for (uint16_t offset = 0; offset < kPageBytes; offset += 2) StoreCell(offset, character, attr);
}

void SetAttrRun(uint8_t column, uint8_t row, uint8_t attr, uint8_t count) {
  for (uint16_t i = 1; i <= count; ++i) {
    const uint16_t offset = static_cast<uint16_t>(2 * (80 * row + column + i));
    machine::PokeByte(kTextSegment, static_cast<uint16_t>(offset + 1), attr);
  }
}

void SetAttrSpan(uint8_t column, uint8_t row, uint8_t attr, uint16_t count) {
  for (uint16_t i = 1; i < count; ++i) {
    const uint16_t offset = static_cast<uint16_t>(2 * (80 * row + column + i));
    machine::PokeByte(kTextSegment, static_cast<uint16_t>(offset + 1), attr);
  }
}

void CopyVideoPage(uint8_t sourcePage, uint8_t destinationPage) {
  machine::FarCopy(
      machine::FarPtr{static_cast<uint16_t>(kPageBytes * destinationPage), kTextSegment},
      machine::FarPtr{static_cast<uint16_t>(kPageBytes * sourcePage), kTextSegment}, kPageBytes);
}

machine::FarPtr SaveRow(uint16_t row) {
  const machine::FarPtr screenRow{static_cast<uint16_t>(kRowBytes * row), kTextSegment};
  const machine::FarPtr block = runtime::HeapAllocate(kRowBytes);
  if (block == machine::kNullFar) {
    machine::CopyFromFar(gReserveRow, screenRow, kRowBytes);
  } else {
    machine::FarCopy(block, screenRow, kRowBytes);
  }
  return block;
}

void RestoreRow(uint16_t row, machine::FarPtr block) {
  const machine::FarPtr screenRow{static_cast<uint16_t>(kRowBytes * row), kTextSegment};
  if (block == machine::kNullFar) {
    machine::CopyToFar(screenRow, gReserveRow, kRowBytes);
  } else {
    machine::FarCopy(screenRow, block, kRowBytes);
    runtime::HeapFree(block, kRowBytes);
  }
}

PString UpperCaseText(const PString& text) {
  PString result;
  result.length = 0;
  for (uint16_t i = 0; i < text.length; ++i) {
    char c = text.text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    result.text[result.length++] = c;
  }
  return result;
}

void FlushKeyboardBuffer() {
  const uint16_t head = machine::PeekWord(bda::kSegment, bda::kKeyboardHead);
  machine::PokeWord(bda::kSegment, bda::kKeyboardTail, head);
}

void WaitRetrace() {
  // The port is looked up on every read, as the adapter's base may be mono or colour.
  while ((machine::InPort(InputStatus1()) & kVerticalRetrace) == 0) {
  }
  while ((machine::InPort(InputStatus1()) & kVerticalRetrace) != 0) {
  }
}

void SetVideoMode(uint8_t mode) {
  machine::Registers r{};
  r.ax = machine::Word(0x00, mode);
  machine::VideoBios(r);
}

void SetCursorShape(uint16_t shape) {
  machine::Registers r{};
  r.ax = 0x0100;
  r.cx = shape;
  r.bx = 0;
  machine::VideoBios(r);
}

uint16_t CursorShape() {
  machine::Registers r{};
  r.ax = 0x0300;
  r.bx = 0;
  machine::VideoBios(r);
  return r.cx;
}

bool IsVga() {
  machine::Registers r{};
  r.ax = 0x1A00;
  machine::VideoBios(r);
  return machine::Low(r.ax) == 0x1A;
}

void SetBlinking(bool on) {
  machine::Registers r{};
  r.ax = 0x1003;
  r.bx = on ? 1 : 0;
  machine::VideoBios(r);
}

void InitScreen() {
  StatusRightColumn = 79;
  StatusRow = 24;
  WindowDepth = 0;
  SetCursorShape(kCursorHidden);
  SetBlinking(false);
}

}  // namespace screen
