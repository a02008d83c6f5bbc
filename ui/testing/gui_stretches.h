#pragma once
// The stretches the GUI thread spends away from its event loop, told by a
// timer of a millisecond that fires as soon as the loop comes back: each gap
// between two firings is a stretch (up to the millisecond). The first, from
// the counter's making to the loop's first turn, holds what ran before the
// loop (a screen's opening). For the views host's --gui-stretches and the
// views' benchmarks; main thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

namespace varn::ui::testing {

class GuiStretches : public QObject {
 public:
  GuiStretches();

  double firstMs() const { return static_cast<double>(first_.value_or(0)) / 1e6; }
  // The longest after the first, and when it began (from the making).
  double longestMs() const { return static_cast<double>(longest_) / 1e6; }
  double longestFromMs() const { return static_cast<double>(longestAt_) / 1e6; }

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  std::optional<qint64> first_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  qint64 longestAt_ = 0;
};

}  // namespace varn::ui::testing
