/*
 * Each timeout is stamped from one running clock and compared with the one before.
 */
#include "ui/testing/gui_stretches.h"

namespace varn::ui::testing {

GuiStretches::GuiStretches() {
  clock_.start();
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(1);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    const qint64 now = clock_.nsecsElapsed();
    // Firings at 5, 6 and 46 ms leave first 5, longest 40, begun at 6.
    if (!first_) {
      first_ = now;
    } else if (now - last_ > longest_) {
      longest_ = now - last_;
      longestAt_ = last_;
    }
    last_ = now;
  });
  timer_.start();
}

}  // namespace varn::ui::testing
