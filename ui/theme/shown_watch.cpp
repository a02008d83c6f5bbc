#include "ui/theme/shown_watch.h"

#include <QQuickWindow>
#include <QRectF>

namespace varn::ui {

ShownWatch::ShownWatch(QObject* parent) : QObject(parent) {}

ShownWatch::~ShownWatch() = default;

void ShownWatch::setItem(QQuickItem* item) {
  if (item == item_) return;
  QObject::disconnect(itemVisible_);
  QObject::disconnect(itemWindow_);
  item_ = item;
  // The item's own changes are taken after the signal's turn: an item on
  // its way out signals them from its destructor, where what follows from
  // them (a binding of its own) must not run.
  if (item_) {
    itemVisible_ = connect(item_, &QQuickItem::visibleChanged, this, &ShownWatch::check, Qt::QueuedConnection);
    itemWindow_ = connect(item_, &QQuickItem::windowChanged, this, &ShownWatch::followWindow, Qt::QueuedConnection);
  }
  Q_EMIT itemChanged();
  followWindow();
}

void ShownWatch::followWindow() {
  QQuickWindow* window = item_ ? item_->window() : nullptr;
  if (window != window_) {
    for (QMetaObject::Connection* connection : {&windowShown_, &windowVisibility_, &windowState_, &frame_}) {
      QObject::disconnect(*connection);
      *connection = {};
    }
    window_ = window;
    if (window_) {
      windowShown_ = connect(window_, &QWindow::visibleChanged, this, &ShownWatch::check);
      windowVisibility_ = connect(window_, &QWindow::visibilityChanged, this, &ShownWatch::check);
      windowState_ = connect(window_, &QWindow::windowStateChanged, this, &ShownWatch::check);
    }
  }
  check();
}

void ShownWatch::check() {
  // A look at every frame only while the item is visible in a shown window:
  // what else moves it into view draws a frame first.
  const bool looking = item_ && window_ && item_->isVisible() && window_->isVisible();
  if (looking && !frame_) frame_ = connect(window_, &QQuickWindow::afterAnimating, this, &ShownWatch::check);
  if (!looking && frame_) {
    QObject::disconnect(frame_);
    frame_ = {};
  }
  const bool shown = item_ && canBeSeen(*item_);
  if (shown == shown_) return;
  shown_ = shown;
  Q_EMIT shownChanged();
}

bool ShownWatch::canBeSeen(const QQuickItem& item) {
  const QQuickWindow* window = item.window();
  if (!window || !window->isVisible() || window->visibility() == QWindow::Minimized ||
      (window->windowStates() & Qt::WindowMinimized) || !item.isVisible()) {
    return false;
  }
  const auto sceneRect = [](const QQuickItem& at) { return at.mapRectToScene(QRectF(0, 0, at.width(), at.height())); };
  QRectF seen = sceneRect(item).intersected(QRectF(0, 0, window->width(), window->height()));
  for (const QQuickItem* at = &item; at && !seen.isEmpty(); at = at->parentItem()) {
    if (at->opacity() <= 0) return false;
    if (at != &item && at->clip()) seen = seen.intersected(sceneRect(*at));
  }
  return !seen.isEmpty();
}

}  // namespace varn::ui
