// Every shared QML component loads in an offscreen window and draws.
#include <gtest/gtest.h>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "support/clock.h"
#include "ui/theme/glyph_item.h"
#include "ui/theme/palette.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/tests/qt_test_app.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/theme_tokens.h"
#include "ui/theme/typography.h"
#include "ui/theme/toast_presenter.h"
#include "ui/theme/ui_qml.h"

namespace qml_components_test {

using namespace varn::ui;

// The order of the members matters. The application must exist before the engine is made, and the
// theme is declared before the engine so that it is destroyed after it: bindings in the engine
// read the theme until the end.
struct Harness {
  QGuiApplication& app = varn::ui::testing::guiApp();
  ThemeObject theme;
  QQmlEngine engine;
  Harness() {
    installUiModule(engine, theme, findResourceBundle());
  }
  // The two imports go in front of the given text, so that text may begin with further imports of
  // its own. When the QML does not compile, the error is reported here and null is returned;
  // callers that go on to use the object check it first.
  std::unique_ptr<QObject> load(const QByteArray& qml) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Varn.Ui 1.0\n" + qml, QUrl("qrc:/test.qml"));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
  }
};

TEST(QmlComponents, EveryComponentLoads) {
  Harness h;
  for (const char* qml : {
           "TolmGlyph { name: 'lucide-zap'; size: 15 }",
           "TolmGlyph { name: 'desktopcomputer' }",
           "Glass { width: 100; height: 40; cornerRadius: 12 }",
           "NavCircle { }",
           "NavToolbarItem { contentItem: TolmGlyph { name: 'lucide-zap' } }",
           "Item { width: 400; height: 300; ToastHost { } }",
           "SweepShimmerText { text: 'Waiting for your phone' }",
           "AmbientGlow { width: 400; height: 300 }",
           "PageStatusView { width: 300; title: 'Nothing here'; hint: 'Try again' }",
           "PageEdgeFade { width: 100; height: 40; edge: 1 }",
           "OutlinePencilGlyph { size: 57 }",
           "SearchGlyph { width: 100; height: 50 }",
           "SidebarIcon { }",
           "SidebarHomeIcon { }",
           "MeasureColumn { width: 800; tier: 1; Rectangle { width: parent.width; height: 10 } }",
           "ThemedItem { width: 100; height: 40 }",
           "BusySpinner { }",
       }) {
    // Stops at the first component that fails. The message carries the QML, since the list has no
    // other labels.
    auto object = h.load(qml);
    ASSERT_TRUE(object) << qml;
  }
}

// The composer's own colours reach QML as they are stored: two fills, and
// the new thread's focused gradients with every stop, top to bottom.
// Engines alive at once each read their own theme, however many were made
// before; the module's singletons are registered once for the process.
TEST(QmlComponents, EachEngineReadsTheThemeItWasGiven) {
  varn::ui::testing::guiApp();
  // The first harness installs the module and is destroyed when the lambda ends, so the id is
  // taken from an engine that no longer exists afterwards. Later installs must keep that same id.
  const int registered = [] {
    Harness first;
    return qmlTypeId("Varn.Ui", 1, 0, "Theme");
  }();
  ThemeObject light;
  ThemeObject dark;
  dark.setDark(true);
  QQmlEngine lightEngine;
  QQmlEngine darkEngine;
  // The dark engine is set up first and the light one last. If the singleton simply held the theme
  // installed most recently, the dark engine would read the light theme and the loop below would
  // fail.
  installUiModule(darkEngine, dark, {});
  installUiModule(lightEngine, light, {});
  for (int more = 0; more < 3; ++more) {
    Harness another;  // made and gone meanwhile
  }
  EXPECT_EQ(qmlTypeId("Varn.Ui", 1, 0, "Theme"), registered) << "a type registered again";
  for (const auto& [engine, theme] : {std::pair{&lightEngine, &light}, std::pair{&darkEngine, &dark}}) {
    QQmlComponent component(engine);
    component.setData("import QtQml\nimport Varn.Ui 1.0\nQtObject { property QtObject theme: Theme }", QUrl("qrc:/theme.qml"));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    // Compares pointers: each engine must hand out the very object it was given, not one with
    // equal settings.
    EXPECT_EQ(object->property("theme").value<QObject*>(), theme);
  }
}

