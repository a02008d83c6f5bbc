/*
 * Places an item of actions beside a text label's selection and keeps it there as things move. The
 * constructor parents the frame to the window's content or to the popup holding the label, then
 * `follow` subscribes to the label, its ancestors, the room and the window, and ends in `place`. A
 * change of parent runs `follow` again, while the other signals only rerun `place`, which reads
 * the current properties afresh. Label, room and frame may have different parents, so positions
 * are compared in scene coordinates.
 */
#include "ui/conversation/prose/selection_actions_frame.h"

#include <QMetaProperty>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

#include "ui/conversation/message_text_selection.h"

namespace varn::ui::conversation {

namespace {

using Box = MessageTextSelection::Box;

Box boxOf(const QRectF& r) { return Box{r.x(), r.y(), r.width(), r.height()}; }

QRectF rectangleAt(QQuickItem& label, int position) {
  // Stays an empty rectangle at 0, 0 if the label has no such method to invoke.
  QRectF rect;
  QMetaObject::invokeMethod(&label, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position));
  return rect;
}

// The selected words' box in the label: between its ends on one line, else
// the label's width over the lines from its first to its last.
QRectF selectionBox(QQuickItem& label, int start, int end) {
  const QRectF from = rectangleAt(label, std::min(start, end));
  const QRectF to = rectangleAt(label, std::max(start, end));
  // Tops less than half a point apart count as one line. Ends at x 10 and x 90, both with top 40
  // and bottom 60, give a box from 10 to 90 and 40 to 60. If the second end has top 60 and bottom
  // 80 in a label 300 wide, the box is 0 to 300 and 40 to 80.
  if (std::abs(from.top() - to.top()) < 0.5) {
    // The later position can lie further left in right-to-left text, so the edges are sorted
    // rather than taken in order.
    return QRectF(QPointF(std::min(from.left(), to.left()), from.top()),
                  QPointF(std::max(from.left(), to.left()), std::max(from.bottom(), to.bottom())));
  }
  return QRectF(0, from.top(), label.width(), to.bottom() - from.top());
}

// Whether the selection's first line reads right to left.
bool readsRightToLeft(QQuickItem& label, int start) {
  const auto* handle = label.property("textDocument").value<QQuickTextDocument*>();
  const QTextDocument* document = handle ? handle->textDocument() : nullptr;
  // Without a document the text counts as left to right.
  if (!document) return false;
  const QTextBlock block = document->findBlock(start);
  return block.isValid() && block.textDirection() == Qt::RightToLeft;
}

// The ancestor that says where a selection's actions would rather stand.
QQuickItem* roomOf(QQuickItem& label) {
  // Starts at the parent, so a `selectionRoom` on the label itself is not considered.
  for (QQuickItem* item = label.parentItem(); item; item = item->parentItem()) {
    if (item->property("selectionRoom").isValid()) return item;
  }
  return nullptr;
}

// Where the frame stands: in the window's content, or in the popup that
// holds the label (in the window's overlay, over the content).
QQuickItem* groundOf(QQuickItem& label) {
  QQuickItem* content = label.window() ? label.window()->contentItem() : nullptr;
  for (QQuickItem* item = &label; item; item = item->parentItem()) {
    QQuickItem* above = item->parentItem();
    // The overlay's direct child on the way up from the label is the popup's own item.
    if (above && above->inherits("QQuickOverlay")) return item;
    // In no window both sides are null at the topmost item; the second test keeps that from
    // returning a null parent.
    if (above == content && content) return content;
  }
  return content ? content : &label;
}

}  // namespace

SelectionActionsFrame::SelectionActionsFrame(QQuickItem& label, QQuickItem& actions)
    : QQuickItem(groundOf(label)), label_(&label), actions_(&actions) {
  setZ(kStacking);
  setVisible(false);
  // Sets the visual parent only. QObject ownership is not changed here, so `actions_` is a
  // QPointer that may become null.
  actions.setParentItem(this);
  connect(&actions, &QQuickItem::implicitWidthChanged, this, &SelectionActionsFrame::moved);
  connect(&actions, &QQuickItem::implicitHeightChanged, this, &SelectionActionsFrame::moved);
  connect(&actions, &QQuickItem::widthChanged, this, &SelectionActionsFrame::moved);
  connect(&actions, &QQuickItem::heightChanged, this, &SelectionActionsFrame::moved);
  // The label is known here only as a QQuickItem, so its selection signals are looked up by name,
  // and one it lacks is skipped.
  for (const char* signal : {"selectionStartChanged()", "selectionEndChanged()"}) {
    const int index = label.metaObject()->indexOfSignal(signal);
    if (index >= 0) {
      // Connecting by index finds `moved` by its name among the slots, so it must stay a declared
      // slot without arguments.
      QMetaObject::connect(&label, index, this, staticMetaObject.indexOfSlot("moved()"));
    }
  }
  follow();
}

