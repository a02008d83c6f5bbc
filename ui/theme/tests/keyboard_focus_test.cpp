// The keyboard's focus: when the ring shows (a focus the keyboard moved,
// never one a click gave), which keys press the focused control, and, in a
// window, Tab through controls that take it, Space and Return pressing the
// one that holds it, the ring around it cut by a clipping item, a click
// that takes the ring away, Tab past a disabled control, and the arrows within a group of options in a
// scrolling view, which brings the focused one into view; Escape that
// closes a popup gives the focus back to the control that opened it; a
// Qt Quick Controls button pressed by Return; the ring round an item a
// control shows once it holds the focus; Left and Right within a group to
// the item on their side in a left-to-right and a right-to-left layout;
// Tab and Shift+Tab through controls still being made when they come, and
// on into a list's rows not made yet, each control brought into the room
// its view's covered foot leaves; where a focused item is brought to.
#include "ui/theme/keyboard_focus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/theme/resource_bundle.h"
#include "ui/theme/scroll_room_rules.h"
#include "ui/theme/tests/qt_test_app.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/ui_qml.h"

namespace keyboard_focus_test {

using varn::ui::FocusRingRules;
using Input = FocusRingRules::Input;

TEST(FocusRingRules, ShowsOnAFocusTheKeyboardMoved) {
  struct Step {
    char what;  // k: a key, n: a navigation key, p: the pointer, f: the focus moved
    bool shown;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"nothing yet: an entry focus shows none", {{'f', false}}},
      {"Tab moves it", {{'n', true}, {'f', true}}},
      {"a click moves it", {{'p', false}, {'f', false}}},
      {"a click after Tab takes the ring away", {{'n', true}, {'f', true}, {'p', false}}},
      {"typing keeps a ring away that a click took", {{'p', false}, {'f', false}, {'k', false}}},
      {"a key that moves the focus by its action shows it", {{'p', false}, {'k', false}, {'f', true}}},
      {"an arrow shows it again", {{'p', false}, {'f', false}, {'n', true}}},
  };
  for (const auto& c : cases) {
    FocusRingRules rules;
    for (const auto& step : c.steps) {
      switch (step.what) {
        case 'k': rules.input(Input::key); break;
        case 'n': rules.input(Input::navigation); break;
        case 'p': rules.input(Input::pointer); break;
        default: rules.focusMoved(); break;
      }
      EXPECT_EQ(rules.shown(), step.shown) << c.name;
    }
  }
  EXPECT_EQ(FocusRingRules::inputOfKey(Qt::Key_Backtab), Input::navigation);
  EXPECT_EQ(FocusRingRules::inputOfKey(Qt::Key_Escape), Input::navigation);
  EXPECT_EQ(FocusRingRules::inputOfKey(Qt::Key_A), Input::key);
}

TEST(FocusRingRules, KeysThatPressTheFocusedControl) {
  // A link opens as a browser's does: by Return and Enter, not Space.
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool repeat;
    bool presses;
    bool opensLink;
  } cases[] = {
      {Qt::Key_Space, Qt::NoModifier, false, true, false},
      {Qt::Key_Return, Qt::NoModifier, false, true, true},
      {Qt::Key_Enter, Qt::KeypadModifier, false, true, true},
      {Qt::Key_Space, Qt::NoModifier, true, false, false},
      {Qt::Key_Return, Qt::NoModifier, true, false, false},
      {Qt::Key_Return, Qt::ShiftModifier, false, false, false},
      {Qt::Key_Return, Qt::ControlModifier, false, false, false},
      {Qt::Key_A, Qt::NoModifier, false, false, false},
      {Qt::Key_Tab, Qt::NoModifier, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varn::ui::pressesFocusedControl(c.key, c.modifiers, c.repeat), c.presses) << c.key;
    EXPECT_EQ(varn::ui::opensFocusedLink(c.key, c.modifiers, c.repeat), c.opensLink) << c.key;
  }
}

TEST(FocusRingRules, ArrowsStepInTheLayoutDirection) {
  using varn::ui::ArrowStep;
  const struct {
    int key;
    Qt::LayoutDirection direction;
    ArrowStep step;
  } cases[] = {
      {Qt::Key_Down, Qt::LeftToRight, ArrowStep::next},   {Qt::Key_Down, Qt::RightToLeft, ArrowStep::next},
      {Qt::Key_Up, Qt::LeftToRight, ArrowStep::previous}, {Qt::Key_Up, Qt::RightToLeft, ArrowStep::previous},
      {Qt::Key_Right, Qt::LeftToRight, ArrowStep::next},  {Qt::Key_Right, Qt::RightToLeft, ArrowStep::previous},
      {Qt::Key_Left, Qt::LeftToRight, ArrowStep::previous}, {Qt::Key_Left, Qt::RightToLeft, ArrowStep::next},
      {Qt::Key_Tab, Qt::RightToLeft, ArrowStep::none},    {Qt::Key_Space, Qt::LeftToRight, ArrowStep::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varn::ui::arrowStep(c.key, c.direction), c.step) << c.key << " " << c.direction;
  }
}

TEST(FocusRingRules, KeysStepInAGroupAndOpenAContextMenu) {
  using varn::ui::GroupStep;
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    Qt::LayoutDirection direction;
    GroupStep step;
  } keys[] = {
      {Qt::Key_Down, Qt::NoModifier, Qt::LeftToRight, GroupStep::next},
      {Qt::Key_Left, Qt::NoModifier, Qt::RightToLeft, GroupStep::next},
      {Qt::Key_Up, Qt::KeypadModifier, Qt::LeftToRight, GroupStep::previous},
      {Qt::Key_Home, Qt::NoModifier, Qt::RightToLeft, GroupStep::first},
      {Qt::Key_End, Qt::NoModifier, Qt::LeftToRight, GroupStep::last},
      // A modifier leaves the key to what holds it (a selection, a scroll).
      {Qt::Key_Down, Qt::ShiftModifier, Qt::LeftToRight, GroupStep::none},
      {Qt::Key_End, Qt::ControlModifier, Qt::LeftToRight, GroupStep::none},
      {Qt::Key_Return, Qt::NoModifier, Qt::LeftToRight, GroupStep::none},
  };
  for (const auto& k : keys) {
    EXPECT_EQ(varn::ui::groupStep(k.key, k.modifiers, k.direction), k.step) << k.key << " " << k.modifiers;
  }
  EXPECT_TRUE(varn::ui::opensContextMenu(Qt::Key_Menu, Qt::NoModifier));
  EXPECT_TRUE(varn::ui::opensContextMenu(Qt::Key_F10, Qt::ShiftModifier));
  EXPECT_FALSE(varn::ui::opensContextMenu(Qt::Key_F10, Qt::NoModifier));
  EXPECT_FALSE(varn::ui::opensContextMenu(Qt::Key_Menu, Qt::ControlModifier));
  EXPECT_FALSE(varn::ui::opensContextMenu(Qt::Key_F10, Qt::ShiftModifier | Qt::ControlModifier));
}

