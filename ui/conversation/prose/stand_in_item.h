#pragma once
// An item that draws in the stead of a fuller one (a label's TextEdit, a
// code card's scrolling body) until a reader reaches for it, which is made
// then (`promote`): as the pointer comes over it, on a press, on keyboard
// focus, or at once in a window that does not draw with the software
// renderer on the GUI thread. A press that makes it, and what follows the
// press, is handed on to the item the made one names (`handedTo`), which
// takes it or leaves it to the items below as it would have; once the
// press is over, presses go to that item straight. Main thread only.

#include <QQuickItem>

class QFocusEvent;
class QHoverEvent;
class QMouseEvent;

namespace varn::ui::conversation {

class StandInItem : public QQuickItem {
 public:
  // `atItsTime`: a press is handed on at its own time (a TextEdit tells a
  // single press from a third one by it), else at none.
  StandInItem(QQuickItem* parent, bool atItsTime);

  // Makes the fuller item, if it is not made yet.
  virtual void promote() = 0;

 protected:
  // Whether the fuller item is made, and what a press goes on to then.
  virtual bool made() const = 0;
  virtual QQuickItem* handedTo() const = 0;
  // Once `promote` has made it: the fuller item takes the pointer, and
  // this item only the rest of a press it is handing on.
  void handOver();

  void itemChange(ItemChange change, const ItemChangeData& data) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void forward(QMouseEvent* event);

  bool atItsTime_ = false;
  bool pressed_ = false;  // a press being handed on
};

}  // namespace varn::ui::conversation
