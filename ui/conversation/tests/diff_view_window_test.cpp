// The diff views in an offscreen window: a long listing or hunk makes its
// rows near what the window shows and lets go of those scrolled away; a
// hunk's rows scroll sideways together under a drag or a wheel and read as
// their lines to an assistive technology; a
// created file's text is laid out only while it shows; the diff viewer
// sheet follows differentiate without colour, reduce motion, and the colour
// scheme and contrast as they change.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QColor>
#include <QElapsedTimer>
#include <QQmlIncubationController>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/diff/diff_code_row_item.h"
#include "ui/conversation/diff/diff_view_model.h"
#include "ui/conversation/diff/diff_viewer_sheet_model.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/tests/window_settle.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/ui_qml.h"

namespace varn::ui::conversation {
namespace diff_view_window_test {

using domain::FileEditPart;
using support::Task;

struct DiffWindow : testing::WindowViews {
  std::vector<std::unique_ptr<QObject>> models;  // outlive the window
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;

  DiffWindow() {
    ui::TolmL10n::setLanguageOverride("en");
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
  }
  ~DiffWindow() {
    for (QObject* root : engine.rootObjects()) delete root;
    engine.clearComponentCache();
  }

  template <class T>
  T* expose(const char* name, std::unique_ptr<T> model) {
    T* raw = model.get();
    engine.rootContext()->setContextProperty(name, raw);
    models.push_back(std::move(model));
    return raw;
  }

  void show(const QByteArray& body, int width, int height) {
    engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
                    "Window { visible: true; width: " + QByteArray::number(width) + "; height: " +
                    QByteArray::number(height) +
                    "\n  function markWithoutColour(on) { ConversationStyle.differentiateWithoutColor = on }\n" + body +
                    "\n}");
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    spin();
  }
  void spin() { testing::settleWindow(run, window); }
  // Settles the window until `done` holds; the bound only catches a hang.
  template <class F>
  bool spinUntil(F done) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < 120000) spin();
    return done();
  }

  QQuickItem* find(const char* name) const { return testing::findItem(window->contentItem(), name); }
  std::vector<QQuickItem*> all(const char* name) const {
    std::vector<QQuickItem*> found;
    std::vector<QQuickItem*> open{window->contentItem()};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (item->objectName() == QLatin1String(name) && item->isVisible()) found.push_back(item);
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    return found;
  }
  // The texts the made code rows show.
  std::vector<std::string> codeTexts() const {
    std::vector<std::string> out;
    for (QQuickItem* code : all("diff-viewer.code")) out.push_back(code->property("text").toString().toStdString());
    return out;
  }
  // The longest text any item of the window lays out.
  qsizetype longestText() const {
    qsizetype longest = 0;
    std::vector<QQuickItem*> open{window->contentItem()};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (item->inherits("QQuickText")) longest = std::max(longest, item->property("text").toString().size());
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    return longest;
  }
};

// One file whose one hunk has `lines` lines, every tenth one added.
std::string longHunk(int lines) {
  std::string patch = "--- a/long.c\n+++ b/long.c\n@@ -1," + std::to_string(lines - lines / 10) + " +1," +
                      std::to_string(lines) + " @@\n";
  for (int i = 1; i <= lines; ++i) patch += (i % 10 == 0 ? "+line " : " line ") + std::to_string(i) + "\n";
  return patch;
}

// The number in a code row's text ("line 1234" or "+ line 1234"); -1 for a
// text without one (a row whose text is not bound yet).
int lineNumber(const std::string& text) {
  const std::size_t space = text.rfind(' ');
  if (space == std::string::npos) return -1;
  int number = -1;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data() + space + 1, end, number);
  return error == std::errc() && at == end ? number : -1;
}

// The texts of the made code rows once each shows its line: a row being made
// or taken from the pool may not show its text in the first rounds, and on a
// loaded machine those rounds can come after the layout the test waits for.
std::vector<std::string> shownCodeTexts(DiffWindow& f) {
  std::vector<std::string> texts;
  f.spinUntil([&] {
    texts = f.codeTexts();
    return !texts.empty() &&
           std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return lineNumber(text) >= 0; });
  });
  return texts;
}

