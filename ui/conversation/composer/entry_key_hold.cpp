/*
 * Filters the key events of the window the item is in, keeps copies of those it holds back and
 * later sends them to the same window. Ending the hold only queues the release, and until that has
 * run, new keys join the back of the queue, which keeps them in typed order. Moving to another
 * window drops what is held.
 */
#include "ui/conversation/composer/entry_key_hold.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QQuickWindow>

namespace varn::ui::conversation {

EntryKeyHold::EntryKeyHold(QQuickItem* parent) : QQuickItem(parent) {}

EntryKeyHold::~EntryKeyHold() { watch(nullptr); }

void EntryKeyHold::setHolding(bool holding) {
  if (holding_ == holding) return;
  holding_ = holding;
  Q_EMIT holdingChanged();
  // After what ended the hold (the field taking the focus) has run its course.
  if (!holding_ && !held_.empty() && !releaseQueued_) {
    // The flag keeps a hold that is switched on and off again before the queued call runs from
    // queueing a second one.
    releaseQueued_ = true;
    QMetaObject::invokeMethod(this, &EntryKeyHold::release, Qt::QueuedConnection);
  }
}

void EntryKeyHold::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange) watch(value.window);
  QQuickItem::itemChange(change, value);
}

void EntryKeyHold::watch(QQuickWindow* window) {
  if (window_ == window) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
  if (!held_.empty()) {
    held_.clear();  // keys of another window
    Q_EMIT heldChanged();
  }
}

bool EntryKeyHold::fieldFocused() const {
  const QQuickItem* focused = window_ ? window_->activeFocusItem() : nullptr;
  // The window's content item is left out, since it can be the active focus item when no real
  // field is.
  return focused && focused != window_->contentItem() && focused->flags().testFlag(ItemAcceptsInputMethod);
}

bool EntryKeyHold::eventFilter(QObject* watched, QEvent* event) {
  // Keys sent by release() pass through this filter again; without the flag they would be held
  // once more.
  if (watched != window_ || releasing_) return false;
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  // Behind keys already held, a key waits its turn whatever has the focus.
  const bool behind = !held_.empty();
  if (!behind && (!holding_ || fieldFocused())) return false;
  // Presses and releases count separately, so 256 events are 128 plain keystrokes.
  if (held_.size() >= kMostHeld) return false;
  // The event belongs to its sender and ends with its delivery, so a copy is kept.
  held_.emplace_back(static_cast<QKeyEvent*>(event->clone()));
  Q_EMIT heldChanged();
  return true;
}

void EntryKeyHold::release() {
  releaseQueued_ = false;
  if (holding_) return;  // held again meanwhile: they wait for that hold's end
  // Moved out first, so that the list is already empty if a handler changes the window or the hold
  // during delivery.
  std::vector<std::unique_ptr<QKeyEvent>> keys = std::move(held_);
  held_.clear();
  releasing_ = true;
  for (const std::unique_ptr<QKeyEvent>& key : keys) {
    // Handling a key can close the window or take the item out of it; the remaining keys are then
    // dropped.
    if (!window_) break;
    QCoreApplication::sendEvent(window_, key.get());
  }
  releasing_ = false;
  if (!keys.empty()) Q_EMIT heldChanged();
}

}  // namespace varn::ui::conversation
