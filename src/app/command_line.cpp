#include "app/command_line.h"

#include "machine/machine.h"

namespace app {

runtime::PString FirstArgument() {
  char tail[255];
  const uint8_t length = machine::GetCommandTail(tail, sizeof tail);
  uint16_t i = 0;
  while (i < length && static_cast<uint8_t>(tail[i]) <= 0x20) ++i;
  const uint16_t start = i;
  while (i<length&& static_cast<uint8_t>(tail[i])> 0x20) ++i;
  return runtime::PStr(tail + start, static_cast<uint16_t>(i - start));
}

}  // namespace app
