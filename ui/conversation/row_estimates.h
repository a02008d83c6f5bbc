#pragma once
// What a list model tells the column that makes its rows only near the
// viewport (LazyColumn): the height a row is expected to take at a width
// before its item ever measured it, and the gap above it. Estimates only
// place the rows nobody sees; a made row's item measures itself.

#include <QFont>

#include <string_view>

namespace varn::ui {

class RowEstimates {
 public:
  virtual double estimatedHeight(int row, double width) const = 0;
  virtual double gapAbove(int /*row*/) const { return 0; }

 protected:
  ~RowEstimates() = default;
};

// The height `text` is expected to take wrapped at `width` in `font`, each
// line `lineSpacing` points apart beyond the font's own: every hard line
// takes as many lines as its characters fill at the font's mean advance
// (measured once per font on a sentence), and at least one. Main thread.
double estimatedTextHeight(std::string_view text, const QFont& font, double width, double lineSpacing = 0);

}  // namespace varn::ui
