#include "screen/window_stack.h"

#include "screen/screen_primitives.h"

namespace screen {
namespace {

// What the frame and shadow steps need from the open in progress.
struct OpenInProgress {
  uint8_t x1, y1, x2, y2;
  uint8_t bodyAttr;
  uint8_t titleAttr;
  const PString* paddedTitle;
};

void PutPiece(uint8_t column, uint8_t row, uint8_t attr, char piece) {
  PutText(column, row, attr, runtime::PChar(piece));
}

bool IsPlainFrame(const FrameString& frame) {
  for (uint8_t i = 0; i < 8; ++i) {
    if (frame.text[i] != ' ') return false;
  }
  return true;
}

void DrawFrame(const OpenInProgress& w, const FrameString& frame) {
  if (w.paddedTitle->length == 0) {
    PutPiece(w.x1, w.y1, w.bodyAttr, frame.text[0]);
    for (uint16_t x = w.x1 + 1; x + 1 <= w.x2; ++x) {
      PutPiece(static_cast<uint8_t>(x), w.y1, w.bodyAttr, frame.text[1]);
    }
    PutPiece(w.x2, w.y1, w.bodyAttr, frame.text[2]);
  } else {
    // The title bar takes the whole top row instead of the top pieces.
    FillRect(w.x1, w.y1, static_cast<uint8_t>(w.x2 + 1), w.y1, 0x20, w.titleAttr);
  }
  PutPiece(w.x1, w.y2, w.bodyAttr, frame.text[5]);
  for (uint16_t x = w.x1 + 1; x + 1 <= w.x2; ++x) {
    PutPiece(static_cast<uint8_t>(x), w.y2, w.bodyAttr, frame.text[6]);
  }
  PutPiece(w.x2, w.y2, w.bodyAttr, frame.text[7]);
  for (uint16_t y = w.y1 + 1; y + 1 <= w.y2; ++y) {
    PutPiece(w.x1, static_cast<uint8_t>(y), w.bodyAttr, frame.text[3]);
    PutPiece(w.x2, static_cast<uint8_t>(y), w.bodyAttr, frame.text[4]);
  }
}

// Attributes only, two columns right and one row down; not clipped.
void DrawShadow(const OpenInProgress& w) {
  SetAttrSpan(static_cast<uint8_t>(w.x1 + 1), static_cast<uint8_t>(w.y2 + 1), kShadowAttr,
              static_cast<uint16_t>(w.x2 - w.x1 + 2));
  for (uint16_t y = w.y1 + 1; y <= w.y2; ++y) {
    SetAttrSpan(w.x2, static_cast<uint8_t>(y), kShadowAttr, 3);
  }
}

}  // namespace

void OpenWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, WindowColours colours,
                const PString& title, const FrameString& frame) {
  if (x2 <= x1 || y2 <= y1) return;
  // At the limit the window is still drawn, but nothing is saved for it.
  if (WindowDepth < kMaxSavedScreens) {
    ++WindowDepth;
    CopyVideoPage(0, WindowDepth);
  }
  PString padded;
  padded.length = 0;
  if (title.length != 0) {
    padded = runtime::PChar(' ');
    runtime::Append(padded, title);
    runtime::Append(padded, runtime::PChar(' '));
  }
  const uint8_t bodyAttr = static_cast<uint8_t>(colours.background * 16 + colours.foreground);
  const uint8_t titleAttr = static_cast<uint8_t>(colours.foreground * 16 + colours.title);
  FillRect(x1, y1, static_cast<uint8_t>(x2 + 1), y2, 0x20, bodyAttr);
  if (IsPlainFrame(frame)) return;

  const OpenInProgress w{x1, y1, x2, y2, bodyAttr, titleAttr, &padded};
  DrawFrame(w, frame);
  DrawShadow(w);
  // Centred on the middle column; a start left of column 0 wraps to a byte past the right
  // edge, where nothing is drawn.
  const int start = (x1 + x2) / 2 - padded.length / 2;
  PutText(static_cast<uint8_t>(start), y1, titleAttr, padded);
}

void CloseWindow() {
  if (WindowDepth == 0) return;
  CopyVideoPage(WindowDepth, 0);
  --WindowDepth;
}

void DrawStatusLine(const PString& leftText, const PString& rightText, uint8_t leftAttr,
                    uint8_t rightAttr) {
  const uint8_t r = StatusRightColumn;
  const uint8_t s = StatusRow;
  const uint8_t l = rightText.length;
  FillRect(0, s, static_cast<uint8_t>(r + 1), s, 0x20, 0xF0);
  PutText(static_cast<uint8_t>(r + 1 - l - 3), s, 0xF0, runtime::PChar('\xB3'));
  PutText(static_cast<uint8_t>(r + 1 - l - 1), s, rightAttr, rightText);
  // Drawn last: a long left text covers the separator and the right text.
  PutText(1, s, leftAttr, leftText);
}

}  // namespace screen
