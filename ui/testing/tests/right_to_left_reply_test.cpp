// The composed conversation screen opened on the fixtures `arabic` and
// `hebrew` (tests/fixtures/, beside the host's own, which the home list
// shows), whose replies are written right to left around code: every
// paragraph reads right to left with its code left to right in it
// ("refresh()" drawn in that order, not "()refresh"), a list's numbers and
// bullets, a quote's bars and a task's box stand on the paragraph's right,
// beside the text's start, and the code block's rows read left to right;
// looked at in the laid-out lines and on the drawn frame, light and dark,
// in a tall and in a wide window; and so again as a user comes to them
// from home by real keys, at the four sizes, read from the reply's tail up
// to its start. A selection's actions stand clear of its words at their
// start, on the composed screen at the four sizes. A passage across a code
// span annotated through the automation channel is the source's own text.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "domain/conversation_annotation.h"
#include "observability/automation/semantic_action.h"
#include "support/tests/temporary_directory.h"

#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/markdown_table_cell.h"
#include "ui/conversation/prose/markdown_table_layout.h"
#include "ui/conversation/prose/painted_prose_label.h"
#include "ui/conversation/prose/row_marks.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/tests/keyboard_walk_fixture.h"
#include "ui/testing/tests/luminance_spread.h"
#include "ui/testing/tests/xtest_keyboard.h"
#include "ui/testing/views_automation.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace right_to_left_reply_test {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;
using varn::ui::MarkdownBlockRow;
using varn::ui::conversation::PaintedProseLabel;
using varn::ui::conversation::proseLabelDocument;
using varn::observability::SemanticActionKind;
using varn::ui::conversation::RowMarks;

// Text drawn on the canvas spreads its luminance by far more than this; a
// bare ground by nothing.
constexpr int kDrawnSpread = 60;
constexpr int kBareSpread = 8;

struct Case {
  const char* fixture;
  Look look;
  std::string name() const { return std::string(fixture) + "-" + look.name(); }
};

// A case's name as GoogleTest takes it.
template <class Param>
std::string caseName(const ::testing::TestParamInfo<Param>& info) {
  std::string name = info.param.name();
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const char* fixture : {"arabic", "hebrew"}) {
    for (const bool dark : {false, true}) {
      for (const auto& [w, h] : {std::pair{560, 820}, {1280, 900}}) out.push_back({fixture, {w, h, dark}});
    }
  }
  return out;
}

// The host's fixtures and the right-to-left ones in a folder of their own,
// removed with it.
class RightToLeftFixtures {
 public:
  RightToLeftFixtures() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-rtl-fixtures-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    const std::filesystem::path own = varn::ui::testing::fixtureFolder();
    for (const auto& from : {own, own.parent_path() / "tests" / "fixtures"}) {
      for (const auto& entry : std::filesystem::directory_iterator(from)) {
        std::filesystem::copy_file(entry.path(), folder_ / entry.path().filename());
      }
    }
  }
  ~RightToLeftFixtures() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  RightToLeftFixtures(const RightToLeftFixtures&) = delete;
  RightToLeftFixtures& operator=(const RightToLeftFixtures&) = delete;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

class RightToLeftReply : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
        << ConversationScreen::qmlWarnings().join(QLatin1Char('\n')).toStdString();
  }
};

std::vector<MarkdownBlockRow*> blockRows(QQuickItem* under) {
  std::vector<MarkdownBlockRow*> out;
  std::vector<QQuickItem*> open{under};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (auto* row = qobject_cast<MarkdownBlockRow*>(item)) {
      if (row->isVisible() && row->height() > 0) out.push_back(row);
      continue;
    }
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
    return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
  });
  return out;
}

// The x of each character's glyph in [from, from + length) of the block's
// layout, in the order the characters are stored.
std::vector<double> glyphXs(const QTextBlock& block, int from, int length) {
  std::vector<double> xs;
  for (int i = from; i < from + length; ++i) {
    double x = std::numeric_limits<double>::quiet_NaN();
    for (const QGlyphRun& run : block.layout()->glyphRuns(i - block.position(), 1)) {
      if (!run.positions().isEmpty()) x = run.positions().front().x();
    }
    xs.push_back(x);
  }
  return xs;
}

// The right edge of the label's laid-out text, in its coordinates.
double textRight(const QTextDocument& document) {
  double right = 0;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (int i = 0; i < block.layout()->lineCount(); ++i) {
      const QTextLine line = block.layout()->lineAt(i);
      right = std::max(right, line.x() + line.naturalTextRect().right());
    }
  }
  return right;
}

