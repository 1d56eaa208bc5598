#include "host/terminal/glyph_shape.h"

#include <string.h>

#include <bit>
#include <vector>

namespace host {
namespace {

// The two middle dot columns: a horizontal line of a frame always crosses them, a vertical one
// never does.
constexpr uint8_t kMiddle = 0x18;

int Lines(int height) { return height == kEgaCellHeight ? kEgaCellHeight : kVgaCellHeight; }

bool LineFull(uint8_t line) { return std::popcount(line) >= 7; }

int ColumnCount(const uint8_t* g, int h, uint8_t bit) {
  int n = 0;
  for (int i = 0; i < h; ++i) n += (g[i] & bit) != 0;
  return n;
}

// The straight middle part of a glyph, away from the lines of its top and bottom edges.
int MiddleFirst(int h) { return h / 4; }
int MiddleEnd(int h) { return h - h / 4; }

// True when, on the middle part of the glyph, `clear` is never set and `set` always.
bool MiddleColumns(const uint8_t* g, int h, uint8_t clear, uint8_t set) {
  for (int i = MiddleFirst(h); i < MiddleEnd(h); ++i)
    if ((g[i] & clear) != 0 || (g[i] & set) != set) return false;
  return true;
}

// A right-hand outer line is one dot wide on a VGA (which doubles it) and two on an EGA; a
// double line has a gap and an inner line left of it.
bool RightDouble(const uint8_t* g, int h) {
  const bool wide = MiddleColumns(g, h, 0, 0x02);
  return wide ? MiddleColumns(g, h, 0x04, 0x08) : MiddleColumns(g, h, 0x02, 0x04);
}

using Bitmap = std::array<uint8_t, kVgaCellHeight>;

struct Candidate {
  char32_t character;
  Bitmap bitmap;
};

// Lines [first, end) of a glyph of height h set to value.
Bitmap Rows(int first, int end, uint8_t value) {
  Bitmap b{};
  for (int i = first; i < end; ++i) b[i] = value;
  return b;
}

// k eighths of a cell of h lines, in whole lines.
int Eighths(int k, int h) { return (k * h + 4) / 8; }

Bitmap Quadrants(int h, bool ul, bool ur, bool ll, bool lr) {
  Bitmap b{};
  for (int i = 0; i < h / 2; ++i) b[i] = static_cast<uint8_t>((ul ? 0xF0 : 0) | (ur ? 0x0F : 0));
  for (int i = h / 2; i < h; ++i) b[i] = static_cast<uint8_t>((ll ? 0xF0 : 0) | (lr ? 0x0F : 0));
  return b;
}

Bitmap Shade(int h, uint8_t even, uint8_t odd) {
  Bitmap b{};
  for (int i = 0; i < h; ++i) b[i] = (i & 1) ? odd : even;
  return b;
}

std::vector<Candidate> MakeBlockElements(int h) {
  std::vector<Candidate> v;
  v.push_back({U' ', {}});
  v.push_back({U'\u2588', Rows(0, h, 0xFF)});
  v.push_back({U'\u2580', Rows(0, h / 2, 0xFF)});
  v.push_back({U'\u2594', Rows(0, Eighths(1, h), 0xFF)});
  for (int k = 1; k <= 7; ++k)  // lower k eighths
    v.push_back({static_cast<char32_t>(0x2580 + k), Rows(h - Eighths(k, h), h, 0xFF)});
  for (int k = 1; k <= 7; ++k)  // left k eighths: U+258F is one eighth, U+2589 seven
    v.push_back({static_cast<char32_t>(0x2590 - k), Rows(0, h, static_cast<uint8_t>(0xFF00 >> k))});
  v.push_back({U'\u2590', Rows(0, h, 0x0F)});
  v.push_back({U'\u2595', Rows(0, h, 0x01)});
  v.push_back({U'\u2596', Quadrants(h, false, false, true, false)});
  v.push_back({U'\u2597', Quadrants(h, false, false, false, true)});
  v.push_back({U'\u2598', Quadrants(h, true, false, false, false)});
  v.push_back({U'\u2599', Quadrants(h, true, false, true, true)});
  v.push_back({U'\u259A', Quadrants(h, true, false, false, true)});
  v.push_back({U'\u259B', Quadrants(h, true, true, true, false)});
  v.push_back({U'\u259C', Quadrants(h, true, true, false, true)});
  v.push_back({U'\u259D', Quadrants(h, false, true, false, false)});
  v.push_back({U'\u259E', Quadrants(h, false, true, true, false)});
  v.push_back({U'\u259F', Quadrants(h, false, true, true, true)});
  v.push_back({U'\u2591', Shade(h, 0x88, 0x22)});
  v.push_back({U'\u2592', Shade(h, 0xAA, 0x55)});
  v.push_back({U'\u2593', Shade(h, 0x77, 0xDD)});
  return v;
}

const std::vector<Candidate>& BlockElements(int h) {
  static const std::vector<Candidate> vga = MakeBlockElements(kVgaCellHeight);
  static const std::vector<Candidate> ega = MakeBlockElements(kEgaCellHeight);
  return h == kEgaCellHeight ? ega : vga;
}

int Difference(const uint8_t* a, const uint8_t* b, int h) {
  int d = 0;
  for (int i = 0; i < h; ++i) d += std::popcount(static_cast<uint8_t>(a[i] ^ b[i]));
  return d;
}

}  // namespace

GlyphEdges FindGlyphEdges(const uint8_t* g, int height) {
  const int h = Lines(height);
  GlyphEdges e;
  if (LineFull(g[0])) e.top = ((g[1] & kMiddle) == 0 && (g[2] & kMiddle) == kMiddle) ? 2 : 1;
  if (LineFull(g[h - 1]))
    e.bottom = ((g[h - 2] & kMiddle) == 0 && (g[h - 3] & kMiddle) == kMiddle) ? 2 : 1;
  if (ColumnCount(g, h, 0x80) >= h - 2) e.left = MiddleColumns(g, h, 0x20, 0x10) ? 2 : 1;
  if (ColumnCount(g, h, 0x01) >= h - 2) e.right = RightDouble(g, h) ? 2 : 1;
  if (!e.Any()) return e;

  // Everything set must lie on one of the lines found; a glyph with more in it (a full block, a
  // letter with a bar) is some other shape.
  int stray = 0;
  for (int i = 0; i < h; ++i) {
    uint8_t allowed = 0;
    if (e.left) allowed |= e.left == 2 ? 0xD8 : 0xC0;
    if (e.right) allowed |= e.right == 2 ? 0x1F : 0x03;
    if ((e.top && i == 0) || (e.top == 2 && i == 2) || (e.bottom && i == h - 1) ||
        (e.bottom == 2 && i == h - 3))
      allowed = 0xFF;
    stray += std::popcount(static_cast<uint8_t>(g[i] & ~allowed));
  }
  if (stray > 2) return GlyphEdges{};
  return e;
}

char32_t EdgeCharacter(GlyphEdges e, CornerStyle corners) {
  int count = (e.top != 0) + (e.bottom != 0) + (e.left != 0) + (e.right != 0);
  bool isDouble = e.top == 2 || e.bottom == 2 || e.left == 2 || e.right == 2;
  if (count == 1) {
    if (e.top) return e.top == 2 ? U'\u2550' : U'\u2594';
    if (e.bottom) return e.bottom == 2 ? U'\u2550' : U'\u2581';
    if (e.left) return e.left == 2 ? U'\u2551' : U'\u258F';
    return e.right == 2 ? U'\u2551' : U'\u2595';
  }
  if (count != 2 || (e.top && e.bottom) || (e.left && e.right)) return 0;
  // A corner: index 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
  int corner = (e.bottom ? 2 : 0) + (e.right ? 1 : 0);
  if (!isDouble) {
    static constexpr char32_t kEighths[4] = {U'\U0001FB7D', U'\U0001FB7E', U'\U0001FB7C',
                                             U'\U0001FB7F'};
    static constexpr char32_t kQuadrants[4] = {U'\u2598', U'\u259D', U'\u2596', U'\u2597'};
    static constexpr char32_t kBox[4] = {U'\u250C', U'\u2510', U'\u2514', U'\u2518'};
    switch (corners) {
      case CornerStyle::kEighths: return kEighths[corner];
      case CornerStyle::kQuadrants: return kQuadrants[corner];
      case CornerStyle::kBoxDrawing: return kBox[corner];
    }
  }
  int horizontal = e.top ? e.top : e.bottom;
  int vertical = e.left ? e.left : e.right;
  // Box drawing corners by (horizontal, vertical) weight: single/single, double/double,
  // double/single, single/double.
  static constexpr char32_t kMixed[4][4] = {
      {U'\u250C', U'\u2554', U'\u2552', U'\u2553'},
      {U'\u2510', U'\u2557', U'\u2555', U'\u2556'},
      {U'\u2514', U'\u255A', U'\u2558', U'\u2559'},
      {U'\u2518', U'\u255D', U'\u255B', U'\u255C'},
  };
  int kind = horizontal == vertical ? (horizontal == 2 ? 1 : 0) : (horizontal == 2 ? 2 : 3);
  return kMixed[corner][kind];
}

GlyphClassifier::GlyphClassifier(const uint8_t* romFont8x16, const uint8_t* romFont8x14,
                                 const char32_t* cp437, CornerStyle corners)
    : rom16_(romFont8x16), rom14_(romFont8x14), cp437_(cp437), corners_(corners) {}

void GlyphClassifier::SetCornerStyle(CornerStyle corners) {
  if (corners == corners_) return;
  corners_ = corners;
  cache_.clear();
}

const uint8_t* GlyphClassifier::Rom(int height) const {
  return Lines(height) == kEgaCellHeight ? rom14_ : rom16_;
}

char32_t GlyphClassifier::Standard(uint8_t code) const {
  if (code == 0x00 || code == 0xFF) return U' ';
  char32_t c = cp437_[code];
  if (code == 0x7F && c == 0x7F) return U'\u2302';
  // Control characters would move the terminal's cursor; a table that keeps them gets spaces.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return U' ';
  return c;
}

char32_t GlyphClassifier::CharacterFor(uint8_t code, const uint8_t* glyph, int height) const {
  const int h = Lines(height);
  if (memcmp(glyph, Rom(h) + h * code, static_cast<size_t>(h)) == 0) return Standard(code);
  std::array<uint8_t, 17> key{};
  memcpy(key.data(), glyph, static_cast<size_t>(h));
  key[16] = static_cast<uint8_t>(h);
  auto found = cache_.find(key);
  if (found != cache_.end()) return found->second;
  char32_t c = EdgeCharacter(FindGlyphEdges(glyph, h), corners_);
  if (c == 0) c = Nearest(glyph, h);
  // A program that animates its font could make glyphs without end.
  if (cache_.size() >= 4096) cache_.clear();
  cache_.emplace(key, c);
  return c;
}

void GlyphClassifier::Classify(const uint8_t* font32, int height,
                               std::array<char32_t, 256>& out) const {
  for (int code = 0; code < 256; ++code)
    out[code] = CharacterFor(static_cast<uint8_t>(code), font32 + 32 * code, height);
}

char32_t GlyphClassifier::Nearest(const uint8_t* glyph, int h) const {
  char32_t best = U' ';
  int bestDifference = h * 8 + 1;
  for (const Candidate& c : BlockElements(h)) {
    int d = Difference(glyph, c.bitmap.data(), h);
    if (d < bestDifference) {
      bestDifference = d;
      best = c.character;
    }
  }
  const uint8_t* rom = Rom(h);
  for (int code = 1; code < 255; ++code) {
    char32_t c = Standard(static_cast<uint8_t>(code));
    if (c == U' ') continue;
    int d = Difference(glyph, rom + h * code, h);
    if (d < bestDifference) {
      bestDifference = d;
      best = c;
    }
  }
  return best;
}

}  // namespace host