TEST(QmlComponents, TheComposersColoursAreThemeTokens) {
  Harness h;
  // The properties of this object copy the tokens into plain types that C++ can read. The
  // gradients stay as var, and further properties pick out their stops, positions and end points.
  const auto object = h.load(
      "QtObject {\n"
      "  property color fullscreen: Theme.composer.fullscreenDarkFill\n"
      "  property color focused: Theme.composer.focusedDarkFill\n"
      "  property var fill: Theme.composer.newThreadFocusedDarkFill\n"
      "  property var stroke: Theme.composer.newThreadFocusedDarkStroke\n"
      "  property int fillStops: fill.stops.length\n"
      "  property color fillTop: fill.stops[0].color\n"
      "  property int strokeStops: stroke.stops.length\n"
      "  property real strokeSecond: stroke.stops[1].position\n"
      "  property color strokeLast: stroke.stops[3].color\n"
      "  property real startY: fill.start.y\n"
      "  property real endY: fill.end.y\n"
      "}");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->property("fullscreen").value<QColor>(), QColor(0x1C, 0x1C, 0x1E));
  EXPECT_EQ(object->property("focused").value<QColor>(), QColor(15, 15, 15));
  EXPECT_EQ(object->property("fillStops").toInt(), 2);
  EXPECT_EQ(object->property("fillTop").value<QColor>(), QColor(25, 25, 25));
  EXPECT_EQ(object->property("strokeStops").toInt(), 4);
  EXPECT_DOUBLE_EQ(object->property("strokeSecond").toDouble(), 0.32);
  const QColor last = object->property("strokeLast").value<QColor>();
  // rgb() leaves the alpha out, so this line checks only that the stop is white; its opacity
  // follows on the next line with a tolerance.
  EXPECT_EQ(last.rgb(), QColor(255, 255, 255).rgb());
  EXPECT_NEAR(last.alphaF(), 0.145, 0.005);
  EXPECT_EQ(object->property("startY").toDouble(), 0);
  EXPECT_EQ(object->property("endY").toDouble(), 1);
}

// A glyph's kind, side and size, and its tile, follow its name, its sizes and
// the text scale, also when the scale moves after it was made.
TEST(QmlComponents, GlyphSidesFollowTheTextScaleUnlessASizeIsGiven) {
  // A marker and not a size: the loop replaces it with the pixel size of the body font once the
  // scale is set, because that number depends on the scale.
  constexpr double bodyText = -1;  // the body text's pixel size at the scale
  struct Case {
    const char* qml;
    double scale;
    // As the cases show, 0 is a named lucide or tabler glyph, 1 a computer symbol drawn on a tile,
    // and 2 any other name, unknown ones included.
    int kind;
    double side;
    double extra;  // implicit size beyond the side
  };
  // A kind 0 glyph without a size has a side of 16 times the scale, so 24 at 1.5, while a given
  // size of 15 stays 15. The symbols take symbolSize, or the body text's size without one. Kind 1
  // adds 4 for its tile, so a side of 13 makes an item of 17.
  const Case cases[] = {
      {"name: 'tabler-target-arrow'; size: 15", 1, 0, 15, 0},
      {"name: 'tabler-target-arrow'; size: 15", 1.5, 0, 15, 0},
      {"name: 'tabler-target-arrow'", 1, 0, 16, 0},
      {"name: 'tabler-target-arrow'", 1.5, 0, 24, 0},
      {"name: 'magnifyingglass'; size: 40; symbolSize: 13", 1.5, 2, 13, 0},  // a symbol ignores the size
      {"name: 'magnifyingglass'", 1.5, 2, bodyText, 0},
      {"name: 'desktopcomputer'; symbolSize: 13", 1, 1, 13, 4},
      {"name: 'laptopcomputer'; size: 40", 1.5, 1, bodyText, 4},
      {"name: 'no.such.symbol'", 1, 2, bodyText, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.qml) + " at scale " + std::to_string(c.scale));
    Harness h;
    auto glyph = h.load(QByteArray("TolmGlyph { ") + c.qml + " }");
    auto* item = qobject_cast<QQuickItem*>(glyph.get());
    ASSERT_TRUE(item);
    // The scale is set after the glyph was loaded, so the values below are right only if its
    // bindings were evaluated again.
    h.theme.setTextScale(c.scale);
    const double side = c.side == bodyText ? h.theme.font("body").pixelSize() : c.side;
    EXPECT_EQ(glyph->property("kind").toInt(), c.kind);
    EXPECT_EQ(glyph->property("side").toDouble(), side);
    EXPECT_EQ(item->implicitWidth(), side + c.extra);
    EXPECT_EQ(item->implicitHeight(), side + c.extra);
    QQuickItem* tile = nullptr;
    // The tile is recognised as a visible rectangle among the children. For the other kinds it may
    // exist but has to be hidden, which is why visibility is part of the test.
    for (QQuickItem* child : item->childItems()) {
      if (child->inherits("QQuickRectangle") && child->isVisible()) tile = child;
    }
    ASSERT_EQ(tile != nullptr, c.kind == 1);
    if (tile) {
      EXPECT_EQ(tile->property("radius").toDouble(), 3);
      EXPECT_EQ(tile->property("color").value<QColor>(), h.theme.color("tileTheme"));
      EXPECT_EQ(tile->size(), item->size());
      glyph->setProperty("name", "lucide-zap");  // no longer a computer symbol: no tile
      EXPECT_FALSE(tile->isVisible());
    }
  }
}