TEST(DiffViewerSheetWindow, MakesTheRowsOfALongHunkNearItsViewportOnly) {
  DiffWindow f;
  DiffViewerSheetModel::Config config{"t", {{"long", "long.c", std::nullopt, 2000, 0, false, true},
                                            {"other", "other.c", std::nullopt, 1, 0, false, true}}};
  DiffViewerSheetModel::Options options;
  options.initiallyExpandedPaths = {"long"};
  const std::string patch = longHunk(20000);
  auto* sheet = f.expose("sheet", std::make_unique<DiffViewerSheetModel>(
                                      config, options,
                                      [patch](std::string id) -> Task<FileContent> {
                                        (void)id;
                                        co_return FileContent{FileContent::Loaded{patch}};
                                      },
                                      f.run.tasks()));
  f.show("DiffViewerSheet { model: sheet; anchors.fill: parent }", 560, 760);
  ASSERT_NE(f.window, nullptr);
  ASSERT_GT(sheet->rows().rowCount(), 20000);
  std::vector<std::string> texts = shownCodeTexts(f);
  ASSERT_FALSE(texts.empty());
  EXPECT_LT(texts.size(), 200u);
  for (const std::string& text : texts) EXPECT_LT(lineNumber(text), 100) << text;

  // Halfway down the hunk: the rows there are made, the first ones are gone.
  QQuickItem* list = f.find("diff-viewer.files");
  ASSERT_NE(list, nullptr);
  QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 10003), Q_ARG(int, 1));
  texts = shownCodeTexts(f);
  ASSERT_FALSE(texts.empty());
  EXPECT_LT(texts.size(), 200u);
  for (const std::string& text : texts) {
    EXPECT_GT(lineNumber(text), 9000) << text;
    EXPECT_LT(lineNumber(text), 11000) << text;
  }

  // Without colour the added rows say so; the others keep their text.
  const auto markedIn = [](const std::vector<std::string>& shown) {
    return std::count_if(shown.begin(), shown.end(), [](const std::string& t) { return t.starts_with("+ line "); });
  };
  QMetaObject::invokeMethod(f.window, "markWithoutColour", Q_ARG(QVariant, true));
  f.spinUntil([&] { return markedIn(shownCodeTexts(f)) > 0; });
  texts = shownCodeTexts(f);
  const auto marked = markedIn(texts);
  const auto plain = std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("line "); });
  EXPECT_GT(marked, 0);
  EXPECT_GT(plain, marked);
  QMetaObject::invokeMethod(f.window, "markWithoutColour", Q_ARG(QVariant, false));
  f.spinUntil([&] { return markedIn(shownCodeTexts(f)) == 0; });
  texts = shownCodeTexts(f);
  EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("+"); }));
}

// The made code rows' places in the list's content: their tops and bottoms.
std::vector<std::pair<double, double>> codeRowSpans(QQuickItem* list) {
  std::vector<std::pair<double, double>> spans;
  const auto* content = list->property("contentItem").value<QQuickItem*>();
  if (!content) return spans;
  for (QQuickItem* row : content->childItems()) {
    if (row->objectName() == QLatin1String("diff-viewer.patch-scroll") && row->isVisible()) {
      spans.emplace_back(row->y(), row->y() + row->height());
    }
  }
  return spans;
}

// The sheet of one file, "long", over a hunk of 2,000 lines, its card open.
DiffViewerSheetModel* exposeLongSheet(DiffWindow& f) {
  DiffViewerSheetModel::Options options;
  options.initiallyExpandedPaths = {"long"};
  const std::string patch = longHunk(2000);
  return f.expose("sheet", std::make_unique<DiffViewerSheetModel>(
                               DiffViewerSheetModel::Config{"t", {{"long", "long.c", std::nullopt, 200, 0, false, true}}},
                               options,
                               [patch](std::string id) -> Task<FileContent> {
                                 (void)id;
                                 co_return FileContent{FileContent::Loaded{patch}};
                               },
                               f.run.tasks()));
}

// An empty 560 by 760 window made from QML, as the views' windows are (its
// engine's incubator the window's, unless the engine has one).
void makeSheetWindow(DiffWindow& f) {
  f.engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Varn.Conversation 1.0\n"
                    "Window { width: 560; height: 760 }");
  if (f.engine.rootObjects().isEmpty()) return;
  f.window = qobject_cast<QQuickWindow*>(f.engine.rootObjects().first());
}

// The sheet exposed as "sheet" shown in that window, settled.
std::unique_ptr<QQuickItem> showSheetView(DiffWindow& f) {
  QQmlComponent component(&f.engine);
  component.setData("import QtQuick\nimport Varn.Conversation 1.0\nDiffViewerSheet { model: sheet; anchors.fill: parent }",
                    QUrl());
  std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem*>(component.create()));
  EXPECT_NE(view, nullptr) << component.errorString().toStdString();
  if (!view) return view;
  view->setParentItem(f.window->contentItem());
  f.window->show();
  f.spin();
  return view;
}

