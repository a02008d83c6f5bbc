// The composed conversation screen opened on the fixtures `arabic` and
// `hebrew` (tests/fixtures/, beside the host's own, which the home list
// shows), whose replies are written right to left around code: every
// paragraph reads right to left with its code left to right in it
// ("refresh()" drawn in that order, not "()refresh"), a list's numbers and
// bullets, a quote's bars and a task's box stand on the paragraph's right,
// beside the text's start, and the code block's rows read left to right;
// looked at in the laid-out lines and on the drawn frame, light and dark,
// in a tall and in a wide window.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QImage>
#include <QQuickItem>
#include <QRectF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/painted_prose_label.h"
#include "ui/conversation/prose/row_marks.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/tests/luminance_spread.h"

namespace right_to_left_reply_test {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;
using varn::ui::MarkdownBlockRow;
using varn::ui::conversation::PaintedProseLabel;
using varn::ui::conversation::proseLabelDocument;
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

  int paragraphs = 0;
  int codeInOrder = 0;
  int markers = 0;
  int bars = 0;
  int tasks = 0;
  int codeBlocks = 0;
  for (MarkdownBlockRow* row : blockRows(screen.item(replyRow))) {
    const QRectF rowRect = ConversationScreen::rectOf(*row);
    // Only what the window shows is looked at on the frame.
    const bool inView = rowRect.top() >= 0 && rowRect.bottom() <= c.look.height;
    if (QQuickItem* code = row->content(); code && code->objectName() == QLatin1String("code-block")) {
      ++codeBlocks;
      const QTextDocument* rows = nullptr;
      for (QQuickItem* child : code->childItems()) {
        if (child->objectName() == QLatin1String("code-block.scroll")) rows = proseLabelDocument(child);
      }
      if (rows) {
        EXPECT_EQ(rows->defaultTextOption().textDirection(), Qt::LeftToRight);
      }
      continue;
    }
    QQuickItem* label = row->label();
    if (!label) continue;
    const QTextDocument* document = proseLabelDocument(label);
    ASSERT_NE(document, nullptr);
    const QString text = document->toPlainText();
    SCOPED_TRACE(text.toStdString());
    ++paragraphs;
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
      ++codeInOrder;
    }

    // The marks beside the text stand at its right.
    const QRectF labelRect = ConversationScreen::rectOf(*label);
    const auto* painted = qobject_cast<PaintedProseLabel*>(label);
    const RowMarks* marks = painted ? painted->marks() : nullptr;
    if (marks && !marks->look().bullet.isEmpty()) {
      ++markers;
      const RowMarks::Look& look = marks->look();
      EXPECT_GE(look.markerX, labelWidth - 0.5);
      const double lineHeight = firstLineHeight(*document);
      const QRectF box(labelRect.left() + look.markerX, labelRect.top(), look.markerWidth, lineHeight);
      const QRectF mirrored(rowRect.left(), labelRect.top(), look.markerWidth, lineHeight);
      if (inView) {
        EXPECT_GT(views_host_test::luminanceSpread(drawn, box), kDrawnSpread) << "no marker at the text's right";
        EXPECT_LT(views_host_test::luminanceSpread(drawn, mirrored), kBareSpread) << "a marker at the left";
      }
    }
    if (marks && !marks->look().bars.empty()) {
      ++bars;
      for (const double x : marks->look().bars) EXPECT_GE(x, labelWidth);
    }
    for (QQuickItem* child : row->childItems()) {
      if (child->objectName() != QLatin1String("markdown.task-marker")) continue;
      ++tasks;
      EXPECT_GE(ConversationScreen::rectOf(*child).left(), labelRect.right() - 0.5);
    }
  }
  EXPECT_GE(paragraphs, 6);
  EXPECT_GE(codeInOrder, 1);
  EXPECT_GE(markers, 3);
  EXPECT_GE(bars + tasks + codeBlocks, 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RightToLeftReply, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace right_to_left_reply_test