// What a glyph drew when it was an image item over the provider, sized and
// centred by bindings: the reference its pixels must match.
constexpr const char* kImageItemGlyph = R"(
Item {
    component Reference: Item {
        id: root
        property string name
        property real size: -1
        property color color: Theme.primaryText
        property real symbolSize: Theme.fonts.body.pixelSize
        readonly property int kind: Theme.glyphKind(name)
        readonly property real side: kind === 0 ? (Theme.textScale, Theme.glyphSide(size)) : symbolSize
        implicitWidth: kind === 1 ? side + 4 : side
        implicitHeight: implicitWidth
        Rectangle { visible: root.kind === 1; anchors.fill: parent; radius: 3; color: Theme.palette.tileTheme }
        Image {
            anchors.centerIn: parent
            width: root.side
            height: root.side
            sourceSize: Qt.size(Math.ceil(root.side * 2), Math.ceil(root.side * 2))
            fillMode: Image.PreserveAspectFit
            smooth: true
            source: Theme.glyphSource(root.name, root.kind === 1 ? Theme.palette.onAccent : root.color)
        }
    }
    Reference { PROPERTIES }
}
)";

// The window's pixels with one item of `qml` in it at (3.5, 2), on the
// window colour of the appearance in effect.
QImage drawn(Harness& h, const QByteArray& qml) {
  // The window is declared before the object, so the item is destroyed first and never outlives
  // the window it is shown in.
  QQuickWindow window;
  window.resize(48, 48);
  window.setColor(h.theme.windowBackground());
  auto object = h.load(qml);
  auto* item = qobject_cast<QQuickItem*>(object.get());
  // A failed load gives a null image, which the caller has to check before comparing.
  if (!item) return {};
  item->setParentItem(window.contentItem());
  // The half point in x puts the item off the pixel grid, so that a different rounding of the
  // position would show up in the pixels.
  item->setPosition(QPointF(3.5, 2));
  window.show();
  QCoreApplication::processEvents();
  return window.grabWindow();
}

// The glyph item draws exactly the pixels the image item drew, for every
// kind, fractional and odd sides, an item sized by its user, a colour, both
// appearances and a text scale.
TEST(QmlComponents, AGlyphDrawsThePixelsOfTheImageItItReplaces) {
  struct Case {
    const char* properties;
    bool dark;
    double scale;
  };
  // A side of 12 in an item of 21 by 20 leaves 9 points across and 8 down. Halved for centring,
  // the first gives 4.5 and the second 4, so both a fractional and a whole offset are covered.
  const Case cases[] = {
      {"name: 'lucide-zap'; size: 15", false, 1},
      {"name: 'tabler-target-arrow'", false, 1.15},  // a side of 18.4 points
      {"name: 'tabler-target-arrow'", true, 1.15},
      {"name: 'checkmark'; symbolSize: 13; color: '#c03020'", false, 1},
      {"name: 'chevron.right'; symbolSize: 12.5", true, 1},
      {"name: 'desktopcomputer'; symbolSize: 13", false, 1},
      {"name: 'laptopcomputer'", true, 1.3},
      {"name: 'lucide-zap'; size: 12; width: 21; height: 20", false, 1},  // odd and even room around it
      {"name: 'lucide-zap'; size: 11.5; width: 20; height: 19.5; opacity: 0.5", true, 1},
      {"name: 'no.such.symbol'", false, 1},  // draws nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.properties) + (c.dark ? ", dark" : ", light") + " at scale " + std::to_string(c.scale));
    Harness h;
    h.theme.setDark(c.dark);
    h.theme.setTextScale(c.scale);
    // Both pictures are drawn by one harness with the same properties, appearance and scale, which
    // leaves the way of drawing as the only difference.
    const QImage reference = drawn(h, QByteArray(kImageItemGlyph).replace("PROPERTIES", c.properties));
    const QImage glyph = drawn(h, QByteArray("TolmGlyph { ") + c.properties + " }");
    // Two null images compare equal, so without this check a failed load on both sides would pass
    // as a match.
    ASSERT_FALSE(reference.isNull());
    EXPECT_EQ(glyph, reference);
    int inked = 0;
    // Counts the pixels that differ from the window colour. Two blank pictures would match as
    // well, so each known name must leave some ink and the unknown one none.
    for (int y = 0; y < reference.height(); ++y) {
      for (int x = 0; x < reference.width(); ++x) inked += reference.pixel(x, y) != h.theme.windowBackground().rgb();
    }
    EXPECT_EQ(inked > 0, std::string_view(c.properties).find("no.such") == std::string_view::npos);
  }
}