// The frame that first shows a long hunk's rows makes only those in sight;
// the rows of the list's buffer beyond the window come after it, and again
// after the card is closed and opened.
TEST(DiffViewerSheetWindow, MakesTheRowsInSightBeforeThoseBeyondTheWindow) {
  DiffWindow f;
  DiffViewerSheetModel* sheet = exposeLongSheet(f);
  // The spans of the code rows the first frame that draws any of them made,
  // and the list's viewport then.
  std::optional<std::vector<std::pair<double, double>>> first;
  std::pair<double, double> viewport;
  const auto watchFirstFrame = [&] {
    first.reset();
    return QObject::connect(f.window, &QQuickWindow::afterRendering, f.window, [&] {
      QQuickItem* list = f.find("diff-viewer.files");
      if (first || !list) return;
      std::vector<std::pair<double, double>> spans = codeRowSpans(list);
      if (spans.empty()) return;
      first = std::move(spans);
      viewport = {list->property("contentY").toDouble(), list->property("contentY").toDouble() + list->height()};
    });
  };
  const auto expectOnlyInSight = [&](const char* when) {
    ASSERT_TRUE(first.has_value()) << when;
    const auto outOfSight = std::count_if(first->begin(), first->end(), [&](const auto& span) {
      return span.second <= viewport.first || span.first >= viewport.second;
    });
    EXPECT_EQ(outOfSight, 0) << when << ", of " << first->size() << " rows";
  };
  // Frames and the rows made between them until the buffer is made.
  const auto expectBufferMade = [&](const char* when) {
    QQuickItem* list = f.find("diff-viewer.files");
    ASSERT_NE(list, nullptr) << when;
    const double bottom = list->property("contentY").toDouble() + list->height();
    const auto beyond = [&] {
      const std::vector<std::pair<double, double>> spans = codeRowSpans(list);
      return std::count_if(spans.begin(), spans.end(), [&](const auto& span) { return span.first >= bottom; });
    };
    QElapsedTimer bound;  // catches a hang only
    bound.start();
    while (beyond() == 0 && bound.elapsed() < 60000) {
      f.window->update();
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_GT(beyond(), 0) << when;
  };

  makeSheetWindow(f);
  ASSERT_NE(f.window, nullptr);
  QMetaObject::Connection watch = watchFirstFrame();
  std::unique_ptr<QQuickItem> view = showSheetView(f);
  ASSERT_NE(view, nullptr);
  QObject::disconnect(watch);
  expectOnlyInSight("opened");
  expectBufferMade("opened");

  // Closed and opened again: the card's rows come in anew.
  sheet->toggle(QStringLiteral("long"));
  f.spin();
  ASSERT_TRUE(codeRowSpans(f.find("diff-viewer.files")).empty());
  watch = watchFirstFrame();
  sheet->toggle(QStringLiteral("long"));
  f.spin();
  QObject::disconnect(watch);
  expectOnlyInSight("opened again");
  expectBufferMade("opened again");
  view.reset();
}

// A card closed while the list's incubator is still making a row of its
// buffer, then opened again: the list makes its buffer's rows again. The
// engine's incubator here runs only when the test runs it, so the row is
// still being made when the card closes.
TEST(DiffViewerSheetWindow, MakesItsBufferAgainAfterACardClosedWhileARowWasBeingMade) {
  QQmlIncubationController incubator;  // outlives the engine's use of it
  DiffWindow f;
  f.engine.setIncubationController(&incubator);
  DiffViewerSheetModel* sheet = exposeLongSheet(f);
  makeSheetWindow(f);
  ASSERT_NE(f.window, nullptr);
  std::unique_ptr<QQuickItem> view = showSheetView(f);
  ASSERT_NE(view, nullptr);
  QQuickItem* list = f.find("diff-viewer.files");
  ASSERT_NE(list, nullptr);
  const auto beyond = [&] {
    const double bottom = list->property("contentY").toDouble() + list->height();
    const std::vector<std::pair<double, double>> spans = codeRowSpans(list);
    return std::count_if(spans.begin(), spans.end(), [&](const auto& span) { return span.first >= bottom; });
  };
  // The incubator run in turns with the window's frames until the list has
  // rows beyond its window (the bound catches a list that never asks).
  const auto makeBuffer = [&] {
    for (int round = 0; round < 20 && beyond() == 0; ++round) {
      std::atomic<bool> more{true};
      incubator.incubateWhile(&more);
      f.window->update();
      f.spin();
    }
  };
  ASSERT_FALSE(codeRowSpans(list).empty());
  ASSERT_EQ(beyond(), 0);
  ASSERT_GT(incubator.incubatingObjectCount(), 0) << "the buffer's first row asked for";

  sheet->toggle(QStringLiteral("long"));
  f.spin();
  ASSERT_TRUE(codeRowSpans(list).empty());
  sheet->toggle(QStringLiteral("long"));
  f.spin();
  ASSERT_FALSE(codeRowSpans(list).empty());
  makeBuffer();
  EXPECT_GT(beyond(), 0) << "opened again";
  EXPECT_EQ(list->property("cacheBuffer").toInt(), 320);
  view.reset();
}

// A pointer's drag from `at` by `by`, in steps, as the pointer gives it.
void drag(DiffWindow& f, QPointF at, QPointF by) {
  quint64 time = 100000;
  const auto send = [&](QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, point, point, f.window->mapToGlobal(point), button, buttons, Qt::NoModifier);
    event.setTimestamp(time += 16);
    QCoreApplication::sendEvent(f.window, &event);
  };
  send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  for (int step = 1; step <= 10; ++step) send(QEvent::MouseMove, at + by * (step / 10.0), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, at + by, Qt::LeftButton, Qt::NoButton);
  f.spin();
}