TEST(FocusRingRules, AGroupsEndsStopAListAndComeRoundInAMenu) {
  using varn::ui::GroupStep;
  // Three items read top to bottom, the second and third on one line, the
  // third to the right of it; given out of order, as a list makes its rows.
  const std::vector<varn::ui::ReadingPlace> places{{40, 60}, {0, 0}, {40, 10}};
  const std::size_t none = places.size();
  const struct {
    std::size_t from;
    GroupStep step;
    bool wraps;
    std::optional<std::size_t> to;
  } cases[] = {
      {1, GroupStep::next, false, 2},       {2, GroupStep::next, false, 0},
      {0, GroupStep::next, false, {}},      {0, GroupStep::next, true, 1},
      {1, GroupStep::previous, false, {}},  {1, GroupStep::previous, true, 0},
      {0, GroupStep::previous, false, 2},   {2, GroupStep::first, false, 1},
      {1, GroupStep::last, true, 0},        {none, GroupStep::next, false, 1},
      {none, GroupStep::previous, false, 0}, {1, GroupStep::none, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varn::ui::groupTarget(places, c.from, c.step, c.wraps), c.to)
        << "from " << c.from << " step " << static_cast<int>(c.step) << " wraps " << c.wraps;
  }
  // A track of four levels: Right and Down up a level, Left and Up down,
  // Home and End to its ends, which stop it; mirrored, Left goes up.
  using varn::ui::KeyboardFocus;
  const struct {
    int key;
    int current;
    bool rightToLeft;
    int to;
  } track[] = {
      {Qt::Key_Right, 1, false, 2}, {Qt::Key_Left, 1, false, 0}, {Qt::Key_Left, 1, true, 2},
      {Qt::Key_Down, 3, false, -1}, {Qt::Key_Up, 0, false, -1}, {Qt::Key_End, 1, false, 3},
      {Qt::Key_Home, 0, false, -1}, {Qt::Key_Right, -1, false, 0}, {Qt::Key_Space, 1, false, -1},
  };
  for (const auto& t : track) {
    EXPECT_EQ(KeyboardFocus::trackStep(t.key, Qt::NoModifier, 4, t.current, t.rightToLeft), t.to)
        << t.key << " from " << t.current << (t.rightToLeft ? " mirrored" : "");
  }
  // A code block 300 wide in a card of 100 scrolled 20 along.
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool rightToLeft;
    double to;
  } side[] = {
      {Qt::Key_Right, Qt::NoModifier, false, 60}, {Qt::Key_Left, Qt::NoModifier, false, 0},
      {Qt::Key_End, Qt::NoModifier, false, 200},  {Qt::Key_Home, Qt::NoModifier, false, 0},
      {Qt::Key_Home, Qt::NoModifier, true, 200},  {Qt::Key_Down, Qt::NoModifier, false, -1},
      {Qt::Key_Left, Qt::ShiftModifier, false, -1},
  };
  for (const auto& c : side) {
    EXPECT_EQ(KeyboardFocus::sideScroll(c.key, c.modifiers, 20, 300, 100, c.rightToLeft), c.to) << c.key;
  }
  EXPECT_EQ(KeyboardFocus::sideScroll(Qt::Key_Right, Qt::NoModifier, 190, 300, 100, false), 200) << "stops at its end";
  // A menu of one item has nowhere else to come round to.
  EXPECT_EQ(varn::ui::groupTarget({{0, 0}}, 0, GroupStep::next, true), std::nullopt);
  EXPECT_EQ(varn::ui::groupTarget({}, 0, GroupStep::first, true), std::nullopt);
}

// A view 400 points tall whose foot 150 points a dock covers and 50 more
// a fade: its room is its top 200 points; its content scrolls from 0 to 1000.
TEST(ScrollRoom, WhereAFocusedItemIsBroughtTo) {
  using varn::ui::ScrollRoom;
  const ScrollRoom room = ScrollRoom::of(400, 0, 200);
  EXPECT_EQ(room.top, 0);
  EXPECT_EQ(room.bottom, 200);
  const varn::ui::ScrollBounds bounds{0, 1000};
  const struct {
    const char* name;
    double top, bottom, contentY, moved;
  } cases[] = {
      {"whole in the room: no move", 40, 84, 500, 500},
      {"under the dock: its bottom to the room's", 300, 344, 500, 644},
      {"in the fade: as far", 180, 224, 500, 524},
      {"above the view: its top to the room's", -100, -56, 500, 400},
      {"cut at the top: as far", -10, 34, 500, 490},
      {"taller than the room: its top", -50, 300, 500, 450},
      {"taller and its top in view: its top still", 20, 320, 500, 520},
      {"beyond the end: held at it", 600, 644, 800, 1000},
      {"before the content's top: held at it", -600, -556, 300, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varn::ui::revealedOffset(c.top, c.bottom, room, c.contentY, bounds), c.moved) << c.name;
  }
  // A dock taller than the view leaves no room; what covers nothing takes
  // nothing.
  EXPECT_EQ(ScrollRoom::of(300, 0, 500).height(), 0);
  EXPECT_EQ(ScrollRoom::of(300, -5, std::nan("")).height(), 300);
  EXPECT_EQ(ScrollRoom::of(300, 40, 60).top, 40);
  EXPECT_TRUE(room.holds(-0.4, 200.4));
  EXPECT_FALSE(room.holds(-1, 100));
  // A room shows an item whole, or the top of one taller than a least hit.
  EXPECT_TRUE(room.shows(200, 44));
  EXPECT_TRUE(room.shows(900, 44));
  EXPECT_TRUE(ScrollRoom::of(400, 0, 380).shows(20, 44));
  EXPECT_FALSE(ScrollRoom::of(400, 0, 386).shows(22, 44)) << "a docked request's 14 points";
  EXPECT_FALSE(ScrollRoom::of(400, 0, 400).shows(1, 44));
  // The search beyond a view goes a view's height at a time, to the ends.
  EXPECT_EQ(varn::ui::searchStep(400, 500, true, bounds), 900);
  EXPECT_EQ(varn::ui::searchStep(400, 700, true, bounds), 1000);
  EXPECT_EQ(varn::ui::searchStep(400, 300, false, bounds), 0);
  EXPECT_EQ(varn::ui::searchStep(0, 300, false, bounds), 299);
  EXPECT_EQ((varn::ui::ScrollBounds{50, 10}.clamped(70)), 50) << "an end above the top is the top";
}

