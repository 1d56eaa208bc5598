#include "host/window/window_layout.h"

#include <algorithm>
#include <cmath>

namespace host {
namespace {

// A monitor's picture is 4:3 whatever the number of lines; whole factors come this close.
constexpr double kCrtShapeTolerance = 0.125;

}  // namespace

Placement PlacePicture(int pictureWidth, int pictureHeight, int width, int height, Aspect aspect) {
  Placement best;
  bool found = false;
  if (aspect == Aspect::kCrt) {
    // Down / across for a 4:3 picture: 720 x 400 dots want 1.35 times as many rows.
    const double shape = pictureWidth * 3.0 / (pictureHeight * 4.0);
    for (int across = 1; pictureWidth * across <= width; ++across) {
      for (int down = 1; pictureHeight * down <= height; ++down) {
        const double error = std::abs(double(down) / across / shape - 1.0);
        if (error > kCrtShapeTolerance) continue;
        if (!found || pictureWidth * across * pictureHeight * down >
                          pictureWidth * best.across * pictureHeight * best.down) {
          best.across = across;
          best.down = down;
          found = true;
        }
      }
    }
  }
  if (!found) {
    const int n = std::max(1, std::min(width / pictureWidth, height / pictureHeight));
    best.across = best.down = n;
  }
  best.x = (width - pictureWidth * best.across) / 2;
  best.y = (height - pictureHeight * best.down) / 2;
  return best;
}

}  // namespace host
