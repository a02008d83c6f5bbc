// Every screen of the views host, opened in this process (one host and one
// window per appearance, the screens in turn) light and dark, with and
// without reduced motion, and looked over as a user would: it draws; no
// glyph draws blank; a busy mark always shows; every named tap target takes
// taps over at least 44 points each way; every control takes the theme's
// colours; rules and sheet edges stand out from the canvas; and, where
// nothing moves (reduced motion), no control's text vanishes into its
// ground.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ui/testing/tests/luminance_spread.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"
#include "ui/theme/glyphs.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/tests/qt_test_app.h"
#include "ui/theme/theme_object.h"

namespace views_host_sweep_test {

using varn::ui::testing::ViewsHost;
using varn::ui::testing::ViewsHostOptions;
using varn::ui::testing::ViewsScreen;
using views_host_test::luminanceSpread;

constexpr double kMinimumHit = 44;
// The least spread of luminance (0 to 255) over a control's text: text drawn
// in its ground's own shade, or close to it, spreads less.
constexpr int kLegibleSpread = 60;

QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// The accessible role an item announces (QAccessible::NoRole without one).
int accessibleRole(const QQuickItem* item) {
  for (const QObject* child : item->children()) {
    if (child->inherits("QQuickAccessibleAttached")) return child->property("role").toInt();
  }
  return QAccessible::NoRole;
}

bool announcesPress(const QQuickItem* item) {
  // A disabled control takes no press (a task item's check box shows a state).
  if (!item->isEnabled()) return false;
  switch (accessibleRole(item)) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::Link:
      return true;
    default:
      return false;
  }
}

// Takes a tap of the primary button itself.
bool takesTaps(const QQuickItem* item) {
  if (!item->isEnabled()) return false;
  if (item->inherits("QQuickMouseArea")) return item->property("acceptedButtons").toInt() & Qt::LeftButton;
  if (item->inherits("QQuickAbstractButton")) return true;
  for (const QObject* child : item->children()) {
    if (child->inherits("QQuickTapHandler") && child->property("enabled").toBool()) return true;
  }
  return false;
}

// Where a named target takes taps: its own rectangle and those of the
// unnamed press areas inside it (a small face may have a larger area).
QRectF hitExtent(const QQuickItem* target) {
  QRectF extent = sceneRect(target);
  std::function<void(const QQuickItem*)> add = [&](const QQuickItem* item) {
    for (const QQuickItem* child : item->childItems()) {
      if (!child->isVisible() || !child->objectName().isEmpty()) continue;
      if (takesTaps(child)) extent = extent.united(sceneRect(child));
      add(child);
    }
  };
  add(target);
  return extent;
}


// Fills drawn on the canvas that must stand out from it: the element,
// where in it its own colour shows (fractions of its width and height), and
// how far its colour must lie from the canvas's (the sum over the three
// channels). A rule stands out as the theme's separator does (the fourth
// foreground level, about 70 from the canvas in either appearance): one a
// few levels off the canvas shows only on a good screen.
constexpr int kSeparatorContrast = 60;
struct Edge {
  const char* name;
  double atX;
  double atY;
  int least;
};
const Edge kEdges[] = {
    {"timeline.process-divider", 0.5, 0.5, kSeparatorContrast},
    {"composer.draft-settings.sheet", 0.5, 0.02, 5},
    {"markdown table rule", 0.5, 0.5, kSeparatorContrast},  // the header's rule and the rows'
};

// The edges an item draws, by name, each where it stands in the scene: the
// item itself, by its object name, or for a table's grid the rules it
// draws over its cells.
std::vector<std::pair<std::string, QRectF>> edgesOf(const QQuickItem* item) {
  if (item->inherits("varn::ui::MarkdownTableLayout")) {
    std::vector<std::pair<std::string, QRectF>> rules;
    for (const QVariant& rule : item->property("rules").toList()) {
      rules.emplace_back("markdown table rule", item->mapRectToScene(rule.toMap().value("rect").toRectF()));
    }
    return rules;
  }
  return {{item->objectName().toStdString(), sceneRect(item)}};
}

int colourDistance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

struct Mode {
  const char* name;
  bool dark;
  bool reduceMotion;
};

struct Walk {
  const ViewsScreen& screen;
  const QImage& image;
  const Mode& mode;
  std::filesystem::path bundle;
  QPalette controls;  // the theme's control colours
  QColor canvas;

  // Visits every shown item with the opacity it is drawn at and the clip
  // its ancestors put on it.
  void visit(QQuickItem* item, double opacity, QRectF clip) {
    if (!item || !item->isVisible() || item->opacity() <= 0) return;
    opacity *= item->opacity();
    const QRectF rect = sceneRect(item);
    look(item, opacity, clip);
    if (item->clip()) clip = clip.intersected(rect);
    if (clip.isEmpty()) return;
    for (QQuickItem* child : item->childItems()) visit(child, opacity, clip);
  }

  // The edge's own colour where it shows, against the canvas.
  void lookAtEdge(const Edge& edge, const QRectF& rect, const std::string& where) {
    const double scale = image.devicePixelRatio();
    const int x = static_cast<int>((rect.left() + edge.atX * rect.width()) * scale);
    QColor fill = image.pixelColor(x, static_cast<int>((rect.top() + edge.atY * rect.height()) * scale));
    // A rule thinner than a pixel is drawn into the pixel row it covers
    // most: the row of the rectangle that stands out the most.
    if (rect.height() * scale < 1) {
      const int from = static_cast<int>(std::floor(rect.top() * scale));
      const int to = std::min(image.height() - 1, static_cast<int>(std::ceil(rect.bottom() * scale)));
      for (int y = std::max(0, from); y <= to; ++y) {
        if (colourDistance(image.pixelColor(x, y), canvas) > colourDistance(fill, canvas)) fill = image.pixelColor(x, y);
      }
    }
    EXPECT_GE(colourDistance(fill, canvas), edge.least) << where << " (" << edge.name << "): its fill " << fill.name().toStdString()
                                               << " is the canvas's own " << canvas.name().toStdString();
  }

