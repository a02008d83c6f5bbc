#pragma once
// Keyboard focus as desktop toolkits show it and work it.
//
// `FocusRingRules`: the ring shows on the item that holds the focus when the
// keyboard moved the focus there (Tab, Shift+Tab, an arrow, Escape that
// gave it back), never when a click gave it, and goes at the next press of
// the pointer, as GTK and browsers draw their focus (":focus-visible").
// `pressesFocusedControl`: Space, Return and keypad Enter press the focused
// control, once per press; a Qt Quick Controls button, which takes Space
// alone, takes Return and Enter as Space.
//
// `KeyboardFocus` (the QML singleton of the same name in "Varn.Ui") applies
// the rules to the application's input: an event filter on it sees the
// platform's key and pointer presses, and the application's focus object
// tells each move of the focus. A focus the keyboard moved into a
// scrolling view (a Flickable, a list) scrolls it into the view's room
// (scroll_room_rules.h): the part of the view nothing covers, which the
// view may say with properties of its own: `coveredTop` and
// `coveredBottom`, what stands drawn over its top and its foot (a dock, a
// composer), and `revealBottom`, what a focused item keeps clear of at the
// foot (the covered part and a fade above it; `coveredBottom` where it says
// none). Escape that closes what held the focus (a popup, a sheet, a menu)
// gives it back to the last control that held it and still shows, where it
// was before that opened: when it leaves the focus on nothing that takes
// Tab, and when a popup it closed hands the focus on to another control
// (Qt Quick gives it to the window's content, whose focused field then
// takes it).
// `KeyPress` (attached, "Varn.Ui"): an item that uses `KeyPress.onPressed`
// takes the focus on Tab and is pressed by those keys while it holds it (a
// mouse area that draws a button); items of one `KeyPress.group` (the
// options of a list) pass the focus on with the arrow keys in the order
// they stand on screen (`arrowStep`): Down to the next, Up to the one
// before, Left and Right to the item beside on that side, the group laid
// out in the layout direction of the row that holds it:
//
//     MouseArea {
//         onClicked: root.act()
//         KeyPress.onPressed: root.act()
//         KeyPress.group: "options"
//         Accessible.onPressAction: root.act()
//     }
//
// `TabOrder` (attached, "Varn.Ui"): on a list (`TabOrder.followsRows`)
// the focus chain goes through its rows in the order they stand, top to
// bottom, as they are read. Qt's chain follows the order of the content's
// children, which is the order the list made its rows: a row made again as
// the list scrolls, or one made above those there, would come last. Past
// the rows a list shows Tab goes on into those it has not made or shown
// yet, and passes a list whose room shows no control (rows_tab.h); a focus
// on such a list itself rests there, its keys scrolling it.
// On a panel or a sheet over the page (`TabOrder.fence`) Tab and Shift+Tab
// go round its controls while the focus is in it, as in a popup, never out
// to the page it covers.
//
//     ListView { TabOrder.followsRows: true }
//     Rectangle { TabOrder.fence: true }
//
// A menu's items (`KeyPress.wraps`) come round at their ends; a control
// that has a context menu hears `KeyPress.onContextMenu`:
//
//     MouseArea { KeyPress.group: "plus"; KeyPress.wraps: true }
//     Item { KeyPress.onContextMenu: menu.open() }
//
// `FocusRingFrame` (the item under "Varn.Ui"'s `FocusRing`): where the ring
// around the focused item stands in it, cut by the clipping items above the
// focused one and at the covered foot of a scrolling view
// (`coveredBottom`), for an item inside its parent; an item may name
// another to ring (`focusRingItem`, a field ringed as its card), its
// corner (`focusRingRadius`; one that shows only once its control holds
// the focus, too) and the rectangles in it to go round, one ring each
// (`focusRingRects`, a link's lines). It follows the item at each frame
// while the ring shows or waits for the item to show, and looks at nothing
// otherwise; a focus the keyboard moved into a scrolling view is brought
// into the view's room, and again where the item moved in the view's
// content while the view stood still (the rows above it laid out after it
// came). Main thread
// only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "ui/theme/rows_tab.h"

class QEvent;
class QKeyEvent;
class QQuickWindow;

namespace varn::ui {

class FocusRingRules {
 public:
  enum class Input {
    key,         // any other key
    navigation,  // a key that moves the focus: Tab, Shift+Tab, an arrow, Escape
    pointer,     // a press of a mouse button, a touch or a pen
  };
  // An input before it is delivered; true when it changes `shown`.
  bool input(Input input);
  // The focus moved; true when it changes `shown`.
  bool focusMoved();
  bool shown() const { return shown_; }