// A glyph draws again when its colour or the appearance changes, and a
// second glyph of a look it already drew makes no new image.
TEST(QmlComponents, AGlyphRedrawsOnColourAndAppearanceAndSharesItsImages) {
  Harness h;
  QQuickWindow window;
  window.resize(48, 48);
  window.setColor(Qt::white);
  // Pending events are handled first so that changed bindings and updates reach the scene before
  // it is captured.
  const auto grab = [&] {
    QCoreApplication::processEvents();
    return window.grabWindow();
  };
  auto first = h.load("TolmGlyph { name: 'lucide-zap'; size: 16 }");
  auto* item = qobject_cast<QQuickItem*>(first.get());
  ASSERT_TRUE(item);
  item->setParentItem(window.contentItem());
  window.show();
  const QImage light = grab();

  h.theme.setDark(true);
  const QImage dark = grab();
  EXPECT_NE(dark, light);
  // With no colour given, the glyph's colour is bound to the theme's primary text and has changed
  // along with the appearance.
  EXPECT_EQ(item->property("color").value<QColor>(), h.theme.primaryText());
  h.theme.setDark(false);
  // Going back to light must give the first picture again, pixel for pixel.
  EXPECT_EQ(grab(), light);

  item->setProperty("color", QColor("#c03020"));
  const QImage red = grab();
  EXPECT_NE(red, light);
  h.theme.setDark(true);  // a colour given stays
  EXPECT_EQ(grab(), red);
  h.theme.setDark(false);

  // The counter covers the whole process, so only its difference from here on means anything.
  const int made = TolmGlyphItem::imagesMade();
  // Name, size, colour and scale are those of the glyph already drawn; only the position differs,
  // and position must not count as a new look.
  auto second = h.load("TolmGlyph { name: 'lucide-zap'; size: 16; color: '#c03020'; x: 24 }");
  qobject_cast<QQuickItem*>(second.get())->setParentItem(window.contentItem());
  grab();
  EXPECT_EQ(TolmGlyphItem::imagesMade(), made);
  second->setProperty("color", QColor("#2050c0"));
  // The picture is grabbed before the counter is read, so that the new colour has really been
  // drawn. One new look makes one new image.
  grab();
  EXPECT_EQ(TolmGlyphItem::imagesMade(), made + 1);
}

// The images an engine's glyphs made go with it, as a host that makes an
// engine for each screen makes and drops a glyph provider each time.
TEST(QmlComponents, AnEnginesGlyphImagesGoWithIt) {
  // Images of other engines may still be held, so the count is compared with this starting value
  // instead of with zero.
  const int before = TolmGlyphItem::imagesKept();
  {
    // The inner scope ends the engine's life before the last check. The two pictures differ in
    // size and scale, so more than one entry has to be released.
    Harness h;
    ASSERT_TRUE(TolmGlyphItem::picture(h.engine, QStringLiteral("lucide-zap"), QColor("#2050c0"), 16, 1.0));
    ASSERT_TRUE(TolmGlyphItem::picture(h.engine, QStringLiteral("lucide-zap"), QColor("#2050c0"), 24, 2.0));
    EXPECT_GT(TolmGlyphItem::imagesKept(), before);
  }
  EXPECT_EQ(TolmGlyphItem::imagesKept(), before);
}

TEST(QmlComponents, ShimmerStaysStillUnderReducedMotion) {
  Harness h;
  // Set before loading, so the text starts out still instead of stopping halfway. Its sweep then
  // rests at -0.5 and the moving band is hidden.
  h.theme.setReduceMotionOverride(true);
  auto still = h.load("SweepShimmerText { text: 'Waiting' }");
  EXPECT_FALSE(still->property("bandVisible").toBool());
  EXPECT_EQ(still->property("sweep").toDouble(), -0.5);
  h.theme.setReduceMotionOverride(false);
  auto moving = h.load("SweepShimmerText { text: 'Waiting' }");
  EXPECT_TRUE(moving->property("bandVisible").toBool());
  EXPECT_EQ(moving->property("Accessible.name").toString().toStdString(), "");  // attached: read through the item
}