double firstLineHeight(const QTextDocument& document) {
  const QTextBlock block = document.begin();
  return block.isValid() && block.layout()->lineCount() > 0 ? block.layout()->lineAt(0).height() : 0;
}

// What a reading of a reply found, each row by its text: its paragraphs
// (each read right to left in its laid-out lines), those holding
// "refresh()" (drawn left to right), its rows with a marker, quote bars or
// a task box, its code blocks; and the rows whose marker was looked at on
// the drawn frame. Readings at several places of a list add up.
struct Reading {
  std::set<QString> paragraphs;
  std::set<QString> codeInOrder;
  std::set<QString> markers;
  std::set<QString> bars;
  std::set<QString> tasks;
  std::set<QString> codeBlocks;
  std::set<QString> framedMarkers;
  void merge(const Reading& other) {
    for (auto [into, from] : {std::pair{&paragraphs, &other.paragraphs}, {&codeInOrder, &other.codeInOrder},
                              {&markers, &other.markers}, {&bars, &other.bars}, {&tasks, &other.tasks},
                              {&codeBlocks, &other.codeBlocks}, {&framedMarkers, &other.framedMarkers}}) {
      into->insert(from->begin(), from->end());
    }
  }
};

// Reads the reply's rows: each laid out right to left with its code left to
// right and its marks at its right; on `drawn`, the frame, a row that
// stands wholly inside `view` (the window's rectangle where the rows show)
// has its marker at the text's right and none at its left.
Reading readReply(QQuickItem* reply, const QImage& drawn, const QRectF& view) {
  Reading found;
  for (MarkdownBlockRow* row : blockRows(reply)) {
    const QRectF rowRect = ConversationScreen::rectOf(*row);
    const bool inView = rowRect.top() >= view.top() && rowRect.bottom() <= view.bottom();
    if (QQuickItem* code = row->content(); code && code->objectName() == QLatin1String("code-block")) {
      const QTextDocument* rows = nullptr;
      for (QQuickItem* child : code->childItems()) {
        if (child->objectName() == QLatin1String("code-block.scroll")) rows = proseLabelDocument(child);
      }
      found.codeBlocks.insert(rows ? rows->toPlainText() : QStringLiteral("code"));
      if (rows) {
        EXPECT_EQ(rows->defaultTextOption().textDirection(), Qt::LeftToRight);
      }
      continue;
    }
    QQuickItem* label = row->label();
    if (!label) continue;
    const QTextDocument* document = proseLabelDocument(label);
    if (!document) {
      ADD_FAILURE() << "a row's label has no document";
      continue;
    }
    const QString text = document->toPlainText();
    SCOPED_TRACE(text.toStdString());
    found.paragraphs.insert(text);
    EXPECT_EQ(document->defaultTextOption().textDirection(), Qt::RightToLeft);
    const double labelWidth = label->width();
    // The text's start at the label's right edge.
    EXPECT_NEAR(textRight(*document), labelWidth, 1.5);

    // Code reads left to right inside the paragraph.
    if (const int at = text.indexOf(QLatin1String("refresh()")); at >= 0) {
      const QTextBlock block = document->findBlock(at);
      const std::vector<double> xs = glyphXs(block, at, 9);
      EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()) && std::adjacent_find(xs.begin(), xs.end()) == xs.end())
          << "\"refresh()\" is not drawn left to right";
      found.codeInOrder.insert(text);
    }

    // The marks beside the text stand at its right.
    const QRectF labelRect = ConversationScreen::rectOf(*label);
    const auto* painted = qobject_cast<PaintedProseLabel*>(label);
    const RowMarks* marks = painted ? painted->marks() : nullptr;
    if (marks && !marks->look().bullet.isEmpty()) {
      found.markers.insert(text);
      const RowMarks::Look& look = marks->look();
      EXPECT_GE(look.markerX, labelWidth - 0.5);
      const double lineHeight = firstLineHeight(*document);
      const QRectF box(labelRect.left() + look.markerX, labelRect.top(), look.markerWidth, lineHeight);
      const QRectF mirrored(rowRect.left(), labelRect.top(), look.markerWidth, lineHeight);
      if (inView) {
        EXPECT_GT(views_host_test::luminanceSpread(drawn, box), kDrawnSpread) << "no marker at the text's right";
        EXPECT_LT(views_host_test::luminanceSpread(drawn, mirrored), kBareSpread) << "a marker at the left";
        found.framedMarkers.insert(text);
      }
    }
    if (marks && !marks->look().bars.empty()) {
      found.bars.insert(text);
      for (const double x : marks->look().bars) EXPECT_GE(x, labelWidth);
    }
    for (QQuickItem* child : row->childItems()) {
      if (child->objectName() != QLatin1String("markdown.task-marker")) continue;
      found.tasks.insert(text);
      EXPECT_GE(ConversationScreen::rectOf(*child).left(), labelRect.right() - 0.5);
    }
  }
  return found;
}