  // Which input a key is (Qt::Key values).
  static Input inputOfKey(int key);

 private:
  bool keyboardLast_ = false;
  bool shown_ = false;
};

// Where an arrow key (a Qt::Key) moves the focus in a group of items laid
// out in `direction`, in the order they are read (top to bottom, each line
// from its start): Down to the next and Up to the one before; Right to the
// next and Left to the one before in a left-to-right layout, the other way
// round in a right-to-left one (its lines start at the right), so that
// either goes to the item on its side, as Qt's mirrored layouts have it.
// Any other key moves nothing.
enum class ArrowStep { none, next, previous };
ArrowStep arrowStep(int key, Qt::LayoutDirection direction);

// Where a key moves the focus in a group of items (a list's rows, a
// menu's items, a track's levels): an arrow as `arrowStep` has it, Home to
// the first and End to the last. Any other key, or one with a modifier but
// the keypad's, moves nothing.
enum class GroupStep { none, next, previous, first, last };
GroupStep groupStep(int key, Qt::KeyboardModifiers modifiers, Qt::LayoutDirection direction);

// Where an item of a group stands in the order it is read: its top, then
// its place along its line from the line's start.
using ReadingPlace = std::pair<double, double>;
// The item `step` goes to among items standing at `places`, from the one
// at `from` (an index into `places`; past its end for none of them): the
// nearest after it or before it in reading order, the first or the last.
// At an end a list and a track stay where they are (none), a menu comes
// round to its other end (`wraps`). From none of them, next goes to the
// first and previous to the last.
std::optional<std::size_t> groupTarget(const std::vector<ReadingPlace>& places, std::size_t from, GroupStep step,
                                       bool wraps);

// Whether a press of `key` with `modifiers` opens the context menu of the
// control that holds the focus: the Menu key, or Shift+F10.
bool opensContextMenu(int key, Qt::KeyboardModifiers modifiers);

// The direction `item` is laid out in: that of the nearest row, grid,
// flow or view above it that lays out its items (`effectiveLayoutDirection`,
// its own mirrored by `LayoutMirroring`), else right to left where
// `LayoutMirroring` mirrors the item.
Qt::LayoutDirection layoutDirectionOf(const QQuickItem& item);

// Whether a press of `key` (a Qt::Key) with `modifiers` presses the control
// that holds the focus: Space, Return or Enter, with no modifier but the
// keypad's, and not a key held down repeating.
bool pressesFocusedControl(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);
// Whether a press opens the link that holds the focus, as a browser has
// it: Return or Enter as `pressesFocusedControl` takes them; not Space,
// which scrolls the page.
bool opensFocusedLink(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);

class KeyboardFocus : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool ringShown READ ringShown NOTIFY ringShownChanged)

 public:
  // The application's one, made at the first call (after the
  // QGuiApplication).
  static KeyboardFocus& application();

  bool ringShown() const { return rules_.shown(); }
  // Whether a focus on `item` rests on nothing a user works: no item, or
  // one that stands in no popup (a menu keeps the focus it took) and is no
  // control (`standsAsControl`).
  Q_INVOKABLE static bool restsNowhere(QQuickItem* item);
  // Whether `item` is a control a user works: in a window, shown, enabled
  // (a mouse area as one too), taking Tab, and drawn (no item at or above
  // it is drawn at no opacity). Where it stands in a scrolling view or in
  // the window does not count.
  static bool standsAsControl(const QQuickItem& item);
  // Whether `item` is `scope` or stands in it.
  Q_INVOKABLE static bool within(QQuickItem* scope, QQuickItem* item);
  // Where a focus the keyboard had goes that rests nowhere (`focused`)
  // because the control that held it last (`held`; none once it was
  // destroyed) went: taken out of the window, hidden, disabled or drawn at
  // no opacity. A control that Tab or Shift+Tab had just reached and that
  // went as the focus came is passed: the next control that way. Else the
  // first control in `card` (what stands where the control was; none while
  // it has none, until it makes them) that approves nothing (an item whose
  // `approves` holds is passed: a second press must not approve the next
  // request), else, without a card, `fallback`. An approving control that
  // goes while it holds the focus gives it up (Qt Quick would leave it
  // there, to be taken back as the control shows again for the request
  // that took its place), and standing again it still counts as gone.
  // None while the focus rests on a control or in a popup, and
  // where the control still stands (it let the focus go itself) or stood
  // in `fallback` or in a popup, whose own rules move their focus.
  Q_INVOKABLE QQuickItem* focusAfterLoss(QQuickItem* focused, QQuickItem* held, QQuickItem* card,
                                         QQuickItem* fallback) const;
  // The control in `scope` a keyboard that comes into it goes to: the
  // first of them named `preferred` (a list's chosen row), else the first
  // of them in the focus chain; none while it has none.
  Q_INVOKABLE static QQuickItem* entryControlIn(QQuickItem* scope, const QString& preferred = {});
  // Whether a key moves the focus in a group (`groupStep`).
  Q_INVOKABLE static bool stepsInGroup(int key, int modifiers);
  // Where a key scrolls a view that scrolls sideways (a code block wider
  // than its card), from `contentX`, its content `contentWidth` wide in a
  // view `width` wide: Left and Right by `kSideStep` points toward their
  // side, Home and End to the start and the end of its lines (the right
  // in a right-to-left one); -1 for any other key.
  Q_INVOKABLE static double sideScroll(int key, int modifiers, double contentX, double contentWidth, double width,
                                       bool rightToLeft);
  static constexpr double kSideStep = 40;
  // The level a key moves a track of `count` levels to from `current`
  // (-1 for none chosen), its levels laid out along a line in the layout
  // direction (`rightToLeft`): a group's step that stops at its ends; -1
  // for a key that moves nothing or stays.
  Q_INVOKABLE static int trackStep(int key, int modifiers, int count, int current, bool rightToLeft);
  // Where Tab (`forward`) or Shift+Tab goes from `focused` inside
  // `fence`: the next control in it that way, round from its last to its
  // first; its first (last) from the fence itself; none while it has none.
  static QQuickItem* nextInFence(QQuickItem& fence, QQuickItem& focused, bool forward);
  // Whether the focus in `view`'s window stands on a control in `view` (a
  // scrolling view) that does not stand whole in its room (what nothing
  // covers, below): the view moved it there.
  Q_INVOKABLE static bool focusLeftRoom(QQuickItem* view);
  // Whether `item` is a list whose rows Tab goes through
  // (`TabOrder.followsRows`): a focus on the list itself rests there, its
  // keys scrolling it.
  static bool takesKeysOfItsRows(const QQuickItem& item);
  // The focus to `view` itself, none of its items (a scrolling view is a
  // focus scope, which would hand it to the one that held it last).
  Q_INVOKABLE static void focusOnView(QQuickItem* view);
  // Before Tab or Shift+Tab moves the focus: the items the window's views
  // have begun to make over later frames (a list's rows near its view) are
  // made now, so that a key pressed before those frames finds them among
  // the controls it goes through.
  static void finishMaking(QQuickWindow& window);
  // Tab or Shift+Tab looks for the next control past the rows a list shows
  // (rows_tab.h): the focus moves once the frame laid them out.
  bool tabbing() const { return rowsTab_.looking(); }

 Q_SIGNALS:
  void ringShownChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit KeyboardFocus(QObject* parent);
  void focusMoved();
  void focusMovedTo(QQuickItem* item);
  // Follows the control that holds the focus, if it approves: gone, it
  // gives the focus up.
  void watchFocused(QQuickItem* item);
  // After Escape: the focus back on the last control that still shows,
  // when it rests on nothing that takes Tab.
  void restoreAfterEscape(QQuickWindow* window);
  // The last control that held the focus and still shows in `window`,
  // other than `besides` and outside `outside` (when given); none when
  // there is none.
  QQuickItem* lastHeld(QQuickWindow* window, const QQuickItem* besides, const QQuickItem* outside = nullptr) const;
  // Whether a Return or Enter to the window goes to a Qt Quick Controls
  // button as Space: a press while one holds the focus (`focused`), and
  // the release of such a press.
  bool isReturnForAButton(const QKeyEvent& key, QQuickItem* focused);

  FocusRingRules rules_;
  // The way the last input moved the focus when it was Tab (true) or
  // Shift+Tab; none after any other input.
  std::optional<bool> lastTab_;
  // The controls that held the focus, the latest last (a few).
  std::vector<QPointer<QQuickItem>> held_;
  bool returnPressedAButton_ = false;
  // The popup Escape was pressed in, until the focus leaves it or another
  // input comes.
  QPointer<QQuickItem> escapedPopup_;
  QPointer<QQuickItem> watched_;
  QMetaObject::Connection watchedVisible_;
  QMetaObject::Connection watchedEnabled_;
  // Tab along a list's rows past the ones it shows.
  RowsTab rowsTab_;
};