// A busy spinner turns while motion is allowed; under reduced motion it
// stands still, its spokes drawn all the same.
TEST(QmlComponents, ABusySpinnerStandsStillUnderReducedMotionAndStillShows) {
  Harness h;
  // Each round uses a new window and spinner under the same theme, so no rotation is carried over
  // from one setting to the other.
  for (const bool reduce : {true, false}) {
    SCOPED_TRACE(reduce ? "reduced motion" : "motion");
    h.theme.setReduceMotionOverride(reduce);
    QQuickWindow window;
    window.resize(40, 40);
    window.setColor(Qt::white);
    auto spinner = h.load("BusySpinner { width: 40; height: 40; color: 'black' }");
    auto* item = qobject_cast<QQuickItem*>(spinner.get());
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    window.show();
    QCoreApplication::processEvents();
    const QImage image = window.grabWindow();
    // The spinner is black on white, so a grey level below 128 counts as part of a spoke. More
    // than 20 such pixels show that it was drawn, moving or not.
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
    }
    EXPECT_GT(dark, 20);
    // The spokes turn (their holder's rotation changes) only with motion.
    auto* spokes = item->childItems().value(0);
    // The rotation is read from the spinner's first child, which holds the spokes. A change in the
    // order of its children would make this test watch the wrong item.
    ASSERT_TRUE(spokes);
    const qreal before = spokes->rotation();
    QElapsedTimer bound;  // only bounds the wait for the animation's next frame
    bound.start();
    // With motion the loop ends at the first change of rotation, and 20 seconds is only the limit
    // for a slow machine. Under reduced motion no change is expected, so the full 200 ms pass
    // before the spinner counts as still.
    while (bound.elapsed() < (reduce ? 200 : 20000) && spokes->rotation() == before) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(spokes->rotation() != before, !reduce);
  }
}

TEST(QmlComponents, ToastHostShowsThePresentersToast) {
  Harness h;
  boost::asio::io_context ioc;
  varn::support::ManualClock clock;
  // The clock is moved by hand and the io_context is never run, so the three seconds cannot run
  // out during the test. The toast goes away only through dismiss.
  ToastPresenter presenter(ioc.get_executor(), clock, std::chrono::seconds(3));
  h.engine.rootContext();
  // The alias on the root gives C++ access to the host, whose id is otherwise visible only inside
  // the QML.
  auto root = h.load("Item { width: 400; height: 300; property alias host: host; ToastHost { id: host } }");
  QObject* host = root->property("host").value<QObject*>();
  // The presenter is passed as a plain QObject pointer. It is declared before the root object and
  // so outlives the host that refers to it.
  host->setProperty("presenter", QVariant::fromValue<QObject*>(&presenter));
  EXPECT_FALSE(host->property("shown").toBool());
  presenter.present({"Setup prompt copied"});
  // No events are handled between present and this check: the host has to follow the presenter
  // within the call.
  EXPECT_TRUE(host->property("shown").toBool());
  // Its ground is opaque: a card's title under it does not show through.
  auto* ground = host->findChild<QObject*>("toastGround");
  ASSERT_NE(ground, nullptr);
  EXPECT_EQ(ground->property("color").value<QColor>().alpha(), 255);
  presenter.dismiss();
  EXPECT_FALSE(host->property("shown").toBool());
}

// An item shown in an offscreen window, and clicks into it.
struct Shown {
  QQuickWindow window;
  std::unique_ptr<QObject> root;
  Shown(Harness& h, const QByteArray& qml) : root(h.load(qml)) {
    window.resize(200, 200);
    // An object that is not an item, or a failed load, leaves the window empty.
    if (auto* item = qobject_cast<QQuickItem*>(root.get())) item->setParentItem(window.contentItem());
    window.show();
    QCoreApplication::processEvents();
  }
  // Sends a press and a release at one point straight to the window, without a real pointer. As Qt
  // reports it, the button is still held in the press event and no longer in the release. The
  // position is in window coordinates.
  void click(QPointF at) {
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, at, window.mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&window, &event);
    }
    QCoreApplication::processEvents();
  }
};

TEST(QmlComponents, ANavCircleTakesClicksOnlyInsideItsCircle) {
  Harness h;
  Shown shown(h, "Item { width: 44; height: 44; property int clicks: 0\n"
                 "  NavCircle { onClicked: parent.clicks += 1 } }");
  // The count runs on through all the cases, so a click outside the circle must leave the total
  // exactly where it was.
  int expected = 0;
  const struct {
    QPointF at;
    bool hits;
  } cases[] = {
      {{22, 22}, true},  {{22, 1}, true},  {{1, 22}, true},   {{36, 36}, true},   // inside the circle (r = 22)
      {{2, 2}, false},   {{42, 2}, false}, {{2, 42}, false},  {{41, 41}, false},  // the corners
  };
  for (const auto& c : cases) {
    shown.click(c.at);
    if (c.hits) ++expected;
    EXPECT_EQ(shown.root->property("clicks").toInt(), expected) << c.at.x() << "," << c.at.y();
  }
}

// Reads a role the way QML sees it, through the control's palette object. Without a palette the
// result is an invalid colour, which equals no theme colour and so fails the comparison.
QColor paletteColor(QObject* item, const char* role) {
  auto* palette = item->property("palette").value<QObject*>();
  return palette ? palette->property(role).value<QColor>() : QColor();
}