// The reply as a whole: enough of each kind of row.
void expectWhole(const Reading& found) {
  EXPECT_GE(found.paragraphs.size(), 6u);
  EXPECT_GE(found.codeInOrder.size(), 1u);
  EXPECT_GE(found.markers.size(), 3u);
  EXPECT_GE(found.bars.size() + found.tasks.size() + found.codeBlocks.size(), 1u);
}

TEST_P(RightToLeftReply, ReadsInOrderWithItsMarksOnTheRight) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const Case c = GetParam();
  const RightToLeftFixtures fixtures;
  ASSERT_FALSE(fixtures.folder().empty());
  ConversationScreen screen(c.fixture, c.look, false, fixtures.folder());
  ASSERT_NE(screen.owner(), nullptr);
  ASSERT_TRUE(screen.settled());
  const QString replyRow = QStringLiteral("message-agent-%1-m2").arg(QLatin1String(c.fixture));
  ASSERT_TRUE(screen.until([&] { return screen.item(replyRow) != nullptr; }));
  ASSERT_TRUE(screen.standing());
  const QImage drawn = screen.grab("right-to-left-" + std::string(c.fixture));
  expectWhole(readReply(screen.item(replyRow), drawn, QRectF(0, 0, c.look.width, c.look.height)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RightToLeftReply, ::testing::ValuesIn(cases()), caseName<Case>);

// A passage across a code span, annotated through the channel as a reader
// selects it, is the source's own text: the isolate drawn around the code
// is no part of it, nor of what the draft sends.
TEST(RightToLeftReplyAnnotation, APassageAcrossItsCodeIsTheSourcesText) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const RightToLeftFixtures fixtures;
  ASSERT_FALSE(fixtures.folder().empty());
  ConversationScreen screen("arabic", Look{}, false, fixtures.folder());
  ASSERT_NE(screen.owner(), nullptr);
  ASSERT_TRUE(screen.settled());
  ASSERT_TRUE(screen.until([&] { return screen.item(QStringLiteral("message-agent-arabic-m2")) != nullptr; }));
  ASSERT_TRUE(screen.standing());
  const varn::ui::testing::ViewsScreenRegistry registry{varn::ui::testing::allScreens()};
  const varn::support::testing::TemporaryDirectory control{"varn-right-to-left-annotation"};
  varn::ui::testing::ViewsAutomation automation(screen.host(), registry, (control.path() / "control").string());
  const std::string passage = "\u0627\u0644\u0634\u0627\u0634\u0629 refresh() \u0628\u0639\u062F";
  const auto annotated = automation.execute({.idempotencyKey = "annotate",
                                             .action = SemanticActionKind::newThreadAction,
                                             .params = {{"control", "annotate"},
                                                        {"messageId", "agent-arabic-m2"},
                                                        {"text", passage}}});
  ASSERT_TRUE(annotated.ok) << annotated.wireJSON();
  const auto sent = automation.execute(
      {.idempotencyKey = "send", .action = SemanticActionKind::sendMessage, .params = {{"text", "Why?"}}});
  ASSERT_TRUE(sent.ok) << sent.wireJSON();
  const auto& record = screen.host().record();
  ASSERT_TRUE(screen.until([&] { return !record.sentMessages.empty(); }));
  const auto decoded = varn::domain::DodivAnnotationPrompt::decode(record.sentMessages.back().text, "sent");
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->annotations.size(), 1u);
  EXPECT_EQ(decoded->annotations[0].selectedText, passage);
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
      << ConversationScreen::qmlWarnings().join(QLatin1Char('\n')).toStdString();
}

