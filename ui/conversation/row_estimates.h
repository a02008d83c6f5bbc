#pragma once
// What a list model tells the column that makes its rows only near the
// viewport (LazyColumn): the height a row is expected to take at a width
// before its item ever measured it, and the gap above it. Estimates only
// place the rows nobody sees; a made row's item measures itself.

#include <QFont>

#include <cstddef>
#include <span>
#include <string_view>

namespace varn::ui {

class RowEstimates {
 public:
  virtual double estimatedHeight(int row, double width) const = 0;
  virtual double gapAbove(int /*row*/) const { return 0; }

 protected:
  ~RowEstimates() = default;
};

// What a text's estimate reads of a font, measured once per font: its
// mean advance on a sentence, the advance of each ASCII character (the mean
// for any other, none for a character's later bytes), its line spacing and
// a laid-out line's height (which can round above it). Main thread; lives
// as long as the program.
struct FontAdvances {
  double mean = 0;
  float byByte[256] = {};
  double line = 0;
  double laidOutLine = 0;
};
const FontAdvances& advancesOf(const QFont& font);

// Where a stretch of the text drawn in one font begins (in bytes).
struct FontStretch {
  std::size_t at = 0;
  const FontAdvances* font = nullptr;
};

// The height `text` is expected to take wrapped at `width` in `font`, each
// line `lineSpacing` points apart beyond the font's own: every hard line
// takes as many lines as its characters fill at the font's mean advance,
// and at least one.
double estimatedTextHeight(std::string_view text, const QFont& font, double width, double lineSpacing = 0);
// The same in a font measured already (`advancesOf`).
double estimatedTextHeight(std::string_view text, const FontAdvances& font, double width, double lineSpacing = 0);
// The same for styled text, whose words are wider than the sentence's mean
// (bold, code, long words): `stretches` ascending from 0, each in its font.
// A hard line takes as many lines as its characters' advances fill, less
// what wrapping at word ends leaves (a share of its mean word), at most one
// a character and at least one; lines are `body`'s laid-out height apart.
double estimatedTextHeight(std::string_view text, std::span<const FontStretch> stretches, const FontAdvances& body,
                           double width, double lineSpacing = 0);

}  // namespace varn::ui