// The sheet of one file, "x.c", open over `patch`, shown in a 560 by 760 window.
void showOneFileSheet(DiffWindow& f, const std::string& patch) {
  DiffViewerSheetModel::Options options;
  options.initiallyExpandedPaths = {"x"};
  f.expose("sheet", std::make_unique<DiffViewerSheetModel>(
                        DiffViewerSheetModel::Config{"t", {{"x", "x.c", std::nullopt, 2, 2, false, true}}}, options,
                        [patch](std::string) -> Task<FileContent> { co_return FileContent{FileContent::Loaded{patch}}; },
                        f.run.tasks()));
  f.show("DiffViewerSheet { model: sheet; anchors.fill: parent }", 560, 760);
}

TEST(DiffViewerSheetWindow, AHunksRowsScrollSidewaysTogether) {
  DiffWindow f;
  const std::string wide(300, 'w');
  const std::string patch = "--- a/x.c\n+++ b/x.c\n@@ -1,3 +1,3 @@\n first " + wide + "\n-first old\n+first new\n first end\n"
                            "@@ -10,2 +10,2 @@\n-second old\n+second new\n second " + wide + "\n";
  showOneFileSheet(f, patch);
  ASSERT_NE(f.window, nullptr);
  // Where each made code row's text stands in the window, by the hunk it is of.
  const auto offsets = [&f](const char* prefix) {
    std::vector<double> out;
    for (QQuickItem* code : f.all("diff-viewer.code")) {
      if (code->property("text").toString().startsWith(QLatin1String(prefix))) out.push_back(code->mapToScene({0, 0}).x());
    }
    return out;
  };
  const std::vector<double> firstBefore = offsets("first");
  const std::vector<double> secondBefore = offsets("second");
  ASSERT_EQ(firstBefore.size(), 4u);
  ASSERT_EQ(secondBefore.size(), 3u);
  QQuickItem* row = nullptr;
  for (QQuickItem* code : f.all("diff-viewer.code")) {
    if (code->property("text").toString() == QLatin1String("first end")) row = code;
  }
  ASSERT_NE(row, nullptr);
  drag(f, QPointF(300, row->mapToScene({0, row->height() / 2}).y()), QPointF(-200, 0));
  // Every row of the first hunk moved by one shift; the second hunk's stayed.
  const std::vector<double> first = offsets("first");
  ASSERT_EQ(first.size(), firstBefore.size());
  const double shift = first.front() - firstBefore.front();
  EXPECT_LT(shift, -100);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_DOUBLE_EQ(first[i] - firstBefore[i], shift) << i;
  EXPECT_EQ(offsets("second"), secondBefore);

  // Dragged far past the end, the group stops where its widest line's end
  // shows at the right edge, not past it.
  QQuickItem* widest = nullptr;
  for (QQuickItem* code : f.all("diff-viewer.code")) {
    if (code->property("text").toString().startsWith(QLatin1String("first w"))) widest = code;
  }
  ASSERT_NE(widest, nullptr);
  drag(f, QPointF(300, row->mapToScene({0, row->height() / 2}).y()), QPointF(-5000, 0));
  QQuickItem* widestRow = widest->parentItem();
  ASSERT_NE(widestRow, nullptr);
  const double rowRight = widestRow->mapToScene({widestRow->width(), 0}).x();
  const double widestEnd = widest->mapToScene({widest->width(), 0}).x();
  EXPECT_LE(widestEnd, rowRight);
  EXPECT_GT(widestEnd, rowRight - 60);
  EXPECT_EQ(offsets("second"), secondBefore);
}