// A selection's actions on the composed screen stand clear of the selected
// words, inside the window, at the selection's start: for a paragraph that
// reads right to left, their right edge on the words' right edge (kept
// inside the window). At the four sizes, light and dark, with the first
// word of a paragraph the list shows whole selected.
class RightToLeftSelection : public ::testing::TestWithParam<Look> {};

TEST_P(RightToLeftSelection, ItsActionsStandClearOfTheWordsAtTheirStart) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const Look look = GetParam();
  const RightToLeftFixtures fixtures;
  ASSERT_FALSE(fixtures.folder().empty());
  ConversationScreen screen("arabic", look, false, fixtures.folder());
  ASSERT_NE(screen.owner(), nullptr);
  ASSERT_TRUE(screen.settled());
  const QString replyRow = QStringLiteral("message-agent-arabic-m2");
  ASSERT_TRUE(screen.until([&] { return screen.item(replyRow) != nullptr; }));
  ASSERT_TRUE(screen.standing());
  QRectF room;
  for (QQuickItem* list = screen.item(replyRow); list; list = list->parentItem()) {
    if (list->property("selectionRoom").isValid()) room = list->mapRectToScene(list->property("selectionRoom").toRectF());
  }
  ASSERT_FALSE(room.isEmpty());
  // The lowest paragraph the list shows whole, the reader dragging toward
  // the reply's start until it shows one.
  PaintedProseLabel* label = nullptr;
  quint64 time = 0;
  for (int drag = 0; drag < 8 && !label; ++drag) {
    for (MarkdownBlockRow* row : blockRows(screen.item(replyRow))) {
      auto* painted = qobject_cast<PaintedProseLabel*>(row->label());
      const QRectF at = painted ? ConversationScreen::rectOf(*painted) : QRectF();
      if (painted && at.top() >= room.top() && at.bottom() <= room.bottom()) label = painted;
    }
    QQuickItem* list = screen.item(QStringLiteral("conversation.timeline"));
    if (label || !list) break;
    varn::ui::testing::dragDown(screen.window(), *list, time);
    ASSERT_TRUE(screen.until([&] { return !list->property("moving").toBool(); }));
    ASSERT_TRUE(screen.standing());
  }
  ASSERT_NE(label, nullptr) << "the list never showed a paragraph whole";
  const QString text = label->getText(0, 40);
  const int end = static_cast<int>(std::max<qsizetype>(text.indexOf(QLatin1Char(' ')), 1));
  label->select(0, end);
  QQuickItem* actions = nullptr;
  ASSERT_TRUE(screen.until([&] {
    actions = screen.item(QStringLiteral("message.selection.actions"));
    return actions && actions->width() > 0;
  }));
  ASSERT_TRUE(screen.standing());
  const QRectF from = label->mapRectToScene(label->positionToRectangle(0));
  const QRectF to = label->mapRectToScene(label->positionToRectangle(end));
  const QRectF words = QRectF(QPointF(std::min(from.left(), to.left()), from.top()),
                              QPointF(std::max(from.left(), to.left()), std::max(from.bottom(), to.bottom())));
  const QRectF place = ConversationScreen::rectOf(*actions);
  screen.grab("right-to-left-selection");
  EXPECT_FALSE(place.intersects(words)) << "the actions cover the selected words";
  EXPECT_TRUE(QRectF(0, 0, look.width, look.height).contains(place));
  EXPECT_NEAR(place.right(), std::min<double>(words.right(), look.width), 1);
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
      << ConversationScreen::qmlWarnings().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Looks, RightToLeftSelection, ::testing::ValuesIn(conversation_screen_fixture::everyLook()),
                         caseName<Look>);

// Where a grab draws ink across `rect` (window points): the columns whose
// pixels stand apart from the rectangle's commonest shade, its ground, by
// more than text's faintest edge does; none where it draws none.
std::optional<std::pair<double, double>> inkSpan(const QImage& image, const QRectF& rect) {
  const double scale = image.devicePixelRatio();
  const int x0 = std::max(0, static_cast<int>(rect.left() * scale));
  const int y0 = std::max(0, static_cast<int>(rect.top() * scale));
  const int x1 = std::min(image.width(), static_cast<int>(rect.right() * scale));
  const int y1 = std::min(image.height(), static_cast<int>(rect.bottom() * scale));
  std::map<int, int> shades;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) ++shades[qGray(image.pixel(x, y))];
  }
  if (shades.empty()) return std::nullopt;
  const int ground = std::max_element(shades.begin(), shades.end(), [](const auto& a, const auto& b) {
                       return a.second < b.second;
                     })->first;
  std::optional<std::pair<double, double>> span;
  for (int x = x0; x < x1; ++x) {
    for (int y = y0; y < y1; ++y) {
      if (std::abs(qGray(image.pixel(x, y)) - ground) <= kDrawnSpread) continue;
      const double at = x / scale;
      span = span ? std::pair{span->first, at + 1 / scale} : std::pair{at, at + 1 / scale};
      break;
    }
  }
  return span;
}

