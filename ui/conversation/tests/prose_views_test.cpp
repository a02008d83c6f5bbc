// The prose area's view state, headless: the Markdown text view's two paths
// and its fade deadline on the injected clock, the blocks it stacks, the
// table cells, the painted labels, the fade frames, the annotation popover's
// rules and the file-type icons.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QThreadPool>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "markdown/cmark_tree.h"
#include "markdown/message_text.h"
#include "markdown/paint_runs.h"
#include "markdown/table_direction.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/prepared_texts.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/prose/code_lang_icon.h"
#include "ui/conversation/prose/inline_annotation_model.h"
#include "ui/conversation/prose/inline_annotation_rules.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/prose/markdown_table_rest_model.h"
#include "ui/conversation/prose/markdown_text_source.h"
#include "ui/conversation/prose/markdown_text_view_model.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/prose/prose_painting.h"
#include "ui/conversation/prose/prose_segment_models.h"
#include "ui/conversation/prose/streaming_fade_document.h"
#include "ui/conversation/row_estimates.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/styled_text.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/worker_answer.h"
#include "ui/theme/marked_text.h"
#include "ui/theme/painted_items.h"
#include "ui/theme/resource_bundle.h"

namespace prose_views_test {

using namespace varn;
using namespace std::chrono_literals;
using conversation_testing::Views;

QVariantMap segment(const ui::MarkdownTextViewModel& model, int index) {
  return model.segments().value(index).toMap();
}

QVariantList paragraphsOf(const QVariantMap& segment) { return segment.value("paragraphs").toList(); }

// A column too narrow for two characters puts each on a line of its own,
// so the estimate counts characters (not bytes) and hard lines exactly.
TEST(RowEstimates, ATextIsEstimatedByItsCharactersOnEachHardLine) {
  Views views;  // the font's measure needs the application
  const QFont font = ui::prose::systemFont(15);
  const double line = ui::estimatedTextHeight("a", font, 1);
  ASSERT_GT(line, 0);
  const std::vector<std::tuple<std::string, double>> cases = {
      {"", 1},        {"abc", 3},          {"a\nb", 2},     {"ab\n", 3},        {"\n\n", 3},
      {"ab\n\ncd", 5}, {"\xC3\xA9t\xC3\xA9", 3}, {"\xE6\x97\xA5\xE6\x9C\xAC\n\xF0\x9F\x99\x82", 3},
  };
  for (const auto& [text, lines] : cases) {
    EXPECT_DOUBLE_EQ(ui::estimatedTextHeight(text, font, 1), lines * line) << text;
    EXPECT_DOUBLE_EQ(ui::estimatedTextHeight(text, font, 1, 2), lines * (line + 2)) << text;
  }
  // Wide enough for the whole text, each hard line is one line.
  EXPECT_DOUBLE_EQ(ui::estimatedTextHeight("one\ntwo\nthree", font, 10000), 3 * line);
}

// A paragraph's estimate lies near the height its label lays out at, for
// styled runs too: bold is wider than the body, and wrapping at word ends
// leaves each line short. A short paragraph is one row; a long one is
// drawn in pieces, each estimated on its own (the last may be a few lines).
TEST(RowEstimates, AParagraphIsEstimatedNearItsLaidOutHeight) {
  Views views;
  struct Case {
    const char* name;
    std::string span;  // repeated to make the paragraph
  };
  const Case cases[] = {
      {"plain", "Once the build finished, we ran every test on the branch and two of them failed. "},
      {"bold", "**Once the build finished, we ran every test on the branch.** "},
      {"italic", "*Once the build finished, we ran every test on the branch.* "},
      {"emphasis mixed", "*word* **strong** "},
      {"code spans", "Run `make check` in `ui/conversation` before you land the change. "},
  };
  for (const Case& c : cases) {
    for (const std::size_t bytes : {std::size_t{1500}, std::size_t{9000}}) {
      std::string source;
      while (source.size() < bytes) source += c.span;
      ui::AgentMarkdownBlocksModel model;
      model.setEnvironment(&views.environment);
      model.setSource(QString::fromStdString(source));
      ASSERT_FALSE(model.rows().empty());
      const auto& first = model.rows().front();
      const double line = ui::advancesOf(ui::prose::systemFont(first.pointSize)).laidOutLine + first.lineSpacing;
      for (const double width : {560.0, 300.0}) {
        for (std::size_t i = 0; i < model.rows().size(); ++i) {
          SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bytes) + " bytes at " + std::to_string(width) +
                       ", row " + std::to_string(i));
          const auto& row = model.rows()[i];
          QTextDocument document;
          document.setDocumentMargin(0);
          ui::fillDocument(document, model.label(i).value<ui::StyledText>());
          document.setTextWidth(width - row.indent);
          const double measured = document.size().height();
          const double estimated = model.estimatedHeight(static_cast<int>(i), width) - row.spacing;
          // Within a tenth, or a line and a half for a short last piece.
          EXPECT_NEAR(estimated, measured, std::max(0.1 * measured, 1.5 * line)) << estimated / measured;
        }
      }
    }
  }
}

