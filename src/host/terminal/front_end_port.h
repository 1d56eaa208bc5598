// The seam between the terminal front-end and the machine it shows. The front-end reads the
// screen through it and types into the keyboard controller through it; whoever owns the
// emulated PC implements it.
#pragma once

#include <stdint.h>

namespace host {

// What the VGA shows, copied out for the display thread.
struct ScreenSnapshot {
  uint8_t cells[4000];     // page 0: char, attribute, char, attribute ... (80 x 25)
  uint8_t font[256 * 32];  // character generator plane 2: 32 bytes a code, top line first,
                           // bit 7 leftmost
  uint8_t palette[16];     // attribute controller palette registers (6-bit rgbRGB)
  uint8_t border;          // the overscan register (11h): the colour around the text
  uint32_t paletteLoads;   // times the palette was set, changed or not (Vga::PaletteLoads)
  bool blinking;           // attribute mode control bit 3: true = bit 7 blinks,
                           // false = bright backgrounds
  uint8_t cellHeight;      // scan lines of a character cell (CRTC maximum scan line + 1):
                           // 16 on a VGA, 14 on an EGA
  bool cursorVisible;
  uint8_t cursorRow, cursorColumn;
  bool textMode;  // false while e.g. the font plane is mapped (screen still shows text)
};

class FrontEndPort {
 public:
  virtual ~FrontEndPort() = default;
  // Changes whenever the screen may have changed.
  virtual uint64_t ScreenGeneration() const = 0;
  virtual void Snapshot(ScreenSnapshot& out) const = 0;
  // One byte to the keyboard controller (port 60h + IRQ 1).
  virtual void SendScanCode(uint8_t byte) = 0;
  // How many times the program has read port 60h so far.
  virtual uint64_t Port60Reads() const = 0;
  // False while the program has not had the CPU since it last could run (a byte woke it, and a
  // busy host has not let it go on yet): an unread byte is then not one it passed over, and
  // must not give way yet. A port that cannot tell says true.
  virtual bool ProgramHadItsTurn() { return true; }

  // A port that can say when to look: `changed(context)` once the program, having changed the
  // screen, waits (so that the picture is whole), and `read(context)` after each read of port
  // 60h that saw the latest byte, from the program's thread; both short. Null stops the calls,
  // and none is under way when these return. False: this port does not say, look now and then.
  virtual bool NotifyScreenChanges(void (* /*changed*/)(void*), void* /*context*/) { return false; }
  virtual bool NotifyPort60Reads(void (* /*read*/)(void*), void* /*context*/) { return false; }
};

}  // namespace host
