#include "ui/conversation/diff/deferred_cache_buffer.h"

#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickWindow>
#include <QVariant>

#include <atomic>

namespace varn::ui::conversation {

namespace {

constexpr const char* kCacheBuffer = "cacheBuffer";

}  // namespace

DeferredCacheBuffer::DeferredCacheBuffer(QObject* parent) : QObject(parent) {}

DeferredCacheBuffer::~DeferredCacheBuffer() {
  QObject::disconnect(frame_);
  QObject::disconnect(windowChange_);
  for (const auto& connection : modelConnections_) QObject::disconnect(connection);
}

void DeferredCacheBuffer::setView(QQuickItem* view) {
  if (view == view_) return;
  release();
  QObject::disconnect(windowChange_);
  view_ = view;
  buffer_ = -1;
  if (view_) windowChange_ = connect(view_, &QQuickItem::windowChanged, this, &DeferredCacheBuffer::watchWindow);
  watchWindow();
  Q_EMIT viewChanged();
}

void DeferredCacheBuffer::setModel(QAbstractItemModel* model) {
  if (model == model_) return;
  for (const auto& connection : modelConnections_) QObject::disconnect(connection);
  modelConnections_.clear();
  model_ = model;
  if (model_) {
    modelConnections_.push_back(connect(model_, &QAbstractItemModel::rowsInserted, this, &DeferredCacheBuffer::hold));
    modelConnections_.push_back(connect(model_, &QAbstractItemModel::modelReset, this, &DeferredCacheBuffer::hold));
    modelConnections_.push_back(
        connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &DeferredCacheBuffer::finishBuffer));
  }
  Q_EMIT modelChanged();
}

void DeferredCacheBuffer::hold() {
  if (!view_ || holding_) return;
  if (buffer_ < 0) buffer_ = view_->property(kCacheBuffer).toInt();
  if (buffer_ <= 0) return;  // nothing to hold back
  holding_ = true;
  view_->setProperty(kCacheBuffer, 0);
}

void DeferredCacheBuffer::release() {
  if (!holding_) return;
  holding_ = false;
  if (view_) view_->setProperty(kCacheBuffer, buffer_);
}

// A list view waits for the one row it asked the incubator for before it
// asks for more of its buffer, and a row removed while it is being made is
// never delivered: the view would make no buffer rows again, only the rows in
// sight. So before rows leave, the buffer is held at nothing (the view asks
// for no more) and the incubator finishes what it is making.
void DeferredCacheBuffer::finishBuffer() {
  if (!view_) return;
  const QQmlEngine* engine = qmlEngine(view_);
  QQmlIncubationController* incubator = engine ? engine->incubationController() : nullptr;
  if (!incubator || incubator->incubatingObjectCount() == 0) return;
  hold();
  std::atomic<bool> more{true};
  incubator->incubateWhile(&more);
}

// Once a frame's polish has made the rows in sight: the view asks for the
// buffer's rows, which its engine's incubator makes between the frames after
// this one (or at once, without an incubator).
void DeferredCacheBuffer::frameDone() { release(); }

void DeferredCacheBuffer::watchWindow() {
  QQuickWindow* window = view_ ? view_->window() : nullptr;
  if (window == window_) return;
  QObject::disconnect(frame_);
  window_ = window;
  if (window_) frame_ = connect(window_, &QQuickWindow::afterAnimating, this, &DeferredCacheBuffer::frameDone);
}

}  // namespace varn::ui::conversation
