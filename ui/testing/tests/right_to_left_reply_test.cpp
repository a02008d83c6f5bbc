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
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "domain/conversation_annotation.h"
#include "observability/automation/semantic_action.h"
#include "support/tests/temporary_directory.h"

#include "ui/conversation/prose/markdown_block_row.h"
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

INSTANTIATE_TEST_SUITE_P(Fixtures, RightToLeftReply, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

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
                         [](const auto& info) {
                           std::string name = info.param.name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The same replies read as a user comes to them: the host's home list
// (from the channel's navigation) worked by real keys through the X
// server's XTEST extension, Tab and the arrows to the conversation's row
// and Return to open it; then the channel's drags take the reader from the
// reply's tail up to its start, and at each stop every row is read in its
// laid-out lines and those the list shows on the drawn frame. At the four
// sizes, light and dark; no QML warning.
class RightToLeftWalk : public keyboard_walk_fixture::KeyboardWalkFixture {
 protected:
  void SetUp() override {
    if (!walkable()) GTEST_SKIP() << "no X display with XTEST (runs under scripts/with-xvfb)";
    ASSERT_FALSE(fixtures_.folder().empty());
    varn::ui::testing::ViewsHostOptions options;
    options.fixtures = fixtures_.folder();
    open(options);
  }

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
                         [](const auto& info) {
                           std::string name = info.param.name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace right_to_left_reply_test
