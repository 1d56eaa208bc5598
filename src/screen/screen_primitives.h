// The lowest drawing layer: characters and attributes stored straight into colour text memory
// at B800h, whole-page copies, one-row save and restore, the keyboard-buffer flush, the
// vertical-retrace wait and the four BIOS video calls the program makes.
#pragma once

#include <stdint.h>

#include "machine/machine.h"
#include "runtime/pstring.h"

namespace screen {

using runtime::PString;

inline constexpr uint16_t kTextSegment = 0xB800;
inline constexpr uint16_t kPageBytes = 4000;
inline constexpr uint16_t kRowBytes = 160;

// The toolkit's shared variables, set by InitScreen.
extern uint8_t StatusRightColumn;  // last column of the status line
extern uint8_t StatusRow;          // screen row of the status line
extern uint8_t WindowDepth;        // screens saved on the window stack, 0-7

void PutText(uint8_t column, uint8_t row, uint8_t attr, const PString& text);
void PutHotText(uint8_t column, uint8_t row, uint8_t normalAttr, uint8_t highlightAttr,
                const PString& text);
// Columns first ... end - 1, rows first ... last.
void FillRect(uint8_t firstColumn, uint8_t firstRow, uint8_t endColumn, uint8_t lastRow,
              uint8_t character, uint8_t attr);
void ClearRect(uint8_t firstColumn, uint8_t firstRow, uint8_t endColumn, uint8_t lastRow,
               uint8_t attr);
void FillScreen(uint8_t character, uint8_t attr);
// Attributes of cells column + 1 ... column + count.
void SetAttrRun(uint8_t column, uint8_t row, uint8_t attr, uint8_t count);
// Attributes of cells column + 1 ... column + count - 1.
void SetAttrSpan(uint8_t column, uint8_t row, uint8_t attr, uint16_t count);
void CopyVideoPage(uint8_t sourcePage, uint8_t destinationPage);

// A copy of one row's 160 bytes; the caller hands it back to RestoreRow, which frees it. The
// copy is a heap block, or nil when it went to the toolkit's reserve.
machine::FarPtr SaveRow(uint16_t row);
void RestoreRow(uint16_t row, machine::FarPtr block);

PString UpperCaseText(const PString& text);
void FlushKeyboardBuffer();
void WaitRetrace();

void SetVideoMode(uint8_t mode);
void SetCursorShape(uint16_t shape);
uint16_t CursorShape();  // start line in the high byte, end line in the low, as the BIOS keeps it
bool IsVga();
void SetBlinking(bool on);

inline constexpr uint16_t kCursorHidden = 0x2000;
inline constexpr uint16_t kCursorVisible = 0x0D0E;

void InitScreen();

}  // namespace screen
