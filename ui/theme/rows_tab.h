#pragma once
// Tab and Shift+Tab along a list's rows (`TabOrder.followsRows`) past the
// ones it shows. A list makes only the rows near its view, and a row makes
// its parts (a message's bubble, its prose, its cards) only once it shows:
// the focus chain goes to the next control among the rows in view as it
// stands; past them, the list scrolls on, as the reader's move, until what
// it looked at last stands at the view's far side, and after the frame that
// laid the rows out there the nearest control beyond the one focused takes
// the focus (a row that frame moved out of view is brought in again). At the list's
// end with none that way, the list goes back to where it stood and the
// focus on out of it. Up at the top of a list with a function
// `rowsComeAbove()`, the push counts as a drag there does (it may ask for
// older rows); while they come, Shift+Tab leaves the list at its top and
// the focus where it was (on the list where that control left its room),
// for the next Shift+Tab to go on into them. From the list itself (whose
// keys scroll it), Tab goes to the first control in view at its room's
// top or below, Shift+Tab to the last at its room's foot or above. A list
// that cannot show the control Tab would come to where nothing is drawn
// over it (a request docked over nearly all of it: `ScrollRoom::shows`) is
// passed.
//
// Tab and Shift+Tab pressed while it looks wait for it and go on after; a
// press of the pointer ends the look where it stands. Main thread only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <vector>

class QQuickItem;
class QQuickWindow;

namespace varn::ui {

// Whether `item` is a list whose rows Tab goes through in reading order
// (`TabOrder.followsRows`).
bool followsRows(const QQuickItem& item);

class RowsTab : public QObject {
  Q_OBJECT

 public:
  explicit RowsTab(QObject* parent = nullptr);
  ~RowsTab() override;

  // Tab (`forward`) or Shift+Tab in `window`: true where it is taken here
  // (it goes along a list's rows, or waits for the look that runs), false
  // where the focus chain takes it as it stands.
  bool take(QQuickWindow& window, bool forward);
  // A look past the rows shown runs (its focus comes after a frame).
  bool looking() const { return search_.has_value(); }
  // A press of the pointer: the look ends where it stands.
  void pointerPressed();

 private:
  struct Search {
    QPointer<QQuickWindow> window;
    QPointer<QQuickItem> view;
    QPointer<QQuickItem> rows;
    QPointer<QQuickItem> from;  // the focused control; none from the list itself
    // The edge of what was looked at: the focused control, then the row at
    // the far side of the view that way after each look.
    QPointer<QQuickItem> edge;
    bool forward = true;
    bool onView = false;  // from the list itself
    double anchor = 0;    // in the rows' coordinates as it began: the next lies beyond it
    double start = 0;   // where the list stood
    bool asksAbove = false;
    bool told = false;  // the list was told the reader moves it
    int steps = 0;
    std::vector<bool> held;  // Tab (true) and Shift+Tab pressed meanwhile
  };
  // The next control that way stands in rows whose room cannot show it:
  // the focus on past the list.
  bool passWithoutRoom(QQuickWindow& window, bool forward);
  // The nearest control in view beyond the anchor; none where there is
  // none.
  QQuickItem* beyond(const Search& search) const;
  // The row at the view's far side that way (its top going up), none
  // where the view shows none.
  QQuickItem* edgeRow(const Search& search) const;
  void step();
  void frameDrawn();
  void finish(QQuickItem* found);

  std::optional<Search> search_;
  QMetaObject::Connection frame_;
  // A window that draws no frame (hidden) is looked at without one; a
  // shown one's frame that never comes ends the wait too.
  QTimer noFrame_;
};

}  // namespace varn::ui
