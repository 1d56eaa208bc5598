#include "host/terminal/glyph_shape.h"

#include <string.h>

#include <bit>
#include <vector>

namespace host {
namespace {

constexpr int kLines = 16;
// The two middle dot columns: a horizontal line of a frame always crosses them, a vertical one
// never does.
constexpr uint8_t kMiddle = 0x18;

bool LineFull(uint8_t line) { return std::popcount(line) >= 7; }

int ColumnCount(const uint8_t* g, uint8_t bit) {
  int n = 0;
  for (int i = 0; i < kLines; ++i) n += (g[i] & bit) != 0;
  return n;
}

// True when, on the straight middle part of the glyph, `clear` is never set and `set` always.
bool MiddleColumns(const uint8_t* g, uint8_t clear, uint8_t set) {
  for (int i = 4; i < 12; ++i)
    if ((g[i] & clear) != 0 || (g[i] & set) != set) return false;
  return true;
}

struct Candidate {
  char32_t character;
  std::array<uint8_t, 16> bitmap;
};

std::array<uint8_t, 16> Rows(int first, int last, uint8_t value) {
  std::array<uint8_t, 16> b{};
  for (int i = first; i <= last; ++i) b[i] = value;
  return b;
}

std::array<uint8_t, 16> Quadrants(bool ul, bool ur, bool ll, bool lr) {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>((ul ? 0xF0 : 0) | (ur ? 0x0F : 0));
  for (int i = 8; i < 16; ++i) b[i] = static_cast<uint8_t>((ll ? 0xF0 : 0) | (lr ? 0x0F : 0));
  return b;
}

std::array<uint8_t, 16> Shade(uint8_t even, uint8_t odd) {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 16; ++i) b[i] = (i & 1) ? odd : even;
  return b;
}

const std::vector<Candidate>& BlockElements() {
  static const std::vector<Candidate> blocks = [] {
    std::vector<Candidate> v;
    v.push_back({U' ', {}});
    v.push_back({U'\u2588', Rows(0, 15, 0xFF)});
    v.push_back({U'\u2580', Rows(0, 7, 0xFF)});
    v.push_back({U'\u2594', Rows(0, 1, 0xFF)});
    for (int k = 1; k <= 7; ++k)  // lower k eighths
      v.push_back({static_cast<char32_t>(0x2580 + k), Rows(16 - 2 * k, 15, 0xFF)});
    for (int k = 1; k <= 7; ++k)  // left k eighths: U+258F is one eighth, U+2589 seven
      v.push_back({static_cast<char32_t>(0x2590 - k), Rows(0, 15, static_cast<uint8_t>(0xFF00 >> k))});
    v.push_back({U'\u2590', Rows(0, 15, 0x0F)});
    v.push_back({U'\u2595', Rows(0, 15, 0x01)});
    v.push_back({U'\u2596', Quadrants(false, false, true, false)});
    v.push_back({U'\u2597', Quadrants(false, false, false, true)});
    v.push_back({U'\u2598', Quadrants(true, false, false, false)});
    v.push_back({U'\u2599', Quadrants(true, false, true, true)});
    v.push_back({U'\u259A', Quadrants(true, false, false, true)});
    v.push_back({U'\u259B', Quadrants(true, true, true, false)});
    v.push_back({U'\u259C', Quadrants(true, true, false, true)});
    v.push_back({U'\u259D', Quadrants(false, true, false, false)});
    v.push_back({U'\u259E', Quadrants(false, true, true, false)});
    v.push_back({U'\u259F', Quadrants(false, true, true, true)});
    v.push_back({U'\u2591', Shade(0x88, 0x22)});
    v.push_back({U'\u2592', Shade(0xAA, 0x55)});
    v.push_back({U'\u2593', Shade(0x77, 0xDD)});
    return v;
  }();
  return blocks;
}

int Difference(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int i = 0; i < kLines; ++i) d += std::popcount(static_cast<uint8_t>(a[i] ^ b[i]));
  return d;
}

}  // namespace

GlyphEdges FindGlyphEdges(const uint8_t* g) {
  GlyphEdges e;
  if (LineFull(g[0])) e.top = ((g[1] & kMiddle) == 0 && (g[2] & kMiddle) == kMiddle) ? 2 : 1;
  if (LineFull(g[15])) e.bottom = ((g[14] & kMiddle) == 0 && (g[13] & kMiddle) == kMiddle) ? 2 : 1;
  if (ColumnCount(g, 0x80) >= 14) e.left = MiddleColumns(g, 0x20, 0x10) ? 2 : 1;
  if (ColumnCount(g, 0x01) >= 14) e.right = MiddleColumns(g, 0x02, 0x04) ? 2 : 1;
  if (!e.Any()) return e;

  // Everything set must lie on one of the lines found; a glyph with more in it (a full block, a
  // letter with a bar) is some other shape.
  int stray = 0;
  for (int i = 0; i < kLines; ++i) {
    uint8_t allowed = 0;
    if (e.left) allowed |= e.left == 2 ? 0xD8 : 0xC0;
    if (e.right) allowed |= e.right == 2 ? 0x1F : 0x03;
    if ((e.top && i == 0) || (e.top == 2 && i == 2) || (e.bottom && i == 15) ||
        (e.bottom == 2 && i == 13))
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

GlyphClassifier::GlyphClassifier(const uint8_t* romFont8x16, const char32_t* cp437,
                                 CornerStyle corners)
    : rom_(romFont8x16), cp437_(cp437), corners_(corners) {}

char32_t GlyphClassifier::Standard(uint8_t code) const {
  if (code == 0x00 || code == 0xFF) return U' ';
  char32_t c = cp437_[code];
  if (code == 0x7F && c == 0x7F) return U'\u2302';
  // Control characters would move the terminal's cursor; a table that keeps them gets spaces.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return U' ';
  return c;
}

char32_t GlyphClassifier::CharacterFor(uint8_t code, const uint8_t* glyph) const {
  if (memcmp(glyph, rom_ + 16 * code, kLines) == 0) return Standard(code);
  std::array<uint8_t, 16> key;
  memcpy(key.data(), glyph, kLines);
  auto found = cache_.find(key);
  if (found != cache_.end()) return found->second;
  char32_t c = EdgeCharacter(FindGlyphEdges(glyph), corners_);
  if (c == 0) c = Nearest(glyph);
  // A program that animates its font could make glyphs without end.
  if (cache_.size() >= 4096) cache_.clear();
  cache_.emplace(key, c);
  return c;
}

void GlyphClassifier::Classify(const uint8_t* font32, std::array<char32_t, 256>& out) const {
  for (int code = 0; code < 256; ++code)
    out[code] = CharacterFor(static_cast<uint8_t>(code), font32 + 32 * code);
}

char32_t GlyphClassifier::Nearest(const uint8_t* glyph) const {
  char32_t best = U' ';
  int bestDifference = kLines * 8 + 1;
  for (const Candidate& c : BlockElements()) {
    int d = Difference(glyph, c.bitmap.data());
    if (d < bestDifference) {
      bestDifference = d;
      best = c.character;
    }
  }
  for (int code = 1; code < 255; ++code) {
    char32_t c = Standard(static_cast<uint8_t>(code));
    if (c == U' ') continue;
    int d = Difference(glyph, rom_ + 16 * code);
    if (d < bestDifference) {
      bestDifference = d;
      best = c;
    }
  }
  return best;
}

}  // namespace host