// A drag takes the hunk whose row is under the pointer, wherever the list
// stands: on the first row under a hunk's header at the top, and on a row of
// a later hunk once the list has scrolled down to it.
TEST(DiffViewerSheetWindow, ADragTakesTheHunkUnderThePointerWhereverTheListStands) {
  const std::string wide(300, 'w');
  std::string patch = "--- a/x.c\n+++ b/x.c\n@@ -1,60 +1,60 @@\n first " + wide + "\n";
  for (int i = 1; i < 60; ++i) patch += " first " + std::to_string(i) + "\n";
  patch += "@@ -100,60 +100,60 @@\n second " + wide + "\n";
  for (int i = 1; i < 60; ++i) patch += " second " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    double contentY;      // where the list is scrolled to, none at the top
    const char* pressed;  // the row's text the drag starts on
    const char* moved;    // the hunk whose rows move
    const char* kept;     // the hunk whose rows stay
  };
  const Case cases[] = {
      {"at the top, on the first row under the header", -1, "first www", "first", "second"},
      {"scrolled down, on a row of the second hunk", 1100, "second 5", "second", "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiffWindow f;
    showOneFileSheet(f, patch);
    ASSERT_NE(f.window, nullptr);
    QQuickItem* list = f.find("diff-viewer.files");
    ASSERT_NE(list, nullptr);
    if (c.contentY >= 0) {
      list->setProperty("contentY", c.contentY);
      f.spin();
    }
    // Where each made code row of a hunk stands in the window.
    const auto offsets = [&f](const char* prefix) {
      std::map<QString, double> out;
      for (QQuickItem* code : f.all("diff-viewer.code")) {
        const QString text = code->property("text").toString();
        if (text.startsWith(QLatin1String(prefix))) out[text] = code->mapToScene({0, 0}).x();
      }
      return out;
    };
    QQuickItem* row = nullptr;
    for (QQuickItem* code : f.all("diff-viewer.code")) {
      if (code->property("text").toString().startsWith(QLatin1String(c.pressed))) row = code;
    }
    ASSERT_NE(row, nullptr);
    const std::map<QString, double> movedBefore = offsets(c.moved);
    const std::map<QString, double> keptBefore = offsets(c.kept);
    ASSERT_FALSE(movedBefore.empty());
    drag(f, QPointF(300, row->mapToScene({0, row->height() / 2}).y()), QPointF(-200, 0));
    const std::map<QString, double> moved = offsets(c.moved);
    for (const auto& [text, x] : movedBefore) {
      ASSERT_TRUE(moved.contains(text)) << text.toStdString();
      EXPECT_LT(moved.at(text) - x, -100) << text.toStdString();
    }
    EXPECT_EQ(offsets(c.kept), keptBefore);
  }
}

