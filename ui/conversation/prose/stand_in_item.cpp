/*
 * Passes pointer and focus input from a light item to the fuller one it makes on demand. Hover, a
 * press, focus or a window not painted on the GUI thread leads to `promote`, and mouse events go
 * on through `forward`. `pressed_` marks a press in progress, during which this item keeps its
 * buttons so that the release still arrives here.
 */
#include "ui/conversation/prose/stand_in_item.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QQuickWindow>

#include "ui/conversation/prose/text_edit_painter.h"

namespace varn::ui::conversation {

StandInItem::StandInItem(QQuickItem* parent, bool atItsTime) : QQuickItem(parent), atItsTime_(atItsTime) {
  setFlag(ItemHasContents, true);
  setAcceptHoverEvents(true);
  // The buttons a read-only TextEdit takes.
  const bool selectionClipboard = QGuiApplication::clipboard()->supportsSelection();
  setAcceptedMouseButtons(selectionClipboard ? Qt::LeftButton | Qt::MiddleButton : Qt::LeftButton);
}

void StandInItem::handOver() {
  setAcceptHoverEvents(false);
  // `mousePressEvent` sets `pressed_` before it calls `promote`, so a handover in the middle of a
  // press leaves the buttons on.
  if (!pressed_) setAcceptedMouseButtons(Qt::NoButton);
}

void StandInItem::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  // A window that draws its text itself: the fuller item, once the change
  // is over.
  if (change == ItemSceneChange && data.window && !TextEditPainter::paintsOnGuiThread(*data.window) && !made()) {
    // Posted with this item as its context, so the call is dropped if the item is destroyed first.
    QMetaObject::invokeMethod(this, [this] { promote(); }, Qt::QueuedConnection);
  }
}

void StandInItem::forward(QMouseEvent* event) {
  QQuickItem* to = handedTo();
  if (!to) {
    event->ignore();
    return;
  }
  // The local position is mapped because the target reads it in its own coordinates; scene and
  // global positions hold for both items.
  QMouseEvent handed(event->type(), mapToItem(to, event->position()), event->scenePosition(),
                     event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                     event->pointingDevice());
  if (atItsTime_) handed.setTimestamp(event->timestamp());
  QCoreApplication::sendEvent(to, &handed);
  // A refusal by the target becomes this item's own, so the window can offer the press to items
  // below.
  event->setAccepted(handed.isAccepted());
  // Mirrors the target's wish to keep the grab, so a flickable ancestor does not steal a drag that
  // is selecting text.
  setKeepMouseGrab(to->keepMouseGrab());
}

void StandInItem::mousePressEvent(QMouseEvent* event) {
  // This item takes the rest of the press (its release) to hand it on.
  pressed_ = true;
  promote();
  forward(event);
  // A refused press brings no release here, so the state is cleared at once.
  pressed_ = event->isAccepted();
  if (!pressed_ && made()) setAcceptedMouseButtons(Qt::NoButton);
}

void StandInItem::mouseMoveEvent(QMouseEvent* event) { forward(event); }

void StandInItem::mouseReleaseEvent(QMouseEvent* event) {
  forward(event);
  pressed_ = false;
  // Presses go to the fuller item itself from now on.
  if (made()) setAcceptedMouseButtons(Qt::NoButton);
}

void StandInItem::mouseDoubleClickEvent(QMouseEvent* event) { forward(event); }

// A lost grab means no release will come, so this does the release's tidying.
void StandInItem::mouseUngrabEvent() {
  pressed_ = false;
  if (made()) setAcceptedMouseButtons(Qt::NoButton);
}

void StandInItem::hoverEnterEvent(QHoverEvent* event) {
  promote();
  event->ignore();
}

void StandInItem::focusInEvent(QFocusEvent* event) {
  QQuickItem::focusInEvent(event);
  promote();
  if (QQuickItem* to = handedTo()) to->forceActiveFocus(event->reason());
}

}  // namespace varn::ui::conversation