// A reply's table on the composed screen, the reader dragging it into the
// list's room (above what covers the list's foot) from the reply's tail:
// whole where the room holds it, else from its top; and the drawn frame.
struct ShownTable {
  QQuickItem* table = nullptr;
  varn::ui::MarkdownTableLayout* grid = nullptr;
  QRectF room;
  QImage drawn;
};

ShownTable showTable(ConversationScreen& screen, const QString& replyRow) {
  ShownTable shown;
  quint64 time = 0;
  for (int drag = 0; drag < 24; ++drag) {
    QQuickItem* list = screen.item(QStringLiteral("conversation.timeline"));
    if (!list || !screen.standing()) break;
    // (The timeline's, around its list.)
    for (QQuickItem* up = list; up; up = up->parentItem()) {
      const QVariant room = up->property("selectionRoom");
      if (room.isValid()) shown.room = up->mapRectToScene(room.toRectF());
    }
    QQuickItem* reply = screen.item(replyRow);
    shown.table = reply ? varn::ui::testing::shownItem(reply, QStringLiteral("markdown.table")) : nullptr;
    const QRectF at = shown.table ? ConversationScreen::rectOf(*shown.table) : QRectF();
    // Not made yet, or its top above the room: toward the reply's start,
    // aiming a little below the room's top; its foot below the room and
    // its top well under the room's: back. (A drag moves the list a little
    // less than the finger: the list takes a few points to follow.)
    constexpr double kNear = 24;
    double down = 0;
    if (!shown.table) down = list->height() * 0.7;
    else if (at.top() < shown.room.top() - 4) down = shown.room.top() + kNear - at.top();
    else if (at.bottom() > shown.room.bottom() && at.top() > shown.room.top() + kNear) {
      down = -std::min(at.bottom() - shown.room.bottom(), at.top() - shown.room.top());
    }
    if (down == 0) break;
    varn::ui::testing::dragBy(screen.window(), *list, time, down > 0, std::min(std::abs(down), list->height() * 0.7));
    if (!screen.until([&] { return !list->property("moving").toBool(); })) break;
    shown.table = nullptr;
  }
  if (!shown.table) return shown;
  std::vector<QQuickItem*> open{shown.table};
  while (!open.empty() && !shown.grid) {
    QQuickItem* item = open.back();
    open.pop_back();
    auto* grid = qobject_cast<varn::ui::MarkdownTableLayout*>(item);
    if (grid && grid->isVisible()) shown.grid = grid;
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  shown.drawn = screen.grab("right-to-left-table");
  return shown;
}

// The header's first cells of the fixtures' tables, and what the cells
// hold at each column's side.
struct TableCase {
  const char* fixture;
  const char* first;  // the first column's header
  Look look;
  std::string name() const { return std::string(fixture) + "-" + look.name(); }
  friend void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name(); }
};

std::vector<TableCase> tableCases() {
  std::vector<TableCase> out;
  for (const auto& [fixture, first] : {std::pair{"arabic", "\u0627\u0644\u0645\u0644\u0641"},
                                       std::pair{"hebrew", "\u05E7\u05D5\u05D1\u05E5"}}) {
    for (const Look& look : conversation_screen_fixture::everyLook()) out.push_back({fixture, first, look});
  }
  return out;
}

class RightToLeftTable : public ::testing::TestWithParam<TableCase> {
 protected:
  void TearDown() override {
    EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
        << ConversationScreen::qmlWarnings().join(QLatin1Char('\n')).toStdString();
  }
};