SelectionActionsFrame::~SelectionActionsFrame() {
  // Cut while `followed_` and the pointers still exist; QObject's own disconnecting comes after
  // this class's members are destroyed.
  for (const QMetaObject::Connection& c : followed_) disconnect(c);
}

void SelectionActionsFrame::moved() { place(); }

// Every move of the label, of an ancestor or of the room, and every change
// of who they are.
void SelectionActionsFrame::follow() {
  // Without this, each rerun would double the connections, and ancestors the label has left would
  // go on moving the frame.
  for (const QMetaObject::Connection& c : followed_) disconnect(c);
  followed_.clear();
  if (!label_) return;
  room_ = roomOf(*label_);
  for (QQuickItem* item = label_; item; item = item->parentItem()) {
    for (auto signal : {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged,
                        &QQuickItem::heightChanged, &QQuickItem::visibleChanged}) {
      followed_.push_back(connect(item, signal, this, &SelectionActionsFrame::moved));
    }
    // A new parent changes the chain above and perhaps the room, so everything is subscribed again
    // rather than just placed again.
    followed_.push_back(connect(item, &QQuickItem::parentChanged, this, [this] { follow(); }));
  }
  if (room_) {
    const QMetaObject* meta = room_->metaObject();
    const QMetaProperty room = meta->property(meta->indexOfProperty("selectionRoom"));
    // A room that does not notify is still read at each placing, but its changes alone cause none.
    if (room.hasNotifySignal()) {
      followed_.push_back(QMetaObject::connect(room_, room.notifySignalIndex(), this,
                                               staticMetaObject.indexOfSlot("moved()")));
    }
  }
  if (QQuickWindow* shown = window()) {
    followed_.push_back(connect(shown, &QWindow::widthChanged, this, &SelectionActionsFrame::moved));
    followed_.push_back(connect(shown, &QWindow::heightChanged, this, &SelectionActionsFrame::moved));
  }
  place();
}

void SelectionActionsFrame::place() {
  QQuickWindow* shown = window();
  // The pointers turn null when their items are destroyed, and a hidden label hides the frame too.
  if (!label_ || !actions_ || !shown || !label_->isVisible()) {
    setVisible(false);
    return;
  }
  const int start = label_->property("selectionStart").toInt();
  const int end = label_->property("selectionEnd").toInt();
  const QRectF words = label_->mapRectToScene(selectionBox(*label_, start, end));
  const Box window{0, 0, static_cast<double>(shown->width()), static_cast<double>(shown->height())};
  const Box room = room_ ? boxOf(room_->mapRectToScene(room_->property("selectionRoom").toRectF())) : window;
  // An explicit size wins; at 0 the implicit size stands in, so the place is worked out for the
  // size the actions ask for.
  const double width = actions_->width() > 0 ? actions_->width() : actions_->implicitWidth();
  const double height = actions_->height() > 0 ? actions_->height() : actions_->implicitHeight();
  const std::optional<Box> place = MessageTextSelection::actionsPlace(boxOf(words), width, height, room, window,
                                                                      readsRightToLeft(*label_, std::min(start, end)));
  setVisible(place.has_value());
  if (!place) return;
  // On whole points, as the label's lines stand.
  const QPointF at(std::round(place->x), std::round(place->y));
  // Rounding is done in the scene, where 120.4 becomes 120, and only then is the point mapped to
  // the parent, whose coordinates `setPosition` takes.
  setPosition(parentItem() ? parentItem()->mapFromScene(at) : at);
  setSize(QSizeF(width, height));
}

}  // namespace varn::ui::conversation
