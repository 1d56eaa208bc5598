// From the VGA's colour path to what a terminal can show: palette register (6-bit rgbRGB)
// through the default DAC to RGB, then to truecolor, the xterm 256-colour set or the 16 ANSI
// colours.
#pragma once

#include <stdint.h>

#include <string>

namespace host {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// kPalette16: 16 colours, with the terminal's palette set to the colours the VGA shows, so that
// an attribute's colour number picks its palette entry (and the colours are exact).
enum class ColourDepth { kTrueColour, k256, k16, kPalette16 };

// The default DAC of a VGA in a 16-colour mode: bits 2,1,0 of a palette value are the primary
// red, green, blue (2/3 of full scale), bits 5,4,3 the secondary ones (1/3).
Rgb DacColour(uint8_t paletteValue);

// Nearest of the 6x6x6 cube and the grey ramp (16-255); 0-15 are left out because every
// terminal theme redefines them.
int Nearest256(Rgb colour);

// Nearest of the 16 ANSI colours (0-7 normal, 8-15 bright), judged against the colours a VGA
// shows for them, keeping the hue where two are equally near (the main screen's dark blue stays
// blue rather than black).
int NearestAnsi16(Rgb colour);

// RGB of an ANSI colour as the reference above (VGA's default look).
Rgb AnsiReference(int index);

// Appends the SGR parameters (no CSI, no final "m") for a foreground or background colour
// (not for kPalette16, whose colours are palette entries: AppendSgrPaletteColour).
void AppendSgrColour(std::string& out, ColourDepth depth, Rgb colour, bool background);

// The ANSI palette entry that shows an attribute's colour number (0-15: blue is bit 0 there,
// red bit 2 in ANSI order), and its SGR parameter.
int AnsiEntryOfColour(int attributeColour);
void AppendSgrPaletteColour(std::string& out, int attributeColour, bool background);

// OSC 4 that sets palette entry `entry` to `colour`.
void AppendSetPaletteEntry(std::string& out, int entry, Rgb colour);

}  // namespace host