// Scrolls each scrolling view above `item` (up to the window) as little as
// shows the item whole in the view's room, or its top when it is taller
// than the room; a view that scrolls its items sideways
// (`readsRightToLeft`: a wide table's), across, an item no wider than it
// whole.
void revealInScrollingViews(QQuickItem& item);
// Scrolls the nearest scrolling view above `item` on by the item's height
// beyond its room (down when `forward`), making what a list shows there (a
// list at that end already makes what it shows); false when there is no
// view or a view other than a list stands at that end.
bool revealBeyond(QQuickItem& item, bool forward);

class KeyPress : public QObject {
  Q_OBJECT
  QML_ATTACHED(KeyPress)
  Q_PROPERTY(QString group READ group WRITE setGroup NOTIFY groupChanged)
  // The group is a menu: the arrows come round at its ends.
  Q_PROPERTY(bool wraps READ wraps WRITE setWraps NOTIFY wrapsChanged)

 public:
  explicit KeyPress(QObject* attachee);
  static KeyPress* qmlAttachedProperties(QObject* object);

  QString group() const { return group_; }
  void setGroup(const QString& group);
  bool wraps() const { return wraps_; }
  void setWraps(bool wraps);

 Q_SIGNALS:
  void pressed();
  // The Menu key or Shift+F10 while the item holds the focus
  // (`opensContextMenu`); taken only by an item that hears it.
  void contextMenu();
  void groupChanged();
  void wrapsChanged();

