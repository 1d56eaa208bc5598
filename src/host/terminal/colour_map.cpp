#include "host/terminal/colour_map.h"

#include <stdlib.h>

namespace host {
namespace {

// VGA's own colours in ANSI order: black, red, green, yellow (brown), blue, magenta, cyan,
// white, then the bright ones.
constexpr Rgb kAnsiReference[16] = {
    {0x00, 0x00, 0x00}, {0xAA, 0x00, 0x00}, {0x00, 0xAA, 0x00}, {0xAA, 0x55, 0x00},
    {0x00, 0x00, 0xAA}, {0xAA, 0x00, 0xAA}, {0x00, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0xFF, 0x55, 0x55}, {0x55, 0xFF, 0x55}, {0xFF, 0xFF, 0x55},
    {0x55, 0x55, 0xFF}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

int Distance(Rgb a, Rgb b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

int NearestCubeLevel(uint8_t v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (abs(kCubeLevels[i] - v) < abs(kCubeLevels[best] - v)) best = i;
  return best;
}

void AppendNumber(std::string& out, int n) {
  char buffer[8];
  int len = 0;
  do {
    buffer[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) out.push_back(buffer[--len]);
}

// SGR 30-37/90-97 (40-47/100-107 for backgrounds) for ANSI colour 0-15.
void AppendAnsi(std::string& out, int index, bool background) {
  int base = index < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
  AppendNumber(out, base + (index & 7));
}

}  // namespace

Rgb DacColour(uint8_t v) {
  auto channel = [v](int primaryBit, int secondaryBit) {
    return static_cast<uint8_t>(((v >> primaryBit) & 1) * 0xAA + ((v >> secondaryBit) & 1) * 0x55);
  };
  return Rgb{channel(2, 5), channel(1, 4), channel(0, 3)};
}

int Nearest256(Rgb c) {
  int ri = NearestCubeLevel(c.r), gi = NearestCubeLevel(c.g), bi = NearestCubeLevel(c.b);
  int cube = 16 + 36 * ri + 6 * gi + bi;
  int cubeDistance = Distance(c, Rgb{kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]});
  // Grey ramp 232-255: 8, 18, ..., 238.
  int mean = (c.r + c.g + c.b) / 3;
  int step = mean < 8 ? 0 : (mean - 8 + 5) / 10;
  if (step > 23) step = 23;
  uint8_t level = static_cast<uint8_t>(8 + 10 * step);
  int greyDistance = Distance(c, Rgb{level, level, level});
  return greyDistance < cubeDistance ? 232 + step : cube;
}

int NearestAnsi16(Rgb c) {
  int best = 0;
  long bestScore = -1;
  for (int i = 0; i < 16; ++i) {
    Rgb ref = kAnsiReference[i];
    // A channel that is present in one and absent in the other costs a little extra, so that
    // ties go to the colour of the same hue.
    int hueMismatch =
        ((c.r > 0) != (ref.r > 0)) + ((c.g > 0) != (ref.g > 0)) + ((c.b > 0) != (ref.b > 0));
    long score = static_cast<long>(Distance(c, ref)) * 4 + hueMismatch;
    if (bestScore < 0 || score < bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

Rgb AnsiReference(int index) { return kAnsiReference[index & 15]; }

void AppendSgrColour(std::string& out, ColourDepth depth, Rgb c, bool background) {
  switch (depth) {
    case ColourDepth::kTrueColour:
      out += background ? "48;2;" : "38;2;";
      AppendNumber(out, c.r);
      out.push_back(';');
      AppendNumber(out, c.g);
      out.push_back(';');
      AppendNumber(out, c.b);
      return;
    case ColourDepth::k256:
      out += background ? "48;5;" : "38;5;";
      AppendNumber(out, Nearest256(c));
      return;
    case ColourDepth::k16:
    case ColourDepth::kPalette16: AppendAnsi(out, NearestAnsi16(c), background); return;
  }
}

int AnsiEntryOfColour(int c) {
  return (c & 0x08) | ((c & 0x01) << 2) | (c & 0x02) | ((c & 0x04) >> 2);
}

void AppendSgrPaletteColour(std::string& out, int attributeColour, bool background) {
  AppendAnsi(out, AnsiEntryOfColour(attributeColour & 0x0F), background);
}

void AppendSetPaletteEntry(std::string& out, int entry, Rgb c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\x1b]4;";
  AppendNumber(out, entry);
  out += ";rgb:";
  for (uint8_t v : {c.r, c.g, c.b}) {
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 15]);
    out.push_back('/');
  }
  out.back() = '\x1b';
  out.push_back('\\');
}

}  // namespace host
