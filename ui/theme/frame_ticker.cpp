/*
 * Starts and stops one timer from two inputs, the owner's wish and the item's visibility; changes
 * in either lead to `follow`, which compares them with the timer's state.
 */
#include "ui/theme/frame_ticker.h"

#include <utility>

namespace varn::ui {

FrameTicker::FrameTicker(QQuickItem& item, std::chrono::milliseconds interval, std::function<void()> tick)
    : QObject(&item) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, std::move(tick));
  connect(&watch_, &ShownWatch::shownChanged, this, &FrameTicker::follow);
  // Set after the connection above, so a change signalled from here on reaches `follow`.
  watch_.setItem(&item);
}

void FrameTicker::setWanted(bool wanted) {
  if (wanted == wanted_) return;
  wanted_ = wanted;
  follow();
}

void FrameTicker::follow() {
  const bool run = wanted_ && watch_.shown();
  if (run == timer_.isActive()) return;
  if (run) {
    timer_.start();
  } else {
    timer_.stop();
  }
  Q_EMIT tickingChanged();
}

}  // namespace varn::ui