template <class Done>
bool until(Done done) {
  QElapsedTimer bound;
  bound.start();
  while (!done() && bound.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

void key(QQuickWindow& window, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, code, modifiers);
  QCoreApplication::sendEvent(&window, &press);
  QKeyEvent release(QEvent::KeyRelease, code, modifiers);
  QCoreApplication::sendEvent(&window, &release);
}

void click(QQuickWindow& window, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, window.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, window.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &release);
}

// A window made from QML with the views' module, the engine kept for its
// life.
class QmlWindow {
 public:
  QmlWindow(const char* qml, const char* url) {
    varn::ui::installUiModule(engine_, theme_, varn::ui::findResourceBundle());
    QQmlComponent component(&engine_);
    component.setData(qml, QUrl(QString::fromLatin1(url)));
    root_.reset(component.create());
    error_ = component.errorString().toStdString();
  }
  QObject* root() const { return root_.get(); }
  QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(root_.get()); }
  QQmlEngine& engine() { return engine_; }
  const std::string& error() const { return error_; }

 private:
  QGuiApplication& app_ = varn::ui::testing::guiApp();
  varn::ui::ThemeObject theme_;
  QQmlEngine engine_;
  std::unique_ptr<QObject> root_;
  std::string error_;
};

TEST(KeyboardFocus, TabPressAndTheRingInAWindow) {
  const QmlWindow made(R"(
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
Window {
    width: 300; height: 200; visible: true
    property int firstPressed: 0
    property int secondPressed: 0
    property int chosen: -1
    property int buttonClicked: 0
    Item {
        anchors.fill: parent
        TextInput { id: field; objectName: "field"; x: 10; y: 10; width: 100; height: 30 }
        MouseArea {
            objectName: "first"; x: 10; y: 60; width: 44; height: 44
            KeyPress.onPressed: firstPressed++
        }
        MouseArea {
            objectName: "disabled"; x: 60; y: 60; width: 44; height: 44; enabled: false
            KeyPress.onPressed: firstPressed += 100
        }
        Item {
            objectName: "clipping"; x: 0; y: 120; width: 300; height: 30; clip: true
            MouseArea {
                objectName: "second"; x: 10; y: 10; width: 44; height: 44
                property real focusRingRadius: 22
                KeyPress.onPressed: secondPressed++
            }
        }
        Flickable {
            objectName: "options"; x: 100; y: 0; width: 100; height: 50
            contentHeight: 150; clip: true
            Column {
                MouseArea {
                    objectName: "option.0"; width: 100; height: 50
                    KeyPress.group: "options"; KeyPress.onPressed: chosen = 0
                }
                MouseArea {
                    objectName: "option.1"; width: 100; height: 50
                    KeyPress.group: "options"; KeyPress.onPressed: chosen = 1
                }
                MouseArea {
                    objectName: "option.2"; width: 100; height: 50
                    KeyPress.group: "options"; KeyPress.onPressed: chosen = 2
                }
            }
        }
        MouseArea {
            objectName: "opener"; x: 220; y: 60; width: 44; height: 44
            KeyPress.onPressed: popup.open()
        }
        Popup {
            id: popup
            objectName: "popup"
            x: 200; y: 100; width: 80; height: 80
            focus: true
            MouseArea {
                objectName: "inside"; width: 44; height: 44; focus: true
                KeyPress.onPressed: {}
            }
        }
        // The window's focused field, which a closing popup hands the focus
        // to once it is armed.
        property bool fieldTakesClosedPopups: false
        onFieldTakesClosedPopupsChanged: field.focus = fieldTakesClosedPopups
        Button {
            objectName: "button"; x: 220; y: 150; width: 60; height: 44; text: "Go"
            onClicked: buttonClicked++
        }
        MouseArea {
            objectName: "marked"; x: 10; y: 160; width: 44; height: 30
            readonly property Item focusRingItem: mark
            KeyPress.onPressed: {}
            Rectangle { id: mark; visible: parent.activeFocus; x: 50; width: 20; height: 20 }
        }
        // A link over two lines, the second cut off by its clipping parent.
        Item {
            x: 150; y: 110; width: 120; height: 30; clip: true
            MouseArea {
                objectName: "lines"; width: 100; height: 60
                readonly property var focusRingRects: [Qt.rect(40, 0, 60, 20), Qt.rect(0, 20, 30, 20),
                                                       Qt.rect(0, 45, 30, 15)]
                KeyPress.onPressed: {}
            }
        }
        FocusRing { objectName: "ring" }
    }
}
)",
                       "qrc:/keyboard_focus_test.qml");
  QObject* root = made.root();
  ASSERT_TRUE(root) << made.error();
  auto* window = made.window();
  ASSERT_TRUE(window);
  window->requestActivate();
  auto* field = window->findChild<QQuickItem*>("field");
  auto* first = window->findChild<QQuickItem*>("first");
  auto* second = window->findChild<QQuickItem*>("second");
  auto* ring = window->findChild<QQuickItem*>("ring");
  ASSERT_TRUE(field && first && second && ring);
  ASSERT_TRUE(until([&] { return window->isExposed(); }));

  // A click gives the field the focus: no ring.
  click(*window, {20, 20});
  ASSERT_TRUE(until([&] { return field->hasActiveFocus(); }));
  EXPECT_FALSE(ring->property("shown").toBool());

  // Tab to the first control: the ring around it, outside its edge.
  key(*window, Qt::Key_Tab);
  ASSERT_TRUE(until([&] { return first->hasActiveFocus(); }));
  ASSERT_TRUE(until([&] { return ring->property("shown").toBool(); }));
  EXPECT_EQ(ring->property("frame").toRectF(), QRectF(8, 58, 48, 48));
  key(*window, Qt::Key_Space);
  key(*window, Qt::Key_Return);
  key(*window, Qt::Key_Enter, Qt::KeypadModifier);
  key(*window, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(root->property("firstPressed").toInt(), 3);

  // The second, cut by its clipping parent at its bottom, with its own corner.
  key(*window, Qt::Key_Tab);
  ASSERT_TRUE(until([&] { return second->hasActiveFocus(); }))
      << (window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString() : "none");
  ASSERT_TRUE(until([&] { return ring->property("frame").toRectF() == QRectF(8, 128, 48, 22); }));
  EXPECT_EQ(ring->property("radius").toDouble(), 24);
  key(*window, Qt::Key_Space);
  EXPECT_EQ(root->property("secondPressed").toInt(), 1);

  // Shift+Tab back; a press of the pointer takes the ring away.
  key(*window, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(until([&] { return first->hasActiveFocus(); }));
  EXPECT_TRUE(ring->property("shown").toBool());
  click(*window, {200, 20});
  EXPECT_TRUE(until([&] { return !ring->property("shown").toBool(); }));
  EXPECT_TRUE(first->hasActiveFocus());

  // The options: Down and Up along the group, no step past its ends, the
  // list scrolled to the one that holds the focus.
  auto* options = window->findChild<QQuickItem*>("options");
  auto* option0 = window->findChild<QQuickItem*>("option.0");
  auto* option2 = window->findChild<QQuickItem*>("option.2");
  ASSERT_TRUE(options && option0 && option2);
  option0->forceActiveFocus(Qt::TabFocusReason);
  key(*window, Qt::Key_Up);
  EXPECT_TRUE(option0->hasActiveFocus());
  key(*window, Qt::Key_Down);
  key(*window, Qt::Key_Down);
  key(*window, Qt::Key_Down);
  ASSERT_TRUE(option2->hasActiveFocus());
  EXPECT_EQ(options->property("contentY").toDouble(), 100);
  key(*window, Qt::Key_Return);
  EXPECT_EQ(root->property("chosen").toInt(), 2);
  key(*window, Qt::Key_Up);
  key(*window, Qt::Key_Up);
  EXPECT_TRUE(option0->hasActiveFocus());
  EXPECT_EQ(options->property("contentY").toDouble(), 0);

  // A popup opened from the keyboard takes the focus; Escape closes it and
  // the focus goes back to its opener.
  auto* opener = window->findChild<QQuickItem*>("opener");
  auto* popup = window->findChild<QObject*>("popup");
  ASSERT_TRUE(opener && popup);
  opener->forceActiveFocus(Qt::TabFocusReason);
  key(*window, Qt::Key_Return);
  ASSERT_TRUE(until([&] { return popup->property("opened").toBool(); }));
  EXPECT_FALSE(opener->hasActiveFocus());
  // A focus in the popup rests somewhere, even on an item that takes no
  // Tab; on the window's own item or none it rests nowhere.
  using varn::ui::KeyboardFocus;
  EXPECT_FALSE(KeyboardFocus::restsNowhere(popup->property("contentItem").value<QQuickItem*>()));
  EXPECT_FALSE(KeyboardFocus::restsNowhere(first));
  EXPECT_TRUE(KeyboardFocus::restsNowhere(window->contentItem()));
  EXPECT_TRUE(KeyboardFocus::restsNowhere(nullptr));
  key(*window, Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return !popup->property("visible").toBool(); }));
  EXPECT_TRUE(until([&] { return opener->hasActiveFocus(); }));
  // So again where the closing popup hands the focus to a field of the
  // window: it goes on to the opener.
  QQuickItem* content = window->contentItem()->childItems().value(0);
  ASSERT_TRUE(content);
  content->setProperty("fieldTakesClosedPopups", true);
  opener->forceActiveFocus(Qt::TabFocusReason);
  key(*window, Qt::Key_Return);
  ASSERT_TRUE(until([&] { return popup->property("opened").toBool(); }));
  key(*window, Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return !popup->property("visible").toBool(); }));
  EXPECT_TRUE(until([&] { return opener->hasActiveFocus(); }))
      << (window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString() : "none");

  // A Qt Quick Controls button takes Space, Return and the keypad's Enter
  // alike, and Shift+Return not.
  auto* button = window->findChild<QQuickItem*>("button");
  ASSERT_TRUE(button);
  button->forceActiveFocus(Qt::TabFocusReason);
  key(*window, Qt::Key_Space);
  key(*window, Qt::Key_Return);
  key(*window, Qt::Key_Enter, Qt::KeypadModifier);
  key(*window, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(root->property("buttonClicked").toInt(), 3);

  // The ring goes round the item a control names, one that shows only
  // once the control holds the focus.
  auto* marked = window->findChild<QQuickItem*>("marked");
  ASSERT_TRUE(marked);
  marked->forceActiveFocus(Qt::TabFocusReason);
  EXPECT_TRUE(until([&] { return ring->property("shown").toBool(); }));
  EXPECT_EQ(ring->property("frame").toRectF(), QRectF(58, 158, 24, 24));

  // An item that names its rectangles (a link's lines) is ringed round
  // each, cut by the clipping items above it; one cut away is no piece.
  auto* lines = window->findChild<QQuickItem*>("lines");
  ASSERT_TRUE(lines);
  lines->forceActiveFocus(Qt::TabFocusReason);
  EXPECT_TRUE(until([&] { return ring->property("frame").toRectF() == QRectF(188, 110, 64, 22); }))
      << ring->property("frame").toRectF().x();
  const QVariantList more = ring->property("moreFrames").toList();
  ASSERT_EQ(more.size(), 1);
  EXPECT_EQ(more.front().toRectF(), QRectF(150, 128, 32, 12));
  // The ring's pieces, made as items of the ring.
  const auto piecesShown = [&] {
    std::vector<QQuickItem*> shown;
    for (QQuickItem* child : ring->childItems()) {
      if (child->objectName() == "focus-ring.more" && child->isVisible()) shown.push_back(child);
    }
    return shown;
  };
  ASSERT_EQ(piecesShown().size(), 1u);
  QQuickItem* piece = piecesShown().front();
  EXPECT_EQ(piece->mapRectToItem(ring, QRectF(0, 0, piece->width(), piece->height())), QRectF(150, 128, 32, 12));
  marked->forceActiveFocus(Qt::TabFocusReason);
  EXPECT_TRUE(until([&] { return ring->property("moreFrames").toList().isEmpty(); }));
  EXPECT_TRUE(until([&] { return piecesShown().empty(); }));
}