// The table of a right-to-left reply reads from the right: its first
// column ("الملف", "קובץ") at the table's right edge, the others to its
// left in order; on the drawn frame every cell's text stands at its
// column's side: the start (the right) under `:---`, the end (the left)
// under `---:`, the middle under `:---:`, the header's as its column's. The
// title and its context line stand at the bar's start, one above the
// other. At the four sizes, light and dark.
TEST_P(RightToLeftTable, ReadsFromTheRightItsCellsAtTheirColumnsSide) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const TableCase c = GetParam();
  const RightToLeftFixtures fixtures;
  ASSERT_FALSE(fixtures.folder().empty());
  ConversationScreen screen(c.fixture, c.look, false, fixtures.folder());
  ASSERT_NE(screen.owner(), nullptr);
  ASSERT_TRUE(screen.settled());
  const QString replyRow = QStringLiteral("message-agent-%1-m2").arg(QLatin1String(c.fixture));
  ASSERT_TRUE(screen.until([&] { return screen.item(replyRow) != nullptr; }));
  ASSERT_TRUE(screen.standing());

  // The title and its context at the bar's start (its left), their ink
  // beginning together.
  const QImage opened = screen.grab("right-to-left-title");
  std::optional<std::pair<double, double>> title;
  std::optional<std::pair<double, double>> context;
  if (QQuickItem* item = screen.item(QStringLiteral("conversation.title"))) {
    title = inkSpan(opened, ConversationScreen::rectOf(*item));
  }
  if (QQuickItem* item = screen.item(QStringLiteral("conversation.context"))) {
    context = inkSpan(opened, ConversationScreen::rectOf(*item));
  }
  ASSERT_TRUE(title && context) << "the bar draws no title or no context";
  EXPECT_NEAR(title->first, context->first, 3) << "the title and its context stand apart";
  EXPECT_NEAR(title->first, screen.rect(QStringLiteral("conversation.title")).left(), 3);

  const ShownTable shown = showTable(screen, replyRow);
  ASSERT_NE(shown.table, nullptr) << "the reply's table never showed";
  ASSERT_NE(shown.grid, nullptr);
  const int columns = shown.grid->columns();
  ASSERT_EQ(columns, 3);
  std::vector<varn::ui::MarkdownTableCell*> cells;
  for (QQuickItem* child : shown.grid->childItems()) {
    if (auto* cell = qobject_cast<varn::ui::MarkdownTableCell*>(child)) cells.push_back(cell);
  }
  ASSERT_EQ(cells.size(), 9u);
  ASSERT_NE(cells[0]->labelItem(), nullptr);
  EXPECT_EQ(cells[0]->labelItem()->property("plain").toString(), QString::fromUtf8(c.first));
  // The first column at the table's right edge, in view where it scrolls.
  const QQuickItem* view = shown.grid->parentItem() == shown.table ? shown.table : shown.grid->parentItem();
  const double right = ConversationScreen::rectOf(*shown.table).right();
  EXPECT_NEAR(ConversationScreen::rectOf(*cells[0]).right(), right, 1) << "its first column is not at its right";
  EXPECT_TRUE(ConversationScreen::rectOf(*view).contains(ConversationScreen::rectOf(*cells[0]).center()));
  int framed = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const int row = static_cast<int>(i) / columns;
    const int column = static_cast<int>(i) % columns;
    SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
    if (column > 0) {
      EXPECT_LT(ConversationScreen::rectOf(*cells[i]).right(), ConversationScreen::rectOf(*cells[i - 1]).left() + 0.5)
          << "the columns read from the left";
    }
    QQuickItem* label = cells[i]->labelItem();
    ASSERT_NE(label, nullptr);
    const QRectF at = ConversationScreen::rectOf(*label);
    if (!shown.room.contains(at)) continue;
    const auto ink = inkSpan(shown.drawn, at);
    ASSERT_TRUE(ink.has_value()) << "the cell draws nothing";
    ++framed;
    switch (column) {
      case 0:  // `:---`: its start, the right
        EXPECT_NEAR(ink->second, at.right(), 3);
        break;
      case 1:  // `---:`: its end, the left
        EXPECT_NEAR(ink->first, at.left(), 3);
        break;
      default:  // `:---:`
        EXPECT_NEAR((ink->first + ink->second) / 2, at.center().x(), 3);
        break;
    }
  }
  // A short window's room shows a row of the table at least.
  EXPECT_GE(framed, c.look.height >= 520 ? 9 : 3);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RightToLeftTable, ::testing::ValuesIn(tableCases()), caseName<TableCase>);

