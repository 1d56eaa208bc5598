#include "app/speed_dialog.h"

namespace app {

// Not written yet: the dialog returns at once.
void SpeedVolumeDialog(uint16_t, uint16_t, uint16_t&, uint16_t&) {}

}  // namespace app
