#include "app/key_waits.h"

#include "machine/machine.h"
#include "screen/screen_primitives.h"

namespace app {
namespace {
constexpr uint16_t kKeyboardData = 0x60;
}  // namespace

void WaitForScanCode(uint8_t code) {
  screen::FlushKeyboardBuffer();
  while (machine::InPort(kKeyboardData) != code) {
  }
}

uint8_t WaitForKeyChange() {
  screen::FlushKeyboardBuffer();
  const uint8_t reference = machine::InPort(kKeyboardData);
  uint8_t key;
  do {
    key = machine::InPort(kKeyboardData);
  } while (key == reference);
  return key;
}

}  // namespace app