// A wheel turned at `at` by `angle` (eighths of a degree), as the pointer gives it.
void wheel(DiffWindow& f, QPointF at, QPoint angle) {
  QWheelEvent event(at, f.window->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  event.setTimestamp(200000);
  QCoreApplication::sendEvent(f.window, &event);
  f.spin();
}

// A code row is drawn where it stands, and drawn again as its hunk moves
// sideways: the gutter goes with the code, and nothing spills past the row.
TEST(DiffViewerSheetWindow, ACodeRowIsDrawnWhereItStandsAndAgainAsItsHunkMoves) {
  DiffWindow f;
  const std::string wide(300, 'w');
  showOneFileSheet(f, "--- a/x.c\n+++ b/x.c\n@@ -1,3 +1,3 @@\n first " + wide + "\n-first old\n+first new\n first end\n");
  ASSERT_NE(f.window, nullptr);
  DiffCodeRowItem* row = nullptr;
  DiffCodeRowItem* last = nullptr;
  for (QQuickItem* code : f.all("diff-viewer.code")) {
    const QString text = code->property("text").toString();
    if (text.startsWith(QLatin1String("first w"))) row = qobject_cast<DiffCodeRowItem*>(code->parentItem());
    if (text == QLatin1String("first end")) last = qobject_cast<DiffCodeRowItem*>(code->parentItem());
  }
  ASSERT_NE(row, nullptr);
  ASSERT_NE(last, nullptr);
  ASSERT_NE(row->style(), nullptr);
  const QColor gutter = row->style()->gutterFill();
  const auto pixel = [row](const QImage& image, double x) {
    return image.pixelColor(row->mapToScene({x, row->height() / 2}).toPoint());
  };
  const QImage before = f.window->grabWindow();
  EXPECT_EQ(pixel(before, 2), gutter);
  const QColor past = pixel(before, row->width() + 4);  // the list's margin, past the line's overflow
  EXPECT_NE(past, row->style()->patchFill());

  drag(f, QPointF(300, last->mapToScene({0, last->height() / 2}).y()), QPointF(-200, 0));
  ASSERT_GT(row->shift(), 100);
  const QImage after = f.window->grabWindow();
  EXPECT_NE(pixel(after, 2), gutter);
  EXPECT_EQ(pixel(after, row->width() + 4), past);
}

TEST(DiffViewerSheetWindow, ASidewaysWheelStepsTheHunkUnderItAndAnUprightOneTheList) {
  // The hunk is long enough for the list to scroll, and its first line is wide.
  std::string patch = "--- a/x.c\n+++ b/x.c\n@@ -1,80 +1,80 @@\n first " + std::string(300, 'w') + "\n";
  for (int i = 1; i < 80; ++i) patch += " first " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    QPoint angle;
    bool sideways;  // the hunk's rows move left
    bool upright;   // the list scrolls down
  };
  const Case cases[] = {
      {"a sideways turn", QPoint(-120, 0), true, false},
      {"an upright turn", QPoint(0, -120), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiffWindow f;
    showOneFileSheet(f, patch);
    ASSERT_NE(f.window, nullptr);
    QQuickItem* list = f.find("diff-viewer.files");
    ASSERT_NE(list, nullptr);
    // The window's x of the first made code row.
    const auto left = [&f] {
      const std::vector<QQuickItem*> codes = f.all("diff-viewer.code");
      return codes.empty() ? -1.0 : codes.front()->mapToScene({0, 0}).x();
    };
    QQuickItem* row = nullptr;
    for (QQuickItem* code : f.all("diff-viewer.code")) {
      if (code->property("text").toString() == QLatin1String("first 5")) row = code;
    }
    ASSERT_NE(row, nullptr);
    const double firstBefore = left();
    const double contentYBefore = list->property("contentY").toDouble();
    wheel(f, QPointF(300, row->mapToScene({0, row->height() / 2}).y()), c.angle);
    const auto movedLeft = [&] { return left() < firstBefore - 10; };
    // The list's own scroll runs on the animation clock: it has begun, or is done.
    const auto listScrolls = [&] {
      return list->property("moving").toBool() || list->property("contentY").toDouble() > contentYBefore + 1;
    };
    // What the turn moves shows once the window has laid out again: wait for
    // it; what it must not move has had the same rounds to show.
    if (c.sideways) f.spinUntil(movedLeft);
    if (c.upright) f.spinUntil(listScrolls);
    EXPECT_EQ(movedLeft(), c.sideways) << left() << " from " << firstBefore;
    EXPECT_EQ(listScrolls(), c.upright);
  }
}

// The sheet of one file, "a.c", whose workspace lists just that file, exposed
// as "sheet".
DiffViewerSheetModel* exposeOneFileSheet(DiffWindow& f) {
  DiffViewerSheetModel::Options options;
  options.workspace = WorkspaceFiles{[]() -> Task<std::optional<std::vector<std::string>>> {
                                       co_return std::vector<std::string>{"a.c"};
                                     },
                                     [](std::string path) -> Task<FileContent> {
                                       co_return FileContent{FileContent::Loaded{path}};
                                     },
                                     [] { return true; }, [] { return std::optional<support::Uuid>(); }};
  return f.expose("sheet", std::make_unique<DiffViewerSheetModel>(
                               DiffViewerSheetModel::Config{"t", {{"a", "a.c", std::nullopt, 1, 0, false, true}}},
                               options,
                               [](std::string) -> Task<FileContent> { co_return FileContent{FileContent::Unsupported{}}; },
                               f.run.tasks()));
}

// With an assistive technology on, a code row reads as its line's raw text
// and kind, and its number as the number; a line without a number hides
// the gutter. Rows made before the technology came on read so too.
TEST(DiffViewerSheetWindow, ACodeRowReadsAsItsLineToAnAssistiveTechnology) {
  const std::string patch = "--- a/x.c\n+++ b/x.c\n@@ -1,2 +1,2 @@\n-old line\n+new line\n same line\n"
                            "\\ No newline at end of file\n";
  struct Read {
    std::string name, value;
    std::vector<std::string> parts;  // the row's readable parts, by name
  };
  const std::map<std::string, Read> expected = {
      {"old line", {"old line", LocalizedText{"diffviewer.removed_line", {}}.resolved(), {"1", "old line"}}},
      {"new line", {"new line", LocalizedText{"diffviewer.added_line", {}}.resolved(), {"1", "new line"}}},
      {"same line", {"same line", "", {"2", "same line"}}},
      {"No newline at end of file", {"No newline at end of file", "", {"No newline at end of file"}}},
  };
  for (const bool onFirst : {true, false}) {
    SCOPED_TRACE(onFirst ? "on before the rows are made" : "on once they are");
    struct Off {
      ~Off() { QAccessible::setActive(false); }
    } off;
    DiffWindow f;
    if (onFirst) QAccessible::setActive(true);
    showOneFileSheet(f, patch);
    ASSERT_NE(f.window, nullptr);
    if (!onFirst) {
      QAccessible::setActive(true);
      f.spin();
    }
    std::map<std::string, Read> read;
    for (QQuickItem* code : f.all("diff-viewer.code")) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(code);
      ASSERT_NE(accessible, nullptr);
      EXPECT_EQ(accessible->role(), QAccessible::StaticText);
      Read& r = read[code->property("text").toString().toStdString()];
      r.name = accessible->text(QAccessible::Name).toStdString();
      r.value = accessible->text(QAccessible::Description).toStdString();
      for (QQuickItem* part : code->parentItem()->childItems()) {
        // A part reads when the tree holds it: under its readable parent.
        QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(part);
        if (readable && readable->parent() && readable->parent()->indexOfChild(readable) >= 0) {
          r.parts.push_back(readable->text(QAccessible::Name).toStdString());
        }
      }
    }
    ASSERT_EQ(read.size(), expected.size());
    for (const auto& [text, want] : expected) {
      SCOPED_TRACE(text);
      ASSERT_TRUE(read.contains(text));
      EXPECT_EQ(read[text].name, want.name);
      EXPECT_EQ(read[text].value, want.value);
      EXPECT_EQ(read[text].parts, want.parts);
    }
  }
}