// Controls the window has begun to make over its later frames (as a list
// makes the rows near its view) are among those Tab and Shift+Tab go
// through, though the keys come before those frames.
TEST(KeyboardFocus, TabFindsTheControlsBeingMade) {
  QmlWindow made(R"(
import QtQuick
import Varn.Ui 1.0
Window {
    id: root
    width: 300; height: 300; visible: true
    property bool making: false
    Column {
        MouseArea { objectName: "first"; width: 44; height: 44; KeyPress.onPressed: {} }
        Repeater {
            model: 3
            Loader {
                required property int index
                active: root.making; asynchronous: true
                sourceComponent: MouseArea {
                    objectName: "made." + index; width: 44; height: 44; KeyPress.onPressed: {}
                }
            }
        }
        MouseArea { objectName: "last"; width: 44; height: 44; KeyPress.onPressed: {} }
    }
}
)",
                 "qrc:/keyboard_focus_made_test.qml");
  ASSERT_TRUE(made.root()) << made.error();
  QQuickWindow* window = made.window();
  ASSERT_TRUE(window);
  window->requestActivate();
  ASSERT_TRUE(until([&] { return window->isExposed(); }));
  ASSERT_NE(window->incubationController(), nullptr);
  made.engine().setIncubationController(window->incubationController());
  auto* first = window->findChild<QQuickItem*>("first");
  ASSERT_NE(first, nullptr);
  first->forceActiveFocus(Qt::TabFocusReason);
  // The controls begin to be made; no frame comes before the keys.
  made.root()->setProperty("making", true);
  const auto focused = [&] {
    QQuickItem* at = window->activeFocusItem();
    return at ? at->objectName().toStdString() : std::string("none");
  };
  std::vector<std::string> there;
  for (int step = 0; step < 4; ++step) {
    key(*window, Qt::Key_Tab);
    there.push_back(focused());
  }
  EXPECT_EQ(there, (std::vector<std::string>{"made.0", "made.1", "made.2", "last"}));
  std::vector<std::string> back;
  for (int step = 0; step < 4; ++step) {
    key(*window, Qt::Key_Backtab, Qt::ShiftModifier);
    back.push_back(focused());
  }
  EXPECT_EQ(back, (std::vector<std::string>{"made.2", "made.1", "made.0", "first"}));
}