// A link's target is no part of its row's text: a row with links reads
// and is estimated as the same text with none, its runs in the same fonts.
TEST(RowEstimates, ALinksTargetIsNoPartOfItsRowsText) {
  Views views;
  struct Case {
    const char* name;
    std::string linked;
    std::string plain;
  };
  const Case cases[] = {
      {"in a paragraph", "See the [design notes](https://example.com/d) before you merge.",
       "See the design notes before you merge."},
      {"several, styled", "**Run** [make](https://example.com/m) then *read* [the log](https://example.com/l) `now`.",
       "**Run** make then *read* the log `now`."},
      {"a bold link", "Open [**the page**](https://example.com/p) first.", "Open **the page** first."},
      {"a heading", "## The [anchor](https://example.com/a) stays", "## The anchor stays"},
      {"list items", "- capture [it](https://example.com/c) first\n- then [merge](https://example.com/m)\n",
       "- capture it first\n- then merge\n"},
      {"a quote", "> A quote [with](https://example.com/w) **strong** text.", "> A quote with **strong** text."},
      {"a line break", "One [line](https://example.com/1)  \nand [two](https://example.com/2)",
       "One line  \nand two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::AgentMarkdownBlocksModel linked;
    linked.setEnvironment(&views.environment);
    linked.setSource(QString::fromStdString(c.linked));
    ui::AgentMarkdownBlocksModel plain;
    plain.setEnvironment(&views.environment);
    plain.setSource(QString::fromStdString(c.plain));
    ASSERT_EQ(linked.rows().size(), plain.rows().size());
    ASSERT_FALSE(linked.rows().empty());
    for (std::size_t i = 0; i < linked.rows().size(); ++i) {
      EXPECT_EQ(linked.rows()[i].kind, plain.rows()[i].kind) << i;
      EXPECT_EQ(linked.rows()[i].plain(), plain.rows()[i].plain()) << i;
      for (const double width : {560.0, 120.0}) {
        EXPECT_DOUBLE_EQ(linked.estimatedHeight(static_cast<int>(i), width),
                         plain.estimatedHeight(static_cast<int>(i), width))
            << i << " at " << width;
      }
    }
  }
}

// A settle's worker makes the blocks' rows with their sections, for the
// look the view has as it starts: a model of that look takes them as they
// are, each row (its label, its estimate) as it would have made it itself,
// and a model of another look (the text size or the process theme changed
// meanwhile) makes its own.
// A table's rest in pieces of whole lines: the pieces' texts joined by line
// feeds are the text's lines, a last line feed starts no line, and each
// piece is estimated one line height a line. Each piece reads in the
// table's direction: a mark of it stands first.
TEST(MarkdownTableRestModel, PiecesAreWholeLinesOfTheText) {
  const auto numbered = [](int count, const char* end) {
    QString text;
    for (int i = 0; i < count; ++i) text += QStringLiteral("| row %1 |").arg(i) + (i + 1 < count ? "\n" : end);
    return text;
  };
  struct Case {
    const char* name;
    QString text;
    std::vector<int> lines;  // each piece's
    QString longest;
  };
  const int n = ui::MarkdownTableRestModel::kPieceLines;
  const std::vector<Case> cases = {
      {"empty", QString(), {}, QString()},
      {"one line", QStringLiteral("| a |"), {1}, QStringLiteral("| a |")},
      {"one line ended", QStringLiteral("| a |\n"), {1}, QStringLiteral("| a |")},
      {"an empty line among them", QStringLiteral("| a |\n\n| bb |\n"), {3}, QStringLiteral("| bb |")},
      {"a piece exactly", numbered(n, "\n"), {n}, QStringLiteral("| row 10 |")},
      {"a piece and one line", numbered(n + 1, ""), {n, 1}, QStringLiteral("| row 10 |")},
      {"many", numbered(5 * n + 3, "\n"), {n, n, n, n, n, 3}, QStringLiteral("| row 100 |")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::MarkdownTableRestModel model;
    model.setLineHeight(15);
    model.setText(c.text);
    ASSERT_EQ(model.rowCount(), static_cast<int>(c.lines.size()));
    QStringList joined;
    int lines = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
      const QModelIndex index = model.index(row);
      EXPECT_EQ(model.data(index, ui::MarkdownTableRestModel::linesRole).toInt(), c.lines[row]);
      QString piece = model.data(index, ui::MarkdownTableRestModel::textRole).toString();
      ASSERT_FALSE(piece.isEmpty());
      EXPECT_EQ(piece.front(), QChar(0x200E));
      piece.remove(0, 1);
      EXPECT_EQ(piece.count(QLatin1Char('\n')) + 1, c.lines[row]);
      EXPECT_DOUBLE_EQ(model.estimatedHeight(row, 400), c.lines[row] * 15.0);
      joined.push_back(piece);
      lines += c.lines[row];
    }
    QString expected = c.text;
    if (expected.endsWith(QLatin1Char('\n'))) expected.chop(1);
    EXPECT_EQ(joined.join(QLatin1Char('\n')), expected);
    EXPECT_EQ(model.lineCount(), lines);
    EXPECT_EQ(model.longestLine(), c.longest);
    model.setRightToLeft(true);
    for (int row = 0; row < model.rowCount(); ++row) {
      EXPECT_EQ(model.data(model.index(row), ui::MarkdownTableRestModel::textRole).toString().front(), QChar(0x200F));
    }
  }
}

// The rest draws a word longer than a cell would cut as a cell cuts it,
// until it is asked to draw it whole.
TEST(MarkdownTableRestModel, ALongWordIsCutUntilTheRestIsDrawnWhole) {
  const int limit = ui::MarkdownTableModel::kCellWordLimit;
  const QString word(limit + 300, u'x');
  const QString text = "| a | " + word + " |\n| " + QString(limit, u'y') + " | b |\n";
  ui::MarkdownTableRestModel model;
  model.setLineHeight(15);
  model.setText(text);
  // (After the mark that directs it.)
  const auto drawn = [&] { return model.data(model.index(0), ui::MarkdownTableRestModel::textRole).toString().mid(1); };
  EXPECT_TRUE(model.cut());
  EXPECT_EQ(drawn(), "| a | " + QString(limit, u'x') + QChar(0x2026) + " |\n| " + QString(limit, u'y') + " | b |");
  EXPECT_EQ(model.longestLine().size(), limit + 9);
  EXPECT_EQ(model.text(), text);  // the source, as it was given
  model.setWhole(true);
  EXPECT_FALSE(model.cut());
  EXPECT_EQ(drawn() + "\n", text);
}

// A pile of stacked marks: `letter` under `count` acute accents.
std::string markPile(const std::string& letter, int count) {
  std::string pile = letter;
  for (int i = 0; i < count; ++i) pile += "\u0301";
  return pile;
}

// The rest draws a pile of stacked marks as four and one mark for the rest
// on the mark tint, and counts it so towards its word; a copy of a drawn
// range takes what the range stands for in the source: a fold its marks, a
// cut's "…" the rest of its word, whole where the range reaches into
// them; never the mark that directs a piece.
TEST(MarkdownTableRestModel, ACopyTakesWhatTheDrawnRangeStandsFor) {
  const int limit = ui::MarkdownTableModel::kCellWordLimit;
  const std::string pile = markPile("A", 10000);
  const std::string fold = markPile("A", 4) + "\u27E89996 marks\u27E9";
  std::string lines;
  for (int i = 0; i < ui::MarkdownTableRestModel::kPieceLines; ++i) lines += "| " + std::to_string(i) + " |\n";
  const std::string x(limit - 2, 'x');
  const std::string y(limit + 50, 'y');
  struct Case {
    const char* name;
    std::string source;
    bool whole;
    int row;
    std::string drawn;  // the piece's text after its direction mark, if checked
    // The range, in UTF-16 units of `drawn` (past the mark), and what it copies.
    std::string from;  // the drawn text before the range's start
    std::string to;    // the drawn text before its end
    std::string copied;
  };
  const std::vector<Case> cases = {
      {"no pile", "| a | b |", false, 0, "| a | b |", "", "| a", "| a"},
      {"across a fold", "| " + pile + " | b |", false, 0, "| " + fold + " | b |", "| ", "| " + fold, pile},
      {"into a fold", "| " + pile + " | b |", false, 0, "", "| " + markPile("A", 4) + "\u27E899", "| " + fold + " |",
       markPile("", 9996) + " |"},
      {"from a fold's end", "| " + pile + " | b |", false, 0, "", "| " + fold, "| " + fold + " | b", " | b"},
      {"two folds", "| " + pile + " | " + markPile("e", 6) + " |", false, 0, "", "| ",
       "| " + fold + " | " + markPile("e", 4) + "\u27E82 marks\u27E9", pile + " | " + markPile("e", 6)},
      {"a fold in the second piece", lines + "| " + pile + " |\n", false, 1, "| " + fold + " |", "| ",
       "| " + fold, pile},
      {"a cut before a fold", "| " + y + " " + pile + " |", false, 0,
       "| " + y.substr(0, limit) + "\u2026 " + fold + " |", "| " + y.substr(0, limit - 1),
       "| " + y.substr(0, limit) + "\u2026 " + fold, y.substr(limit - 1) + " " + pile},
      {"a fold in a long word is cut whole", "| " + x + pile + " |", false, 0, "| " + x + "\u2026 |", "| " + x,
       "| " + x + "\u2026", pile},
      {"drawn whole", "| " + x + pile + " |", true, 0, "| " + x + fold + " |", "| " + x, "| " + x + fold, pile},
  };
  const auto units = [](const std::string& text) { return static_cast<int>(QString::fromStdString(text).size()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::MarkdownTableRestModel model;
    model.setLineHeight(15);
    model.setText(QString::fromStdString(c.source));
    model.setWhole(c.whole);
    ASSERT_GT(model.rowCount(), c.row);
    const QModelIndex index = model.index(c.row);
    const QString drawn = model.data(index, ui::MarkdownTableRestModel::textRole).toString();
    if (!c.drawn.empty()) {
      EXPECT_EQ(drawn.mid(1).toStdString(), c.drawn);
    }
    // Past the direction mark; either end first.
    const int start = units(c.from) + 1;
    const int end = units(c.to) + 1;
    EXPECT_EQ(model.sourceOf(c.row, start, end).toStdString(), c.copied);
    EXPECT_EQ(model.sourceOf(c.row, end, start).toStdString(), c.copied);
    EXPECT_EQ(model.sourceOf(c.row, 0, end), model.sourceOf(c.row, 1, end));
  }
  // The piece as its edit draws it: one paragraph of fixed lines, the
  // fold on the mark tint.
  ui::MarkdownTableRestModel model;
  model.setLineHeight(15);
  model.setText(QString::fromStdString("| " + pile + " |\n| b |"));
  const auto styled = model.data(model.index(0), ui::MarkdownTableRestModel::styledRole).value<ui::StyledText>();
  EXPECT_DOUBLE_EQ(styled.lineHeight, 15);
  QStringList runs;
  for (const ui::StyledRun& run : styled.runs) {
    runs.push_back(run.text);
    EXPECT_EQ(run.format.hasProperty(QTextFormat::BackgroundBrush), run.text.startsWith(QChar(0x27E8)));
  }
  EXPECT_EQ(runs, (QStringList{QString::fromStdString("\u200E| " + markPile("A", 4)),
                               QStringLiteral("\u27E89996 marks\u27E9"), QStringLiteral(" |\u2028| b |")}));
}

// A host's text drawn as it stands but for its piles of stacked marks (a
// folded context block's): each pile drawn as four and one mark for the
// rest, which a selection's copy takes as the marks it folds, whole.
TEST(StyledText, APileDrawnFoldedIsCopiedAsItsMarks) {
  Views views;
  const std::string pile = markPile("A", 10000);
  const QString source = QString::fromStdString("cwd = /tmp\n" + pile + " and " + markPile("e", 6) + "\nend");
  QTextDocument document;
  ui::fillDocument(document, ui::conversation::piledRuns(source));
  const QString drawn = document.toPlainText();
  EXPECT_EQ(drawn.toStdString(), "cwd = /tmp\n" + markPile("A", 4) + "\u27E89996 marks\u27E9 and " + markPile("e", 4) +
                                     "\u27E82 marks\u27E9\nend");
  const auto at = [&](const char* text) { return static_cast<int>(drawn.indexOf(QString::fromUtf8(text))); };
  struct Case {
    const char* name;
    int start;
    int end;
    std::string source;
  };
  const Case cases[] = {
      {"all of it", 0, static_cast<int>(drawn.size()), source.toStdString()},
      {"across the fold and the line break", at("/tmp"), at(" and"), "/tmp\n" + pile},
      {"into the fold", at("9996") + 2, at(" and"), markPile("", 9996)},
      {"across two folds", at("\u27E89996"), at("\nend"), markPile("", 9996) + " and " + markPile("e", 6)},
      {"before the fold", 0, at("/tmp"), "cwd = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.start, 0);
    ASSERT_GE(c.end, c.start);
    EXPECT_EQ(ui::sourceText(document, c.start, c.end).toStdString(), c.source);
  }
  // A text of no pile is one run of itself.
  const ui::StyledText plain = ui::conversation::piledRuns(QStringLiteral("no pile"));
  ASSERT_EQ(plain.runs.size(), 1u);
  EXPECT_EQ(plain.runs.front().text, QStringLiteral("no pile"));
}

TEST(AgentMarkdownBlocks, RowsMadeWithTheSectionsAreTheModelsOwn) {
  Views views;
  std::string longParagraph;
  while (longParagraph.size() < 3 * markdown::MessageText::kPieceBytes) {
    longParagraph += "A **long** paragraph with [a link](https://example.com/l) and `code` in it. ";
  }
  const std::string replies[] = {
      "## Why it moves\n\nThe layer merges a page; see https://example.com/notes and the "
      "[design](https://example.com/d).\n\n- capture the anchor first\n- merge the page\n\n1. one\n2. two\n\n"
      "```cpp\nview.restore(anchor);\n```\n\n| step | cost |\n| --- | ---: |\n| merge | 2 ms |\n\n"
      "> A quote with **strong** text and `code`.\n",
      "# One\n\nBody.\n\n### Three\n\n- a\n  - nested *b*\n    > quoted\n\n---\n\n<div>raw</div>\n\nLast.\n",
      "Before.\n\n" + longParagraph + "\n\nAfter.\n",
      "",
  };
  using M = ui::AgentMarkdownBlocksModel;
  const auto sameRows = [](M& own, M& taken) {
    ASSERT_EQ(own.rows().size(), taken.rows().size());
    EXPECT_EQ(own.sectionCount(), taken.sectionCount());
    for (std::size_t i = 0; i < own.rows().size(); ++i) {
      SCOPED_TRACE(i);
      const M::Row& a = own.rows()[i];
      const M::Row& b = taken.rows()[i];
      EXPECT_EQ(a.kind, b.kind);
      EXPECT_EQ(a.plain(), b.plain());
      EXPECT_EQ(a.code(), b.code());
      EXPECT_EQ(a.table(), b.table());
      EXPECT_EQ(a.language(), b.language());
      EXPECT_EQ(a.bullet, b.bullet);
      EXPECT_EQ(a.bulletNumbered, b.bulletNumbered);
      EXPECT_EQ(a.insideMarkdownQuote, b.insideMarkdownQuote);
      EXPECT_EQ(a.selectionSemibold, b.selectionSemibold);
      EXPECT_EQ(a.selectionPointSize, b.selectionPointSize);
      EXPECT_EQ(a.quoteDepth, b.quoteDepth);
      EXPECT_EQ(a.section, b.section);
      EXPECT_EQ(a.level, b.level);
      EXPECT_EQ(a.from, b.from);
      EXPECT_EQ(a.to, b.to);
      EXPECT_DOUBLE_EQ(a.pointSize, b.pointSize);
      EXPECT_DOUBLE_EQ(a.lineSpacing, b.lineSpacing);
      EXPECT_DOUBLE_EQ(a.indent, b.indent);
      EXPECT_DOUBLE_EQ(a.spacing, b.spacing);
      EXPECT_DOUBLE_EQ(a.bulletSize, b.bulletSize);
      EXPECT_DOUBLE_EQ(a.bulletWidth, b.bulletWidth);
      for (const double width : {560.0, 200.0}) {
        EXPECT_DOUBLE_EQ(own.estimatedHeight(static_cast<int>(i), width),
                         taken.estimatedHeight(static_cast<int>(i), width));
      }
      const auto ownLabel = own.label(i).value<ui::StyledText>();
      const auto takenLabel = taken.label(i).value<ui::StyledText>();
      ASSERT_EQ(ownLabel.runs.size(), takenLabel.runs.size());
      EXPECT_DOUBLE_EQ(ownLabel.lineSpacing, takenLabel.lineSpacing);
      for (std::size_t r = 0; r < ownLabel.runs.size(); ++r) {
        EXPECT_EQ(ownLabel.runs[r].text, takenLabel.runs[r].text);
        EXPECT_TRUE(ownLabel.runs[r].format == takenLabel.runs[r].format) << "run " << r;
        EXPECT_EQ(ownLabel.runs[r].image.has_value(), takenLabel.runs[r].image.has_value()) << "run " << r;
      }
    }
  };
  for (const std::string& reply : replies) {
    for (const bool processText : {false, true}) {
      SCOPED_TRACE(reply.substr(0, 20) + (processText ? ", process text" : ""));
      const auto look = ui::agentProseRowsLook(views.environment, processText);
      const auto ahead = ui::prepareSections(reply, std::make_unique<markdown::CmarkTree>(reply), *look);
      const auto bare = ui::prepareSections(reply);
      const auto modelOf = [&](const ui::PreparedSectionsPointer& prepared, bool process) {
        auto model = std::make_unique<M>();
        model->setEnvironment(&views.environment);
        model->setProcessText(process);
        model->setPrepared(QVariant::fromValue(prepared));
        return model;
      };
      const auto own = modelOf(bare, processText);
      const auto taken = modelOf(ahead, processText);
      const auto again = modelOf(ahead, processText);
      sameRows(*own, *taken);
      // Taken as they are: every model of that look reads the same rows.
      if (!reply.empty()) {
        EXPECT_EQ(taken->rows().data(), again->rows().data());
      }
      // Another look than the rows were made for: the model makes its own.
      const auto other = modelOf(ahead, !processText);
      const auto otherOwn = modelOf(bare, !processText);
      sameRows(*otherOwn, *other);
      if (!reply.empty()) {
        EXPECT_NE(other->rows().data(), taken->rows().data());
      }
    }
  }
  // The text size changed after the rows were made: the model makes its own.
  const std::string reply = replies[0];
  const auto look = ui::agentProseRowsLook(views.environment, false);
  const auto ahead = ui::prepareSections(reply, std::make_unique<markdown::CmarkTree>(reply), *look);
  views.theme.setTextScale(1.25);
  M scaled;
  scaled.setEnvironment(&views.environment);
  scaled.setPrepared(QVariant::fromValue(ahead));
  M scaledOwn;
  scaledOwn.setEnvironment(&views.environment);
  scaledOwn.setPrepared(QVariant::fromValue(ui::prepareSections(reply)));
  sameRows(scaledOwn, scaled);
  ASSERT_FALSE(scaled.rows().empty());
  EXPECT_DOUBLE_EQ(scaled.rows().front().pointSize, scaledOwn.rows().front().pointSize);
  views.theme.setTextScale(1);
}

TEST(MarkdownTextView, AStreamingReplyIsLightUntilItsLastFadeEnds) {
  Views views;
  ui::MarkdownTextViewModel model;
  model.setEnvironment(&views.environment);
  model.setSelectable(true);
  model.setOpenTail(true);
  model.setContentText("First *para*");
  EXPECT_FALSE(model.closedPath());
  EXPECT_EQ(segment(model, 0).value("kind"), "light");
  const QVariantMap first = paragraphsOf(segment(model, 0)).value(0).toMap();
  EXPECT_TRUE(first.value("stylesInline").toBool());
  EXPECT_FALSE(first.value("selectable").toBool());  // no selection while streaming
  EXPECT_TRUE(first.value("batches").toList().isEmpty());  // the first render fades nothing

  // The next characters fade in: a batch arriving now.
  model.setContentText("First *para* grows");
  const QVariantList batches = paragraphsOf(segment(model, 0)).value(0).toMap().value("batches").toList();
  ASSERT_EQ(batches.size(), 1);
  const double arrival = views.clock->now().secondsSince2001;
  ASSERT_TRUE(model.fadeEnd());
  EXPECT_DOUBLE_EQ(model.fadeEnd()->secondsSince2001, arrival + 0.435);

  // The stream ends while the batch fades: still light until the fade's end.
  views.advance(100ms);
  model.setOpenTail(false);
  EXPECT_FALSE(model.closedPath());
  // Nor is it selectable (so nothing offers a note on it) until the fade ends.
  EXPECT_FALSE(paragraphsOf(segment(model, 0)).value(0).toMap().value("selectable").toBool());
  views.advance(300ms);
  EXPECT_FALSE(model.closedPath());
  views.advance(100ms);  // past arrival + 0.435
  EXPECT_TRUE(model.closedPath());
  EXPECT_EQ(segment(model, 0).value("kind"), "closed");
  EXPECT_TRUE(model.selectionEnabled());
}

// While a reply streams, its code spans read as they will once settled:
// left to right in an isolate of their own inside a paragraph of either
// direction, a paragraph that opens with code led by a mark of its own
// direction, the invisible characters of code drawn as marks; what each
// paragraph stands for is its source's text.
TEST(MarkdownTextView, AStreamingParagraphsCodeReadsAsSettledCodeDoes) {
  Views views;
  const struct {
    const char* name;
    const char* content;
    const char* drawn;
    const char* plain;
  } cases[] = {
      {"in English", "Call `refresh()` now", "Call \u2066refresh()\u2069 now", "Call refresh() now"},
      {"in Arabic", "\u062A\u0633 `refresh()` \u0628\u0639\u062F",
       "\u062A\u0633 \u2066refresh()\u2069 \u0628\u0639\u062F", "\u062A\u0633 refresh() \u0628\u0639\u062F"},
      {"in Hebrew, opening with code", "`x()` \u05D4\u05E2\u05E8\u05D4",
       "\u200F\u2066x()\u2069 \u05D4\u05E2\u05E8\u05D4", "x() \u05D4\u05E2\u05E8\u05D4"},
      {"an override in code", "Open `invoice\u202Efdp.exe` now",
       "Open \u2066invoice\u27E8U+202E\u27E9fdp.exe\u2069 now", "Open invoice\u202Efdp.exe now"},
      {"an override in prose stays", "Open invoice\u202Efdp.exe", "Open invoice\u202Efdp.exe",
       "Open invoice\u202Efdp.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::MarkdownTextViewModel model;
    model.setEnvironment(&views.environment);
    model.setOpenTail(true);
    model.setContentText(c.content);
    ASSERT_EQ(segment(model, 0).value("kind"), "light");
    const QVariantMap paragraph = paragraphsOf(segment(model, 0)).value(0).toMap();
    ASSERT_TRUE(paragraph.value("stylesInline").toBool());
    const auto styled = paragraph.value("styled").value<ui::StyledText>();
    QString drawn;
    for (const ui::StyledRun& run : styled.runs) drawn += run.text;
    EXPECT_EQ(drawn, QString::fromUtf8(c.drawn));
    EXPECT_EQ(styled.plain(), QString::fromUtf8(c.plain));
  }
}

TEST(MarkdownTextView, ReducedMotionClosesAtOnceAndDropsTheDeadline) {
  Views views;
  ui::MarkdownTextViewModel model;
  model.setEnvironment(&views.environment);
  model.setOpenTail(true);
  model.setContentText("one");
  model.setContentText("one two");
  ASSERT_TRUE(model.fadeEnd());
  views.theme.setReduceMotionOverride(true);
  EXPECT_FALSE(model.fadeEnd());
  model.setOpenTail(false);
  EXPECT_TRUE(model.closedPath());

  // With reduced motion no fade is reported at all.
  ui::MarkdownTextViewModel calm;
  calm.setEnvironment(&views.environment);
  calm.setOpenTail(true);
  calm.setContentText("one");
  calm.setContentText("one two");
  EXPECT_FALSE(calm.fadeEnd());
}

TEST(MarkdownTextView, FencesLongParagraphsAndFoldsChooseTheirDrawing) {
  Views views;
  ui::MarkdownTextViewModel model;
  model.setEnvironment(&views.environment);
  model.setOpenTail(true);
  model.setContentText("look *here*\n\n```\ncode\n```");
  EXPECT_FALSE(paragraphsOf(segment(model, 0)).value(0).toMap().value("stylesInline").toBool());

  std::string tall;
  for (int i = 0; i < 513; ++i) tall += "line\n";
  model.setOpenTail(false);
  model.setContentText(tall);
  EXPECT_TRUE(model.closedPath());
  EXPECT_EQ(segment(model, 0).value("kind"), "light");  // over 512 lines: plain paragraphs
  EXPECT_FALSE(paragraphsOf(segment(model, 0)).value(0).toMap().value("stylesInline").toBool());
  tall.resize(tall.size() - 5);  // 512 lines
  model.setContentText(tall);
  EXPECT_EQ(segment(model, 0).value("kind"), "closed");

  const std::string folded = "before\n<system-reminder>\nbe kind\n</system-reminder>\nafter";
  model.setContentText(folded);
  ASSERT_EQ(model.segments().size(), 3);
  EXPECT_EQ(segment(model, 1).value("kind"), "folded");
  EXPECT_EQ(segment(model, 1).value("tag"), "system-reminder");
  model.setOpenTail(true);
  model.setContentText(folded + "!");
  EXPECT_EQ(segment(model, 1).value("kind"), "folded");
}

TEST(MarkdownTextView, ClosedTextLinksBareURLsAndAnnotations) {
  Views views;
  ui::MarkdownTextViewModel model;
  model.setEnvironment(&views.environment);
  model.setAnnotationCount(1);
  model.setContentText(R"(see https://e.com and :codex-annotation{index="1"})");
  EXPECT_EQ(segment(model, 0).value("source").toString(),
            "see [https://e.com](https://e.com) and [Note 1](varn-annotation://reference/1)");
}

// The kinds of the segments and the sources of their paragraphs or text:
// what the view draws.
std::vector<std::string> drawn(const ui::MarkdownTextViewModel& model) {
  std::vector<std::string> out;
  for (const QVariant& entry : model.segments()) {
    const QVariantMap segment = entry.toMap();
    out.push_back(segment.value("kind").toString().toStdString());
    for (const QVariant& paragraph : paragraphsOf(segment)) out.push_back(paragraph.toMap().value("source").toString().toStdString());
    out.push_back(segment.value("source").toString().toStdString());
  }
  return out;
}

// Runs the event loop until the model's settle lands; the bound only
// catches a hang.
bool settled(const ui::MarkdownTextViewModel& model) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (model.settling() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return !model.settling();
}

// A 1 MB reply settles on a worker: until its answer lands the model keeps
// what it showed (so the view draws the previous state), then the settled
// text replaces it; an answer for a text that streams again is dropped.
TEST(MarkdownTextView, ALongTextSettlesOnAWorkerWhileTheViewKeepsItsDrawing) {
  Views views;
  views.theme.setReduceMotionOverride(true);  // the stream's end settles at once
  std::string text;
  for (int i = 0; text.size() < 1000 * 1000; ++i) {
    text += "Paragraph " + std::to_string(i) + " links https://example.com/" + std::to_string(i % 97) + " today.\n\n";
  }
  ui::MarkdownTextViewModel model;
  model.setEnvironment(&views.environment);
  model.setOpenTail(true);
  model.setContentText(text);
  const std::vector<std::string> light = drawn(model);
  ASSERT_EQ(light.front(), "light");

  model.setOpenTail(false);
  EXPECT_TRUE(model.settling());
  EXPECT_FALSE(model.closedPath());
  EXPECT_EQ(drawn(model), light);
  ASSERT_TRUE(settled(model));
  EXPECT_TRUE(model.closedPath());
  const QVariantMap closed = segment(model, 0);
  EXPECT_EQ(closed.value("kind"), "closed");
  EXPECT_TRUE(closed.value("source").toString().contains("[https://example.com/5](https://example.com/5)"));
  // Refreshing the settled text settles nothing again.
  model.refresh();
  EXPECT_FALSE(model.settling());

  // The text grows and streams again before its settle lands: the answer
  // is dropped and the light path stays.
  model.setContentText(text + "More.");
  EXPECT_TRUE(model.settling());
  model.setOpenTail(true);
  EXPECT_FALSE(model.settling());
  const std::vector<std::string> streaming = drawn(model);
  for (int round = 0; round < 50; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(model.closedPath());
  EXPECT_EQ(drawn(model), streaming);

  // A short text settles at once, with no worker.
  ui::MarkdownTextViewModel brief;
  brief.setEnvironment(&views.environment);
  brief.setContentText("see https://example.com");
  EXPECT_FALSE(brief.settling());
  EXPECT_TRUE(brief.closedPath());
}

// A long text opened settled draws nothing until its settle lands: its
// view stands at its part's estimate meanwhile, through a newer text's
// settle too (the older answer dropped), and draws the settled text once
// it lands. A text drawn light keeps its drawing while it settles and
// stands in for nothing.
TEST(MarkdownTextView, ALongTextOpenedSettledStandsAtItsEstimateUntilItLands) {
  Views views;
  views.theme.setReduceMotionOverride(true);
  std::string text;
  for (int i = 0; text.size() < 2 * ui::MarkdownTextViewModel::kSettleOnWorkerBytes; ++i) {
    text += "Paragraph " + std::to_string(i) + " of a long answer that wraps at the width of the view.\n\n";
  }
  ui::MarkdownTextViewModel model;
  int changes = 0;
  QObject::connect(&model, &ui::MarkdownTextViewModel::standsInChanged, [&] { ++changes; });
  model.setEnvironment(&views.environment);
  model.setContentText(text);
  ASSERT_TRUE(model.settling());
  EXPECT_TRUE(model.standsIn());
  EXPECT_GT(model.standInHeight(400), 1000);
  EXPECT_EQ(model.standInHeight(400), ui::estimatedProseHeight(text, 400));
  const std::string longer = text + "The last paragraph.";
  model.setContentText(longer);
  EXPECT_TRUE(model.settling());
  EXPECT_TRUE(model.standsIn());
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(settled(model));
  EXPECT_FALSE(model.standsIn());
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(segment(model, 0).value("source").toString().endsWith("The last paragraph."));

  ui::MarkdownTextViewModel streamed;
  streamed.setEnvironment(&views.environment);
  streamed.setOpenTail(true);
  streamed.setContentText(text);
  streamed.setOpenTail(false);
  EXPECT_TRUE(streamed.settling());
  EXPECT_FALSE(streamed.standsIn());
  ASSERT_TRUE(settled(streamed));
  EXPECT_FALSE(streamed.standsIn());
}

// A streamed reply of some KB settles on a worker once its last fade ends:
// the view draws its light paragraphs until the answer lands, then the
// closed text; an answer for a stream that opens again is dropped. A short
// streamed reply, and a text below the long size drawn from nothing (a
// settled message opened), settle at once, so that a first screen shows
// text rather than blank rows.
TEST(MarkdownTextView, AStreamedReplyOfSomeKBSettlesOnAWorkerAndAnOpenedOneAtOnce) {
  using ui::MarkdownTextViewModel;
  const auto reply = [](std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += "Step " + std::to_string(i) + " see https://e.com/" + std::to_string(i) + " now.\n\n";
    return text;
  };
  struct Case {
    const char* name;
    std::size_t bytes;
    bool streamed;
    bool onWorker;
  };
  const Case cases[] = {
      {"streamed, short", MarkdownTextViewModel::kSettleDrawnOnWorkerBytes / 2, true, false},
      {"streamed, some KB", MarkdownTextViewModel::kSettleOnWorkerBytes / 4, true, true},
      {"opened settled, some KB", MarkdownTextViewModel::kSettleOnWorkerBytes - 100, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Views views;
    const std::string text = reply(c.bytes);
    ASSERT_LT(text.size(), MarkdownTextViewModel::kSettleOnWorkerBytes);
    MarkdownTextViewModel model;
    model.setEnvironment(&views.environment);
    model.setMemoryKey("m:0");
    if (c.streamed) {
      model.setOpenTail(true);
      model.setContentText(text.substr(0, text.size() - 20));
      model.setContentText(text);  // its last characters fade in
      ASSERT_TRUE(model.fadeEnd());
      model.setOpenTail(false);
      ASSERT_FALSE(model.closedPath());
      views.advance(1s);  // the fade ends
    } else {
      model.setContentText(text);
    }
    if (!c.onWorker) {
      EXPECT_FALSE(model.settling());
      EXPECT_TRUE(model.closedPath());
      EXPECT_EQ(segment(model, 0).value("kind"), "closed");
      continue;
    }
    const std::vector<std::string> light = drawn(model);
    ASSERT_EQ(light.front(), "light");
    EXPECT_TRUE(model.settling());
    EXPECT_FALSE(model.closedPath());
    // The stream opens again before the answer lands: it is dropped.
    model.setOpenTail(true);
    EXPECT_FALSE(model.settling());
    for (int round = 0; round < 20; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(model.closedPath());
    EXPECT_EQ(drawn(model), light);

    model.setOpenTail(false);
    views.advance(1s);
    EXPECT_TRUE(model.settling());
    EXPECT_EQ(drawn(model), light);
    ASSERT_TRUE(settled(model));
    EXPECT_TRUE(model.closedPath());
    const QVariantMap closed = segment(model, 0);
    EXPECT_EQ(closed.value("kind"), "closed");
    EXPECT_TRUE(closed.value("source").toString().contains("[https://e.com/3](https://e.com/3)"));
  }
}

// A settled segment comes with its sections, parsed as its text was linked
// (a long text's on its worker), so that no blocks view parses the text
// again on the main thread: a view given them and no source draws their
// text, as one given the source would. A long text's answer announces them
// before the source they were parsed from.
TEST(MarkdownTextView, ASettledTextsSectionsComeWithItBeforeItsSource) {
  Views views;
  ui::MarkdownTextViewModel model;
  model.setEnvironment(&views.environment);
  model.setContentText("A short reply, see https://example.com.");
  auto* segments = qobject_cast<QAbstractItemModel*>(model.segmentModel());
  ASSERT_NE(segments, nullptr);
  const auto prepared = [&] { return segments->data(segments->index(0, 0), ui::ProseSegmentsModel::preparedRole); };
  ASSERT_TRUE(prepared().value<ui::PreparedSectionsPointer>());
  EXPECT_EQ(ui::preparedSource(prepared().value<ui::PreparedSectionsPointer>()),
            segment(model, 0).value("source").toString().toStdString());
  ui::AgentMarkdownBlocksModel given;
  given.setEnvironment(&views.environment);
  given.setPrepared(prepared());
  EXPECT_EQ(given.parses(), 0u);
  ui::AgentMarkdownBlocksModel parsing;
  parsing.setEnvironment(&views.environment);
  parsing.setSource(segment(model, 0).value("source").toString());
  EXPECT_EQ(parsing.parses(), 1u);
  ASSERT_EQ(given.rowCount(), 1);
  ASSERT_EQ(parsing.rowCount(), 1);
  for (int role : {ui::AgentMarkdownBlocksModel::kindRole, ui::AgentMarkdownBlocksModel::plainRole}) {
    EXPECT_EQ(given.data(given.index(0), role), parsing.data(parsing.index(0), role));
  }
  EXPECT_EQ(given.label(0).value<ui::StyledText>().plain(), parsing.label(0).value<ui::StyledText>().plain());
  EXPECT_EQ(given.label(0).value<ui::StyledText>().runs.size(), parsing.label(0).value<ui::StyledText>().runs.size());
  std::vector<QList<int>> announced;
  QObject::connect(segments, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) { announced.push_back(roles); });
  std::string text;
  while (text.size() < 2 * ui::MarkdownTextViewModel::kSettleOnWorkerBytes) text += "A long reply with **strong** words. ";
  model.setContentText(text);
  ASSERT_TRUE(settled(model));
  const auto first = [&](int role) {
    return std::find_if(announced.begin(), announced.end(), [&](const QList<int>& roles) { return roles.contains(role); });
  };
  const auto sections = first(ui::ProseSegmentsModel::preparedRole);
  const auto source = first(ui::ProseSegmentsModel::sourceRole);
  ASSERT_NE(sections, announced.end());
  ASSERT_NE(source, announced.end());
  EXPECT_LT(sections, source);
  EXPECT_TRUE(prepared().isValid());
  // A view given no source follows the sections it is given.
  given.setPrepared(prepared());
  EXPECT_EQ(given.parses(), 0u);
  ASSERT_GT(given.rowCount(), 1);
  EXPECT_EQ(given.data(given.index(0), ui::AgentMarkdownBlocksModel::plainRole).toString().toStdString().rfind(
                "A long reply with strong words.", 0),
            0u);
}

// A long text's sections parsed on its worker serve every blocks view that
// draws it: a second view (a new delegate) and the same text drawn again
// after it streamed once more parse nothing on the main thread, and nothing
// is settled again.
TEST(MarkdownTextView, ALongTextDrawnAgainParsesNothingAgain) {
  Views views;
  views.theme.setReduceMotionOverride(true);
  std::string text;
  while (text.size() < 2 * ui::MarkdownTextViewModel::kSettleOnWorkerBytes) text += "A long reply with **strong** words. ";
  ui::MarkdownTextViewModel model;
  model.setEnvironment(&views.environment);
  model.setContentText(text);
  ASSERT_TRUE(settled(model));
  auto* segments = qobject_cast<QAbstractItemModel*>(model.segmentModel());
  ASSERT_NE(segments, nullptr);
  const auto prepared = [&] {
    return segments->data(segments->index(0, 0), ui::ProseSegmentsModel::preparedRole);
  };
  const auto draw = [&] {
    auto blocks = std::make_unique<ui::AgentMarkdownBlocksModel>();
    blocks->setEnvironment(&views.environment);
    blocks->setPrepared(prepared());
    blocks->setSource(segment(model, 0).value("source").toString());
    return blocks;
  };
  const auto first = draw();
  EXPECT_EQ(first->parses(), 0u);
  ASSERT_FALSE(first->rows().empty());
  EXPECT_EQ(draw()->parses(), 0u);
  // Its own rebuilds (the process flag, the appearance) parse nothing either.
  first->setProcessText(true);
  first->setProcessText(false);
  EXPECT_EQ(first->parses(), 0u);
  model.refresh();
  EXPECT_FALSE(model.settling());

  model.setOpenTail(true);
  model.setOpenTail(false);
  EXPECT_FALSE(model.settling());
  EXPECT_TRUE(model.closedPath());
  EXPECT_EQ(draw()->parses(), 0u);
}

// A long text settled under its message part's key is drawn at once by the
// next view of the same part and text (its row made again), with the same
// sections and no parse; another part, another text or no key settles on
// its worker.
TEST(MarkdownTextView, ALongTextSettledOnceIsDrawnAtOnceByTheNextViewOfItsPart) {
  Views views;
  views.theme.setReduceMotionOverride(true);
  std::string text;
  while (text.size() < 2 * ui::MarkdownTextViewModel::kSettleOnWorkerBytes) text += "A long reply with **strong** words. ";
  const auto make = [&](const char* key, const std::string& content) {
    auto model = std::make_unique<ui::MarkdownTextViewModel>();
    model->setEnvironment(&views.environment);
    model->setMemoryKey(QString::fromUtf8(key));
    model->setContentText(content);
    return model;
  };
  const auto prepared = [](const ui::MarkdownTextViewModel& model) {
    auto* segments = qobject_cast<QAbstractItemModel*>(model.segmentModel());
    return segments->data(segments->index(0, 0), ui::ProseSegmentsModel::preparedRole)
        .value<ui::PreparedSectionsPointer>();
  };
  auto first = make("m:0", text);
  EXPECT_TRUE(first->settling());
  ASSERT_TRUE(settled(*first));
  const ui::PreparedSectionsPointer sections = prepared(*first);
  ASSERT_TRUE(sections);
  first.reset();  // the row goes with its delegate

  const auto again = make("m:0", text);
  EXPECT_FALSE(again->settling());
  EXPECT_TRUE(again->closedPath());
  EXPECT_EQ(prepared(*again), sections);
  ui::AgentMarkdownBlocksModel blocks;
  blocks.setEnvironment(&views.environment);
  blocks.setPrepared(QVariant::fromValue(prepared(*again)));
  blocks.setSource(segment(*again, 0).value("source").toString());
  EXPECT_EQ(blocks.parses(), 0u);
  EXPECT_FALSE(blocks.rows().empty());

  EXPECT_TRUE(make("m:1", text)->settling());
  EXPECT_TRUE(make("m:0", text + "more")->settling());
  EXPECT_TRUE(make("", text)->settling());
  ui::viewWorkers().waitForDone();
  QCoreApplication::processEvents();
}

// The views' memory keeps at most its count of entries and its bytes of
// text, the least recently used going first; an entry comes back only as
// the type it was kept as, and a text beyond the whole bound is not kept.
TEST(PreparedTexts, KeepsTheMostRecentWithinItsBounds) {
  using ui::PreparedTexts;
  const auto value = [](int n) { return std::make_shared<int>(n); };
  PreparedTexts byCount;
  for (std::size_t i = 0; i <= PreparedTexts::kCountLimit; ++i) byCount.remember(std::to_string(i), value(1), 1);
  EXPECT_EQ(byCount.size(), PreparedTexts::kCountLimit);
  EXPECT_FALSE(byCount.find<int>("0"));
  ASSERT_TRUE(byCount.find<int>("1"));
  EXPECT_FALSE(byCount.find<std::string>("1"));

  PreparedTexts byBytes;
  const std::size_t third = PreparedTexts::kTextBytesLimit / 3;
  for (int i = 0; i < 3; ++i) byBytes.remember(std::to_string(i), value(i), third);
  ASSERT_TRUE(byBytes.find<int>("0"));  // used: "1" is now the oldest
  byBytes.remember("3", value(3), third);
  EXPECT_EQ(byBytes.size(), 3u);
  EXPECT_FALSE(byBytes.find<int>("1"));
  EXPECT_EQ(*byBytes.find<int>("0"), 0);
  // A slot kept again holds the newer value alone.
  byBytes.remember("0", value(7), 1);
  EXPECT_EQ(*byBytes.find<int>("0"), 7);
  EXPECT_EQ(byBytes.textBytes(), 2 * third + 1);
  // A text beyond the bound is not kept, and leaves its slot empty.
  byBytes.remember("0", value(8), PreparedTexts::kTextBytesLimit + 1);
  EXPECT_FALSE(byBytes.find<int>("0"));
  EXPECT_EQ(byBytes.textBytes(), 2 * third);
}

TEST(AgentMarkdownBlocks, StacksSectionsListsAndCollapsedMargins) {
  Views views;
  ui::AgentMarkdownBlocksModel model;
  model.setEnvironment(&views.environment);
  // (A list right before code would keep the text whole: cmark writes an
  // "end list" comment between them into the normalised text.)
  model.setSource("# Title\nBody with https://e.com.\n\n```swift\nlet x\n```\n\n- one\n- two\n\n---\n");
  EXPECT_EQ(model.sectionCount(), 2);
  const auto& rows = model.rows();
  std::vector<std::string> kinds;
  for (const auto& row : rows) kinds.push_back(ui::AgentMarkdownBlocksModel::kindName(row.kind));
  EXPECT_EQ(kinds, (std::vector<std::string>{"heading", "paragraph", "code", "paragraph", "paragraph", "rule"}));
  EXPECT_EQ(rows[1].section, 1);
  EXPECT_DOUBLE_EQ(rows[1].spacing, 17);  // the gap after a level-1 heading
  EXPECT_DOUBLE_EQ(rows[2].spacing, 12);  // the paragraph's 12 below, the code's 8 above: the larger
  EXPECT_EQ(rows[2].language(), "swift");
  EXPECT_EQ(rows[3].bullet, "circle.fill");
  EXPECT_GT(rows[3].indent, 0);
  EXPECT_DOUBLE_EQ(rows[4].spacing, 4);  // a tight list's items
  // The web link's label is painted: a globe image before the link.
  const auto label = model.label(1).value<ui::StyledText>();
  bool globe = false;
  for (const auto& run : label.runs) globe = globe || run.image.has_value();
  EXPECT_TRUE(globe);
  EXPECT_EQ(label.plain().toStdString(), "Body with \xC2\xA0https://e.com.");
}

// An item's marker says what its source says: a numbered list's numbers
// keep the delimiter they were written with, and a task item shows whether
// it is done (at the body's size, in place of its bullet or number);
// a long item's later pieces carry no marker.
TEST(AgentMarkdownBlocks, ItemMarkersKeepTheirDelimiterAndATaskItsState) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> bullets;
    std::vector<std::optional<bool>> tasks;
  };
  const Case cases[] = {
      {"numbers with periods", "1. one\n2. two\n", {"1.", "2."}, {std::nullopt, std::nullopt}},
      {"numbers with parentheses", "1) one\n2) two\n", {"1)", "2)"}, {std::nullopt, std::nullopt}},
      {"parentheses from another start", "7) seven\n8) eight\n", {"7)", "8)"}, {std::nullopt, std::nullopt}},
      {"a bulleted list of tasks", "- [ ] open\n- [x] done\n- plain\n",
       {"circle", "checkmark.circle.fill", "circle.fill"}, {false, true, std::nullopt}},
      {"a numbered list of tasks", "1) [X] done\n2) [ ] open\n", {"checkmark.circle.fill", "circle"}, {true, false}},
      {"tasks under parentheses", "1) step\n   - [x] sub\n", {"1)", "checkmark.circle.fill"},
       {std::nullopt, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Views views;
    ui::AgentMarkdownBlocksModel model;
    model.setEnvironment(&views.environment);
    model.setSource(QString::fromUtf8(c.source));
    std::vector<std::string> bullets;
    std::vector<std::optional<bool>> tasks;
    for (const auto& row : model.rows()) {
      bullets.push_back(row.bullet);
      tasks.push_back(row.taskChecked);
      if (row.taskChecked) {
        EXPECT_DOUBLE_EQ(row.bulletSize, row.pointSize);
      }
    }
    EXPECT_EQ(bullets, c.bullets);
    EXPECT_EQ(tasks, c.tasks);
  }
  // A long task item: only its first piece has the marker.
  Views views;
  ui::AgentMarkdownBlocksModel model;
  model.setEnvironment(&views.environment);
  std::string longItem = "- [x] ";
  while (longItem.size() < 3 * markdown::MessageText::kPieceBytes) longItem += "a word that repeats ";
  model.setSource(QString::fromStdString(longItem + "\n"));
  ASSERT_GT(model.rows().size(), 1u);
  EXPECT_EQ(model.rows().front().taskChecked, true);
  for (std::size_t i = 1; i < model.rows().size(); ++i) {
    EXPECT_FALSE(model.rows()[i].taskChecked);
    EXPECT_EQ(model.rows()[i].bullet, "");
  }
}

// A long paragraph is drawn in pieces, a row each: the first with the
// paragraph's gap, the others stacked under it, their texts the paragraph's
// cut at spaces. Plain text is cut by its bytes; densely styled text also
// by its runs, so that no piece holds more runs than the cut allows (a web
// link's label adds its globe and a space before it to the runs cut).
TEST(AgentMarkdownBlocks, ALongParagraphIsDrawnInPiecesOfBoundedRuns) {
  Views views;
  struct Case {
    const char* name;
    std::string span;           // repeated to make the paragraph
    std::string drawn;          // what one span draws
    std::size_t atLeastPieces;  // for the 12 KB paragraph
    std::size_t runsPerCutRun;  // the label's runs for each run cut
  };
  const Case cases[] = {
      {"plain sentences", "A plain sentence of the long reply. ", "A plain sentence of the long reply. ", 3, 1},
      {"emphasis spans", "*word* **strong** ", "word strong ", 10, 1},
      {"a link among words", "words [a link](https://e.com) and more words ", "words a link and more words ", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source;
    std::string drawn;
    while (drawn.size() < 12000) {
      source += c.span;
      drawn += c.drawn;
    }
    while (!drawn.empty() && drawn.back() == ' ') drawn.pop_back();
    ui::AgentMarkdownBlocksModel model;
    model.setEnvironment(&views.environment);
    model.setSource(QString::fromStdString("Before.\n\n" + source + "\n\nAfter.\n"));
    const auto& rows = model.rows();
    ASSERT_GE(rows.size(), 2 + c.atLeastPieces);
    EXPECT_EQ(rows.front().plain(), "Before.");
    EXPECT_EQ(rows.back().plain(), "After.");
    std::string joined;
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i].kind, ui::AgentMarkdownBlocksModel::Kind::paragraph);
      if (i == 1) {
        EXPECT_GT(rows[i].spacing, 0);
      } else {
        EXPECT_EQ(rows[i].spacing, 0);
      }
      const auto label = model.label(i).value<ui::StyledText>();
      QString plain = label.plain();
      plain.remove(QChar(0xA0));  // a globe's space
      EXPECT_EQ(plain.toStdString(), rows[i].plain());
      EXPECT_LE(label.runs.size(), c.runsPerCutRun * (markdown::MessageText::kPieceRuns + 1));
      joined += (i > 1 ? " " : "") + rows[i].plain();
    }
    EXPECT_EQ(joined, drawn);
  }
}

// Sections parsed ahead (a long text's, on the settling worker) make the
// rows of their own text exactly as parsing it would, in every rebuild,
// with no parse. Sections of another text are never used: the model parses
// that text once, for its rebuilds too.
TEST(AgentMarkdownBlocks, SectionsParsedAheadServeOnlyTheirOwnText) {
  Views views;
  const std::string text = "# Title\nBody with https://e.com.\n\n- one\n- two\n\n```\ncode\n```\n\nLast words.\n";
  const std::string other = "Just one paragraph.\n";
  const auto rowsOf = [](const ui::AgentMarkdownBlocksModel& model) {
    std::vector<std::string> out;
    for (const auto& row : model.rows()) {
      out.push_back(std::string(ui::AgentMarkdownBlocksModel::kindName(row.kind)) + " " + std::to_string(row.section) +
                    " " + row.plain() + row.code());
    }
    return out;
  };
  struct Case {
    const char* name;
    const std::string& prepared;
    const std::string& source;
  };
  const Case cases[] = {{"its own text", text, text}, {"another text", other, text}, {"the other way", text, other}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::AgentMarkdownBlocksModel reference;
    reference.setEnvironment(&views.environment);
    reference.setSource(QString::fromStdString(c.source));
    ASSERT_FALSE(reference.rows().empty());
    ui::AgentMarkdownBlocksModel model;
    model.setEnvironment(&views.environment);
    model.setPrepared(QVariant::fromValue(ui::prepareSections(c.prepared)));
    model.setSource(QString::fromStdString(c.source));
    EXPECT_EQ(rowsOf(model), rowsOf(reference));
    EXPECT_EQ(model.sectionCount(), reference.sectionCount());
    const std::size_t parses = c.prepared == c.source ? 0 : 1;
    EXPECT_EQ(model.parses(), parses);
    // Two more rebuilds of the same text, parsed no more.
    model.setProcessText(true);
    model.setProcessText(false);
    EXPECT_EQ(rowsOf(model), rowsOf(reference));
    EXPECT_EQ(model.parses(), parses);
  }
}

// The delegate draws a row by finished values, one view for each kind
// (none for an omitted HTML block), and a number marker as text rather than
// a glyph; they agree with the kind they come from.
TEST(AgentMarkdownBlocks, EachKindSaysWhichViewDrawsIt) {
  Views views;
  ui::AgentMarkdownBlocksModel model;
  model.setEnvironment(&views.environment);
  model.setSource(
      "# Title\n\nBody.\n\n```\nlet x\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\n<div>x</div>\n\n"
      "1. first\n");
  struct Drawn {
    std::string kind;
    bool label, code, table, rule, omitted, numbered;
    bool operator==(const Drawn&) const = default;
  };
  using M = ui::AgentMarkdownBlocksModel;
  std::vector<Drawn> drawn;
  for (int i = 0; i < model.rowCount(); ++i) {
    const QModelIndex index = model.index(i);
    const auto flag = [&](int role) { return model.data(index, role).toBool(); };
    drawn.push_back({model.data(index, M::kindRole).toString().toStdString(), flag(M::drawsLabelRole),
                     flag(M::drawsCodeRole), flag(M::drawsTableRole), flag(M::drawsRuleRole), flag(M::omittedRole),
                     flag(M::bulletNumberedRole)});
  }
  const std::vector<Drawn> expected = {
      {"heading", true, false, false, false, false, false},   {"paragraph", true, false, false, false, false, false},
      {"code", false, true, false, false, false, false},      {"table", false, false, true, false, false, false},
      {"rule", false, false, false, true, false, false},      {"omitted", false, false, false, false, true, false},
      {"paragraph", true, false, false, false, false, true},
  };
  ASSERT_EQ(drawn.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(drawn[i] == expected[i]) << "row " << i << " (" << drawn[i].kind << ")";
  }
  EXPECT_EQ(model.rows().back().bullet, "1.");
}

// A block inside a block quote, at any depth, knows it lies there (its
// paragraphs take the quote's margins); the blocks around the quote do not.
TEST(AgentMarkdownBlocks, BlocksInsideAQuoteKnowIt) {
  Views views;
  ui::AgentMarkdownBlocksModel model;
  model.setEnvironment(&views.environment);
  model.setSource("Before.\n\n> Quoted.\n>\n> > Deeper.\n\nAfter.\n");
  std::vector<std::pair<std::string, bool>> rows;
  for (int i = 0; i < model.rowCount(); ++i) {
    const QModelIndex index = model.index(i);
    rows.emplace_back(model.data(index, ui::AgentMarkdownBlocksModel::plainRole).toString().toStdString(),
                      model.data(index, ui::AgentMarkdownBlocksModel::insideMarkdownQuoteRole).toBool());
  }
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{
                      {"Before.", false}, {"Quoted.", true}, {"Deeper.", true}, {"After.", false}}));
  EXPECT_TRUE(model.roleNames().values().contains("insideMarkdownQuote"));
}

// Margins collapse across the edges of containers: a block quote's own 8
// above and 25 below, a list's 12 below and an item's 4 above meet the
// margins of the blocks beside them, the largest standing. The nearest list
// decides a paragraph's margins, so loose bullets inside a numbered list
// keep the bulleted ones.
TEST(AgentMarkdownBlocks, ContainerMarginsCollapseWithTheirNeighbours) {
  struct Case {
    const char* name;
    const char* source;
    int row;
    double spacing;
  };
  const Case cases[] = {
      {"code after a quote", "> Quoted.\n\n```\ncode\n```\n", 1, 25},
      {"rule after a quote", "> Quoted.\n\n---\n", 1, 25},
      {"heading after a quote", "> Quoted.\n\n## Next\n", 1, 25},
      {"paragraph after a quote", "> Quoted.\n\nAfter.\n", 1, 28},
      {"quote after a paragraph", "Before.\n\n> Quoted.\n", 1, 20},
      {"code after a tight list", "- one\n- two\n\n```\ncode\n```\n", 2, 12},
      {"a tight list's second item", "- one\n- two\n", 1, 4},
      {"a loose bulleted list's second item", "- one\n\n- two\n", 1, 28},
      {"loose bullets in a numbered list", "1. Step\n\n   - first\n\n   - second\n", 2, 28},
      {"the first loose bullet in a numbered list", "1. Step\n\n   - first\n\n   - second\n", 1, 28},
      {"a numbered list in bullets", "- Item\n\n  1. one\n\n  2. two\n", 2, 4},
      {"a numbered list in a quote", "> 1. one\n>\n> 2. two\n", 1, 4},
      {"raw HTML between two blocks", "Para.\n\n<div>\n\n```\ncode\n```\n", 2, 12},
  };
  Views views;
  for (const Case& c : cases) {
    ui::AgentMarkdownBlocksModel model;
    model.setEnvironment(&views.environment);
    model.setSource(c.source);
    ASSERT_GT(static_cast<int>(model.rows().size()), c.row) << c.name;
    EXPECT_DOUBLE_EQ(model.rows()[static_cast<std::size_t>(c.row)].spacing, c.spacing) << c.name;
  }
}

// The items of a tight list are hand-painted as any paragraph: a path's
// directory dimmed, a globe before a web link, an annotation reference in
// its own colour without underline, after a separating space.
TEST(AgentMarkdownBlocks, TightListItemsArePainted) {
  Views views;
  ui::AgentMarkdownBlocksModel model;
  model.setEnvironment(&views.environment);
  model.setSource("- Open `src/app/main.c`\n- See [the site](https://e.com)\n- As noted[1](varn-annotation://reference/1)\n");
  const auto& rows = model.rows();
  ASSERT_EQ(rows.size(), 3u);
  const auto path = model.label(0).value<ui::StyledText>();
  ASSERT_GE(path.runs.size(), 3u);
  EXPECT_EQ(path.runs[1].text, "\u2066src/app/");
  EXPECT_EQ(path.runs[1].format.foreground().color(), views.theme.color("contentTertiary"));
  const auto web = model.label(1).value<ui::StyledText>();
  bool globe = false;
  for (const auto& run : web.runs) globe = globe || run.image.has_value();
  EXPECT_TRUE(globe);
  const auto reference = model.label(2).value<ui::StyledText>();
  ASSERT_GE(reference.runs.size(), 3u);
  EXPECT_EQ(reference.plain().toStdString(), "As noted 1");
  EXPECT_EQ(reference.runs.back().format.anchorHref(), "varn-annotation://reference/1");
  EXPECT_FALSE(reference.runs.back().format.fontUnderline());
}

// Each block hands its selection its nominal size scaled as the body is:
// headings and paragraphs of agent prose and the bubble's paragraphs, and
// agent prose's table cells (semibold in the header row); the bubble's
// headings and cells, code and rules give none. A new text size measures
// again.
TEST(AgentMarkdownBlocks, EachBlockGivesItsSelectionItsScaledPointSize) {
  Views views;
  views.theme.setTextScale(21.0 / 17);
  using Sizes = std::vector<std::tuple<std::string, std::optional<double>, bool>>;
  const auto blocks = [&](bool userBubble) {
    ui::AgentMarkdownBlocksModel model;
    model.setEnvironment(&views.environment);
    model.setUserBubble(userBubble);
    model.setSource("# One\n\n## Two\n\n#### Four\n\nBody text.\n\n```\ncode\n```\n\n---\n");
    Sizes sizes;
    for (int i = 0; i < model.rowCount(); ++i) {
      const QModelIndex index = model.index(i);
      const QVariant size = model.data(index, ui::AgentMarkdownBlocksModel::selectionPointSizeRole);
      sizes.emplace_back(model.data(index, ui::AgentMarkdownBlocksModel::kindRole).toString().toStdString(),
                         size.isValid() ? std::optional<double>(size.toDouble()) : std::nullopt,
                         model.data(index, ui::AgentMarkdownBlocksModel::selectionSemiboldRole).toBool());
    }
    EXPECT_TRUE(model.roleNames().values().contains("selectionPointSize"));
    return sizes;
  };
  // 22, 20 and 17 points for the headings, 17 for a paragraph, × 21/17.
  EXPECT_EQ(blocks(false), (Sizes{{"heading", 27, true},
                                  {"heading", 25, true},
                                  {"heading", 21, true},
                                  {"paragraph", 21, false},
                                  {"code", std::nullopt, false},
                                  {"rule", std::nullopt, false}}));
  EXPECT_EQ(blocks(true), (Sizes{{"heading", std::nullopt, false},
                                 {"heading", std::nullopt, false},
                                 {"heading", std::nullopt, false},
                                 {"paragraph", 21, false},
                                 {"code", std::nullopt, false},
                                 {"rule", std::nullopt, false}}));

  const auto cells = [&](bool userBubble) {
    ui::MarkdownTableModel model;
    model.setEnvironment(&views.environment);
    model.setUserBubble(userBubble);
    model.setSource("| a | b |\n|---|---|\n| 1 | 2 |\n");
    Sizes sizes;
    for (const ui::MarkdownTableModel::Cell& cell : model.cells(false)) {
      sizes.emplace_back(cell.plain.toStdString(), cell.selectionPointSize, cell.selectionSemibold);
    }
    return sizes;
  };
  EXPECT_EQ(cells(false), (Sizes{{"a", 17, true}, {"b", 17, true}, {"1", 17, false}, {"2", 17, false}}));
  EXPECT_EQ(cells(true), (Sizes{{"a", std::nullopt, false},
                                {"b", std::nullopt, false},
                                {"1", std::nullopt, false},
                                {"2", std::nullopt, false}}));

  views.theme.setTextScale(1);
  EXPECT_EQ(std::get<1>(blocks(false)[0]), 22);
  EXPECT_EQ(std::get<1>(cells(false)[0]), 14);
}

// The texts of a painted text's runs, its pictures aside.
QStringList drawnRuns(const ui::StyledText& painted) {
  QStringList drawn;
  for (const ui::StyledRun& run : painted.runs) {
    if (!run.image) drawn.push_back(run.text);
  }
  return drawn;
}

// A web address drawn as a link's text has its look-alike letters (of its
// host and path, as a command's words) drawn as marks on their own runs,
// each standing for its letter (a copy and the link keep the address as
// written), and, spelt so, the link says where it goes after it: a mark
// that copies as nothing. The words of a link's label that is no address
// read as they are. A plan's prose marks only the words that mix scripts,
// its code every look-alike.
TEST(ProsePainting, ALinksHostAndAPlansWordsMarkTheirLookAlikes) {
  Views views;
  ui::prose::ProsePainting painting;
  painting.bodyPointSize = 17;
  const std::string address = "https://ex\u0430mple.com/\u0441\u043E\u0440";
  const auto painted = ui::prose::paintedBlock("<p>See <a href=\"https://xn--exmple-4nf.com/\">" + address +
                                                   "</a> or <a href=\"https://e.com\">\u0441\u043E\u0440</a></p>\n",
                                               painting, views.theme);
  ASSERT_TRUE(painted);
  const QStringList drawn = drawnRuns(*painted);
  // Each link's globe stands before it, a no-break space after the globe.
  EXPECT_EQ(drawn, (QStringList{"See ", "\u00A0", "https://", "ex", "\u27E8U+0430 \u0430\u27E9", "mple.com", "/",
                                "\u27E8U+0441 \u0441\u27E9", "\u27E8U+043E \u043E\u27E9", "\u27E8U+0440 \u0440\u27E9",
                                "\u00A0", "\u27E8goes to xn--exmple-4nf.com\u27E9", " or ", "\u00A0",
                                "\u0441\u043E\u0440"}));
  EXPECT_EQ(painted->plain(), QString::fromUtf8("See \u00A0" + address + " or \u00A0\u0441\u043E\u0440"));
  const auto mark = std::find_if(painted->runs.begin(), painted->runs.end(),
                                 [](const ui::StyledRun& run) { return run.text.startsWith(QChar(0x27E8)); });
  ASSERT_NE(mark, painted->runs.end());
  EXPECT_EQ(mark->format.anchorHref(), "https://xn--exmple-4nf.com/");

  painting.marksAll = true;
  const auto planRuns = markdown::AgentClosedMarkdown::paintRuns(
      "<p>\u0421\u043E\u0431\u0435\u0440\u0443 \u0441 bu\u0456ld <code>rm -rf \u0441\u043E\u0440</code></p>\n");
  ASSERT_TRUE(planRuns);
  const std::optional<ui::StyledText> plan = ui::prose::ordinaryBlock(*planRuns, painting, views.theme);
  EXPECT_EQ(plan->plain(),
            QString::fromUtf8("\u0421\u043E\u0431\u0435\u0440\u0443 \u0441 bu\u0456ld rm -rf \u0441\u043E\u0440"));
  QString planDrawn;
  for (const ui::StyledRun& run : plan->runs) planDrawn += run.text;
  EXPECT_EQ(planDrawn, QString::fromUtf8("\u0421\u043E\u0431\u0435\u0440\u0443 \u0441 bu\u27E8U+0456 \u0456\u27E9ld "
                                         "\u2066rm -rf \u27E8U+0441 \u0441\u27E9\u27E8U+043E \u043E\u27E9"
                                         "\u27E8U+0440 \u0440\u27E9\u2069"));
}

// The issue's spoof: a link whose text reads as one address and goes to
// another, its host all Cyrillic, draws the destination's host after its
// text, on the mark tint and part of the link; a link whose text is its
// own address draws nothing more.
TEST(ProsePainting, ALinkWhoseTextReadsAsAnotherAddressSaysWhereItGoes) {
  Views views;
  ui::prose::ProsePainting painting;
  painting.bodyPointSize = 17;
  const std::string href = "https://%D0%B0%D1%80%D1%80%D3%8F%D0%B5.com/x.sh";
  const auto painted = ui::prose::paintedBlock(
      "<p>Run <a href=\"" + href + "\">https://apple.com/<strong>x.sh</strong></a> or <a "
      "href=\"https://apple.com/x.sh\">https://apple.com/x.sh</a></p>\n",
      painting, views.theme);
  ASSERT_TRUE(painted);
  const QStringList drawn = drawnRuns(*painted);
  EXPECT_EQ(drawn, (QStringList{"Run ", "\u00A0", "https://", "apple.com", "/", "x.sh", "\u00A0",
                                "\u27E8goes to xn--80ak6aa92e.com\u27E9", " or ", "\u00A0", "https://", "apple.com",
                                "/x.sh"}));
  const auto goes = std::find_if(painted->runs.begin(), painted->runs.end(),
                                 [](const ui::StyledRun& run) { return run.text.startsWith(QChar(0x27E8)); });
  ASSERT_NE(goes, painted->runs.end());
  EXPECT_EQ(goes->format.anchorHref(), QString::fromStdString(href));
  EXPECT_EQ(goes->format.background(), ui::shownMarkFormat().background());
  EXPECT_EQ(painted->plain(), "Run \u00A0https://apple.com/x.sh or \u00A0https://apple.com/x.sh");
}

TEST(ProsePainting, StylesRunsByKind) {
  Views views;
  ui::prose::ProsePainting painting;
  painting.bodyPointSize = 17;
  const auto painted = ui::prose::paintedBlock(
      "<p>Open <code>src/app/main.c</code> or<a href=\"varn-annotation://reference/1\">1</a></p>\n", painting,
      views.theme);
  ASSERT_TRUE(painted);
  ASSERT_EQ(painted->runs.size(), 6u);
  // A code span reads left to right in an isolate of its own: its first run
  // opens it, its last closes it; what it stands for leaves them out.
  EXPECT_EQ(painted->runs[1].text, "\u2066src/app/");
  EXPECT_EQ(painted->runs[2].text, "main.c\u2069");
  EXPECT_EQ(painted->plain(), "Open src/app/main.c or 1");
  EXPECT_EQ(painted->runs[1].format.foreground().color(), views.theme.color("contentTertiary"));
  EXPECT_EQ(painted->runs[1].format.font().pixelSize(), 16);  // 17 × 16/17
  EXPECT_EQ(painted->runs[2].format.foreground().color(), views.theme.primaryText());
  EXPECT_EQ(painted->runs[4].text, " ");  // the annotation's separating space
  EXPECT_FALSE(painted->runs[5].format.fontUnderline());
  EXPECT_EQ(painted->runs[5].format.anchorHref(), "varn-annotation://reference/1");

  painting.bodyScale = 22.0 / 17;
  painting.headingWeight = ui::FontWeight::semibold;
  const auto heading = ui::prose::paintedBlock("<h1>See <a href=\"https://e.com\">e</a></h1>\n", painting, views.theme);
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->runs.back().format.font().pixelSize(), 22);
  EXPECT_EQ(heading->runs.back().format.font().weight(), QFont::DemiBold);
  EXPECT_EQ(heading->runs.back().format.foreground().color(), views.theme.color("webLink"));
  ASSERT_TRUE(heading->runs[1].image);
  EXPECT_NEAR(heading->runs[1].imageWidth, 22 * 44.0 / 51, 1e-9);
  EXPECT_FALSE(ui::prose::paintedBlock("<p>plain <code>make</code></p>\n", painting, views.theme));
  EXPECT_EQ(ui::prose::webLinkGlobe().size(), QSize(166, 152));
}

// A table in text a user approves (a plan's) draws every control in its
// cells as a mark, as the rest of that text does; a reply's table draws
// them only in its code. Either way a cell stands for its source's text.
TEST(MarkdownTable, ACellOfApprovedTextDrawsItsControlsAsMarks) {
  Views views;
  const QString cell = QStringLiteral("open invoice\u202Efdp.exe and `x\u202Ey`");
  const struct {
    bool marksAll;
    QString drawn;
  } cases[] = {
      {true, QStringLiteral("open invoice\u27E8U+202E\u27E9fdp.exe and \u2066x\u27E8U+202E\u27E9y\u2069")},
      {false, QStringLiteral("open invoice\u202Efdp.exe and \u2066x\u27E8U+202E\u27E9y\u2069")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marksAll ? "approved" : "a reply's");
    ui::MarkdownTableModel model;
    model.setEnvironment(&views.environment);
    model.setMarksAll(c.marksAll);
    model.setSource("| step |\n|---|\n| " + cell + " |\n");
    ASSERT_TRUE(model.parsed());
    const std::vector<ui::MarkdownTableModel::Cell> cells = model.cells(false);
    ASSERT_EQ(cells.size(), 2u);
    QString drawn;
    for (const ui::StyledRun& run : cells[1].label.runs) drawn += run.text;
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(cells[1].plain, QStringLiteral("open invoice\u202Efdp.exe and x\u202Ey"));
  }
}

TEST(MarkdownTable, CellsCarryAlignmentPaddingsAndRules) {
  Views views;
  ui::MarkdownTableModel model;
  model.setEnvironment(&views.environment);
  model.setSource("| a | b |\n|---|:-:|\n| 1 | **2** |\n| 3 | 4 |\n");
  ASSERT_TRUE(model.parsed());
  EXPECT_EQ(model.columns(), 2);
  const std::vector<ui::MarkdownTableModel::Cell> cells = model.cells(false);
  ASSERT_EQ(cells.size(), 6u);
  const ui::MarkdownTableModel::Cell& header = cells[0];
  EXPECT_FALSE(header.box.rule);
  EXPECT_EQ(header.box.left, 0);
  EXPECT_EQ(header.box.right, 4);
  EXPECT_TRUE(header.box.insetRuleLeft);
  EXPECT_EQ(cells[1].alignment, ui::CellAlignment::center);
  // As its label draws it: centred text, half the spare room before it.
  EXPECT_EQ(cells[1].textAlignment, Qt::AlignHCenter);
  EXPECT_EQ(cells[1].box.roomLeft, 0.5);
  EXPECT_EQ(cells[2].box.rule, views.theme.color("markdownTableHeaderRule"));
  EXPECT_EQ(cells[4].box.rule, views.theme.color("markdownTableRule"));
  EXPECT_EQ(cells[3].plain, "2");
  EXPECT_EQ(model.cells(true)[0].box.left, 10);  // the scrolling variant

  model.setSource("not | a table\n");
  EXPECT_FALSE(model.parsed());
  EXPECT_FALSE(model.fallback());
  EXPECT_TRUE(model.cells(false).empty());
}

// A table that reads right to left has its cells' sides mirrored: the
// first column's outer edge at the right, a column at its start at the
// right and one at its end at the left; one whose cells have no letter
// reads as the paragraphs around it, else as the views; the model tells
// each turn.
TEST(MarkdownTable, ATableThatReadsRightToLeftMirrorsItsCellsSides) {
  Views views;
  ui::MarkdownTableModel model;
  model.setEnvironment(&views.environment);
  model.setSource(
      "| \u0627\u0644\u0645\u0644\u0641 | \u0627\u0644\u062D\u0627\u0644\u0629 | # |\n| :--- | ---: | :-: |\n"
      "| `a.cpp` | \u062A\u0645 | 1 |\n");
  ASSERT_TRUE(model.parsed());
  EXPECT_TRUE(model.rightToLeft());
  const std::vector<ui::MarkdownTableModel::Cell> cells = model.cells(false);
  ASSERT_EQ(cells.size(), 6u);
  struct Side {
    Qt::Alignment text;
    double roomLeft;
    double left;
    double right;
    bool insetLeft;
    bool insetRight;
    bool operator==(const Side&) const = default;
  };
  const auto side = [](const ui::MarkdownTableModel::Cell& cell) {
    return Side{cell.textAlignment, cell.box.roomLeft, cell.box.left, cell.box.right, cell.box.insetRuleLeft,
                cell.box.insetRuleRight};
  };
  EXPECT_EQ(side(cells[0]), (Side{Qt::AlignRight, 1, 4, 0, false, true}));  // the first column, at the right
  EXPECT_EQ(side(cells[1]), (Side{Qt::AlignLeft, 0, 4, 4, false, false}));  // `---:`: its end, the left
  EXPECT_EQ(side(cells[2]), (Side{Qt::AlignHCenter, 0.5, 0, 4, true, false}));  // the last, at the left
  EXPECT_EQ(side(cells[3]), side(cells[0]));

  int turns = 0;
  QObject::connect(&model, &ui::MarkdownTableModel::cellsChanged, [&] { ++turns; });
  model.setSource("| `a.cpp` | 12 |\n| --- | --- |\n");
  EXPECT_FALSE(model.rightToLeft());
  turns = 0;
  model.setAround(varn::markdown::TextDirection::none, varn::markdown::TextDirection::rightToLeft);
  EXPECT_TRUE(model.rightToLeft());
  EXPECT_EQ(turns, 1);
  EXPECT_EQ(model.cells(false)[0].textAlignment, Qt::AlignRight);
  // The views' direction decides no table the paragraphs decide.
  views.environment.setRightToLeft(true);
  EXPECT_EQ(turns, 1);
  model.setAround(varn::markdown::TextDirection::leftToRight, varn::markdown::TextDirection::rightToLeft);
  EXPECT_FALSE(model.rightToLeft());
  model.setAround(varn::markdown::TextDirection::none, varn::markdown::TextDirection::none);
  EXPECT_TRUE(model.rightToLeft());
  EXPECT_EQ(turns, 3);
  views.environment.setRightToLeft(false);
  EXPECT_FALSE(model.rightToLeft());
  EXPECT_EQ(turns, 4);
}

std::vector<std::string> plainsOf(const std::vector<ui::MarkdownTableModel::Cell>& cells) {
  std::vector<std::string> out;
  for (const ui::MarkdownTableModel::Cell& cell : cells) out.push_back(cell.plain.toStdString());
  return out;
}

// A table over the cell limit keeps the rows the limit holds whole and
// gives the rest as the lines they were written on (blank lines between
// rows kept as written); a header over the limit, or a table
// the parser refuses over it, is drawn as its source.
TEST(MarkdownTable, ATableOverTheCellLimitKeepsItsFirstRowsAndGivesTheRestAsSource) {
  Views views;
  const std::size_t limit = ui::MarkdownTableModel::kCellLimit;
  const auto rowOf = [](std::size_t columns, const std::string& cell) {
    std::string row = "|";
    for (std::size_t c = 0; c < columns; ++c) row += " " + cell + " |";
    return row;
  };
  struct Case {
    const char* name;
    std::size_t columns;
    std::size_t rows;
    const char* between;  // what ends each line
    bool refused;         // one row short of a cell
    std::size_t keptRows;  // body rows drawn, or none when not drawn
    bool drawn;
  };
  const std::vector<Case> cases = {
      {"at the limit", 10, limit / 10 - 1, "\n", false, limit / 10 - 1, true},
      {"one row over", 10, limit / 10, "\n", false, limit / 10 - 1, true},
      {"blank lines between rows", 10, 40, "\n\n", false, limit / 10 - 1, true},
      {"the header alone at the limit", limit, 5, "\n", false, 0, true},
      {"the header over the limit", limit + 1, 1, "\n", false, 0, false},
      {"refused over the limit", 10, 40, "\n", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines{rowOf(c.columns, "h"), rowOf(c.columns, "---")};
    for (std::size_t r = 0; r < c.rows; ++r) lines.push_back(rowOf(c.columns, std::to_string(r)));
    if (c.refused) lines.back() = "| short |";
    std::string source;
    for (const std::string& line : lines) source += line + c.between;
    ui::MarkdownTableModel model;
    model.setEnvironment(&views.environment);
    model.setSource(QString::fromStdString(source));
    EXPECT_EQ(model.parsed() || model.fallback(), c.drawn);
    // Read once where a reply's sections are prepared (where cmark-gfm
    // reads a table: not across blank lines), the table draws as its view
    // would draw it from its source.
    ui::AgentMarkdownBlocksModel blocks;
    blocks.setEnvironment(&views.environment);
    blocks.setSource(QString::fromStdString(source));
    const auto row = std::find_if(blocks.rows().begin(), blocks.rows().end(),
                                  [](const auto& each) { return each.kind == ui::AgentMarkdownBlocksModel::Kind::table; });
    EXPECT_EQ(row == blocks.rows().end(), std::string_view(c.between) == "\n\n");
    if (row != blocks.rows().end()) {
      ASSERT_TRUE(row->readTable());
      ui::MarkdownTableModel fromSource;
      fromSource.setEnvironment(&views.environment);
      fromSource.setSource(QString::fromUtf8(row->tableSource().data(), static_cast<qsizetype>(row->tableSource().size())));
      ui::MarkdownTableModel fromRead;
      fromRead.setEnvironment(&views.environment);
      fromRead.setRead(row->readTable(), row->readTable()->rest(row->tableSource()));
      EXPECT_EQ(fromRead.parsed(), fromSource.parsed());
      EXPECT_EQ(fromRead.fallback(), fromSource.fallback());
      EXPECT_EQ(fromRead.columns(), fromSource.columns());
      EXPECT_EQ(plainsOf(fromRead.cells(false)), plainsOf(fromSource.cells(false)));
      EXPECT_EQ(fromRead.rest(), fromSource.rest());
    }
    if (!c.drawn) {
      EXPECT_TRUE(model.cells(false).empty());
      EXPECT_TRUE(model.rest().isEmpty());
      continue;
    }
    const std::vector<ui::MarkdownTableModel::Cell> cells = model.cells(false);
    ASSERT_EQ(cells.size(), (c.keptRows + 1) * c.columns);
    EXPECT_LE(cells.size(), limit);
    if (c.keptRows > 0) {
      EXPECT_EQ(cells.back().plain.toStdString(), std::to_string(c.keptRows - 1));
    }
    std::string rest;
    for (std::size_t line = c.keptRows + 2; line < lines.size(); ++line) rest += lines[line] + c.between;
    // The rest starts at its first row (a blank line before it stays with the rows above).
    EXPECT_EQ(model.rest().toStdString(), rest);
  }
}


// A reply's table whose rows are shorter or longer than its header is a
// table, as cmark-gfm reads it: the sized table draws it from the block's
// Markdown with short rows padded and extra cells dropped, and every cell
// shows its text as written (inline content only; the table's "\|" is a
// pipe, in a code span too).
TEST(MarkdownTable, ARepliesTableIsReadAsCmarkReadsIt) {
  Views views;
  ui::AgentMarkdownBlocksModel blocks;
  blocks.setEnvironment(&views.environment);
  blocks.setSource("| a | b | c |\n|---|---|---|\n| - | + | 1. |\n| 2) | --- | - x |\n| 1. x | `x\\|y` |\n"
                   "| 1 | 2 | 3 | 4 |\n| short |\n");
  ASSERT_EQ(blocks.rows().size(), 1u);
  ui::MarkdownTableModel model;
  model.setEnvironment(&views.environment);
  model.setSource(QString::fromStdString(blocks.rows()[0].table()));
  ASSERT_TRUE(model.parsed());
  EXPECT_EQ(model.columns(), 3);
  EXPECT_EQ(plainsOf(model.cells(false)),
            (std::vector<std::string>{"a", "b", "c", "-", "+", "1.", "2)", "---", "- x", "1. x", "x|y", "", "1", "2",
                                      "3", "short", "", ""}));
}

// A table the parser refuses (here a source with a short row as written) is
// drawn as cmark-gfm reads it: every cell at the leading edge, padded 13.5
// above and 12.5 below, 0 at the table's sides and 4 between columns (10
// when scrolling), its rule as wide as the cell, in the header rule colour
// over the first body row and the border colour below.
TEST(MarkdownTable, ATableTheParserRefusesIsDrawnAsCmarkReadsIt) {
  Views views;
  ui::MarkdownTableModel model;
  model.setEnvironment(&views.environment);
  model.setSource("| a | b |\n|---|--:|\n| 1 |\n| `3` | **4** | 5 |\n");
  EXPECT_FALSE(model.parsed());
  ASSERT_TRUE(model.fallback());
  EXPECT_EQ(model.columns(), 2);
  const std::vector<ui::MarkdownTableModel::Cell> cells = model.cells(false);
  EXPECT_EQ(plainsOf(cells), (std::vector<std::string>{"a", "b", "1", "", "3", "4"}));
  for (const ui::MarkdownTableModel::Cell& cell : cells) {
    const bool first = cell.column == 0;
    EXPECT_EQ(cell.alignment, ui::CellAlignment::leading);
    EXPECT_EQ(cell.textAlignment, Qt::AlignLeft);
    EXPECT_EQ(cell.box.roomLeft, 0);
    EXPECT_EQ(cell.box.left, first ? 0 : 4);
    EXPECT_EQ(cell.box.right, first ? 4 : 0);
    EXPECT_EQ(cell.box.top, 13.5);
    EXPECT_EQ(cell.box.bottom, 12.5);
    EXPECT_FALSE(cell.box.insetRuleLeft);
    EXPECT_FALSE(cell.box.insetRuleRight);
  }
  EXPECT_FALSE(cells[1].box.rule);
  EXPECT_EQ(cells[3].box.rule, views.theme.color("markdownTableHeaderRule"));
  EXPECT_EQ(cells[5].box.rule, views.theme.color("markdownTableRule"));
  EXPECT_TRUE(cells[0].selectionSemibold);
  const std::vector<ui::MarkdownTableModel::Cell> scrolling = model.cells(true);
  EXPECT_EQ(scrolling[0].box.left, 10);
  EXPECT_EQ(scrolling[0].box.right, 10);
}

TEST(StreamingFade, FramesFadeEachBatchFromItsArrival) {
  ui::StyledText text;
  QTextCharFormat format;
  format.setForeground(QColor(0, 0, 0, 255));
  text.runs.push_back(ui::StyledRun{"old ", format, std::nullopt, 0, 0});
  text.runs.push_back(ui::StyledRun{"new", format, std::nullopt, 0, 0});
  const renderer::StreamingTextFade::Batch batch{4, 7, support::Date{10}};
  const auto halfway = ui::StreamingFadeDocument::frame(text, {batch}, support::Date{10 + 0.2175});
  ASSERT_EQ(halfway.plain(), "old new");
  EXPECT_EQ(halfway.runs[0].format.foreground().color().alpha(), 255);
  EXPECT_NEAR(halfway.runs.back().format.foreground().color().alphaF(), 0.5, 0.01);
  const auto arrived = ui::StreamingFadeDocument::frame(text, {batch}, support::Date{10});
  EXPECT_EQ(arrived.runs.back().format.foreground().color().alpha(), 0);
  const auto done = ui::StreamingFadeDocument::frame(text, {batch}, support::Date{11});
  EXPECT_EQ(done.runs.back().format.foreground().color().alpha(), 255);
}

// A batch fades the characters of the source it holds, wherever the view
// drew more or other text for them: an isolate's controls go with the code
// they hold, a mark fades whole with the character it stands for.
TEST(StreamingFade, FramesFadeTheSourcesCharactersThroughIsolatesAndMarks) {
  QTextCharFormat format;
  format.setForeground(QColor(0, 0, 0, 255));
  QTextCharFormat code = format;
  ui::drawnInIsolate(code);
  ui::StyledText text;
  text.runs.push_back(ui::StyledRun{"old ", format, std::nullopt, 0, 0});
  text.runs.push_back(ui::StyledRun{"\u2066new", code, std::nullopt, 0, 0});
  ui::conversation::appendShown(text, "\u202E", code);
  text.runs.back().text.append(QChar(ui::kPopDirectionalIsolate));
  text.runs.push_back(ui::StyledRun{" end", format, std::nullopt, 0, 0});
  ASSERT_EQ(text.plain(), "old new\u202E end");
  // Each drawn character and whether it is faded, run by run.
  const auto faded = [](const ui::StyledText& frame) {
    std::vector<std::pair<QString, bool>> out;
    for (const ui::StyledRun& run : frame.runs) out.emplace_back(run.text, run.format.foreground().color().alpha() < 255);
    return out;
  };
  using Runs = std::vector<std::pair<QString, bool>>;
  const support::Date arrival{10};
  const struct {
    const char* name;
    renderer::StreamingTextFade::Batch batch;  // characters of the plain text
    Runs runs;
  } cases[] = {
      {"the code", {4, 7, arrival},
       Runs{{"old ", false}, {"\u2066new", true}, {"\u27E8U+202E\u27E9\u2069", false}, {" end", false}}},
      {"the override", {7, 8, arrival},
       Runs{{"old ", false}, {"\u2066new", false}, {"\u27E8U+202E\u27E9\u2069", true}, {" end", false}}},
      {"from inside the code on", {5, 12, arrival},
       Runs{{"old ", false}, {"\u2066n", false}, {"ew", true}, {"\u27E8U+202E\u27E9\u2069", true}, {" end", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::StyledText frame = ui::StreamingFadeDocument::frame(text, {c.batch}, arrival);
    EXPECT_EQ(frame.plain(), text.plain());
    EXPECT_EQ(faded(frame), c.runs);
  }
}

// Filling a document runs its layout once, however many runs it holds (run
// by run, the layout ran again after every insert: quadratic in the runs),
// keeps no undo history, and replaces what the document held.
TEST(StyledText, FillsADocumentInOneChangeWithoutHistory) {
  Views views;
  QTextDocument document;
  int changes = 0;
  QObject::connect(&document, &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
  ui::StyledText text;
  QTextCharFormat plain;
  QTextCharFormat strong;
  strong.setFontWeight(QFont::DemiBold);
  QString expected;
  for (int i = 0; i < 2000; ++i) {
    const QString piece = QStringLiteral("run %1 ").arg(i);
    text.runs.push_back(ui::StyledRun{piece, i % 2 ? strong : plain, std::nullopt, 0, 0});
    expected += piece;
  }
  for (const QString& before : {QString(), QStringLiteral("held before")}) {
    SCOPED_TRACE(before.toStdString());
    document.setPlainText(before);
    changes = 0;
    ui::fillDocument(document, text);
    EXPECT_LE(changes, 2);  // the clearing and the one edit
    EXPECT_EQ(document.toPlainText(), expected);
    EXPECT_FALSE(document.isUndoAvailable());
    QTextCursor cursor(&document);
    cursor.setPosition(static_cast<int>(QStringLiteral("run 0 run").size()));
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::DemiBold);
  }
}

// What a selection of a filled document stands for is the source's text: a
// run drawn for another text (a mark drawn for an invisible control, two
// alike side by side) as that text whole, however little of it the range
// reaches, and an isolate the view put around code left out; inline images
// give nothing, a block break a line feed. plain() reads the same.
TEST(StyledText, ASelectionStandsForTheSourcesText) {
  Views views;
  QTextCharFormat body;
  QTextCharFormat code;
  code.setFontFixedPitch(true);
  ui::drawnInIsolate(code);
  const auto mark = [&](const char* source) {
    QTextCharFormat format = code;
    ui::standsFor(format, QString::fromUtf8(source));
    return ui::StyledRun{QStringLiteral("\u27E8U+202E\u27E9"), format, std::nullopt, 0, 0};
  };
  QImage globe(8, 8, QImage::Format_ARGB32_Premultiplied);
  globe.fill(Qt::blue);
  ui::StyledText text;
  text.runs = {ui::StyledRun{QStringLiteral("Open "), body, std::nullopt, 0, 0},
               ui::StyledRun{QStringLiteral("\u2066a"), code, std::nullopt, 0, 0},
               mark("\u202E"),
               mark("\u202E"),
               ui::StyledRun{QStringLiteral("b\u2069"), code, std::nullopt, 0, 0},
               ui::StyledRun{QString(), body, globe, 8, 8},
               ui::StyledRun{QStringLiteral(" \u202Eobeyed\u202C\n"), body, std::nullopt, 0, 0},
               ui::StyledRun{QStringLiteral("next"), body, std::nullopt, 0, 0}};
  QTextDocument document;
  ui::fillDocument(document, text);
  const QString drawn = document.toPlainText();
  const int markAt = static_cast<int>(drawn.indexOf(QChar(0x27E8)));
  const int markSize = 8;  // "⟨U+202E⟩"
  struct Case {
    const char* name;
    int start;
    int end;
    const char* source;
  };
  const Case cases[] = {
      {"all of it", 0, static_cast<int>(drawn.size()), "Open a\u202E\u202Eb \u202Eobeyed\u202C\nnext"},
      {"into a mark", markAt + 2, markAt + 4, "\u202E"},
      {"across two marks", markAt + 3, markAt + markSize + 1, "\u202E\u202E"},
      {"the code's end, its isolate's", markAt + 2 * markSize, markAt + 2 * markSize + 2, "b"},
      {"backwards over the break", static_cast<int>(drawn.size()), static_cast<int>(drawn.indexOf(QChar(0x202C))),
       "\u202C\nnext"},
      {"nothing", 3, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::sourceText(document, c.start, c.end), QString::fromUtf8(c.source));
  }
  EXPECT_TRUE(ui::standsForOther(document));
  EXPECT_EQ(text.plain(), QStringLiteral("Open a\u202E\u202Eb \u202Eobeyed\u202C\nnext"));
}

// A paragraph reads in the direction of its first strong letter outside the
// isolates in it: one that opens with code (an isolate) and goes on in
// Arabic or Hebrew gets a right-to-left mark in front, which stands for
// nothing, so that the edit reads it right to left; one whose edit reads it
// as it is gets none.
TEST(StyledText, AParagraphReadsInItsOwnDirection) {
  Views views;
  QTextCharFormat code;
  ui::drawnInIsolate(code);
  const auto runs = [&](std::vector<std::pair<const char*, bool>> pieces) {
    ui::StyledText text;
    for (const auto& [piece, isCode] : pieces) {
      text.runs.push_back(ui::StyledRun{QString::fromUtf8(piece), isCode ? code : QTextCharFormat(), std::nullopt, 0, 0});
    }
    return text;
  };
  struct Case {
    const char* name;
    ui::StyledText text;
    Qt::LayoutDirection direction;
    bool marked;
  };
  const Case cases[] = {
      {"code, then Arabic", runs({{"\u2066refresh()\u2069", true}, {" \u064A\u0639\u064A\u062F", false}}),
       Qt::RightToLeft, true},
      {"code, then Hebrew", runs({{"\u2066x\u2069", true}, {" \u05D4\u05E2\u05E8\u05D4", false}}),
       Qt::RightToLeft, true},
      {"code, then English", runs({{"\u2066x\u2069", true}, {" reads", false}}), Qt::LeftToRight, false},
      {"Hebrew, then code", runs({{"\u05D4 ", false}, {"\u2066x\u2069", true}}), Qt::RightToLeft, false},
      {"an Arabic number, then English", runs({{"\u0663 items", false}}), Qt::LeftToRight, true},
      {"code alone", runs({{"\u2066x\u2069", true}}), Qt::LeftToRight, false},
      {"nothing strong", runs({{"42 ", false}}), Qt::LayoutDirectionAuto, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::StyledText text = c.text;
    const QString plain = text.plain();
    ui::settleDirection(text);
    EXPECT_EQ(ui::editContentDirection(text), c.direction);
    EXPECT_EQ(text.runs.size() > c.text.runs.size(), c.marked);
    EXPECT_EQ(text.plain(), plain);
  }
}

// Each character of a filled document has the format its run asked for
// (font, colours, link), however the runs share formats, and across block
// breaks, images and empty runs; a lone space between two runs may have
// the format of one of them instead (it is drawn alike: see
// ALoneSpaceTakesANeighboursFormatOnlyWhereItDrawsTheSame).
TEST(StyledText, EachCharacterHasTheFormatOfItsRun) {
  Views views;
  const auto made = [](QFont::Weight weight, bool italic, const QColor& ink) {
    QTextCharFormat format;
    format.setFont(ui::prose::systemFont(17, ui::FontWeight::regular, false, italic));
    format.setFontWeight(weight);
    format.setForeground(ink);
    return format;
  };
  const QTextCharFormat body = made(QFont::Normal, false, Qt::black);
  const QTextCharFormat bodyAgain = made(QFont::Normal, false, Qt::black);  // equal, not shared
  const QTextCharFormat italic = made(QFont::Normal, true, Qt::black);
  const QTextCharFormat strong = made(QFont::DemiBold, false, Qt::black);
  QTextCharFormat code;
  code.setFont(ui::prose::systemFont(16, ui::FontWeight::regular, true));
  code.setForeground(QColor(200, 40, 40));
  code.setBackground(QColor(240, 240, 240));
  QTextCharFormat link = made(QFont::Medium, false, QColor(20, 90, 200));
  link.setAnchor(true);
  link.setAnchorHref(QStringLiteral("https://example.com/d"));
  QImage globe(8, 8, QImage::Format_ARGB32_Premultiplied);
  globe.fill(Qt::blue);
  const auto run = [](const char* text, const QTextCharFormat& format) {
    return ui::StyledRun{QString::fromUtf8(text), format, std::nullopt, 0, 0};
  };
  const ui::StyledRun image{QString(), body, globe, 12, 11};
  struct Case {
    const char* name;
    std::vector<ui::StyledRun> runs;
  };
  const Case cases[] = {
      {"one format", {run("plain ", body), run("text", body)}},
      {"spans between spaces",
       {run("word", italic), run(" ", body), run("strong", strong), run(" ", body), run("word", italic), run(" ", body)}},
      {"a format used once, then another",
       {run("strong", strong), run(" a", body), run(" b", body), run("c", italic), run(" d", body)}},
      {"equal formats not shared", {run("a ", body), run("b ", bodyAgain), run("c", strong), run(" d", bodyAgain)}},
      {"a line break between runs",
       {run("one", italic), run(" two", body), run("\n", body), run("three", strong), run(" four", body)}},
      {"a run holding a line break", {run("one", strong), run(" two\nthree", body), run("four", italic)}},
      {"an image before a link", {run("see ", body), image, run("\u00A0", link), run("the design", link), run(".", body)}},
      {"empty runs", {run("", strong), run("x", italic), run("", body), run("y", strong)}},
      {"code spans and links",
       {run("in ", body), run("path/file.cpp", code), run(" see ", body), run("here", link), run(" or ", body),
        run("x", code)}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ui::StyledText text;
    text.runs = test.runs;
    // The format each character of the document should have; none for a
    // block's end. A lone space between runs may have the format of the run
    // before or after it.
    std::vector<const ui::StyledRun*> expected;
    std::vector<std::pair<const ui::StyledRun*, const ui::StyledRun*>> neighbours;
    QString plain;
    for (std::size_t r = 0; r < text.runs.size(); ++r) {
      const ui::StyledRun& each = text.runs[r];
      if (each.image) {
        expected.push_back(&each);
        neighbours.emplace_back(nullptr, nullptr);
        plain += QChar::ObjectReplacementCharacter;
        continue;
      }
      const bool lone = each.text == QStringLiteral(" ");
      for (const QChar c : each.text) {
        expected.push_back(c == u'\n' ? nullptr : &each);
        neighbours.emplace_back(lone && r > 0 ? &text.runs[r - 1] : nullptr,
                                lone && r + 1 < text.runs.size() ? &text.runs[r + 1] : nullptr);
      }
      plain += each.text;
    }
    QTextDocument document;
    ui::fillDocument(document, text);
    EXPECT_EQ(document.toRawText().replace(QChar::ParagraphSeparator, u'\n'), plain);
    ASSERT_EQ(document.characterCount() - 1, static_cast<int>(expected.size()));
    int checked = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        for (int at = fragment.position(); at < fragment.position() + fragment.length(); ++at, ++checked) {
          SCOPED_TRACE(at);
          const ui::StyledRun* from = expected[static_cast<std::size_t>(at)];
          ASSERT_NE(from, nullptr);
          const QTextCharFormat format = fragment.charFormat();
          for (const ui::StyledRun* beside : {neighbours[static_cast<std::size_t>(at)].first,
                                              neighbours[static_cast<std::size_t>(at)].second}) {
            if (beside && !beside->image && !(format == from->format) && format == beside->format) from = beside;
          }
          if (from->image) {
            EXPECT_TRUE(format.isImageFormat());
            continue;
          }
          EXPECT_TRUE(format == from->format) << "in " << from->text.toStdString();
          EXPECT_EQ(format.font().family(), from->format.font().family());
          EXPECT_EQ(format.font().pixelSize(), from->format.font().pixelSize());
          EXPECT_EQ(format.fontWeight(), from->format.fontWeight());
          EXPECT_EQ(format.fontItalic(), from->format.fontItalic());
          EXPECT_EQ(format.foreground(), from->format.foreground());
          EXPECT_EQ(format.background(), from->format.background());
          EXPECT_EQ(format.anchorHref(), from->format.anchorHref());
        }
      }
    }
    EXPECT_EQ(checked, static_cast<int>(std::count_if(expected.begin(), expected.end(), [](auto* r) { return r; })));
  }
}

// A lone space between two differently styled runs is drawn in the format
// of a run beside it (so the layout shapes one run where it shaped two)
// only where that changes nothing a reader sees: each case's document is
// drawn, wrapped over several lines, exactly as one whose every run keeps
// its own format, and as many of its spaces join a neighbour as the case
// says.
TEST(StyledText, ALoneSpaceTakesANeighboursFormatOnlyWhereItDrawsTheSame) {
  Views views;
  const QColor ink(30, 30, 30);
  const auto made = [&](double size, ui::FontWeight weight, bool italic) {
    QTextCharFormat format;
    format.setFont(ui::prose::systemFont(size, weight, false, italic));
    format.setForeground(ink);
    return format;
  };
  const QTextCharFormat body = made(17, ui::FontWeight::regular, false);
  const QTextCharFormat italic = made(17, ui::FontWeight::regular, true);
  const QTextCharFormat strong = made(17, ui::FontWeight::semibold, false);
  const QTextCharFormat large = made(24, ui::FontWeight::regular, true);
  QTextCharFormat struck = italic;
  struck.setFontStrikeOut(true);
  QTextCharFormat link = italic;
  link.setAnchor(true);
  link.setAnchorHref(QStringLiteral("https://example.com/a"));
  link.setFontUnderline(true);
  QTextCharFormat code;
  code.setFont(ui::prose::systemFont(16, ui::FontWeight::regular, true));
  code.setForeground(ink);
  code.setBackground(QColor(230, 230, 230));
  QTextCharFormat tinted = italic;
  tinted.setForeground(QColor(200, 30, 30));
  QTextCharFormat partial;  // its font left to the document's
  partial.setFontItalic(true);
  partial.setForeground(ink);
  // The prose font's italic keeps the regular space's width and its bold
  // does not: in these spans a space joins the italic word before or after
  // it and never the bold one.
  ASSERT_EQ(QFontMetricsF(italic.font()).horizontalAdvance(u' '), QFontMetricsF(body.font()).horizontalAdvance(u' '));
  ASSERT_NE(QFontMetricsF(strong.font()).horizontalAdvance(u' '), QFontMetricsF(body.font()).horizontalAdvance(u' '));
  struct Case {
    const char* name;
    QTextCharFormat neighbour;  // alternating with strong words, a body space between
    const char* word;
    int joined;  // of the 60 spaces
  };
  const Case cases[] = {
      {"emphasis", italic, "word", 60},
      {"a larger font", large, "word", 0},
      {"struck through", struck, "word", 0},
      {"a link", link, "word", 0},
      {"a code span", code, "word", 0},
      {"another colour", tinted, "word", 0},
      {"a font left to the document", partial, "word", 0},
      // Only the spaces after the words join them.
      {"a mark after the space", italic, "\u0301word", 30},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ui::StyledText text;
    for (int i = 0; i <= 60; ++i) {
      if (i > 0) text.runs.push_back(ui::StyledRun{QStringLiteral(" "), body, std::nullopt, 0, 0});
      text.runs.push_back(ui::StyledRun{i % 2 ? QStringLiteral("strong") : QString::fromUtf8(test.word),
                                        i % 2 ? strong : test.neighbour, std::nullopt, 0, 0});
    }
    // The same runs, each inserted in its own format.
    QTextDocument reference;
    QTextCursor cursor(&reference);
    for (const ui::StyledRun& run : text.runs) cursor.insertText(run.text, run.format);
    QTextDocument document;
    ui::fillDocument(document, text);
    const auto drawn = [](QTextDocument& drawing) {
      drawing.setTextWidth(300);
      QImage image(300, static_cast<int>(drawing.size().height()) + 1, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::white);
      QPainter painter(&image);
      drawing.drawContents(&painter);
      painter.end();
      return image;
    };
    const QImage expected = drawn(reference);
    EXPECT_GT(expected.height(), 80);  // wrapped over several lines
    EXPECT_TRUE(drawn(document) == expected);
    ASSERT_EQ(document.toPlainText(), reference.toPlainText());
    // Where each space went.
    int spaces = 0;
    int joined = 0;
    for (QTextBlock::iterator it = document.begin().begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QString part = fragment.text();
      const auto lone = static_cast<int>(std::count(part.begin(), part.end(), u' '));
      spaces += lone;
      if (!(fragment.charFormat() == body)) joined += lone;
      EXPECT_FALSE(fragment.charFormat() == strong && part.contains(u' ')) << part.toStdString();
    }
    EXPECT_EQ(spaces, 60);
    EXPECT_EQ(joined, test.joined);
  }
}
TEST(InlineAnnotation, LinksOpenTheirAnnotationAndTheArrowFindsRoom) {
  namespace rules = ui::inline_annotation;
  struct Case {
    const char* link;
    std::size_t count;
    rules::Activation expected;
  };
  const Case cases[] = {
      {"varn-annotation://reference/2", 3, rules::Select{1}},
      {"varn-annotation://reference/0", 3, rules::Swallow{}},
      {"varn-annotation://reference/-1", 3, rules::Swallow{}},
      {"varn-annotation://reference/abc", 3, rules::Swallow{}},
      {"varn-annotation://reference/4", 3, rules::Swallow{}},
      {"varn-annotation://other/1", 3, rules::Swallow{}},
      // Read byte by byte: the scheme and host as written, the last path
      // component an optional sign and digits only.
      {"varn-annotation://reference/+3", 3, rules::Select{2}},
      {"varn-annotation://reference/a/b/1", 3, rules::Select{0}},
      {"varn-annotation://reference/2?x=1#top", 3, rules::Select{1}},
      {"varn-annotation://REFERENCE/1", 3, rules::Swallow{}},
      {"varn-annotation://refer%65nce/1", 3, rules::Swallow{}},
      {"varn-annotation://reference/%32", 3, rules::Swallow{}},
      {"varn-annotation://reference/2/", 3, rules::Swallow{}},
      {"varn-annotation://reference/ 2", 3, rules::Swallow{}},
      {"varn-annotation://reference/+", 3, rules::Swallow{}},
      {"varn-annotation://reference/+-1", 3, rules::Swallow{}},
      {"varn-annotation://reference/2x", 3, rules::Swallow{}},
      {"varn-annotation://reference/99999999999999999999", 3, rules::Swallow{}},
      {"varn-annotation://reference", 3, rules::Swallow{}},
      {"varn-annotation:reference/1", 3, rules::Swallow{}},
      {"VARN-ANNOTATION://reference/1", 3, rules::PassOn{}},
      {"https://e.com", 3, rules::PassOn{}},
      {"varn-annotation://reference/1", 0, rules::PassOn{}},
  };
  for (const Case& c : cases) EXPECT_EQ(rules::activation(c.link, c.count), c.expected) << c.link;

  EXPECT_EQ(rules::arrowEdge(500, {100.0 / 500, 0.5}, 0.5, false), rules::ArrowEdge::leading);
  EXPECT_EQ(rules::arrowEdge(500, {300.0 / 500, 0.5}, 0.5, false), rules::ArrowEdge::trailing);
  EXPECT_EQ(rules::arrowEdge(400, {0.5, 0.6}, 0.4, false), rules::ArrowEdge::bottom);
  EXPECT_EQ(rules::arrowEdge(400, {0.5, 0.6}, 0.7, false), rules::ArrowEdge::top);
  EXPECT_EQ(rules::arrowEdge(500, {100.0 / 500, 0.5}, 0.5, true), rules::ArrowEdge::trailing);
  EXPECT_EQ(rules::viewportMidpoint(100, rules::BlockRect{150, 100}), 1);  // the block above the view
  EXPECT_EQ(rules::viewportMidpoint(100, rules::BlockRect{-300, 100}), 0);
  EXPECT_EQ(rules::viewportMidpoint(0, rules::BlockRect{0, 100}), 0.5);
  EXPECT_EQ(rules::tapAnchor(0, 10, 1, 1), std::nullopt);

  // A click (a tap, then the link within 0.25 s) opens at the click point;
  // later, at the centre.
  Views views;
  ui::InlineAnnotationModel model;
  model.setEnvironment(&views.environment);
  model.setAnnotations({QVariantMap{{"selectedText", "passage"}, {"comment", "why"}}});
  model.setGeometry(500, 100, false, 0, 0);
  model.tap(100, 20);
  EXPECT_TRUE(model.activate("varn-annotation://reference/1"));
  EXPECT_EQ(model.selected(), 0);
  EXPECT_DOUBLE_EQ(model.anchorX(), 0.2);
  EXPECT_EQ(model.selectedText(), "passage");
  views.advance(260ms);
  EXPECT_TRUE(model.activate("varn-annotation://reference/1"));
  EXPECT_DOUBLE_EQ(model.anchorX(), 0.5);
  EXPECT_FALSE(model.activate("https://e.com"));
  model.dismiss();
  EXPECT_EQ(model.selected(), -1);

  // In a block too narrow for a side arrow, the visible area's midpoint in
  // the block, as the scroll area reports it, picks the edge.
  struct Scroll {
    bool inScrollArea;
    double boundsY;
    std::string edge;
  };
  const Scroll scrolls[] = {
      {true, -300, "bottom"},  // the view's midpoint above the block: the popover opens upwards
      {true, 150, "top"},      // the block above the view
      {true, -40, "bottom"},   // midpoint 0.1 of the block, above a tap at 0.5
      {true, 20, "top"},       // midpoint 0.7, below it
      {false, -300, "top"},    // outside a scroll area the midpoint is the block's middle
  };
  for (const Scroll& s : scrolls) {
    model.setGeometry(400, 100, s.inScrollArea, s.boundsY, 100);
    model.tap(200, 50);
    EXPECT_EQ(model.arrowEdge().toStdString(), s.edge) << s.boundsY;
    EXPECT_EQ(model.opensUpwards(), s.edge == "bottom") << s.boundsY;
  }
}

TEST(CodeLangIcon, ExtensionsAndOpticalSizes) {
  namespace icon = ui::code_lang_icon;
  struct Case {
    const char* path;
    std::optional<std::string> asset;
  };
  const Case cases[] = {
      {"main.go", "lang-go"},         {"src/a.d.TS", "lang-typescript"}, {"README", std::nullopt},
      {"dir/", std::nullopt},         {".zsh", "lang-bash"},            {".zshrc", std::nullopt},
      {"a.tar.gz", std::nullopt},
      {"App.SWIFT", "lang-swift"},    {"x/y.hh", "lang-cplusplus"},     {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(icon::assetNameForPath(c.path), c.asset) << c.path;
  EXPECT_EQ(icon::opticalSize("lang-go"), 17);
  EXPECT_EQ(icon::opticalSize("lang-typescript"), 14);
  EXPECT_EQ(icon::opticalSize("lang-ruby"), 10);
  // Without the picture in the bundle: the document symbol.
  ui::CodeLangIcons icons(std::filesystem::temp_directory_path());
  EXPECT_TRUE(icons.source("main.go").isEmpty());
  EXPECT_DOUBLE_EQ(icons.scale("main.go"), 17.0 / 14);
}

// Every language of the table has its picture in the bundle, tinted as
// asked and drawing something; other names get the document symbol.
TEST(CodeLangIcon, EveryLanguageHasItsPictureInTheBundle) {
  const auto bundle = ui::findResourceBundle();
  ASSERT_FALSE(bundle.empty());
  ui::CodeLangIcons icons(bundle);
  struct Case {
    const char* path;
    const char* glyph;
  };
  const Case cases[] = {
      {"App.swift", "tabler-brand-swift"},      {"a.tsx", "tabler-brand-typescript"},
      {"b.mjs", "tabler-brand-javascript"},     {"c.pyi", "tabler-brand-python"},
      {"main.go", "tabler-brand-golang"},       {"lib.rs", "tabler-brand-rust"},
      {"Main.java", "tabler-coffee"},           {"build.kts", "tabler-brand-kotlin"},
      {"Rakefile.rb", "lucide-gem"},            {"index.php", "tabler-brand-php"},
      {"src/x.h", "tabler-hexagon-letter-c"},   {"y.cxx", "tabler-brand-cpp"},
      {"Program.cs", "tabler-brand-c-sharp"},   {"View.mm", "tabler-hexagon-letter-o"},
      {"run.zsh", "lucide-square-terminal"},    {"page.htm", "tabler-brand-html5"},
      {"site.sass", "tabler-brand-css3"},       {"App.vue", "tabler-brand-vue"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(icons.source(c.path, QColor(255, 0, 0)).toStdString(), std::string("image://glyph/") + c.glyph + "?ffff0000")
        << c.path;
    const QImage picture = ui::renderGlyph(bundle, c.glyph, QColor(255, 0, 0), 28);
    int inked = 0;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) inked += qAlpha(picture.pixel(x, y)) > 128;
    }
    EXPECT_GT(inked, 20) << c.glyph;
  }
  for (const char* path : {"notes.md", "Makefile", "a.tar.gz", "dir/"}) EXPECT_TRUE(icons.source(path).isEmpty()) << path;
}

TEST(ConversationEnvironment, OpensOnlyWebAndMailLinksAndSelectsOnlyText) {
  Views views;
  for (const char* url : {"https://e.com/a", "http://e.com", "mailto:a@b.c"}) {
    EXPECT_TRUE(views.environment.openURL(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "varn-annotation://reference/1", "ftp://e.com",
                          "https:///nohost", "relative/path"}) {
    EXPECT_FALSE(views.environment.openURL(url)) << url;
  }
  EXPECT_EQ(views.opened, (std::vector<std::string>{"https://e.com/a", "http://e.com", "mailto:a@b.c"}));
  EXPECT_TRUE(ui::ConversationEnvironment::messageRangeSelection("text", true));
  EXPECT_FALSE(ui::ConversationEnvironment::messageRangeSelection(" \n\t", true));
  EXPECT_FALSE(ui::ConversationEnvironment::messageRangeSelection("text", false));
  EXPECT_FALSE(views.environment.messageTextSelectionEnabled());  // the defaults
  EXPECT_TRUE(views.environment.messageShareAllowed());
}

// Saving a selection as a prompt is there only once the screen sets it, and
// takes the passage the selection holds, never a blank one.
TEST(ConversationEnvironment, SavesASelectionAsAPromptOnlyWhereTheScreenSetsIt) {
  Views views;
  EXPECT_FALSE(views.environment.savesPromptSelection());
  EXPECT_FALSE(views.environment.saveSelectionAsPrompt("a passage"));
  std::vector<std::string> saved;
  int changes = 0;
  QObject::connect(&views.environment, &ui::ConversationEnvironment::savePromptSelectionChanged, [&] { ++changes; });
  views.environment.setSavePromptSelection([&](const std::string& passage) { saved.push_back(passage); });
  EXPECT_TRUE(views.environment.savesPromptSelection());
  EXPECT_FALSE(views.environment.saveSelectionAsPrompt(QString::fromUtf8(" \u2029 ")));
  EXPECT_TRUE(views.environment.saveSelectionAsPrompt(QString::fromUtf8("first\u2029second")));
  EXPECT_EQ(saved, (std::vector<std::string>{"first\nsecond"}));
  views.environment.setSavePromptSelection({});
  EXPECT_FALSE(views.environment.saveSelectionAsPrompt("a passage"));
  EXPECT_EQ(changes, 2);
}

// Sharing a selection puts the passage it holds on the pasteboard (Linux
// has no share sheet), never a blank one.
TEST(ConversationEnvironment, SharesASelectionThroughThePasteboard) {
  Views views;
  EXPECT_FALSE(views.environment.shareSelection(QString::fromUtf8(" \u2029\uFFFC ")));
  EXPECT_TRUE(views.environment.shareSelection(QString::fromUtf8("first\u2029second")));
  EXPECT_EQ(views.pasteboard, (std::vector<std::string>{"first\nsecond"}));
}

}  // namespace prose_views_test