TEST(QmlComponents, TheControlsOfAThemedItemFollowTheAppearance) {
  Harness h;
  Shown shown(h, "import QtQuick.Controls\n"
                 "ThemedItem { property alias toggle: toggle; property alias choice: choice\n"
                 "  Switch { id: toggle }\n"
                 "  ComboBox { id: choice; model: ['a']; popup.palette: palette } }");
  auto& root = shown.root;
  QObject* toggle = root->property("toggle").value<QObject*>();
  QObject* popup = root->property("choice").value<QObject*>()->property("popup").value<QObject*>();
  ASSERT_TRUE(toggle && popup);
  // This is a copy, so it still holds the light colours for the comparisons at the end, after the
  // theme has turned dark.
  const QPalette light = h.theme.controlPalette();
  EXPECT_EQ(paletteColor(toggle, "window"), light.color(QPalette::Window));
  h.theme.setDark(true);
  const QPalette dark = h.theme.controlPalette();
  for (const auto& [name, role] : {std::pair{"window", QPalette::Window}, std::pair{"button", QPalette::Button},
                                   std::pair{"base", QPalette::Base}, std::pair{"text", QPalette::Text},
                                   std::pair{"highlight", QPalette::Highlight}, std::pair{"mid", QPalette::Mid}}) {
    // The controls were made in light and are not loaded again; their colours must have moved with
    // the theme.
    EXPECT_EQ(paletteColor(toggle, name), dark.color(role)) << name;
    EXPECT_EQ(paletteColor(popup, name), dark.color(role)) << name;  // a popup bound to its control's
  }
  // Dark surfaces under light text, and the reverse.
  EXPECT_LT(dark.color(QPalette::Window).lightnessF(), 0.3);
  EXPECT_GT(dark.color(QPalette::Text).lightnessF(), 0.7);
  EXPECT_GT(light.color(QPalette::Button).lightnessF(), 0.7);
  EXPECT_LT(light.color(QPalette::ButtonText).lightnessF(), 0.3);
}

// The font with monospaced digits draws every digit with one advance, at its
// style's size, whatever the application's font: one whose digits differ in
// width gives way to one whose digits do not.
TEST(QmlComponents, TheDigitsFontHasTabularDigits) {
  Harness h;
  // Every digit from 1 to 9 is compared with 0, and one difference in width is enough to make the
  // font proportional.
  const auto tabular = [](const QFont& font) {
    const QFontMetricsF metrics(font);
    for (char digit = '1'; digit <= '9'; ++digit) {
      if (metrics.horizontalAdvance(QLatin1Char(digit)) != metrics.horizontalAdvance(QLatin1Char('0'))) return false;
    }
    return true;
  };
  // The application's font is shared by the whole process. It is kept here and set back at the end
  // so that other tests measure with the usual one.
  const QFont given = QGuiApplication::font();
  // The current family is always tried, then every installed family with digits of unequal width.
  // On a machine without such families only the first is checked.
  QStringList families{given.family()};
  for (const QString& family : QFontDatabase::families()) {
    QFont font = given;
    font.setFamilies({family});
    if (!tabular(font)) families.push_back(family);  // some installed families have proportional digits
  }
  for (const QString& family : families) {
    SCOPED_TRACE(family.toStdString());
    QFont base = given;
    base.setFamilies({family});
    QGuiApplication::setFont(base);
    const QFont digits = h.theme.font(QStringLiteral("fineDigits"));
    EXPECT_TRUE(tabular(digits));
    // The font with even digits may come from another family, but its size and weight must remain
    // those of the style it stands in for.
    EXPECT_EQ(digits.pixelSize(), h.theme.font(QStringLiteral("fine")).pixelSize());
    EXPECT_EQ(digits.weight(), h.theme.font(QStringLiteral("fine")).weight());
  }
  QGuiApplication::setFont(given);
}

