// The demo: lines of text revealed one at a time by a sweeping band of colours.
#pragma once

namespace app {

// Runs until Escape, then restores the screen.
void RunDemo();

}  // namespace app