// In a window laid out mirrored the channel's drags take the list through
// its rows as they do unmirrored, pressed in the margin at the list's start
// (its right): up toward the older rows, down back toward the tail. The
// right-to-left reply's table reads from the right there too, and the
// title and its context stand at the bar's start, its right.
TEST(RightToLeftMirrored, TheListDragsAndTheTitleAndTableStandAtTheStart) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const RightToLeftFixtures fixtures;
  ASSERT_FALSE(fixtures.folder().empty());
  const Look look{560, 520, false, true};
  ConversationScreen screen("arabic", look, false, fixtures.folder());
  ASSERT_NE(screen.owner(), nullptr);
  ASSERT_TRUE(screen.settled());
  const QString replyRow = QStringLiteral("message-agent-arabic-m2");
  ASSERT_TRUE(screen.until([&] { return screen.item(replyRow) != nullptr; }));
  ASSERT_TRUE(screen.standing());
  const QImage opened = screen.grab("right-to-left-mirrored-title");
  const auto title = inkSpan(opened, screen.rect(QStringLiteral("conversation.title")));
  const auto context = inkSpan(opened, screen.rect(QStringLiteral("conversation.context")));
  ASSERT_TRUE(title && context);
  EXPECT_NEAR(title->second, context->second, 3) << "the title and its context stand apart";
  EXPECT_NEAR(title->second, screen.rect(QStringLiteral("conversation.title")).right(), 3);

  QQuickItem* list = screen.item(QStringLiteral("conversation.timeline"));
  ASSERT_NE(list, nullptr);
  const varn::ui::testing::ViewsScreenRegistry registry{varn::ui::testing::allScreens()};
  const varn::support::testing::TemporaryDirectory control{"varn-right-to-left-mirrored"};
  varn::ui::testing::ViewsAutomation automation(screen.host(), registry, (control.path() / "control").string());
  const auto scroll = [&](const char* to) {
    const double before = list->property("contentY").toDouble();
    const auto done = automation.execute({.idempotencyKey = std::string("scroll-") + to,
                                          .action = SemanticActionKind::scrollThread,
                                          .params = {{"to", to}}});
    EXPECT_TRUE(done.ok) << done.wireJSON();
    EXPECT_TRUE(screen.until([&] { return !list->property("moving").toBool(); }));
    EXPECT_TRUE(screen.standing());
    return list->property("contentY").toDouble() - before;
  };
  EXPECT_LT(scroll("up"), -50) << "the drag up did not move the list toward its older rows";
  EXPECT_GT(scroll("down"), 50) << "the drag down did not move the list back";

  const ShownTable shown = showTable(screen, replyRow);
  ASSERT_NE(shown.table, nullptr);
  ASSERT_NE(shown.grid, nullptr);
  EXPECT_TRUE(shown.grid->rightToLeft());
  const QList<QQuickItem*> cells = shown.grid->childItems();
  ASSERT_FALSE(cells.isEmpty());
  EXPECT_NEAR(ConversationScreen::rectOf(*cells.front()).right(), ConversationScreen::rectOf(*shown.table).right(), 1);
  // Its cells' text at their start, the right, also once a selection in
  // one makes it an edit of its own (an edit's alignment the window's
  // mirroring would turn).
  auto* cell = qobject_cast<varn::ui::MarkdownTableCell*>(cells.front());
  auto* label = cell ? qobject_cast<PaintedProseLabel*>(cell->labelItem()) : nullptr;
  ASSERT_NE(label, nullptr);
  const QRectF at = ConversationScreen::rectOf(*label);
  ASSERT_TRUE(shown.room.contains(at));
  const auto before = inkSpan(shown.drawn, at);
  ASSERT_TRUE(before.has_value());
  EXPECT_NEAR(before->second, at.right(), 3);
  label->select(0, 1);
  ASSERT_TRUE(screen.until([&] { return !label->selectedText().isEmpty(); }));
  ASSERT_TRUE(screen.standing());
  label->deselect();
  ASSERT_TRUE(screen.standing());
  const auto after = inkSpan(screen.grab("right-to-left-mirrored-selected"), at);
  ASSERT_TRUE(after.has_value());
  EXPECT_NEAR(after->second, at.right(), 3) << "the edit stands at the left";
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
      << ConversationScreen::qmlWarnings().join(QLatin1Char('\n')).toStdString();
}

// The same replies read as a user comes to them: the host's home list
// (from the channel's navigation) worked by real keys through the X
// server's XTEST extension, Tab and the arrows to the conversation's row
// and Return to open it; then the channel's drags take the reader from the
// reply's tail up to its start, and at each stop every row is read in its
// laid-out lines and those the list shows on the drawn frame. At the four
// sizes, light and dark; no QML warning.
class RightToLeftWalk : public keyboard_walk_fixture::KeyboardWalkFixture {
 protected:
  void SetUp() override { openOverFixtures(fixtures_.folder()); }

