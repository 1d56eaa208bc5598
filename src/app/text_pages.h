// The Version and About pages: fixed blocks of lines, each centred on its own row.
#pragma once

#include <stdint.h>

namespace app {

void ShowVersionPage();
void ShowAboutPage();

}  // namespace app