 private Q_SLOTS:
  void followEnabled();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The group's item `step` goes to from `from` in reading order in
  // `direction` (`groupTarget`); none at the group's end.
  QQuickItem* neighbour(QQuickItem& from, GroupStep step, Qt::LayoutDirection direction) const;
  QString group_;
  bool wraps_ = false;
};

// Stacks `parent`'s children in the order they stand top to bottom (`y`;
// children at one height keep their order), which is the order the focus
// chain goes through them. What is drawn stays: an item's `z` is kept, and
// items of one `z` that do not overlap draw the same in any order. True
// when it moved any.
bool stackInReadingOrder(QQuickItem& parent);

class TabOrder : public QObject {
  Q_OBJECT
  QML_ATTACHED(TabOrder)
  Q_PROPERTY(bool followsRows READ followsRows WRITE setFollowsRows NOTIFY followsRowsChanged)
  Q_PROPERTY(bool fence READ fence WRITE setFence NOTIFY fenceChanged)

 public:
  explicit TabOrder(QObject* attachee);
  static TabOrder* qmlAttachedProperties(QObject* object);

  bool followsRows() const { return followsRows_; }
  void setFollowsRows(bool follows);
  bool fence() const { return fence_; }
  void setFence(bool fence);
  // The fence `item` stands in (the nearest above it, itself too), none
  // outside every fence that shows.
  static QQuickItem* fenceOf(QQuickItem* item);

 Q_SIGNALS:
  void followsRowsChanged();
  void fenceChanged();

 private:
  // The rows' parent: a view's content item, else the item itself.
  QQuickItem* rowsParent() const;
  // Each row followed as it moves, and the rows put in order.
  void followRows();
  void arrange();

  bool followsRows_ = false;
  bool fence_ = false;
  bool arranging_ = false;
  QMetaObject::Connection children_;
};

class FocusRingFrame : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QRectF frame READ frame NOTIFY changed)
  Q_PROPERTY(double radius READ radius NOTIFY changed)
  // The item the ring stands around now, none while it does not show.
  Q_PROPERTY(QQuickItem* ringed READ ringed NOTIFY changed)
  // The ring's further pieces, each a frame as `frame` is, where the
  // focused item rings several rectangles (a link's lines): `frame` goes
  // round the first.
  Q_PROPERTY(QVariantList moreFrames READ moreFrames NOTIFY changed)

 public:
  explicit FocusRingFrame(QQuickItem* parent = nullptr);
  ~FocusRingFrame() override;

  bool shown() const { return shown_; }
  QRectF frame() const { return frame_; }
  double radius() const { return radius_; }
  QQuickItem* ringed() const { return shown_ ? ringed_.data() : nullptr; }
  QVariantList moreFrames() const;

 Q_SIGNALS:
  void changed();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void followWindow();
  void follow();

  QPointer<QQuickWindow> window_;
  QPointer<QQuickItem> ringed_;
  QPointer<QQuickItem> lastFocused_;
  // Where the focused item stood last in its nearest scrolling view: the
  // view, its offset and the item's top in its content.
  QPointer<QQuickItem> keptView_;
  double keptContentY_ = 0;
  double keptTop_ = 0;
  QMetaObject::Connection focusItem_;
  QMetaObject::Connection frameTick_;
  QMetaObject::Connection ringShown_;
  bool shown_ = false;
  QRectF frame_;
  std::vector<QRectF> moreFrames_;
  double radius_ = 0;
};

}  // namespace varn::ui