// The length is passed along because a string_view need not end in a null character.
QString qmlName(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

// Every number of the token table, every stored palette colour and every
// font reads in QML as the theme holds it, in both appearances and at two
// text scales; a name the theme lacks reads as nothing.
TEST(QmlComponents, EveryTokenReadsInQmlAsTheThemeHoldsIt) {
  Harness h;
  // The function follows a dotted path from Theme, one name at a time. Once a step is undefined
  // the rest stay undefined, so a missing family gives nothing instead of an error.
  const auto reader = h.load(
      "QtObject {\n"
      "  function at(path) {\n"
      "    let value = Theme\n"
      "    for (const name of path.split('.')) value = value === undefined ? undefined : value[name]\n"
      "    return value\n"
      "  }\n"
      "}");
  ASSERT_TRUE(reader);
  // A QML function with untyped parameters takes and returns QVariant, and invokeMethod finds it
  // only with exactly these argument types.
  const auto qml = [&reader](const QString& path) {
    QVariant value;
    EXPECT_TRUE(QMetaObject::invokeMethod(reader.get(), "at", Q_RETURN_ARG(QVariant, value), Q_ARG(QVariant, path)));
    return value;
  };
  for (const auto& entry : themeNumberTable()) {
    // A family name may contain dots in the table. They are removed for QML, because the reader
    // would take each one as a step into another object.
    QString family = qmlName(entry.family);
    family.remove(QLatin1Char('.'));
    const QString path = "tokens." + family + "." + qmlName(entry.name);
    const QVariant value = qml(path);
    // Exact, since a number should pass into QML and back as the same double.
    EXPECT_EQ(value.toDouble(), entry.value) << path.toStdString();
  }
  for (const bool dark : {false, true}) {
    h.theme.setDark(dark);
    const ColorEnvironment environment{dark ? Appearance::dark : Appearance::light};
    for (const auto& entry : paletteTable()) {
      const QString path = "palette." + qmlName(entry.name);
      const Rgba stored = resolve(entry.token(), environment);
      const QColor color = qml(path).value<QColor>();
      // QColor keeps its channels as 16-bit integers, so a small difference from the stored double
      // is normal. The tolerance of 0.001 is still finer than one 8-bit level, about 0.004.
      EXPECT_NEAR(color.redF(), stored.red, 1e-3) << path.toStdString() << (dark ? " dark" : " light");
      EXPECT_NEAR(color.greenF(), stored.green, 1e-3) << path.toStdString();
      EXPECT_NEAR(color.blueF(), stored.blue, 1e-3) << path.toStdString();
      EXPECT_NEAR(color.alphaF(), stored.alpha, 1e-3) << path.toStdString();
      // The lookup by name in C++ must agree with the one in QML.
      EXPECT_EQ(h.theme.color(qmlName(entry.name)), color) << path.toStdString();
    }
  }
  for (const double scale : {1.0, 1.75}) {
    h.theme.setTextScale(scale);
    for (const auto& entry : fontTable()) {
      const QString path = "fonts." + qmlName(entry.name);
      EXPECT_EQ(qml(path).value<QFont>(), h.theme.font(qmlName(entry.name))) << path.toStdString() << " at " << scale;
    }
  }
  // The QML name is inline and the C++ field is inlineGap, as inline is a C++ keyword.
  EXPECT_EQ(qml("spacing.inline").toDouble(), tokens::varnSpacing.inlineGap);
  EXPECT_EQ(qml("spacing.popoverInset").toDouble(), tokens::varnSpacing.popoverInset);
  for (const char* unknown : {"palette.noSuchToken", "tokens.NoSuchFamily", "tokens.Radius.noSuchToken",
                              "fonts.noSuchFont"}) {
    // undefined arrives in C++ as an invalid QVariant, which is different from a zero or a default
    // font.
    EXPECT_FALSE(qml(QString::fromUtf8(unknown)).isValid()) << unknown;
  }
  // Only palette tokens are colours by name.
  for (const char* notAColour : {"noSuchToken", "objectName", ""}) {
    // objectName is a real property of the theme object, so the lookup has to search the palette
    // and not the object's properties in general.
    EXPECT_EQ(h.theme.color(QString::fromUtf8(notAColour)), QColor(Qt::transparent)) << notAColour;
  }
}

// Bindings on tokens of every family follow a turn of the appearance, of the
// text scale and of the transparency setting, all in the same turn, and a
// number moved from C++ reaches its binding.
TEST(QmlComponents, BindingsOnTokensFollowEverySwitchAtOnce) {
  Harness h;
  // Each property is one binding that nothing in the test assigns again. They cover palette access
  // by member and by string, fonts, plain numbers, and an expression that depends on a setting as
  // well as on a token.
  const auto object = h.load(
      "QtObject {\n"
      "  property color accent: Theme.palette.accent\n"
      "  property color canvas: Theme.palette.contentCanvas\n"
      "  property color chevron: Theme.palette.selectorChevron\n"
      "  property color byName: Theme.palette['codeKeyword']\n"
      "  property color highlight: Theme.controls.highlight\n"
      "  property color window: Theme.controls.window\n"
      "  property color fill: Theme.composer.fullscreenDarkFill\n"
      "  property color primary: Theme.primaryText\n"
      "  property real body: Theme.fonts.body.pixelSize\n"
      "  property real code: Theme.fonts.code.pixelSize\n"
      "  property real headline: Theme.fonts.headline.pixelSize\n"
      "  property real radius: Theme.tokens.Radius.card\n"
      "  property real tableGap: Theme.tokens.MarkdownBlockTable.topGap\n"
      "  property real veil: Theme.reduceTransparency ? 1 : Theme.tokens.Composer.darkPanelOpacity\n"
      "  property real gap: Theme.spacing.intraTurn\n"
      "}");
  ASSERT_TRUE(object);
  const auto palette = [&h](const char* name) { return h.theme.color(QString::fromUtf8(name)); };
  // The wanted value is a function, not a stored value, because it has to be worked out from the
  // theme again after each switch.
  struct Binding {
    const char* property;
    std::function<QVariant()> wanted;
  };
  const std::vector<Binding> bindings = {
      {"accent", [&] { return QVariant(palette("accent")); }},
      {"canvas", [&] { return QVariant(palette("contentCanvas")); }},
      {"chevron", [&] { return QVariant(palette("selectorChevron")); }},
      {"byName", [&] { return QVariant(palette("codeKeyword")); }},
      {"highlight", [&] { return QVariant(h.theme.highlight()); }},
      {"window", [&] { return QVariant(h.theme.controlPalette().color(QPalette::Window)); }},
      {"fill", [&] { return h.theme.composer()->property("fullscreenDarkFill"); }},
      {"primary", [&] { return QVariant(h.theme.primaryText()); }},
      {"body", [&] { return QVariant(double(h.theme.font("body").pixelSize())); }},
      {"code", [&] { return QVariant(double(h.theme.font("code").pixelSize())); }},
      {"headline", [&] { return QVariant(double(h.theme.font("headline").pixelSize())); }},
      {"radius", [] { return QVariant(tokens::radius::card); }},
      {"tableGap", [] { return QVariant(tokens::md_table::topGap); }},
      {"veil", [&] { return QVariant(h.theme.reduceTransparency() ? 1.0 : tokens::composer::darkPanelOpacity); }},
      {"gap", [] { return QVariant(tokens::varnSpacing.intraTurn); }},
  };
  struct Switch {
    const char* name;
    std::function<void()> apply;
  };
  // The three settings are turned on one after another and then off in the same order, so every
  // switch is also tried with others in effect. At the end the theme is back where it began.
  const Switch switches[] = {
      {"dark", [&] { h.theme.setDark(true); }},
      {"larger text", [&] { h.theme.setTextScale(1.5); }},
      {"reduced transparency", [&] { h.theme.setReduceTransparency(true); }},
      {"light", [&] { h.theme.setDark(false); }},
      {"default text", [&] { h.theme.setTextScale(1); }},
      {"transparency", [&] { h.theme.setReduceTransparency(false); }},
  };
  std::map<std::string, QVariant> before;
  // Taken before the first switch and never updated: a property counts as moved when it differs
  // from this at any step. A look at the final state alone would find nothing, as the settings
  // have returned.
  for (const Binding& b : bindings) before[b.property] = object->property(b.property);
  std::set<std::string> moved;
  for (const Switch& s : switches) {
    s.apply();
    for (const Binding& b : bindings) {
      // Read straight after the switch with no events handled in between, so a binding that
      // updated only later would fail here.
      const QVariant now = object->property(b.property);
      const QVariant wanted = b.wanted();
      // Colours are compared as colours and everything else as numbers. Comparing the variants
      // directly could fail on type alone, for instance an int against a double.
      if (wanted.metaType() == QMetaType::fromType<QColor>()) {
        EXPECT_EQ(now.value<QColor>(), wanted.value<QColor>()) << b.property << " after " << s.name;
      } else {
        EXPECT_EQ(now.toDouble(), wanted.toDouble()) << b.property << " after " << s.name;
      }
      if (now != before[b.property]) moved.insert(b.property);
    }
  }
  // Each switch moved what it governs (a colour of both appearances, a
  // text-style font, the veil); fixed-size fonts and numbers stay.
  for (const char* follows : {"accent", "canvas", "chevron", "byName", "highlight", "window", "primary", "body",
                              "headline", "veil"}) {
    EXPECT_TRUE(moved.count(follows)) << follows;
  }
  // fill belongs here although it is a colour: it is the composer's fixed dark fill, the same in
  // both appearances.
  for (const char* stays : {"code", "radius", "tableGap", "gap", "fill"}) EXPECT_FALSE(moved.count(stays)) << stays;

  QObject* table = h.theme.tokens()->property("MarkdownBlockTable").value<QObject*>();
  ASSERT_NE(table, nullptr);
  // setProperty returns true only for a property the object really has. For an unknown name it
  // would add a dynamic one and return false, and no binding would hear of it.
  ASSERT_TRUE(table->setProperty("topGap", 21));
  EXPECT_EQ(object->property("tableGap").toDouble(), 21);
  // Sets the stored number back and shows that the binding survived the first write and follows a
  // second.
  ASSERT_TRUE(table->setProperty("topGap", tokens::md_table::topGap));
  EXPECT_EQ(object->property("tableGap").toDouble(), tokens::md_table::topGap);
}

}  // namespace qml_components_test
