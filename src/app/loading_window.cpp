#include "app/loading_window.h"

#include "app/main_screen.h"
#include "screen/screen_primitives.h"
#include "screen/window_stack.h"

namespace app {
namespace {

constexpr uint8_t kProgressRow = 6;
constexpr uint8_t kEmptyCellAttr = 0x1F;
constexpr uint8_t kFullCellAttr = 0x0F;

// The column offset a of the window that is open.
uint8_t gColumnOffset = 0;

void Begin(int32_t size) {
  screen::SetCursorShape(screen::kCursorHidden);
  DrawMainScreen();
  gColumnOffset = OpenLoadingWindow(size);
}

void BlockLoaded(uint8_t cell) {
  screen::PutText(static_cast<uint8_t>(36 - gColumnOffset + cell), kProgressRow, kFullCellAttr,
                  runtime::PChar('\xDB'));
}

void End(bool complete) {
  screen::CloseWindow();
  // A load that ran out of memory ends the program with a start-up message: the main screen is
  // drawn, so the user's console comes back with a mode set first.
  if (!complete) screen::SetVideoMode(3);
}

}  // namespace

const playback::LoadView kLoadingWindow{Begin, BlockLoaded, End};

uint8_t OpenLoadingWindow(int32_t size) {
  const uint32_t fullBlocks = static_cast<uint32_t>(size) / playback::kBlockCapacity;
  const uint8_t a = static_cast<uint8_t>(fullBlocks / 2);
  screen::OpenWindow(static_cast<uint8_t>(30 - a), 4, static_cast<uint8_t>(45 + a), 7,
                     screen::kUsualWindow, runtime::PStr("Loading"), screen::kStandardFrame);
  for (uint32_t k = 1; k <= fullBlocks + 1; ++k) {
    screen::PutText(static_cast<uint8_t>(36 - a + k), kProgressRow, kEmptyCellAttr,
                    runtime::PChar('\xB1'));
  }
  return a;
}

}  // namespace app
