#pragma once
// Whether an item can be seen now: it and every item above it visible and
// not transparent, its window shown and not minimised, and some of its
// rectangle inside the window and inside every clipping item above it.
// Whatever moves for an item's sake (an animation, a ticking timer) runs
// only while this holds. In QML it is the type `ShownWatch` of module
// "Varn.Ui":
//
//     ShownWatch { id: seen; item: root }
//     NumberAnimation { running: seen.shown && ...; loops: Animation.Infinite }
//
// It follows the item's own visibility and window and the window's state
// at once, and what moves the item in or out of view (a scroll, an
// ancestor's geometry, opacity or clip) at the window's next frame: such a
// change draws one. It looks at each frame only while the item is visible
// in a shown window, so the watch of a hidden item costs no frame anything.
// Main thread only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QQuickWindow;

namespace varn::ui {

class ShownWatch : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

 public:
  explicit ShownWatch(QObject* parent = nullptr);
  ~ShownWatch() override;

  QQuickItem* item() const { return item_.data(); }
  void setItem(QQuickItem* item);
  bool shown() const { return shown_; }

  // The rule above, for `item` as it stands now.
  static bool canBeSeen(const QQuickItem& item);

 Q_SIGNALS:
  void itemChanged();
  void shownChanged();

 private:
  void followWindow();
  void check();

  QPointer<QQuickItem> item_;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection itemVisible_;
  QMetaObject::Connection itemWindow_;
  QMetaObject::Connection windowShown_;
  QMetaObject::Connection windowVisibility_;
  QMetaObject::Connection windowState_;
  QMetaObject::Connection frame_;
  bool shown_ = false;
};

}  // namespace varn::ui
