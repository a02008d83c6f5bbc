#pragma once
// The frame timer of an item drawn in C++: it ticks every `interval` while
// its owner wants it to and the item can be seen (shown_watch.h), and
// stands still otherwise. A child of its item, so that what looks for
// everything moving in a window finds it; `ticking` tells whether it runs.
// Main thread only.

#include <QObject>
#include <QQuickItem>
#include <QTimer>

#include <chrono>
#include <functional>

#include "ui/theme/shown_watch.h"

namespace varn::ui {

class FrameTicker : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool ticking READ ticking NOTIFY tickingChanged)

 public:
  FrameTicker(QQuickItem& item, std::chrono::milliseconds interval, std::function<void()> tick);

  // Whether the owner has something to move; it ticks only while the item
  // also shows.
  void setWanted(bool wanted);
  bool wanted() const { return wanted_; }
  bool ticking() const { return timer_.isActive(); }

 Q_SIGNALS:
  // It started or stopped ticking.
  void tickingChanged();

 private:
  void follow();

  ShownWatch watch_;
  QTimer timer_;
  bool wanted_ = false;
};

}  // namespace varn::ui
