// The window's scaling of the picture and its keyboard: what a window of a given size shows,
// and which scan codes a key of the host's keyboard sends.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/terminal/key_decoder.h"
#include "host/window/window_front_end.h"

namespace host {
namespace {

TEST(WindowLayout, WholeFactorsThatFitCentredAndNearFourToThreeForACrt) {
  const struct {
    int pictureWidth, pictureHeight, width, height;
    Aspect aspect;
    int across, down, x, y;
  } cases[] = {
      // Square dots: the largest whole factor both ways, the rest border.
      {720, 400, 720, 400, Aspect::kSquare, 1, 1, 0, 0},
      {720, 400, 1920, 1080, Aspect::kSquare, 2, 2, 240, 140},
      {720, 400, 2200, 1300, Aspect::kSquare, 3, 3, 20, 50},
      // Too small a window still shows the picture, cut at its edges.
      {720, 400, 500, 300, Aspect::kSquare, 1, 1, -110, -50},
      // 4:3: 720 x 400 dots want 1.35 times as many lines as columns; 3 x 4 is within 2 %.
      {720, 400, 2160, 1600, Aspect::kCrt, 3, 4, 0, 0},
      // 2 x 3 (1440 x 1200) is within an eighth.
      {720, 400, 1600, 1250, Aspect::kCrt, 2, 3, 80, 25},
      // No pair near enough fits: square dots.
      {720, 400, 1920, 1080, Aspect::kCrt, 2, 2, 240, 140},
      {720, 400, 800, 600, Aspect::kCrt, 1, 1, 40, 100},
      // The EGA's 640 x 350 wants 1.37: 2 x 3 again, 1280 x 1050.
      {640, 350, 1300, 1100, Aspect::kCrt, 2, 3, 10, 25},
  };
  for (const auto& c : cases) {
    const Placement p = PlacePicture(c.pictureWidth, c.pictureHeight, c.width, c.height, c.aspect);
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(p.across, c.across);
    EXPECT_EQ(p.down, c.down);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST(WindowKeys, ScancodesAreSetOneMakeCodesWithE0ForTheGreyKeys) {
  const struct {
    SDL_Scancode scancode;
    std::vector<uint8_t> make, release;
  } cases[] = {
      {SDL_SCANCODE_ESCAPE, {0x01}, {0x81}},
      {SDL_SCANCODE_F4, {0x3E}, {0xBE}},
      {SDL_SCANCODE_F6, {0x40}, {0xC0}},
      {SDL_SCANCODE_F10, {0x44}, {0xC4}},
      {SDL_SCANCODE_F12, {0x58}, {0xD8}},
      {SDL_SCANCODE_KP_PLUS, {0x4E}, {0xCE}},
      {SDL_SCANCODE_KP_MINUS, {0x4A}, {0xCA}},
      {SDL_SCANCODE_KP_DIVIDE, {0xE0, 0x35}, {0xE0, 0xB5}},
      {SDL_SCANCODE_SLASH, {0x35}, {0xB5}},
      {SDL_SCANCODE_RETURN, {0x1C}, {0x9C}},
      {SDL_SCANCODE_KP_ENTER, {0xE0, 0x1C}, {0xE0, 0x9C}},
      {SDL_SCANCODE_UP, {0xE0, 0x48}, {0xE0, 0xC8}},
      {SDL_SCANCODE_KP_8, {0x48}, {0xC8}},
      {SDL_SCANCODE_PAGEDOWN, {0xE0, 0x51}, {0xE0, 0xD1}},
      {SDL_SCANCODE_D, {0x20}, {0xA0}},
      {SDL_SCANCODE_7, {0x08}, {0x88}},
      {SDL_SCANCODE_LSHIFT, {0x2A}, {0xAA}},
      {SDL_SCANCODE_RALT, {0xE0, 0x38}, {0xE0, 0xB8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
    const PcKey key = PcKeyForScancode(c.scancode);
    std::vector<uint8_t> make, release;
    AppendScanCodes(make, key, false);
    AppendScanCodes(release, key, true);
    EXPECT_EQ(make, c.make);
    EXPECT_EQ(release, c.release);
  }
  // Keys a PC keyboard has not send nothing.
  EXPECT_EQ(PcKeyForScancode(SDL_SCANCODE_F13), 0);
  EXPECT_EQ(PcKeyForScancode(SDL_SCANCODE_MUTE), 0);
}

}  // namespace
}  // namespace host
