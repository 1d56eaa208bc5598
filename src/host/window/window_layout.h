// The window's picture: how it is scaled into a window of a given size.
#pragma once

namespace host {

// The 4:3 shape of a monitor's picture, or square dots.
enum class Aspect { kCrt, kSquare };

// Scaling of the picture into a window: whole factors across and down, and where it goes.
struct Placement {
  int across = 1, down = 1;  // window pixels a dot, horizontally and vertically
  int x = 0, y = 0;          // top left of the picture in the window
};

// The largest whole factors that fit `width` x `height` pixels for a picture of
// `pictureWidth` x `pictureHeight` dots; for kCrt ones whose shape is within an eighth of 4:3
// when there are such, else square ones. At least 1 x 1, centred.
Placement PlacePicture(int pictureWidth, int pictureHeight, int width, int height, Aspect aspect);

}  // namespace host