// A row that outlives its looks (its view went first and the row is
// deleted later) reads without them when an assistive technology comes on.
TEST(DiffViewerSheetWindow, ARowOutlivingItsLooksIsDescribedWithoutThem) {
  struct Off {
    ~Off() { QAccessible::setActive(false); }
  } off;
  DiffCodeRowItem::followAccessibility();
  DiffCodeRowItem row;
  auto style = std::make_unique<DiffCodeRowStyle>();
  row.setStyle(style.get());
  row.setText(QStringLiteral("kept line"));
  row.setLabel(QStringLiteral("kept line"));
  row.setAdded(true);  // reads its kind off the looks
  style.reset();
  EXPECT_EQ(row.style(), nullptr);
  QAccessible::setActive(true);
  row.describe();
}

TEST(DiffViewerSheetWindow, WithReduceMotionASwitchShowsNoTransitionLook) {
  DiffWindow f;
  f.theme.setReduceMotionOverride(true);
  auto* sheet = exposeOneFileSheet(f);
  f.show("DiffViewerSheet { model: sheet; anchors.fill: parent }", 560, 760);
  ASSERT_NE(f.window, nullptr);
  EXPECT_TRUE(sheet->reduceMotion());  // the view hands the setting down
  QQuickItem* thumb = f.find("diff-viewer.segment-thumb");
  ASSERT_NE(thumb, nullptr);
  const double restingHeight = thumb->height();
  const double restingX = thumb->x();
  quint64 clock = 0;
  testing::clickItem(f.run, f.window, clock, f.find("diff-viewer.all-files"));
  EXPECT_TRUE(sheet->showsWorkspaceList());
  EXPECT_FALSE(sheet->transitioning());
  // The thumb is at once where the segment stands, at its resting height,
  // and the glass look never shows.
  EXPECT_GT(thumb->x(), restingX);
  EXPECT_DOUBLE_EQ(thumb->height(), restingHeight);
  EXPECT_FALSE(f.find("diff-viewer.segment-glass")->isVisible());
}

// The segment switch's track and thumb take the colour scheme and the
// contrast in force, also when either changes while the sheet is open.
TEST(DiffViewerSheetWindow, TheSegmentsFollowAChangeOfAppearanceAndContrast) {
  DiffWindow f;
  exposeOneFileSheet(f);
  f.show("DiffViewerSheet { model: sheet; anchors.fill: parent }\n"
         "  function increaseContrast(on) { ConversationStyle.increasedContrast = on }",
         560, 760);
  ASSERT_NE(f.window, nullptr);
  QQuickItem* track = f.find("diff-viewer.segment-track");
  QQuickItem* thumb = f.find("diff-viewer.segment-thumb-fill");
  ASSERT_NE(track, nullptr);
  ASSERT_NE(thumb, nullptr);
  const auto colour = [](QQuickItem* item) { return item->property("color").value<QColor>(); };
  const QColor lightTrack = colour(track);
  f.theme.setDark(true);
  f.spin();
  EXPECT_EQ(colour(track), QColor(50, 49, 55));
  EXPECT_EQ(colour(thumb), QColor(106, 105, 111));
  QMetaObject::invokeMethod(f.window, "increaseContrast", Q_ARG(QVariant, true));
  f.spin();
  EXPECT_NE(colour(track), QColor(50, 49, 55));
  EXPECT_NE(colour(thumb), QColor(106, 105, 111));
  QMetaObject::invokeMethod(f.window, "increaseContrast", Q_ARG(QVariant, false));
  f.theme.setDark(false);
  f.spin();
  EXPECT_EQ(colour(track), lightTrack);
}

FileEditPart edit(std::string path, FileEditPart::Status status, std::optional<std::string> before,
                  std::optional<std::string> after) {
  return FileEditPart{std::move(path), status, std::move(before), std::move(after), std::nullopt,
                      std::nullopt,    std::nullopt, std::nullopt};
}