// Left and Right in groups laid out either way: a row left to right, the
// same row mirrored, a flow laid out right to left over two lines, and
// items placed by hand under a mirrored layout over two lines. Each arrow
// goes to the item on its side, and past a line's end to the next line's
// start in the layout's reading order.
TEST(KeyboardFocus, LeftAndRightGoToTheirSideInEitherLayoutDirection) {
  const QmlWindow made(R"(
import QtQuick
import Varn.Ui 1.0
Window {
    width: 400; height: 400; visible: true
    component Option: MouseArea {
        width: 40; height: 40
        KeyPress.group: objectName.charAt(0)
        KeyPress.onPressed: {}
    }
    Row {
        y: 0; spacing: 10
        Option { objectName: "a0" }
        Option { objectName: "a1" }
        Option { objectName: "a2" }
    }
    Row {
        y: 50; spacing: 10
        LayoutMirroring.enabled: true
        Option { objectName: "m0" }
        Option { objectName: "m1" }
        Option { objectName: "m2" }
    }
    Flow {
        y: 100; width: 100; spacing: 10
        layoutDirection: Qt.RightToLeft
        Option { objectName: "f0" }
        Option { objectName: "f1" }
        Option { objectName: "f2" }
        Option { objectName: "f3" }
    }
    Item {
        y: 200; width: 100; height: 100
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        Option { objectName: "p0"; x: 0; y: 0 }
        Option { objectName: "p1"; x: 50; y: 0 }
        Option { objectName: "p2"; x: 0; y: 50 }
        Option { objectName: "p3"; x: 50; y: 50 }
    }
}
)",
                       "qrc:/keyboard_focus_directions_test.qml");
  ASSERT_TRUE(made.root()) << made.error();
  auto* window = made.window();
  ASSERT_TRUE(window);
  window->requestActivate();
  ASSERT_TRUE(until([&] { return window->isExposed(); }));
  const auto item = [&](const char* name) { return window->findChild<QQuickItem*>(name); };
  for (const char* mirrored : {"m1", "f0", "p0"}) {
    ASSERT_TRUE(item(mirrored));
    EXPECT_EQ(varn::ui::layoutDirectionOf(*item(mirrored)), Qt::RightToLeft) << mirrored;
  }
  ASSERT_TRUE(item("a1"));
  EXPECT_EQ(varn::ui::layoutDirectionOf(*item("a1")), Qt::LeftToRight);

  const struct {
    const char* from;
    int key;
    const char* to;
  } cases[] = {
      {"a1", Qt::Key_Left, "a0"}, {"a1", Qt::Key_Right, "a2"}, {"a0", Qt::Key_Left, "a0"},
      // The mirrored row stands from the right: m2 at its left.
      {"m1", Qt::Key_Left, "m2"}, {"m1", Qt::Key_Right, "m0"}, {"m0", Qt::Key_Right, "m0"},
      // The flow's first line holds f0 at the right and f1 at the left; Left
      // from its left end goes on to the second line's start, f2 at the right.
      {"f0", Qt::Key_Left, "f1"}, {"f1", Qt::Key_Left, "f2"}, {"f2", Qt::Key_Right, "f1"},
      {"f3", Qt::Key_Left, "f3"},
      {"p1", Qt::Key_Left, "p0"}, {"p0", Qt::Key_Right, "p1"}, {"p0", Qt::Key_Left, "p3"},
  };
  for (const auto& c : cases) {
    QQuickItem* from = item(c.from);
    ASSERT_TRUE(from && item(c.to)) << c.from << " " << c.to;
    from->forceActiveFocus(Qt::TabFocusReason);
    key(*window, c.key);
    QQuickItem* at = window->activeFocusItem();
    EXPECT_EQ(at ? at->objectName().toStdString() : std::string("none"), c.to)
        << c.from << (c.key == Qt::Key_Left ? " Left" : " Right");
  }
}