  void look(QQuickItem* item, double opacity, QRectF clip) {
    const std::string kind = item->metaObject()->className();
    const std::string name = item->objectName().toStdString();
    const QRectF rect = sceneRect(item);
    const bool whole = clip.intersected(rect) == rect;
    const std::string where = std::string(mode.name) + " " + screen.name + " " + (name.empty() ? kind : name);
    if (item->inherits("varn::ui::TolmGlyphItem")) {
      const std::string glyph = item->property("name").toString().toStdString();
      const auto asset = glyph.empty() ? std::nullopt : varn::ui::glyphAsset(glyph);
      const auto file = asset ? varn::ui::glyphFile(bundle, *asset) : std::nullopt;
      EXPECT_TRUE(glyph.empty() || (file && std::filesystem::is_regular_file(*file)))
          << where << ": the glyph \"" << glyph << "\" draws blank";
    }
    if (item->inherits("QQuickBusyIndicator")) {
      EXPECT_TRUE(item->property("running").toBool()) << where << ": a stopped busy indicator draws nothing";
    }
    if (kind.rfind("BusySpinner", 0) == 0 && opacity >= 0.99 && whole) {
      EXPECT_GT(luminanceSpread(image, rect), kLegibleSpread / 2) << where << ": the busy spinner does not show";
    }
    // (An item without area is no place to tap: an assistive action alone.)
    if (!name.empty() && !rect.isEmpty() && (takesTaps(item) || announcesPress(item))) {
      const QRectF hit = hitExtent(item);
      EXPECT_GE(hit.width(), kMinimumHit - 0.01) << where << ": taps over " << hit.width() << " points across";
      EXPECT_GE(hit.height(), kMinimumHit - 0.01) << where << ": taps over " << hit.height() << " points high";
    }
    if (item->inherits("QQuickControl")) {
      const auto* palette = item->property("palette").value<QObject*>();
      ASSERT_TRUE(palette) << where;
      for (const auto& [role, value] : {std::pair{"button", QPalette::Button}, std::pair{"buttonText", QPalette::ButtonText},
                                        std::pair{"base", QPalette::Base}, std::pair{"text", QPalette::Text},
                                        std::pair{"window", QPalette::Window}}) {
        EXPECT_EQ(palette->property(role).value<QColor>(), controls.color(value))
            << where << ": its " << role << " colour is not the theme's";
      }
    }
    for (const auto& [edgeName, edgeRect] : edgesOf(item)) {
      for (const Edge& edge : kEdges) {
        if (edgeName != edge.name || clip.intersected(edgeRect) != edgeRect || opacity < 0.99) continue;
        lookAtEdge(edge, edgeRect, where);
      }
    }
    // A control's text against its ground, where it is drawn whole and still.
    if (mode.reduceMotion && item->inherits("QQuickControl") && opacity >= 0.99 && whole) {
      const QString text = item->property("text").toString();
      const QString placeholder = item->property("placeholderText").toString();
      auto* content = item->property("contentItem").value<QQuickItem*>();
      if ((!text.trimmed().isEmpty() || !placeholder.trimmed().isEmpty()) && content && content->isVisible()) {
        EXPECT_GE(luminanceSpread(image, sceneRect(content)), kLegibleSpread)
            << where << ": the text \"" << (text.isEmpty() ? placeholder : text).toStdString()
            << "\" hardly stands out from its ground";
      }
    }
  }
};

void sweep(const Mode& mode) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  ViewsHostOptions options;
  options.dark = mode.dark;
  options.reduceMotion = mode.reduceMotion;
  ViewsHost host(options);
  varn::ui::ThemeObject theme;
  theme.setDark(mode.dark);
  const auto bundle = varn::ui::findResourceBundle();
  const auto registry = varn::ui::testing::allScreens();
  for (const ViewsScreen& screen : registry.screens()) {
    SCOPED_TRACE(screen.name);
    ASSERT_TRUE(host.open(screen));
    host.settle(300);  // first frames, the views' first work
    if (const auto* models = host.screenModels(); models && models->settled) {
      // A hang bound only: a screen settles within a second even under the
      // sanitizers.
      QElapsedTimer bound;
      bound.start();
      while (!models->settled() && bound.elapsed() < 60000) host.settle(10);
      ASSERT_TRUE(models->settled()) << "the screen did not settle";
      host.settle(50);
    }
    const QImage image = host.grab();
    ASSERT_FALSE(image.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
      for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 10u) << "the screen draws next to nothing";
    Walk walk{screen, image, mode, bundle, theme.controlPalette(), host.window()->color()};
    QQuickItem* root = host.window()->contentItem();
    walk.visit(root, 1, sceneRect(root));
  }
}

TEST(ViewsHostSweep, Light) { sweep({"light", false, false}); }
TEST(ViewsHostSweep, Dark) { sweep({"dark", true, false}); }
TEST(ViewsHostSweep, LightReducedMotion) { sweep({"light, reduced motion", false, true}); }
TEST(ViewsHostSweep, DarkReducedMotion) { sweep({"dark, reduced motion", true, true}); }

}  // namespace views_host_sweep_test