TEST(DiffViewWindow, AListingMakesTheRowsInSightOnly) {
  DiffWindow f;
  // A 4,800-line edit changing every fourth line: 6,000 listing rows.
  std::string before;
  std::string after;
  for (int i = 0; i < 4800; ++i) {
    before += "line " + std::to_string(i) + "\n";
    after += (i % 4 == 0 ? "edited " : "line ") + std::to_string(i) + "\n";
  }
  auto* listing = f.expose("listing", DiffViewModel::forPart(edit("a.txt", FileEditPart::Status::modified, before, after),
                                                             true, f.run.tasks()));
  f.show("Flickable { objectName: 'outer'; anchors.fill: parent; contentHeight: view.height\n"
         "  DiffView { id: view; model: listing; width: parent.width } }",
         600, 800);
  ASSERT_NE(f.window, nullptr);
  ASSERT_EQ(listing->listingRows().rowCount(), 6001);  // the last line feed ends in an empty line
  QQuickItem* rows = f.find("diff.listing-rows");
  ASSERT_NE(rows, nullptr);
  EXPECT_GT(rows->height(), 6000 * 10);  // as tall as all its rows
  EXPECT_EQ(rows->property("first").toInt(), 0);
  EXPECT_GT(rows->property("count").toInt(), 0);
  EXPECT_LT(rows->property("count").toInt(), 200);
  EXPECT_EQ(f.all("diff.listing-row").size(), static_cast<std::size_t>(rows->property("count").toInt()));

  // Scrolled to the middle of the listing: the rows there, and no others.
  QQuickItem* outer = f.find("outer");
  outer->setProperty("contentY", rows->height() / 2);
  f.spin();
  const int first = rows->property("first").toInt();
  EXPECT_GT(first, 2500);
  EXPECT_LT(first, 3000);
  EXPECT_LT(rows->property("count").toInt(), 200);
  EXPECT_EQ(f.all("diff.listing-row").size(), static_cast<std::size_t>(rows->property("count").toInt()));

  // Folded, the listing makes nothing.
  listing->toggle();
  f.spin();
  EXPECT_TRUE(f.all("diff.listing-row").empty());
}

// A tool call's hunk, outside the sheet: its code rows take the lines the
// hunk gives them and the column's width.
TEST(DiffViewWindow, AHunksRowsShowItsLinesAcrossItsWidth) {
  DiffWindow f;
  const auto presentation =
      varn::diff::UnifiedDiffPresentation::parse("--- a/a.c\n+++ b/a.c\n@@ -1,2 +1,2 @@\n-old\n+new\n same\n");
  ASSERT_TRUE(presentation);
  f.engine.rootContext()->setContextProperty("hunks", diffHunkItems(*presentation));
  f.show("DiffHunkView { hunk: hunks[0]; width: 400 }", 600, 400);
  ASSERT_NE(f.window, nullptr);
  std::vector<std::pair<std::string, double>> rows;
  std::vector<QQuickItem*> open{f.window->contentItem()};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (auto* row = qobject_cast<DiffCodeRowItem*>(item)) rows.emplace_back(row->text().toStdString(), row->width());
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, double>>{{"new", 400}, {"old", 400}, {"same", 400}}));
}

TEST(DiffViewWindow, ACreatedFilesTextIsLaidOutOnlyWhileItShows) {
  DiffWindow f;
  std::string big;
  while (big.size() < 1024 * 1024) big += "a created file's line\n";
  auto* large = f.expose("large", DiffViewModel::forTimelinePart(
                                      edit("big.txt", FileEditPart::Status::added, std::nullopt, big), f.run.tasks()));
  auto* small = f.expose("small", DiffViewModel::forTimelinePart(
                                      edit("notes.md", FileEditPart::Status::added, std::nullopt, "# Notes\n"),
                                      f.run.tasks()));
  f.show("Column { width: parent.width\n"
         "  DiffView { model: large; width: parent.width }\n"
         "  DiffView { model: small; width: parent.width } }",
         600, 800);
  ASSERT_NE(f.window, nullptr);
  ASSERT_TRUE(large->showsCreation());
  EXPECT_EQ(f.find("diff.created-text"), nullptr);
  EXPECT_LT(f.longestText(), 1000);
  // Opened, the large one says it is too large and still lays nothing out.
  large->setExpanded(true);
  f.spin();
  EXPECT_EQ(large->content(), "tooLarge");
  EXPECT_EQ(f.find("diff.created-text"), nullptr);
  EXPECT_LT(f.longestText(), 1000);
  // A small one shows its text while open, and lets go of it when folded.
  small->setExpanded(true);
  f.spin();
  EXPECT_NE(f.find("diff.created-text"), nullptr);
  small->setExpanded(false);
  f.spin();
  EXPECT_EQ(f.find("diff.created-text"), nullptr);
}

}  // namespace diff_view_window_test
}  // namespace varn::ui::conversation
