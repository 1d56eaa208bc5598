#include "app/key_waits.h"

#include "machine/machine.h"
#include "machine/ports.h"
#include "screen/screen_primitives.h"

namespace app {

void WaitForScanCode(uint8_t code) {
  screen::FlushKeyboardBuffer();
  while (machine::InPort(machine::port::kKeyboardData) != code) {
  }
}

uint8_t WaitForKeyChange() {
  screen::FlushKeyboardBuffer();
  const uint8_t reference = machine::InPort(machine::port::kKeyboardData);
  uint8_t key;
  do {
    key = machine::InPort(machine::port::kKeyboardData);
  } while (key == reference);
  return key;
}

}  // namespace app