// A menu's items come round at their ends, Home and End go to its first
// and last; the Menu key and Shift+F10 open a control's context menu, a
// control that hears none letting them pass; Tab and Shift+Tab go round
// a fence's controls, never out to the page under it.
TEST(KeyboardFocus, AMenuComesRoundAContextMenuOpensAndAFenceHoldsTab) {
  const QmlWindow made(R"(
import QtQuick
import Varn.Ui 1.0
Window {
    width: 400; height: 400; visible: true
    property int menus: 0
    component Entry: MouseArea {
        width: 40; height: 40
        KeyPress.onPressed: {}
    }
    Column {
        Entry { objectName: "m0"; KeyPress.group: "m"; KeyPress.wraps: true }
        Entry { objectName: "m1"; KeyPress.group: "m"; KeyPress.wraps: true }
        Entry { objectName: "m2"; KeyPress.group: "m"; KeyPress.wraps: true }
        Entry { objectName: "plain"; KeyPress.onContextMenu: menus++ }
    }
    Entry { objectName: "before"; x: 100 }
    Rectangle {
        objectName: "fence"; x: 150; width: 200; height: 100
        TabOrder.fence: true
        Entry { objectName: "f0" }
        Entry { objectName: "f1"; x: 50 }
        Entry { objectName: "f2"; x: 100; enabled: false }
    }
    Entry { objectName: "after"; x: 100; y: 200 }
}
)",
                       "qrc:/keyboard_focus_menu_test.qml");
  ASSERT_TRUE(made.root()) << made.error();
  auto* window = made.window();
  ASSERT_TRUE(window);
  window->requestActivate();
  ASSERT_TRUE(until([&] { return window->isExposed(); }));
  const auto item = [&](const char* name) { return window->findChild<QQuickItem*>(name); };
  const auto focused = [&] {
    QQuickItem* at = window->activeFocusItem();
    return at ? at->objectName().toStdString() : std::string("none");
  };
  const struct {
    const char* from;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* to;
  } cases[] = {
      {"m0", Qt::Key_Down, Qt::NoModifier, "m1"},  {"m2", Qt::Key_Down, Qt::NoModifier, "m0"},
      {"m0", Qt::Key_Up, Qt::NoModifier, "m2"},    {"m2", Qt::Key_Home, Qt::NoModifier, "m0"},
      {"m0", Qt::Key_End, Qt::NoModifier, "m2"},
      {"f0", Qt::Key_Tab, Qt::NoModifier, "f1"},   {"f1", Qt::Key_Tab, Qt::NoModifier, "f0"},
      {"f0", Qt::Key_Backtab, Qt::ShiftModifier, "f1"},
      {"fence", Qt::Key_Tab, Qt::NoModifier, "f0"}, {"fence", Qt::Key_Backtab, Qt::ShiftModifier, "f1"},
      // Outside the fence Tab goes its own way.
      {"before", Qt::Key_Tab, Qt::NoModifier, "f0"},
  };
  for (const auto& c : cases) {
    QQuickItem* from = item(c.from);
    ASSERT_TRUE(from) << c.from;
    from->forceActiveFocus(Qt::TabFocusReason);
    key(*window, c.key, c.modifiers);
    EXPECT_EQ(focused(), c.to) << c.from << " " << c.key;
  }
  EXPECT_EQ(varn::ui::KeyboardFocus::entryControlIn(item("fence")), item("f0"));
  EXPECT_EQ(varn::ui::KeyboardFocus::entryControlIn(item("fence"), QStringLiteral("f1")), item("f1"));
  EXPECT_EQ(varn::ui::KeyboardFocus::entryControlIn(item("fence"), QStringLiteral("f2")), item("f0"));

  item("plain")->forceActiveFocus(Qt::TabFocusReason);
  key(*window, Qt::Key_Menu);
  key(*window, Qt::Key_F10, Qt::ShiftModifier);
  key(*window, Qt::Key_F10);
  EXPECT_EQ(made.root()->property("menus").toInt(), 2);
  // One that hears none lets the key on to the items above it.
  bool passed = false;
  item("m0")->forceActiveFocus(Qt::TabFocusReason);
  QKeyEvent menu(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
  QCoreApplication::sendEvent(item("m0"), &menu);
  passed = !menu.isAccepted();
  EXPECT_TRUE(passed);
}

// A list whose rows were made again: scrolled down past some rows and back
// up, each row made again above the rest stands last among its children.
// Tab and Shift+Tab go through the rows in the order they stand, each way,
// the rows made again and those the focus scrolls in.
TEST(KeyboardFocus, TabGoesThroughAListsRowsAsTheyStand) {
  QmlWindow made(R"(
import QtQuick
import Varn.Ui 1.0
Window {
    width: 200; height: 200; visible: true
    ListView {
        objectName: "list"
        anchors.fill: parent
        model: 60
        cacheBuffer: 40
        currentIndex: -1
        TabOrder.followsRows: true
        delegate: MouseArea {
            required property int index
            objectName: "row." + index; width: 200; height: 40; KeyPress.onPressed: {}
        }
    }
}
)",
                 "qrc:/keyboard_focus_rows_test.qml");
  ASSERT_TRUE(made.root()) << made.error();
  QQuickWindow* window = made.window();
  ASSERT_TRUE(window);
  window->requestActivate();
  ASSERT_TRUE(until([&] { return window->isExposed(); }));
  auto* list = window->findChild<QQuickItem*>("list");
  ASSERT_NE(list, nullptr);
  const auto scrollTo = [&](double contentY) {
    list->setProperty("contentY", contentY);
    QMetaObject::invokeMethod(list, "forceLayout");
  };
  // Down at once, then up a little at a time: each row that comes in
  // above is made after those below it.
  scrollTo(800);
  for (double contentY = 800; contentY > 400;) scrollTo(contentY -= 10);
  QQuickItem* rows = list->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(rows, nullptr);
  const auto row = [&](int index) -> QQuickItem* {
    for (QQuickItem* at : rows->childItems()) {
      if (at->objectName() == "row." + QString::number(index)) return at;
    }
    return nullptr;
  };
  ASSERT_TRUE(row(10) && row(14)) << "rows 10 to 14 stand in the view";
  const auto focused = [&] {
    QQuickItem* at = window->activeFocusItem();
    return at ? at->objectName().toStdString() : std::string("none");
  };
  // From `from`, `steps` presses of Tab (forward) or Shift+Tab: the rows
  // the focus went to, and the rows that stand next in that direction.
  const auto walk = [&](int from, int steps, bool forward) {
    row(from)->forceActiveFocus(Qt::TabFocusReason);
    std::vector<std::string> met;
    std::vector<std::string> next;
    for (int step = 1; step <= steps; ++step) {
      key(*window, forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
      QCoreApplication::processEvents();
      // A row past those the view shows takes the focus after a frame.
      ASSERT_TRUE(until([] { return !varn::ui::KeyboardFocus::application().tabbing(); }));
      met.push_back(focused());
      next.push_back("row." + std::to_string(forward ? from + step : from - step));
    }
    EXPECT_EQ(met, next) << (forward ? "Tab" : "Shift+Tab") << " from row " << from;
  };
  // Up the rows made again, down past them as Tab scrolls the rows below
  // in, and up those.
  walk(14, 4, false);
  walk(10, 25, true);
  walk(35, 4, false);
  // Moved in the chain alone: every row where the list placed it.
  for (QQuickItem* at : rows->childItems()) {
    const int index = at->property("index").toInt();
    EXPECT_EQ(at->y(), index * 40.0) << index;
  }
}