  // A key that moves the focus, once the focus has moved.
  bool moved(std::uint32_t keysym) {
    const std::string before = focused();
    return keyboard_.tap(keysym) && until([&] { return focused() != before; });
  }
  // Where the list shows its rows, in the window: its room above what
  // covers its foot.
  QRectF listRoom() {
    std::vector<QQuickItem*> pending{window().contentItem()};
    while (!pending.empty()) {
      QQuickItem* item = pending.back();
      pending.pop_back();
      if (item->isVisible() && item->property("selectionRoom").isValid()) {
        return item->mapRectToScene(item->property("selectionRoom").toRectF());
      }
      for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
    return {};
  }

  const RightToLeftFixtures fixtures_;
};

TEST_P(RightToLeftWalk, ReadsEachReplyFromHomeInOrderWithItsMarkersOnTheRight) {
  const Look look = GetParam();
  for (const std::string fixture : {"arabic", "hebrew"}) {
    SCOPED_TRACE(fixture);
    const auto home = channel("home-" + fixture, SemanticActionKind::navigate, {{"screen", "home"}});
    ASSERT_TRUE(home.ok) << home.wireJSON();
    ASSERT_TRUE(until([&] { return on("home"); }));
    ASSERT_TRUE(conversation_screen_fixture::firstWorkDone(host()));
    ASSERT_TRUE(keysToTheWindow());
    ASSERT_TRUE(conversation_screen_fixture::standStill(host()));
    // Tab comes past the host strip to the search, the next to the list;
    // the arrows go along it to the conversation's row; Return opens it.
    const std::string row = "home.thread.agent-" + fixture;
    for (int step = 0; step < 12 && focused() != "home.search.open"; ++step) ASSERT_TRUE(moved(xtest_keyboard::kTab));
    ASSERT_TRUE(moved(xtest_keyboard::kTab));
    for (int step = 0; step < 40 && focused() != row; ++step) ASSERT_TRUE(moved(xtest_keyboard::kDown));
    ASSERT_EQ(focused(), row);
    ASSERT_TRUE(keyboard_.tap(xtest_keyboard::kReturn));
    ASSERT_TRUE(until([&] { return on("conversation"); }));
    // The list shows its rows once its tail has settled.
    ASSERT_TRUE(conversation_screen_fixture::firstWorkDone(host()));
    const QString replyRow = QString::fromStdString("message-agent-" + fixture + "-m2");
    const auto reply = [&] { return varn::ui::testing::shownItem(window().contentItem(), replyRow); };
    ASSERT_TRUE(until([&] { return reply() != nullptr; }));

    // From the tail up, drag by drag, until the reply's start shows.
    Reading read;
    for (int drag = 0; drag < 40; ++drag) {
      ASSERT_TRUE(conversation_screen_fixture::standStill(host()));
      ASSERT_NE(reply(), nullptr);
      const QRectF room = listRoom();
      ASSERT_FALSE(room.isEmpty());
      const QImage drawn = host().grab();
      read.merge(readReply(reply(), drawn, room));
      if (ConversationScreen::rectOf(*reply()).top() >= room.top()) break;
      varn::observability::SemanticActionResult up;
      for (int attempt = 0; attempt < 100 && !up.ok; ++attempt) {
        up = channel("up-" + fixture + "-" + std::to_string(drag) + "-" + std::to_string(attempt),
                     SemanticActionKind::scrollThread, {{"to", "up"}});
        if (!up.ok) host().settle(100);
      }
      ASSERT_TRUE(up.ok) << up.wireJSON();
    }
    EXPECT_GE(ConversationScreen::rectOf(*reply()).top(), listRoom().top()) << "the reply's start never showed";
    expectWhole(read);
    // A marker looked at on the frame wherever the list showed one whole: in
    // a tall window every one of them (a shorter one's drags may carry a
    // row past the room between two stops).
    EXPECT_FALSE(read.framedMarkers.empty());
    if (look.height >= 820) {
      EXPECT_EQ(read.framedMarkers, read.markers);
    }
  }
  EXPECT_EQ(host().qmlWarnings(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Looks, RightToLeftWalk, ::testing::ValuesIn(conversation_screen_fixture::everyLook()),
                         caseName<Look>);

}  // namespace right_to_left_reply_test
