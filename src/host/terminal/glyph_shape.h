// Chooses the Unicode character that shows a character code the way the character generator
// draws it. Codes whose glyph is the ROM's own get their code page 437 character; a glyph the
// program loaded itself (its window frame pieces) is judged by its shape instead: which edges
// of the cell it lines, once or twice, or else the nearest block element or ROM character.
#pragma once

#include <stdint.h>

#include <array>
#include <map>

namespace host {

// How the corners of a single-line frame are drawn. The frame's edges sit on the cell's outer
// edges (one-eighth blocks); the only characters that join two such edges exactly are the
// legacy-computing "left and upper one eighth" family, which VTE, kitty, foot and WezTerm draw
// themselves but not every font has.
enum class CornerStyle {
  kEighths,     // U+1FB7C-1FB7F: exact corners, for terminals that draw them themselves
  kQuadrants,   // U+2598/259D/2596/2597: a quarter block in the corner, in every block font
  kBoxDrawing,  // U+250C/2510/2514/2518: centred box corners
};

// Edges a glyph lines: 0 = none, 1 = single line, 2 = double line (outer + inner).
struct GlyphEdges {
  uint8_t top = 0, bottom = 0, left = 0, right = 0;
  friend bool operator==(const GlyphEdges&, const GlyphEdges&) = default;
  bool Any() const { return top | bottom | left | right; }
};

// Character cells are 16 lines high on a VGA and 14 on an EGA; the classifier knows both and
// takes every other height for 16.
constexpr int kVgaCellHeight = 16;
constexpr int kEgaCellHeight = 14;

// The edges that a glyph of `height` lines lines, or all zero when it is not made of edge lines
// only.
GlyphEdges FindGlyphEdges(const uint8_t* glyph, int height = kVgaCellHeight);

// The character for an edge combination, or 0 when no character fits it.
char32_t EdgeCharacter(GlyphEdges edges, CornerStyle corners);

class GlyphClassifier {
 public:
  // romFont8x16, romFont8x14: the adapter's ROM sets, 256 glyphs of 16 and of 14 lines (a
  // glyph is "the ROM's own" when it equals the set of the cell height in use); cp437: code
  // page 437 to Unicode, 256 entries. All must outlive the classifier.
  GlyphClassifier(const uint8_t* romFont8x16, const uint8_t* romFont8x14, const char32_t* cp437,
                  CornerStyle corners = CornerStyle::kEighths);

  void SetCornerStyle(CornerStyle corners);
  CornerStyle Corners() const { return corners_; }

  // The character of a code in its code page mapping (00h and FFh as spaces).
  char32_t Standard(uint8_t code) const;

  // The character that shows code with the given glyph, whose first `height` lines are shown.
  char32_t CharacterFor(uint8_t code, const uint8_t* glyph, int height = kVgaCellHeight) const;

  // Characters for all 256 codes of a character generator image (32 bytes a code) shown in
  // cells of `height` lines.
  void Classify(const uint8_t* font32, int height, std::array<char32_t, 256>& out) const;

 private:
  const uint8_t* Rom(int height) const;
  char32_t Nearest(const uint8_t* glyph, int height) const;

  const uint8_t* rom16_;
  const uint8_t* rom14_;
  const char32_t* cp437_;
  CornerStyle corners_;
  // Glyph lines, then the height, so that a 14-line glyph never answers for a 16-line one.
  mutable std::map<std::array<uint8_t, 17>, char32_t> cache_;
};

}  // namespace host