// A list that makes only the rows in its view, a control every twentieth
// row, its foot covered (60 points) under a fade (20 more): Tab and
// Shift+Tab go on into the rows not made yet, each control they reach
// brought into the room above the fade, its ring cut at the covered foot;
// past the last control either way, on out of the list where it stood;
// at its top while older rows come, Shift+Tab waits there. From the list
// itself, Tab goes to the first control in its room or below, Shift+Tab to
// the last in it or above; a focus on the list rests there. Keys pressed
// while the list looks for the next wait and go on after.
TEST(KeyboardFocus, TabGoesOnIntoRowsNotMadeYet) {
  QmlWindow made(R"(
import QtQuick
import Varn.Ui 1.0
Window {
    width: 260; height: 200; visible: true
    MouseArea { objectName: "before"; width: 40; height: 20; KeyPress.onPressed: {} }
    ListView {
        id: list
        objectName: "list"
        y: 20; width: 200; height: 180
        model: 80
        cacheBuffer: 0
        currentIndex: -1
        clip: true
        TabOrder.followsRows: true
        readonly property real coveredBottom: 60
        readonly property real revealBottom: 80
        property bool olderComing: false
        function rowsComeAbove() { return olderComing }
        property bool lastControl: true
        // The room under the last row, as deep as what covers it.
        footer: Item { width: 200; height: 80 }
        delegate: Item {
            required property int index
            width: 200; height: 40
            MouseArea {
                objectName: "row." + parent.index
                visible: parent.index % 20 === 0 || (parent.index === 79 && list.lastControl)
                width: 44; height: 30
                KeyPress.onPressed: {}
            }
        }
    }
    MouseArea { objectName: "after"; x: 210; width: 40; height: 40; KeyPress.onPressed: {} }
    FocusRing { objectName: "ring" }
}
)",
                 "qrc:/keyboard_focus_beyond_test.qml");
  ASSERT_TRUE(made.root()) << made.error();
  QQuickWindow* window = made.window();
  ASSERT_TRUE(window);
  window->requestActivate();
  ASSERT_TRUE(until([&] { return window->isExposed(); }));
  auto* list = window->findChild<QQuickItem*>("list");
  auto* ring = window->findChild<QQuickItem*>("ring");
  ASSERT_TRUE(list && ring);
  const auto focused = [&] {
    QQuickItem* at = window->activeFocusItem();
    return at ? (at == list ? std::string("list") : at->objectName().toStdString()) : std::string("none");
  };
  // The row's control among the rows the list has made now.
  const auto named = [&](const char* name) -> QQuickItem* {
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems()) {
      for (QQuickItem* control : row->childItems()) {
        if (control->objectName() == QLatin1String(name) && row->isVisible()) return control;
      }
    }
    return nullptr;
  };
  // A key, and the look past the rows shown it may start, to its end.
  const auto tab = [&](bool forward) {
    key(*window, forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    QCoreApplication::processEvents();
    ASSERT_TRUE(until([] { return !varn::ui::KeyboardFocus::application().tabbing(); }));
  };
  // The focused control stands in the room, its ring above the covered foot.
  const auto inRoom = [&] {
    QQuickItem* at = window->activeFocusItem();
    if (!at || at == list) return false;
    const QRectF frame = at->mapRectToItem(list, QRectF(0, 0, at->width(), at->height()));
    return frame.top() >= -0.5 && frame.bottom() <= list->height() - 80 + 0.5;
  };
  const auto ringClear = [&] {
    const QRectF frame = ring->property("frame").toRectF();
    return ring->property("shown").toBool() && frame.bottom() <= 20 + 180 - 60 + 0.5;
  };
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  window->findChild<QQuickItem*>("after")->forceActiveFocus(Qt::TabFocusReason);
  std::vector<std::string> met;
  for (int step = 0; step < 6; ++step) {
    tab(false);
    met.push_back(focused());
    EXPECT_TRUE(focused() == "before" || inRoom()) << focused() << " stands out of the room";
    EXPECT_TRUE(focused() == "before" || until(ringClear)) << focused() << "'s ring over the covered foot";
  }
  EXPECT_EQ(met, (std::vector<std::string>{"row.79", "row.60", "row.40", "row.20", "row.0", "before"}));
  // On down the same way; past the last, out to the control after.
  met.clear();
  for (int step = 0; step < 6; ++step) {
    tab(true);
    met.push_back(focused());
  }
  EXPECT_EQ(met, (std::vector<std::string>{"row.0", "row.20", "row.40", "row.60", "row.79", "after"}));

  // Keys pressed while the list looks wait for it and go on after.
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  QMetaObject::invokeMethod(list, "forceLayout");
  named("row.79")->forceActiveFocus(Qt::TabFocusReason);
  for (int press = 0; press < 3; ++press) key(*window, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(until([&] { return focused() == "row.20" && !varn::ui::KeyboardFocus::application().tabbing(); }))
      << focused();

  // Where no control follows, the list goes back to where it stood and
  // the focus on out of it.
  list->setProperty("lastControl", false);
  QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 61), Q_ARG(int, 0));  // ListView.Beginning
  QMetaObject::invokeMethod(list, "forceLayout");
  varn::ui::KeyboardFocus::focusOnView(list);
  ASSERT_EQ(focused(), "list");
  const double stood = list->property("contentY").toDouble();
  tab(true);
  EXPECT_EQ(focused(), "after");
  EXPECT_EQ(list->property("contentY").toDouble(), stood);
  list->setProperty("lastControl", true);

  // At the top while older rows come: Shift+Tab waits there on its control.
  list->setProperty("olderComing", true);
  QMetaObject::invokeMethod(list, "positionViewAtBeginning");
  QMetaObject::invokeMethod(list, "forceLayout");
  named("row.0")->forceActiveFocus(Qt::TabFocusReason);
  tab(false);
  EXPECT_EQ(focused(), "row.0");
  list->setProperty("olderComing", false);

  // From the list itself: the first control in the room or below, the last
  // in it or above, however far.
  const auto fromList = [&](int topRow, bool forward) {
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, topRow), Q_ARG(int, 0));
    QMetaObject::invokeMethod(list, "forceLayout");
    varn::ui::KeyboardFocus::focusOnView(list);
    tab(forward);
    return focused();
  };
  EXPECT_EQ(fromList(40, true), "row.40");
  EXPECT_EQ(fromList(40, false), "row.40");
  EXPECT_EQ(fromList(45, true), "row.60");
  EXPECT_EQ(fromList(45, false), "row.40");
  using varn::ui::KeyboardFocus;
  EXPECT_FALSE(KeyboardFocus::restsNowhere(list)) << "a focus on the list rests there";

  // A control the list moved into its fade has left its room.
  QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 40), Q_ARG(int, 0));
  QMetaObject::invokeMethod(list, "forceLayout");
  named("row.40")->forceActiveFocus(Qt::TabFocusReason);
  EXPECT_FALSE(KeyboardFocus::focusLeftRoom(list));
  list->setProperty("contentY", list->property("contentY").toDouble() - 80);
  EXPECT_TRUE(KeyboardFocus::focusLeftRoom(list));
}

// A focus the keyboard had on a control that went goes on rather than
// resting nowhere: to the first control of the card that took the gone
// one's place (none while it has none yet), else to the fallback (the
// screen's field); past a control
// Tab or Shift+Tab came to that went as the focus came, the same way on.
// A control that let the focus go itself, or one in the fallback, moves
// nothing. A control hidden, disabled or drawn at no opacity rests nowhere.
TEST(KeyboardFocus, AFocusOnAControlThatWentGoesOn) {
  const QmlWindow made(R"(
import QtQuick
import Varn.Ui 1.0
Window {
    width: 300; height: 300; visible: true
    property bool answered: false
    property bool covered: false
    Column {
        MouseArea { objectName: "before"; width: 44; height: 44; KeyPress.onPressed: {} }
        MouseArea {
            objectName: "covered"; width: 44; height: 44
            opacity: covered ? 0 : 1
            enabled: opacity > 0
            KeyPress.onPressed: {}
        }
        MouseArea { objectName: "after"; width: 44; height: 44; KeyPress.onPressed: {} }
        Loader {
            objectName: "page"
            width: 100
            sourceComponent: answered ? next : asked
        }
        Item {
            objectName: "composer"; width: 100; height: 30
            TextInput { objectName: "field"; anchors.fill: parent; activeFocusOnTab: true }
        }
        Item { objectName: "hidden"; visible: false; width: 44; height: 44; activeFocusOnTab: true }
        Item { objectName: "empty"; width: 44; height: 44 }
        Item {
            objectName: "approving"; width: 44; height: 44
            MouseArea { property bool approves: true; width: 44; height: 44; KeyPress.onPressed: {} }
        }
        // A queue's card: its text, and its Allow, gone while the answer is out.
        Item {
            objectName: "queue"; width: 44; height: 88
            property bool submitting: false
            MouseArea { objectName: "queue.text"; width: 44; height: 44; KeyPress.onPressed: {} }
            MouseArea {
                objectName: "queue.allow"; property bool approves: true; y: 44; width: 44; height: 44
                visible: !parent.submitting
                KeyPress.onPressed: parent.submitting = true
            }
        }
    }
    Component {
        id: asked
        MouseArea { objectName: "answer"; width: 44; height: 44; KeyPress.onPressed: answered = true }
    }
    Component {
        id: next
        Column {
            Text { text: "Next" }
            // Its Allow comes first in the chain; a second press must not reach it.
            MouseArea { objectName: "next.allow"; property bool approves: true; width: 44; height: 44; KeyPress.onPressed: {} }
            MouseArea { objectName: "next.first"; width: 44; height: 44; KeyPress.onPressed: {} }
            MouseArea { objectName: "next.second"; width: 44; height: 44; KeyPress.onPressed: {} }
        }
    }
}
)",
                       "qrc:/keyboard_focus_loss_test.qml");
  QObject* root = made.root();
  ASSERT_TRUE(root) << made.error();
  auto* window = made.window();
  ASSERT_TRUE(window);
  window->requestActivate();
  ASSERT_TRUE(until([&] { return window->isExposed(); }));
  const auto find = [&](const char* name) { return window->findChild<QQuickItem*>(name); };
  QQuickItem* page = find("page");
  QQuickItem* composer = find("composer");
  QQuickItem* field = find("field");
  QQuickItem* covered = find("covered");
  ASSERT_TRUE(page && composer && field && covered && find("answer") && find("hidden") && find("empty"));
  auto& focus = varn::ui::KeyboardFocus::application();
  const auto name = [](const QQuickItem* item) { return item ? item->objectName().toStdString() : std::string("none"); };

  // What rests nowhere.
  EXPECT_FALSE(varn::ui::KeyboardFocus::restsNowhere(covered));
  EXPECT_TRUE(varn::ui::KeyboardFocus::restsNowhere(find("hidden"))) << "hidden";
  EXPECT_TRUE(varn::ui::KeyboardFocus::restsNowhere(page)) << "takes no Tab";

  // The answer pressed: its card goes, the focus rests on what held it,
  // and goes on to the next card's first control that approves nothing;
  // without a card, to the fallback.
  find("answer")->forceActiveFocus(Qt::TabFocusReason);
  key(*window, Qt::Key_Space);
  ASSERT_TRUE(until([&] { return find("next.first") != nullptr; }));
  QQuickItem* resting = window->activeFocusItem();
  EXPECT_TRUE(varn::ui::KeyboardFocus::restsNowhere(resting)) << name(resting);
  EXPECT_EQ(name(focus.focusAfterLoss(resting, nullptr, page, composer)), "next.first");
  EXPECT_EQ(name(focus.focusAfterLoss(resting, nullptr, nullptr, composer)), "composer");
  EXPECT_EQ(focus.focusAfterLoss(resting, nullptr, find("empty"), composer), nullptr) << "a card without a control yet";
  EXPECT_EQ(focus.focusAfterLoss(resting, nullptr, find("approving"), composer), nullptr) << "one that only approves";
  // A control that still stands let the focus go itself; the fallback's
  // own rules move its focus; a focus on a control stays.
  EXPECT_EQ(focus.focusAfterLoss(resting, find("after"), page, composer), nullptr);
  EXPECT_EQ(focus.focusAfterLoss(resting, field, page, composer), nullptr);
  EXPECT_EQ(focus.focusAfterLoss(find("after"), nullptr, page, composer), nullptr);

  // An Allow that went as it answered and shows again for the request
  // that took its place gets no focus back: the focus goes to its card's
  // text.
  QQuickItem* queue = find("queue");
  QQuickItem* allow = find("queue.allow");
  ASSERT_TRUE(queue && allow);
  allow->forceActiveFocus(Qt::TabFocusReason);
  key(*window, Qt::Key_Space);
  ASSERT_TRUE(until([&] { return !allow->isVisible(); }));
  queue->setProperty("submitting", false);
  ASSERT_TRUE(until([&] { return allow->isVisible(); }));
  EXPECT_FALSE(allow->hasActiveFocus()) << "the next request's Allow took the focus back";
  EXPECT_EQ(name(focus.focusAfterLoss(window->activeFocusItem(), allow, queue, composer)), "queue.text");

  // Tab and Shift+Tab to a control covered as the focus comes: the way
  // goes on past it; once shown again it is a stop.
  for (const auto& [from, forward, then] : {std::tuple{"before", true, "after"}, {"after", false, "before"}}) {
    SCOPED_TRACE(from);
    root->setProperty("covered", false);
    ASSERT_TRUE(until([&] { return covered->activeFocusOnTab(); })) << "shown again, a stop again";
    find(from)->forceActiveFocus(Qt::TabFocusReason);
    key(*window, forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    ASSERT_TRUE(covered->hasActiveFocus());
    root->setProperty("covered", true);
    EXPECT_TRUE(varn::ui::KeyboardFocus::restsNowhere(covered)) << "drawn at no opacity";
    EXPECT_EQ(name(focus.focusAfterLoss(covered, covered, page, composer)), then);
    // Covered while the focus stood on it after another input: the card's.
    key(*window, Qt::Key_Shift);
    EXPECT_EQ(name(focus.focusAfterLoss(covered, covered, page, composer)), "next.first");
    find(from)->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_FALSE(covered->activeFocusOnTab()) << "covered, no stop";
  }
}

}  // namespace keyboard_focus_test
