// The Markdown text view in an offscreen window: the items it draws live as
// long as what they draw. A streamed delta changes the paragraph that grew
// and leaves the others' items in place (they are neither made again nor
// filled again).
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "markdown/message_text.h"
#include "renderer/display_message.h"
#include "support/shared_text.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/lazy_column.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/prose/code_block_body.h"
#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/prose/markdown_text_view_model.h"
#include "ui/conversation/prose/painted_prose_label.h"
#include "ui/conversation/prose/prose_font_preparation.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/prose/prose_label_setup.h"
#include "ui/conversation/prose/prose_link_stops.h"
#include "ui/conversation/prose/row_marks.h"
#include "ui/conversation/row_estimates.h"
#include "ui/conversation/styled_text.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/tests/window_settle.h"
#include "ui/theme/l10n.h"
#include "ui/theme/markdown_theme.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/theme_tokens.h"
#include "ui/theme/ui_qml.h"

namespace varn::ui::conversation {
namespace prose_view_window_test {

struct ProseFixture : testing::WindowViews {
  std::unique_ptr<MessageRowModel> row;  // the message row drawn, if any
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  QQuickItem* view = nullptr;
  QQuickItem* area = nullptr;  // the scrolling area, if any
  quint64 clickTime = 0;  // the fixture's pointer event clock

  // The view alone in the window, or inside a scrolling area (which, where
  // it `followsEnd`, keeps the view's end in sight).
  explicit ProseFixture(bool scrolls = false, bool followsEnd = false) {
    load(scrolls ? "  Flickable { objectName: \"area\"; anchors.fill: parent; clip: true\n"
                   "    contentHeight: probe.height\n" +
                       QByteArray(followsEnd ? "    contentY: Math.max(0, contentHeight - height)\n" : "") +
                       "    MarkdownTextView { id: probe; objectName: \"probe\"; width: 480 } }"
                 : QByteArray("  MarkdownTextView { objectName: \"probe\"; width: 480 }"),
         "probe");
  }
  // `content` in the window, the view named "probe" and the scrolling
  // area "area".
  explicit ProseFixture(const QByteArray& content) { load(content, "probe"); }
  // A message row of `inputs`; the view is its first Markdown view.
  explicit ProseFixture(MessageRowInputs inputs)
      : row(std::make_unique<MessageRowModel>(std::move(inputs), MessageRowCallbacks{}, &environment, run.tasks())) {
    engine.rootContext()->setContextProperty("testRow", row.get());
    load("  MessageRow { width: 480; model: testRow }", "markdown.text");
    // The row makes its parts as it first lays out.
    if (window && !view) {
      spin();
      view = find(window->contentItem(), "markdown.text");
    }
  }

  void load(const QByteArray& content, const char* viewName) {
    ui::TolmL10n::setLanguageOverride("en");
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
    engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Varn.Conversation 1.0\n"
                    "Window { visible: true; width: 480; height: 640\n" +
                    content + " }");
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window) view = find(window->contentItem(), viewName);
    if (window) area = find(window->contentItem(), "area");
  }
  ~ProseFixture() {
    engine.clearComponentCache();
    for (QObject* root : engine.rootObjects()) delete root;
  }

  void spin() { testing::settleWindow(run, window); }
  void click(QPointF sceneAt) { testing::clickAt(run, window, clickTime, sceneAt); }
  // Spins until the content given has settled; false without a view model.
  bool settleContent() {
    auto* settle = view->property("model").value<QObject*>();
    if (!settle) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // catches a hang only
    do {
      spin();
    } while (settle->property("settling").toBool() && std::chrono::steady_clock::now() < deadline);
    return true;
  }

  static QQuickItem* find(QQuickItem* from, const char* name) { return testing::findItem(from, name); }

  // The light path's paragraph items, top to bottom.
  std::vector<QQuickItem*> paragraphs() const {
    std::vector<QQuickItem*> found;
    std::vector<QQuickItem*> open{view};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (item->objectName() == QLatin1String("markdown.paragraph")) found.push_back(item);
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    std::sort(found.begin(), found.end(), [this](QQuickItem* a, QQuickItem* b) {
      return a->mapToItem(view, QPointF()).y() < b->mapToItem(view, QPointF()).y();
    });
    return found;
  }

  // How often the item's document was edited.
  static int revision(QQuickItem* paragraph) {
    auto* document = paragraph->property("textDocument").value<QQuickTextDocument*>();
    return document && document->textDocument() ? document->textDocument()->revision() : -1;
  }

  void stream(const std::string& text) {
    view->setProperty("content", QString::fromStdString(text));
    spin();
  }

  void scrollTo(double contentY) {
    area->setProperty("contentY", contentY);
    spin();
  }
  double sceneY(QQuickItem* item) const { return item->mapToScene(QPointF()).y(); }
};

std::string numberedParagraphs(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "Paragraph " + std::to_string(i) + " says what the reader needs to know about the anchor and the merge.\n\n";
  }
  return text;
}

TEST(MarkdownTextViewWindow, AStreamedDeltaKeepsTheItemsOfUnchangedParagraphs) {
  ProseFixture f;
  ASSERT_NE(f.view, nullptr);
  f.view->setProperty("isOpenTail", true);
  std::string text = "The first paragraph.\n\nThe *second* one.\n\nA third, still";
  f.stream(text);
  const std::vector<QQuickItem*> before = f.paragraphs();
  ASSERT_EQ(before.size(), 3u);
  const int firstRevision = ProseFixture::revision(before[0]);
  ASSERT_GE(firstRevision, 0);

  // The last paragraph grows, then a new one opens, then an earlier one is
  // edited: each step touches its own paragraph's item only.
  text += " growing";
  f.stream(text);
  std::vector<QQuickItem*> now = f.paragraphs();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now, before);
  EXPECT_EQ(now[2]->property("source").toString(), "A third, still growing");
  EXPECT_EQ(ProseFixture::revision(now[0]), firstRevision);  // not filled again

  text += ".\n\nA fourth";
  f.stream(text);
  now = f.paragraphs();
  ASSERT_EQ(now.size(), 4u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin()));
  EXPECT_EQ(now[3]->property("source").toString(), "A fourth");
  EXPECT_EQ(now[2]->property("source").toString(), "A third, still growing.");

  f.stream("The first paragraph, edited.\n\nThe *second* one.\n\nA third, still growing.\n\nA fourth");
  const std::vector<QQuickItem*> edited = f.paragraphs();
  ASSERT_EQ(edited.size(), 4u);
  EXPECT_EQ(edited, now);
  EXPECT_EQ(edited[0]->property("source").toString(), "The first paragraph, edited.");

  // A shorter text drops the paragraphs past its end and keeps the rest.
  f.stream("The first paragraph, edited.\n\nThe *second* one.");
  const std::vector<QQuickItem*> shorter = f.paragraphs();
  ASSERT_EQ(shorter.size(), 2u);
  EXPECT_EQ(shorter[0], before[0]);
  EXPECT_EQ(shorter[1], before[1]);
}

// An agent's reply of one prose part, `text`, still arriving or done.
MessageRowInputs reply(const support::SharedText& text, bool openTail) {
  MessageRowInputs inputs;
  inputs.display = renderer::DisplayMessage(
      "a1", domain::MessageRole::agent, {renderer::node::TextBlock{text, false}}, openTail, std::nullopt,
      openTail ? domain::MessageState::streaming : domain::MessageState::done, {});
  inputs.isOpenTail = openTail;
  return inputs;
}

// A user's message of `text`, done, its copy the text itself.
MessageRowInputs userMessage(const std::string& text) {
  MessageRowInputs inputs;
  inputs.display = renderer::DisplayMessage("u1", domain::MessageRole::user,
                                            {renderer::node::TextBlock{support::SharedText(text), false}}, false,
                                            std::nullopt, domain::MessageState::done, {});
  inputs.userMessageCopyText = text;
  return inputs;
}

// Through a message row the prose view follows its part's text while the
// row's parts list announces nothing: the part's entry holds the text's
// source, not the text, so a delta is neither copied into the entry, nor
// compared there, nor written into the view as a string. The view draws each
// delta as the lone view does (the unchanged paragraphs keep their items);
// when the reply ends, the entry changes once and the view settles the text
// that came with the end.
TEST(MarkdownTextViewWindow, AMessageRowStreamsItsProseWithoutChangingItsPart) {
  support::SharedText text("The first paragraph.\n\nThe *second* one.\n\nA third, still");
  ProseFixture f(reply(text, true));
  ASSERT_NE(f.view, nullptr);
  f.spin();
  auto* parts = qobject_cast<QAbstractItemModel*>(f.row->parts());
  ASSERT_NE(parts, nullptr);
  ASSERT_EQ(parts->rowCount(), 1);
  int announced = 0;
  const auto count = [&announced] { ++announced; };
  QObject::connect(parts, &QAbstractItemModel::dataChanged, count);
  QObject::connect(parts, &QAbstractItemModel::modelReset, count);
  QObject::connect(parts, &QAbstractItemModel::rowsInserted, count);
  QObject::connect(parts, &QAbstractItemModel::rowsRemoved, count);
  QObject::connect(parts, &QAbstractItemModel::rowsMoved, count);
  const std::vector<QQuickItem*> before = f.paragraphs();
  ASSERT_EQ(before.size(), 3u);
  const int firstRevision = ProseFixture::revision(before[0]);
  ASSERT_GE(firstRevision, 0);

  for (const char* delta : {" growing", ".\n\nA fourth"}) {
    text += delta;
    f.row->update(reply(text, true));
    f.spin();
    EXPECT_EQ(announced, 0) << "after \"" << delta << "\"";
    EXPECT_EQ(f.view->property("content").toString().toStdString(), text.str());
  }
  const std::vector<QQuickItem*> now = f.paragraphs();
  ASSERT_EQ(now.size(), 4u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin()));
  EXPECT_EQ(ProseFixture::revision(now[0]), firstRevision);  // not filled again
  EXPECT_EQ(now[2]->property("source").toString(), "A third, still growing.");
  EXPECT_EQ(now[3]->property("source").toString(), "A fourth");

  // The end and the last delta in one update: the view settles the whole
  // text once its fades ended.
  text += " and the last words.";
  f.row->update(reply(text, false));
  f.spin();
  EXPECT_EQ(announced, 1);
  QObject* model = f.view->property("model").value<QObject*>();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(f.view->property("content").toString().toStdString(), text.str());
  EXPECT_FALSE(model->property("isOpenTail").toBool());
  f.run.advance(std::chrono::milliseconds(2000));
  f.spin();
  EXPECT_TRUE(model->property("closedPath").toBool());
  const QVariantList segments = model->property("segments").toList();
  ASSERT_EQ(segments.size(), 1);
  EXPECT_EQ(segments[0].toMap().value("source").toString().toStdString(), text.str());
}

// A letter of a reply with 10,000 combining marks stacked on it draws four
// of them and one mark for the rest, while the reply streams and once it
// has settled: the marks never pile over the lines around it. A copy of
// the settled reply takes its marks, every one of them.
TEST(MarkdownTextViewWindow, ALetterOfAReplyDrawsAFewOfTheMarksStackedOnIt) {
  std::string pile = "A";
  for (int i = 0; i < 10000; ++i) pile += "\u0301";
  const std::string shown = "A\u0301\u0301\u0301\u0301\u27E89996 marks\u27E9 pile.";
  support::SharedText text("Before.\n\n" + pile + " pile.\n\nAfter");
  ProseFixture f(reply(text, true));
  ASSERT_NE(f.view, nullptr);
  f.spin();
  std::vector<QQuickItem*> paragraphs = f.paragraphs();
  ASSERT_EQ(paragraphs.size(), 3u);
  EXPECT_EQ(paragraphs[1]->property("source").toString().toStdString(), shown);

  text += ".";
  f.row->update(reply(text, false));
  f.spin();
  f.run.advance(std::chrono::milliseconds(2000));
  ASSERT_TRUE(f.settleContent());  // a text drawn light settles on a worker
  QObject* model = f.view->property("model").value<QObject*>();
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(model->property("closedPath").toBool());
  QStringList drawn;
  QStringList copied;
  std::vector<QQuickItem*> open{f.view};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    const auto* label = qobject_cast<ui::conversation::PaintedProseLabel*>(item);
    if (label && label->isVisible() && !label->plain().isEmpty() && label->document()) {
      const QTextDocument& laidOut = *label->document();
      drawn << laidOut.toPlainText();
      copied << ui::sourceText(laidOut, 0, laidOut.characterCount() - 1);
    }
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  drawn.sort();
  copied.sort();
  // The settled paragraph is drawn in pieces: the pile's, then the rest.
  const std::string folded = shown.substr(0, shown.size() - std::string(" pile.").size());
  EXPECT_EQ(drawn.join(u'|').toStdString(), " pile.|After.|" + folded + "|Before.");
  EXPECT_EQ(copied.join(u'|').toStdString(), " pile.|After.|" + pile + "|Before.");
}

// Of a long reply only the paragraphs near the viewport have items; they
// follow the scroll, and a paragraph above the viewport that is measured
// on its way in does not move what the reader sees.
TEST(MarkdownTextViewWindow, OnlyParagraphsNearTheViewportHaveItems) {
  ProseFixture f(true);
  ASSERT_NE(f.view, nullptr);
  ASSERT_NE(f.area, nullptr);
  f.view->setProperty("isOpenTail", true);
  const std::string text = numberedParagraphs(400);
  f.stream(text);
  const auto near = [&](const std::vector<QQuickItem*>& items) {
    for (QQuickItem* item : items) {
      const double y = f.sceneY(item);
      if (y + item->height() < -1000 || y > 640 + 1000) return false;
    }
    return true;
  };
  std::vector<QQuickItem*> made = f.paragraphs();
  ASSERT_FALSE(made.empty());
  EXPECT_LT(made.size(), 60u);
  EXPECT_TRUE(near(made));
  EXPECT_EQ(made.front()->property("source").toString().toStdString().rfind("Paragraph 0 ", 0), 0u);
  // The whole reply is as tall as its paragraphs and gaps.
  EXPECT_GT(f.view->height(), 400 * (28 + 20));

  // Half way down: the paragraphs there, none from the top.
  f.scrollTo(f.view->height() / 2);
  made = f.paragraphs();
  ASSERT_FALSE(made.empty());
  EXPECT_LT(made.size(), 60u);
  EXPECT_TRUE(near(made));
  EXPECT_NE(made.front()->property("source").toString().toStdString().rfind("Paragraph 0 ", 0), 0u);

  // Scrolling back up a step at a time moves what shows by the step, while
  // paragraphs above come in and measure.
  for (int step = 0; step < 8; ++step) {
    made = f.paragraphs();
    QQuickItem* seen = nullptr;
    for (QQuickItem* item : made) {
      if (f.sceneY(item) >= 0) {
        seen = item;
        break;
      }
    }
    ASSERT_NE(seen, nullptr);
    const QString source = seen->property("source").toString();
    const double before = f.sceneY(seen);
    f.scrollTo(f.area->property("contentY").toDouble() - 300);
    QQuickItem* again = nullptr;
    for (QQuickItem* item : f.paragraphs()) {
      if (item->property("source").toString() == source) again = item;
    }
    ASSERT_NE(again, nullptr) << step;
    EXPECT_NEAR(f.sceneY(again), before + 300, 0.5) << step;
  }

  // A delta at the end, out of sight, changes none of the items made.
  made = f.paragraphs();
  std::vector<int> revisions;
  for (QQuickItem* item : made) revisions.push_back(ProseFixture::revision(item));
  f.stream(text + "A new paragraph");
  EXPECT_EQ(f.paragraphs(), made);
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(ProseFixture::revision(made[i]), revisions[i]);
}

// A long block without blank lines comes in pieces: a streamed line fills
// the last piece again and leaves the others' documents as they were.
TEST(MarkdownTextViewWindow, ALongBlockGrowsInItsLastPiece) {
  ProseFixture f(true);
  ASSERT_NE(f.view, nullptr);
  f.view->setProperty("isOpenTail", true);
  // Some 10 KB of log, its last piece short enough to take one line more.
  const auto lastPiece = [](const std::string& text) {
    const markdown::MessageText::Piece last = markdown::MessageText::pieces(text).back();
    return last.end - last.begin;
  };
  std::string text;
  for (int i = 0; text.size() < 10000 || lastPiece(text) == 0 || lastPiece(text) > 300; ++i) {
    text += "line " + std::to_string(i) + " of the build log\n";
  }
  ASSERT_GE(markdown::MessageText::pieces(text).size(), 4u);
  f.stream(text);
  // The reader at its end: the last pieces are made.
  f.scrollTo(f.view->height() - 640);
  const std::vector<QQuickItem*> pieces = f.paragraphs();
  ASSERT_GE(pieces.size(), 2u);
  ASSERT_LT(pieces.size(), markdown::MessageText::pieces(text).size());
  EXPECT_TRUE(pieces.back()->property("source").toString().endsWith("of the build log"));
  std::vector<int> revisions;
  for (QQuickItem* item : pieces) revisions.push_back(ProseFixture::revision(item));
  // Pieces stack without a paragraph's gap.
  EXPECT_LT(f.sceneY(pieces[1]) - (f.sceneY(pieces[0]) + pieces[0]->height()), 1.0);

  f.stream(text + "one more line of the build log\n");
  const std::vector<QQuickItem*> now = f.paragraphs();
  ASSERT_EQ(now, pieces);
  for (std::size_t i = 0; i + 1 < now.size(); ++i) EXPECT_EQ(ProseFixture::revision(now[i]), revisions[i]) << i;
  EXPECT_NE(ProseFixture::revision(now.back()), revisions.back());
  EXPECT_TRUE(now.back()->property("source").toString().endsWith("one more line of the build log"));
}

// A settled reply makes its blocks near the viewport only, a long
// paragraph among them as pieces; a scroll brings in the rows there.
TEST(MarkdownTextViewWindow, ASettledReplyMakesTheBlocksNearTheViewport) {
  ProseFixture f(true);
  ASSERT_NE(f.view, nullptr);
  std::string text = numberedParagraphs(150);
  std::string longOne;
  for (int i = 0; longOne.size() < 30000; ++i) longOne += "sentence " + std::to_string(i) + " of the long one. ";
  text += longOne + "\n\n" + numberedParagraphs(150);
  f.view->setProperty("content", QString::fromStdString(text));
  ASSERT_TRUE(f.settleContent());
  QQuickItem* blocks = ProseFixture::find(f.view, "markdown.blocks");
  ASSERT_NE(blocks, nullptr);
  const auto made = [&] {
    std::vector<int> rows;
    for (QQuickItem* child : blocks->childItems()) {
      const QVariant row = child->property("sourceRow");
      if (row.isValid()) rows.push_back(row.toInt());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  auto* model = blocks->property("model").value<QAbstractItemModel*>();
  ASSERT_NE(model, nullptr);
  // 300 short paragraphs and the long one in pieces of at most 8 KB.
  ASSERT_GE(model->rowCount(), 300 + 4);
  std::vector<int> rows = made();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), 0);
  EXPECT_LT(rows.size(), 60u);
  EXPECT_GT(f.view->height(), 300 * (28 + 20));

  // Down at the long paragraph: some of its pieces, nothing from the top.
  f.scrollTo(blocks->property("implicitHeight").toDouble() / 2);
  rows = made();
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.size(), 60u);
  EXPECT_GT(rows.front(), 100);
  EXPECT_LT(rows.back(), model->rowCount() - 100);
}

// A settled reply shown at its end, in a list that keeps its end in sight,
// makes rows there only: none first for its top, where the list stood
// before the column around the reply had placed it and taken its height.
TEST(MarkdownTextViewWindow, ASettledReplyShownAtItsEndMakesNoRowsAtItsTop) {
  ProseFixture f(true, true);
  ASSERT_NE(f.view, nullptr);
  f.view->setProperty("content", QString::fromStdString(numberedParagraphs(150)));
  auto* blocks = qobject_cast<LazyColumn*>(ProseFixture::find(f.view, "markdown.blocks"));
  ASSERT_NE(blocks, nullptr);
  int firstMade = std::numeric_limits<int>::max();
  const auto note = [&] {
    if (blocks->madeRowCount() > 0) firstMade = std::min(firstMade, blocks->firstMadeRow());
  };
  note();
  QObject::connect(blocks, &LazyColumn::madeRowsChanged, blocks, note);
  f.spin();
  auto* model = blocks->model();
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->rowCount(), 150);
  EXPECT_GT(f.area->property("contentY").toDouble(), 150 * 28 / 2);  // at the end
  EXPECT_GT(firstMade, 100);
}

// A table of `rows` body rows by `columns` one-letter cells.
std::string letterTable(int rows, int columns) {
  std::string header = "|";
  std::string separator = "|";
  for (int c = 0; c < columns; ++c) {
    header += " " + std::string(1, static_cast<char>('A' + c % 26)) + " |";
    separator += " --- |";
  }
  std::string text = header + "\n" + separator + "\n";
  for (int r = 0; r < rows; ++r) {
    text += "|";
    for (int c = 0; c < columns; ++c) text += " " + std::string(1, static_cast<char>('a' + (r + c) % 26)) + " |";
    text += "\n";
  }
  return text;
}

// A reply's table too wide for its column scrolls; the row that holds it
// goes (the reply changed, or the view itself goes) with its scroll view
// taken down first: no binding of the scroll view reads a table half gone.
TEST(MarkdownTextViewWindow, ARowHoldingAScrollingTableGoesCleanly) {
  for (const int rows : {3, 200}) {
    SCOPED_TRACE(rows);
    ProseFixture f(true);
    ASSERT_NE(f.view, nullptr);
    QStringList warnings;
    QObject::connect(&f.engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) warnings.push_back(error.toString());
    });
    f.view->setProperty("content", QString::fromStdString("Checked:\n\n" + letterTable(rows, 30)));
    ASSERT_TRUE(f.settleContent());
    QPointer<QQuickItem> table = ProseFixture::find(f.view, "markdown.table");
    ASSERT_FALSE(table.isNull());
    QQuickItem* scroll = ProseFixture::find(table, "markdown.table.scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->isVisible());

    f.view->setProperty("content", QStringLiteral("Checked."));
    ASSERT_TRUE(f.settleContent());
    // The rows let go are deleted once the events in progress have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    f.spin();
    EXPECT_TRUE(table.isNull());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();

    // Again, and the whole view taken down with its table in it.
    f.view->setProperty("content", QString::fromStdString(letterTable(rows, 30)));
    ASSERT_TRUE(f.settleContent());
    ASSERT_NE(ProseFixture::find(f.view, "markdown.table.scroll"), nullptr);
    delete f.area;
    f.spin();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
  }
}

// A long or wide table in a reply makes at most the model's limit of cells
// in each grid it draws (the one that fits, or the measured one and its
// scroll view's): the rows the limit holds as cells, the rows after them as
// their source below, in order; a table whose header alone is over the
// limit shows as its source.
TEST(MarkdownTextViewWindow, ALongTableMakesTheCellsItsLimitHoldsAndShowsTheRestAsSource) {
  std::string wrapping = "| Step | Note | Outcome |\n| --- | --- | --- |\n";
  for (int r = 0; r < 400; ++r) {
    wrapping += "| step " + std::to_string(r) + " | the note of this step runs on past the width of its column and wraps " +
                "| what it left behind, also long enough to wrap onto a second line |\n";
  }
  struct Case {
    const char* name;
    std::string table;
    int columns;
    int rows;  // body rows
  };
  const std::size_t limit = MarkdownTableModel::kCellLimit;
  const int fitting = static_cast<int>(limit / 8) - 1;  // rows of 8 columns exactly at the limit
  const std::vector<Case> cases = {
      {"200 x 20", letterTable(200, 20), 20, 200},
      {"500 x 100", letterTable(500, 100), 100, 500},
      {"400 rows of wrapping cells", wrapping, 3, 400},
      {"at the limit", letterTable(fitting, 8), 8, fitting},
      {"a header over the limit", letterTable(3, static_cast<int>(limit) + 1), static_cast<int>(limit) + 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProseFixture f(true);
    ASSERT_NE(f.view, nullptr);
    QStringList warnings;
    QObject::connect(&f.engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) warnings.push_back(error.toString());
    });
    f.view->setProperty("content", QString::fromStdString("Checked:\n\n" + c.table));
    ASSERT_TRUE(f.settleContent());
    QQuickItem* table = ProseFixture::find(f.view, "markdown.table");
    ASSERT_NE(table, nullptr);
    std::size_t cells = 0;
    std::vector<QQuickItem*> open{table};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (item->inherits("varn::ui::MarkdownTableCell")) ++cells;
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    const std::size_t all = static_cast<std::size_t>(c.columns) * static_cast<std::size_t>(c.rows + 1);
    const std::size_t keptRows = limit / static_cast<std::size_t>(c.columns);
    const bool drawn = keptRows > 0;
    EXPECT_EQ(table->property("drawn").toBool(), drawn);
    EXPECT_LE(cells, 2 * limit);
    // Nothing hidden lays out the table's source (a hidden text is laid out
    // whole all the same).
    for (std::vector<QQuickItem*> hidden{table}; !hidden.empty();) {
      QQuickItem* item = hidden.back();
      hidden.pop_back();
      if (item->inherits("QQuickText") && !item->isVisible()) {
        EXPECT_LT(item->property("text").toString().size(), 1000) << item->objectName().toStdString();
      }
      for (QQuickItem* child : item->childItems()) hidden.push_back(child);
    }
    QQuickItem* rest = ProseFixture::find(table, "markdown.table.rest");
    if (all <= limit) {
      EXPECT_GE(cells, all);
      EXPECT_EQ(rest, nullptr);
    } else if (drawn) {
      EXPECT_GE(cells, keptRows * static_cast<std::size_t>(c.columns));
      ASSERT_NE(rest, nullptr);
      // The rest: the source's lines from the first row not drawn to the end.
      std::vector<std::string> lines;
      for (std::size_t at = 0; at < c.table.size();) {
        const std::size_t end = c.table.find('\n', at);
        lines.push_back(c.table.substr(at, end - at));
        at = end + 1;
      }
      std::string expected;
      for (std::size_t line = keptRows + 1; line < lines.size(); ++line) expected += lines[line] + "\n";
      EXPECT_EQ(rest->property("text").toString().toStdString(), expected);
      EXPECT_TRUE(rest->isVisible());
      EXPECT_GT(rest->height(), 0);
      EXPECT_NEAR(rest->y() + rest->height(), table->height(), 0.5);
    } else {
      EXPECT_EQ(cells, 0u);
      EXPECT_EQ(rest, nullptr);
      QQuickItem* scroll = ProseFixture::find(table, "markdown.table.scroll");
      ASSERT_NE(scroll, nullptr);
      EXPECT_NEAR(scroll->height(), table->height(), 0.5);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
  }
}

// A table cell's word past the word limit draws cut, "…" where it is cut,
// so that a cell of 2,000 letters takes a few lines; a tap on the "…" draws
// that cell whole, and only that one.
TEST(MarkdownTextViewWindow, ALongWordInATableCellIsCutAndItsCellATapAway) {
  ProseFixture f;
  ASSERT_NE(f.view, nullptr);
  std::string word;
  for (int i = 0; i < 2000; ++i) word += static_cast<char>('a' + i % 26);
  f.view->setProperty("content", QString::fromStdString("Checked:\n\n| Name | Note |\n| --- | --- |\n| " + word +
                                                        " | short |\n| two " + word + " | " + word + " |\n"));
  ASSERT_TRUE(f.settleContent());
  f.spin();
  QQuickItem* table = ProseFixture::find(f.view, "markdown.table");
  ASSERT_NE(table, nullptr);
  const auto cells = [&] {
    std::vector<QQuickItem*> found;
    std::vector<QQuickItem*> open{table};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (item->inherits("varn::ui::MarkdownTableCell") && item->parentItem() && item->parentItem()->isVisible()) {
        found.push_back(item);
      }
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
      return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    return found;
  };
  const auto plain = [](QQuickItem* cell) {
    return cell->property("labelItem").value<QQuickItem*>()->property("plain").toString().toStdString();
  };
  const std::string cut = word.substr(0, MarkdownTableModel::kCellWordLimit) + "\u2026";
  std::vector<QQuickItem*> drawn = cells();
  ASSERT_EQ(drawn.size(), 6u);
  EXPECT_EQ(plain(drawn[2]), cut);
  EXPECT_EQ(plain(drawn[3]), "short");
  EXPECT_EQ(plain(drawn[4]), "two " + cut);
  EXPECT_EQ(plain(drawn[5]), cut);
  EXPECT_LT(table->height(), 400);

  // The tap on the first body cell's "…".
  QQuickItem* label = drawn[2]->property("labelItem").value<QQuickItem*>();
  QRectF mark;
  ASSERT_TRUE(QMetaObject::invokeMethod(label, "positionToRectangle", Q_RETURN_ARG(QRectF, mark),
                                        Q_ARG(int, MarkdownTableModel::kCellWordLimit)));
  f.spin();
  const QPointF at = label->mapToScene(mark.center() + QPointF(2, 0));
  f.click(at);
  drawn = cells();
  ASSERT_EQ(drawn.size(), 6u);
  EXPECT_EQ(plain(drawn[2]), word);
  EXPECT_EQ(plain(drawn[4]), "two " + cut);
  EXPECT_EQ(plain(drawn[5]), cut);
  EXPECT_GT(table->height(), 400);
}

// The rest of a long table past its cell limit draws its long words cut as
// the cells do; a tap on it draws it whole, its text selectable or not.
TEST(MarkdownTextViewWindow, ALongTablesRestCutsItsLongWordsUntilTapped) {
  for (const bool selectable : {false, true}) {
    SCOPED_TRACE(selectable ? "selectable" : "not selectable");
    ProseFixture f(true);
    ASSERT_NE(f.view, nullptr);
    f.view->setProperty("selectable", selectable);
    const std::string word(600, 'w');
    std::string table = "| a | b |\n| --- | --- |\n";
    for (std::size_t r = 0; r < MarkdownTableModel::kCellLimit; ++r) {
      table += "| " + word + " | " + std::to_string(r) + " |\n";
    }
    f.view->setProperty("content", QString::fromStdString(table));
    ASSERT_TRUE(f.settleContent());
    f.spin();
    QQuickItem* rest = ProseFixture::find(f.view, "markdown.table.rest");
    ASSERT_NE(rest, nullptr);
    const auto firstPiece = [&]() -> std::string {
      QQuickItem* column = ProseFixture::find(rest, "markdown.table.rest.pieces");
      if (!column) return {};
      QQuickItem* first = nullptr;
      for (QQuickItem* child : column->childItems()) {
        if (child->objectName() == QLatin1String("markdown.table.rest.piece") && child->isVisible() &&
            (!first || child->y() < first->y())) {
          first = child;
        }
      }
      // (After the mark that directs it.)
      return first ? first->property("text").toString().mid(1).toStdString() : std::string();
    };
    const std::string cut = "| " + word.substr(0, MarkdownTableModel::kCellWordLimit) + "\u2026 | ";
    EXPECT_TRUE(firstPiece().starts_with(cut)) << firstPiece().substr(0, 300);
    // A tap on the rest's first line.
    f.area->setProperty("contentY", rest->mapToItem(f.view, QPointF(0, 0)).y());
    f.spin();
    const QPointF at = rest->mapToScene(QPointF(40, 12));
    f.click(at);
    EXPECT_TRUE(firstPiece().starts_with("| " + word + " | ")) << firstPiece().substr(0, 300);
  }
}

// The rest of a long table that reads right to left reads so too: each
// piece in that direction, its lines at the rest's right edge, and the
// rest, wider than the view, open at its right end; a table that reads
// left to right keeps its rest at the left, whatever its lines begin with.
TEST(MarkdownTextViewWindow, ARightToLeftTablesRestReadsFromItsRight) {
  for (const bool rightToLeft : {true, false}) {
    SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
    ProseFixture f(true);
    ASSERT_NE(f.view, nullptr);
    std::string table =
        rightToLeft ? "| \u05E7\u05D5\u05D1\u05E5 | # |\n| --- | --- |\n" : "| File | # |\n| --- | --- |\n";
    for (std::size_t r = 0; r < MarkdownTableModel::kCellLimit; ++r) {
      table += "| \u05D0 " + std::string(150, 'w') + " | " + std::to_string(r) + " |\n";
    }
    f.view->setProperty("content", QString::fromStdString(table));
    ASSERT_TRUE(f.settleContent());
    f.spin();
    QQuickItem* rest = ProseFixture::find(f.view, "markdown.table.rest");
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->property("rightToLeft").toBool(), rightToLeft);
    const double width = rest->width();
    const double contentWidth = rest->property("contentWidth").toDouble();
    ASSERT_GT(contentWidth, width);
    EXPECT_NEAR(rest->property("contentX").toDouble(), rightToLeft ? contentWidth - width : 0, 1);
    QQuickItem* column = ProseFixture::find(rest, "markdown.table.rest.pieces");
    ASSERT_NE(column, nullptr);
    QQuickItem* piece = ProseFixture::find(column, "markdown.table.rest.piece");
    ASSERT_NE(piece, nullptr);
    const QString text = piece->property("text").toString();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(text.front(), QChar(rightToLeft ? 0x200F : 0x200E));
    EXPECT_EQ(piece->property("effectiveHorizontalAlignment").toInt(),
              static_cast<int>(rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    EXPECT_NEAR(piece->width(), column->width(), 0.5);
  }
}

// A letter under 10,000 combining marks: drawn as four of them and one
// mark for the rest.
std::string markPile(const char* letter) {
  std::string pile = letter;
  for (int i = 0; i < 10000; ++i) pile += "\u0301";
  return pile;
}

// `text` with each run of U+0301 written as its count ("<10000 marks>"):
// what a failure prints of a pile.
std::string marksCounted(const std::string& text) {
  static const std::string kMark = "\u0301";
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t count = 0;
    while (text.compare(at + count * kMark.size(), kMark.size(), kMark) == 0) ++count;
    if (count > 0) {
      out += "<" + std::to_string(count) + " marks>";
      at += count * kMark.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

// Drags across `edit` from the start of its character at `from` to that at
// `to` (its document's positions, on one line), copies the selection with
// Ctrl+C, and gives what reached the pasteboard, if anything did (its
// marks counted).
std::string copyAcross(ProseFixture& f, QQuickItem* edit, int from, int to) {
  const auto at = [&](int position) {
    QRectF rect;
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position));
    return edit->mapToScene(QPointF(rect.x() + 0.5, rect.center().y()));
  };
  f.pasteboard.clear();
  testing::dragAt(f.run, f.window, f.clickTime, at(from), at(to));
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
  QCoreApplication::sendEvent(edit, &copy);
  f.spin();
  return f.pasteboard.empty() ? std::string() : marksCounted(f.pasteboard.back());
}

// A pile of 10,000 marks is drawn folded (four marks and one mark for the
// rest) in a reply's context block, in the rest of its long table and in a
// user's bubble, its prose and its context block: a selection dragged
// across the fold and copied takes the marks, every one of them, and so
// does the bubble's Copy.
TEST(MarkdownTextViewWindow, ACopyAcrossAFoldedPileTakesItsMarks) {
  const std::string pile = markPile("A");
  const std::string counted = marksCounted(pile);  // "A<10000 marks>"
  const QString fold = QStringLiteral("\u27E89996 marks\u27E9");
  // Where the drawn `text` shows the pile's fold: from its letter to the
  // character after the fold.
  const auto foldIn = [&](const QString& text) {
    const auto letter = static_cast<int>(text.indexOf(QStringLiteral("A\u0301")));
    const auto after = static_cast<int>(text.indexOf(fold));
    EXPECT_GE(letter, 0) << marksCounted(text.left(200).toStdString());
    EXPECT_GT(after, letter) << marksCounted(text.left(200).toStdString());
    return std::pair{letter, after + static_cast<int>(fold.size())};
  };
  // The first item of that name the window shows.
  const auto shown = [](ProseFixture& f, const char* name) {
    return testing::findShownItem(f.window->contentItem(), name);
  };
  const auto openFold = [&](ProseFixture& f) -> QQuickItem* {
    QQuickItem* toggle = shown(f, "fixture.contextfold.toggle");
    if (!toggle) return nullptr;
    f.click(toggle->mapToScene(QPointF(8, toggle->height() / 2)));
    return shown(f, "fixture.contextfold.content");
  };
  {
    SCOPED_TRACE("a reply's context block and table rest");
    ProseFixture f(true);
    ASSERT_NE(f.view, nullptr);
    f.view->setProperty("selectable", true);
    // Two columns: the cells drawn hold 60 rows, the header among them;
    // the pile's row is the first of the rest.
    std::string table = "| a | b |\n| --- | --- |\n";
    for (int r = 0; r < 59; ++r) table += "| " + std::to_string(r) + " | x |\n";
    table += "| " + pile + " b | x |\n";
    for (int r = 0; r < 10; ++r) table += "| more " + std::to_string(r) + " | x |\n";
    f.view->setProperty("content", QString::fromStdString("<system-reminder>\nSee " + pile +
                                                          " there.\n</system-reminder>\n\n" + table));
    ASSERT_TRUE(f.settleContent());
    f.spin();
    QQuickItem* content = openFold(f);
    ASSERT_NE(content, nullptr);
    auto [letter, after] = foldIn(content->property("text").toString());
    EXPECT_EQ(copyAcross(f, content, letter, after), counted);
    EXPECT_EQ(copyAcross(f, content, letter - 4, after + 6), "See " + counted + " there");

    QQuickItem* rest = ProseFixture::find(f.view, "markdown.table.rest");
    ASSERT_NE(rest, nullptr);
    f.area->setProperty("contentY", rest->mapToItem(f.view, QPointF(0, 0)).y());
    f.spin();
    QQuickItem* piece = ProseFixture::find(rest, "markdown.table.rest.piece");
    ASSERT_NE(piece, nullptr);
    ASSERT_EQ(piece->property("sourceRow").toInt(), 0);
    std::tie(letter, after) = foldIn(piece->property("text").toString());
    EXPECT_EQ(copyAcross(f, piece, letter, after), counted);
    EXPECT_EQ(copyAcross(f, piece, letter - 2, after + 2), "| " + counted + " b");
  }
  {
    SCOPED_TRACE("a user's bubble");
    const std::string text = "Look: " + pile + " here.\n<system-reminder>\n" + pile + " again\n</system-reminder>";
    ProseFixture f(userMessage(text));
    ASSERT_NE(f.window, nullptr);
    f.spin();
    QQuickItem* prose = shown(f, "message.user-text");
    ASSERT_NE(prose, nullptr);
    auto [letter, after] = foldIn(prose->property("text").toString());
    EXPECT_EQ(copyAcross(f, prose, letter, after), counted);
    QQuickItem* content = openFold(f);
    ASSERT_NE(content, nullptr);
    std::tie(letter, after) = foldIn(content->property("text").toString());
    EXPECT_EQ(copyAcross(f, content, letter, after + 3), counted + " ag");
    // The bubble's Copy, as the keyboard presses it.
    QQuickItem* menu = shown(f, "message.user-menu");
    ASSERT_NE(menu, nullptr);
    menu->forceActiveFocus(Qt::TabFocusReason);
    f.pasteboard.clear();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(menu, &space);
    f.spin();
    ASSERT_EQ(f.pasteboard.size(), 1u);
    EXPECT_EQ(marksCounted(f.pasteboard.front()), marksCounted(text));
  }
}

// A long table's rest, drawn as its source, makes the pieces of lines near
// the viewport only, wherever the reader scrolls; the pieces made show the
// source's lines in order, each piece where its lines stand.
TEST(MarkdownTextViewWindow, ALongTablesRestMakesThePiecesNearTheViewportOnly) {
  ProseFixture f(true);
  ASSERT_NE(f.view, nullptr);
  ASSERT_NE(f.area, nullptr);
  QStringList warnings;
  QObject::connect(&f.engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& errors) {
    for (const QQmlError& error : errors) warnings.push_back(error.toString());
  });
  const std::string table = letterTable(500, 100);
  f.view->setProperty("content", QString::fromStdString("Checked:\n\n" + table));
  ASSERT_TRUE(f.settleContent());
  QQuickItem* rest = ProseFixture::find(f.view, "markdown.table.rest");
  ASSERT_NE(rest, nullptr);
  QQuickItem* column = ProseFixture::find(rest, "markdown.table.rest.pieces");
  ASSERT_NE(column, nullptr);
  // The rest: the source after the header, all the cell limit keeps of
  // 100 columns.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t end = table.find('\n', at);
    lines.push_back(table.substr(at, end - at));
    at = end + 1;
  }
  lines.erase(lines.begin(), lines.begin() + 2);
  const auto pieces = [&] {
    std::vector<QQuickItem*> found;
    for (QQuickItem* child : column->childItems()) {
      if (child->objectName() == QLatin1String("markdown.table.rest.piece") && child->isVisible()) found.push_back(child);
    }
    std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    return found;
  };
  const int all = static_cast<int>((lines.size() + 23) / 24);
  const double lineHeight = rest->property("lineHeight").toReal();
  ASSERT_GT(lineHeight, 0);
  EXPECT_NEAR(column->height(), lines.size() * lineHeight, 0.5);
  const auto check = [&](const char* where) {
    SCOPED_TRACE(where);
    const std::vector<QQuickItem*> made = pieces();
    ASSERT_FALSE(made.empty());
    EXPECT_LT(static_cast<int>(made.size()), all / 2);
    for (QQuickItem* piece : made) {
      const int row = piece->property("sourceRow").toInt();
      std::string expected;
      for (std::size_t line = row * 24; line < std::min(lines.size(), std::size_t(row + 1) * 24); ++line) {
        expected += (expected.empty() ? "" : "\n") + lines[line];
      }
      // (After the mark that directs it.)
      EXPECT_EQ(piece->property("text").toString().mid(1).toStdString(), expected) << row;
      EXPECT_NEAR(piece->y(), row * 24 * lineHeight, 0.5) << row;
    }
  };
  check("at the top");
  // At the end of the reply: the rest's last piece, and few others.
  f.area->setProperty("contentY", std::max(0.0, f.area->property("contentHeight").toReal() - f.area->height()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // catches a hang only
  while ((pieces().empty() || pieces().back()->property("sourceRow").toInt() != all - 1) &&
         std::chrono::steady_clock::now() < deadline) {
    f.spin();
  }
  ASSERT_FALSE(pieces().empty());
  EXPECT_EQ(pieces().back()->property("sourceRow").toInt(), all - 1);
  check("at the end");
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// A settled reply's first frame shows the rows the window shows and no
// other: the rows only in the column's margin come in the frames after it,
// and their heights do not move the text in sight.
TEST(MarkdownTextViewWindow, TheFirstFrameMakesTheRowsInSightAndTheMarginFollows) {
  ProseFixture f(true, true);
  ASSERT_NE(f.view, nullptr);
  // The rows of the column, in the area's viewport: those made, and
  // whether each meets what the window shows.
  struct Made {
    int row;
    double top;
    bool inSight;
  };
  LazyColumn* blocks = nullptr;
  const auto made = [&] {
    std::vector<Made> rows;
    const double top = f.area->property("contentY").toDouble();
    const double bottom = top + f.area->height();
    for (QQuickItem* child : blocks->childItems()) {
      const QVariant row = child->property("sourceRow");
      if (!row.isValid() || !child->isVisible()) continue;
      const double y = child->mapToItem(f.area->property("contentItem").value<QQuickItem*>(), QPointF()).y();
      rows.push_back({row.toInt(), f.sceneY(child), y + child->height() > top && y < bottom});
    }
    std::sort(rows.begin(), rows.end(), [](const Made& a, const Made& b) { return a.row < b.row; });
    return rows;
  };
  std::vector<Made> first;
  QObject::connect(f.window, &QQuickWindow::afterAnimating, f.window, [&] {
    if (!first.empty()) return;
    if (!blocks) blocks = qobject_cast<LazyColumn*>(ProseFixture::find(f.view, "markdown.blocks"));
    if (blocks && blocks->madeRowCount() > 0) first = made();
  });
  f.view->setProperty("content", QString::fromStdString(numberedParagraphs(150)));
  f.spin();
  ASSERT_NE(blocks, nullptr);
  ASSERT_FALSE(first.empty());
  for (const Made& row : first) EXPECT_TRUE(row.inSight) << row.row;

  const std::vector<Made> rested = made();
  ASSERT_FALSE(rested.empty());
  // The margin above the reader is made by now, the reply's top still not.
  EXPECT_LT(rested.front().row, first.front().row - 3);
  EXPECT_GT(rested.front().row, 100);
  EXPECT_FALSE(rested.front().inSight);
  // What the reader saw first stands where it stood.
  for (const Made& seen : first) {
    const auto again = std::find_if(rested.begin(), rested.end(), [&](const Made& r) { return r.row == seen.row; });
    ASSERT_NE(again, rested.end()) << seen.row;
    EXPECT_NEAR(again->top, seen.top, 0.5) << seen.row;
  }
}

// A reply just below what the window shows, within the margin only, has
// its first rows made in the frames after the first, ready for a reader who
// scrolls down to it; the rows farther down are not made.
TEST(MarkdownTextViewWindow, AReplyInTheMarginOnlyIsMadeFromItsEdgeNearestTheWindow) {
  ProseFixture f(QByteArray("  Flickable { objectName: \"area\"; anchors.fill: parent; clip: true\n"
                            "    contentHeight: stack.height\n"
                            "    Column { id: stack; width: 480\n"
                            "      Item { width: 480; height: 740 }\n"  // 100 points below the window
                            "      MarkdownTextView { objectName: \"probe\"; width: 480 } } }"));
  ASSERT_NE(f.view, nullptr);
  f.view->setProperty("content", QString::fromStdString(numberedParagraphs(150)));
  f.spin();
  auto* blocks = qobject_cast<LazyColumn*>(ProseFixture::find(f.view, "markdown.blocks"));
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(blocks->firstMadeRow(), 0);
  EXPECT_GT(blocks->madeRowCount(), 0);
  EXPECT_LT(blocks->madeRowCount(), 30);
}

// Rows that a column's row maker makes stand for the model's rows as rows
// come and go above, inside and across the window, and as the model is
// reset: each made row's item is the one made for its entry (not one made
// for an entry that left or moved), says its row, stands among the
// children in the model's order, is as wide as the column, and rows let go
// leave the item tree.
struct NamedRows : QAbstractListModel, RowEstimates {
  std::vector<QString> names;
  double estimate = 30;  // the rows' guess; the maker's rows measure 30
  double estimatedHeight(int /*row*/, double /*width*/) const override { return estimate; }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(names.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    return role == Qt::DisplayRole && index.isValid() ? QVariant(names[static_cast<std::size_t>(index.row())]) : QVariant();
  }
  void insert(int at, int count, const QString& prefix) {
    beginInsertRows({}, at, at + count - 1);
    for (int i = 0; i < count; ++i) names.insert(names.begin() + at + i, prefix + QString::number(i));
    endInsertRows();
  }
  void remove(int at, int count) {
    beginRemoveRows({}, at, at + count - 1);
    names.erase(names.begin() + at, names.begin() + at + count);
    endRemoveRows();
  }
  void reset(const QString& prefix, int count) {
    beginResetModel();
    names.clear();
    for (int i = 0; i < count; ++i) names.push_back(prefix + QString::number(i));
    endResetModel();
  }
};

struct NamedRowMaker : QObject, RowMaker {
  const NamedRows* model = nullptr;
  QQuickItem* makeRow(LazyColumn& column, int sourceRow) override {
    auto* item = new QQuickItem;
    item->setParent(&column);
    item->setParentItem(&column);
    item->setSize(QSizeF(column.width(), 30));
    item->setObjectName(model->names[static_cast<std::size_t>(sourceRow)]);
    item->setProperty("sourceRow", sourceRow);
    return item;
  }
  void renumberRow(QQuickItem& row, int sourceRow) override { row.setProperty("sourceRow", sourceRow); }
};

TEST(LazyColumnWindow, AMakersRowsFollowTheModel) {
  struct Case {
    const char* name;
    std::function<void(NamedRows&, LazyColumn&)> change;
  };
  const std::vector<Case> cases{
      {"rows come above the window", [](NamedRows& m, LazyColumn&) { m.insert(0, 5, "above "); }},
      {"rows come inside the window",
       [](NamedRows& m, LazyColumn& c) { m.insert(c.firstMadeRow() + 2, 3, "inside "); }},
      {"rows go above the window", [](NamedRows& m, LazyColumn&) { m.remove(0, 5); }},
      {"rows go inside the window", [](NamedRows& m, LazyColumn& c) { m.remove(c.firstMadeRow() + 2, 3); }},
      {"rows go across the window's top", [](NamedRows& m, LazyColumn& c) { m.remove(c.firstMadeRow() - 2, 5); }},
      {"the model is reset", [](NamedRows& m, LazyColumn&) { m.reset("new ", 150); }},
      {"the column narrows", [](NamedRows&, LazyColumn& c) { c.setWidth(300); }},
      {"the maker is replaced", [](NamedRows&, LazyColumn& c) { c.setRowMaker(nullptr); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ProseFixture f(QByteArray("  Flickable { objectName: \"area\"; anchors.fill: parent; clip: true\n"
                              "    contentHeight: probe.height\n"
                              "    LazyColumn { id: probe; objectName: \"probe\"; width: 480 } }"));
    auto* column = qobject_cast<LazyColumn*>(f.view);
    ASSERT_NE(column, nullptr);
    NamedRows model;
    model.reset("row ", 200);
    NamedRowMaker maker;
    maker.model = &model;
    column->setModel(&model);
    column->setRowMaker(&maker);
    f.spin();
    f.scrollTo(60 * 30);
    ASSERT_GT(column->firstMadeRow(), 20);
    test.change(model, *column);
    f.spin();

    const bool makes = column->rowMaker() != nullptr;
    std::vector<QQuickItem*> children;
    for (QQuickItem* child : column->childItems()) {
      if (child->property("sourceRow").isValid()) children.push_back(child);
    }
    ASSERT_EQ(children.size(), makes ? static_cast<std::size_t>(column->madeRowCount()) : 0u);
    if (!makes) continue;
    ASSERT_GT(column->madeRowCount(), 0);
    for (int i = 0; i < column->madeRowCount(); ++i) {
      const int row = column->firstMadeRow() + i;
      QQuickItem* item = column->madeItem(row);
      ASSERT_NE(item, nullptr) << row;
      EXPECT_EQ(item, children[static_cast<std::size_t>(i)]) << row;
      EXPECT_EQ(item->property("sourceRow").toInt(), row);
      EXPECT_EQ(item->objectName(), model.names[static_cast<std::size_t>(row)]) << row;
      EXPECT_EQ(item->width(), column->width()) << row;
      EXPECT_EQ(item->y(), column->rowTop(row)) << row;
    }
    EXPECT_EQ(column->madeItem(column->firstMadeRow() - 1), nullptr);
    EXPECT_EQ(column->madeItem(column->firstMadeRow() + column->madeRowCount()), nullptr);
  }
}

// A list whose foot an opaque ground hides (its `hiddenFoot`) shows its
// rows down to the ground's top edge: the column makes the rows near what
// shows, none far under the ground; where the ground hides all of it, the
// rows near its edge (not the column's first ones). 640 points of window,
// rows of 30, scrolled to 1,800.
TEST(LazyColumnWindow, RowsUnderAListsHiddenFootAreNotInView) {
  for (const double foot : {0.0, 340.0, 640.0}) {
    SCOPED_TRACE(foot);
    ProseFixture f(QByteArray("  Flickable { objectName: \"area\"; anchors.fill: parent; clip: true\n"
                              "    property real hiddenFoot: ") +
                   QByteArray::number(foot) +
                   QByteArray("\n    contentHeight: probe.height\n"
                              "    LazyColumn { id: probe; objectName: \"probe\"; width: 480 } }"));
    auto* column = qobject_cast<LazyColumn*>(f.view);
    ASSERT_NE(column, nullptr);
    NamedRows model;
    model.reset("row ", 300);
    NamedRowMaker maker;
    maker.model = &model;
    column->setModel(&model);
    column->setRowMaker(&maker);
    f.spin();
    f.scrollTo(1800);
    f.spin();
    const double top = 1800;
    const double edge = top + 640 - foot;
    const double margin = std::max(200.0, (edge - top) / 2);
    const int first = column->firstMadeRow();
    const int last = first + column->madeRowCount() - 1;
    const int edgeRow = static_cast<int>(std::max(edge - 1, top) / 30);
    EXPECT_LE(first, edgeRow) << "the row at what shows is made";
    EXPECT_GE(last, edgeRow) << "the row at what shows is made";
    EXPECT_LE(column->rowTop(last), edge + 2 * margin) << "rows made far under the ground";
    EXPECT_GE(column->rowTop(first) + 30, top - 2 * margin) << "rows made far above what shows";
  }
}

// Under a list that holds its bottom but is still too short to scroll,
// rows that measure a tenth of their guess shrink the column by far more
// than stands above the viewport: the list stays at its top, where the
// column makes its first rows, rather than being scrolled off its content.
TEST(LazyColumnWindow, ShrinkingRowsNeverScrollAListThatHoldsItsBottomAboveItsTop) {
  ProseFixture f(QByteArray("  Flickable { objectName: \"area\"; anchors.fill: parent; clip: true\n"
                            "    function keepsBottom() { return true }\n"
                            "    contentHeight: probe.height\n"
                            "    LazyColumn { id: probe; objectName: \"probe\"; width: 480 } }"));
  auto* column = qobject_cast<LazyColumn*>(f.view);
  ASSERT_NE(column, nullptr);
  ASSERT_NE(f.area, nullptr);
  NamedRows model;
  model.estimate = 300;
  model.reset("row ", 12);  // 3,600 points guessed, 360 measured: shorter than the window
  NamedRowMaker maker;
  maker.model = &model;
  column->setModel(&model);
  column->setRowMaker(&maker);
  f.spin();

  EXPECT_GE(f.area->property("contentY").toReal(), -0.5);
  EXPECT_EQ(column->firstMadeRow(), 0);
  EXPECT_EQ(column->madeRowCount(), 12);
  EXPECT_NEAR(column->height(), 12 * 30, 0.5);
}

// A long text, and a streamed one of some KB, settles on a worker: until
// it lands the view keeps drawing its light paragraphs (the same items),
// then the full rendering replaces them; the light items are freed once the
// frame that shows the full rendering is drawn, not before it.
TEST(MarkdownTextViewWindow, ALongSettleLeavesThePreviousDrawingUntilItLands) {
  for (const std::size_t bytes : {MarkdownTextViewModel::kSettleOnWorkerBytes / 4, std::size_t{100 * 1024}}) {
    SCOPED_TRACE(bytes);
    ProseFixture f;
    ASSERT_NE(f.view, nullptr);
    f.theme.setReduceMotionOverride(true);  // the stream's end settles at once
    f.view->setProperty("isOpenTail", true);
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
      std::string paragraph = "Paragraph " + std::to_string(i) + " ";
      while (paragraph.size() < 5000) paragraph += "see https://example.com/notes and read on ";
      text += paragraph + "\n\n";
    }
    f.stream(text);
    const std::vector<QQuickItem*> light = f.paragraphs();
    ASSERT_FALSE(light.empty());
    auto* model = f.view->property("model").value<QObject*>();
    ASSERT_NE(model, nullptr);

    // The answer can only land through the event loop: until then the
    // previous drawing stands.
    f.view->setProperty("isOpenTail", false);
    ASSERT_TRUE(model->property("settling").toBool());
    EXPECT_EQ(f.paragraphs(), light);
    EXPECT_EQ(ProseFixture::find(f.view, "markdown.blocks"), nullptr);
    const std::vector<QPointer<QQuickItem>> lightItems(light.begin(), light.end());
    std::optional<bool> keptUntilDrawn;  // at the first frame drawn once it landed
    const QMetaObject::Connection drawn = QObject::connect(f.window, &QQuickWindow::afterFrameEnd, f.window, [&] {
      if (keptUntilDrawn || model->property("settling").toBool()) return;
      keptUntilDrawn = std::none_of(lightItems.begin(), lightItems.end(), [](const auto& item) { return item.isNull(); });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // catches a hang only
    while (model->property("settling").toBool() && std::chrono::steady_clock::now() < deadline) f.spin();
    ASSERT_FALSE(model->property("settling").toBool());
    f.spin();
    EXPECT_TRUE(f.paragraphs().empty());
    EXPECT_NE(ProseFixture::find(f.view, "markdown.blocks"), nullptr);
    while (!keptUntilDrawn && std::chrono::steady_clock::now() < deadline) {
      f.window->update();
      f.spin();
    }
    f.spin();
    QObject::disconnect(drawn);
    EXPECT_EQ(keptUntilDrawn, std::optional<bool>(true));
    EXPECT_TRUE(std::all_of(lightItems.begin(), lightItems.end(), [](const auto& item) { return item.isNull(); }));
  }
}

// The fonts a settled reply's labels draw in are those made ready while it
// streamed, in every block of common content: a font missing from them is
// loaded, and its glyphs drawn for the first time, inside the reply's first
// settle.
TEST(MarkdownTextViewWindow, ASettledReplysLabelsDrawInTheFontsMadeReadyWhileItStreamed) {
  const char* const texts[] = {
      "# One\n\n## Two **strong**\n\n### Three `code`\n\n#### Four\n\n##### Five\n\n"
      "###### Six https://example.com/six\n\n"
      "Prose with **strong**, *emphasis*, ***both***, `code`, **`strong code`**, *`slanted code`*, "
      "~~struck~~, https://example.com/notes and [a link](https://example.com/d).\n\n"
      "- an item with **strong** text\n  1. a numbered one with `code`\n\n"
      "> A quote with **strong** text and `code`.\n\n"
      "```cpp\nconst auto anchor = view.capture();\n```\n\n",
      "| step | **cost** | `where` |\n| --- | ---: | :---: |\n| capture | **0.1 ms** | `view` |\n"
      "| [merge](https://example.com/m) | https://example.com/m | model |\n",
  };
  using FontKey = std::tuple<QString, int, int, bool>;
  const auto keyOf = [](const QFont& font) {
    return FontKey{font.family(), font.pixelSize(), static_cast<int>(font.weight()), font.italic()};
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ProseFixture f(true);
    ASSERT_NE(f.view, nullptr);
    f.theme.setReduceMotionOverride(true);  // the stream's end settles at once
    f.view->setProperty("isOpenTail", true);
    f.view->setProperty("content", QString::fromUtf8(text));
    f.spin();
    f.view->setProperty("isOpenTail", false);
    ASSERT_TRUE(f.settleContent());
    f.spin();
    std::set<FontKey> ready;
    for (const QFont& font :
         prose::settledProseFonts(prose::proseBodyPointSize(f.theme.textScale()), f.theme.textScale())) {
      ready.insert(keyOf(font));
    }
    std::size_t labels = 0;
    std::vector<QQuickItem*> open{f.view};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      for (QQuickItem* child : item->childItems()) open.push_back(child);
      const QTextDocument* document = proseLabelDocument(item);
      if (!document) continue;
      ++labels;
      for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
          const QFont font = fragment.fragment().charFormat().font();
          EXPECT_TRUE(ready.count(keyOf(font))) << fragment.fragment().text().toStdString() << ": "
                                                << font.toString().toStdString();
        }
      }
    }
    EXPECT_GT(labels, 3u);
  }
}

// A text filled while its edit is being made is laid out once the edit is
// made, at the width the edit gives it: whatever holds the edit's width
// (its own, a Loader's, paddings) or none, the document ends laid out as a
// document filled at that width, and the edit is as tall as it.
TEST(StyledDocumentWindow, ATextFilledWhileItsEditIsMadeIsLaidOutAtTheEditsWidth) {
  struct Case {
    const char* name;
    const char* edit;  // the edit "probe", `FILL` standing for its filler
    double textWidth;  // the width its text wraps at; 0: unwrapped
  };
  const Case cases[] = {
      {"its own width", "TextEdit { id: edit; objectName: \"probe\"; width: 150; wrapMode: TextEdit.Wrap; FILL }", 150},
      {"a loader's width",
       "Loader { width: 150; sourceComponent: Component { TextEdit { id: edit; objectName: \"probe\"; "
       "wrapMode: TextEdit.Wrap; FILL } } }",
       150},
      {"paddings", "TextEdit { id: edit; objectName: \"probe\"; width: 170; leftPadding: 12; rightPadding: 8; "
                   "wrapMode: TextEdit.Wrap; FILL }",
       150},
      {"unwrapped, no width", "TextEdit { id: edit; objectName: \"probe\"; wrapMode: TextEdit.NoWrap; FILL }", 0},
  };
  const char* const fillers[] = {
      "StyledDocument { target: edit.textDocument; text: styledText }",
      "StreamingFadeDocument { environment: ConversationEnvironment; target: edit.textDocument; text: styledText }",
  };
  StyledText text;
  QTextCharFormat plain;
  QTextCharFormat strong;
  strong.setFontWeight(QFont::DemiBold);
  for (int i = 0; i < 40; ++i) {
    text.runs.push_back(StyledRun{QStringLiteral("word %1 ").arg(i), i % 3 ? plain : strong, std::nullopt, 0, 0});
  }
  testing::WindowViews views;
  QQmlApplicationEngine engine;
  ui::installUiModule(engine, views.theme, ui::findResourceBundle());
  ui::installConversationModule(engine, views.environment);
  engine.rootContext()->setContextProperty("styledText", QVariant::fromValue(text));
  for (const Case& c : cases) {
    for (const char* filler : fillers) {
      SCOPED_TRACE(std::string(c.name) + ", " + filler);
      QByteArray edit(c.edit);
      edit.replace("FILL", filler);
      engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Varn.Conversation 1.0\n"
                      "Window { visible: true; width: 400; height: 400\n  " + edit + " }");
      ASSERT_FALSE(engine.rootObjects().isEmpty());
      auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().back());
      ASSERT_NE(window, nullptr);
      testing::settleWindow(views.run, window);
      QQuickItem* probe = testing::findItem(window->contentItem(), "probe");
      ASSERT_NE(probe, nullptr);
      QTextDocument* document = probe->property("textDocument").value<QQuickTextDocument*>()->textDocument();
      ASSERT_EQ(document->toPlainText(), text.plain());
      // The same text filled into a document of the edit's font, laid out
      // at the width it should have.
      QTextDocument reference;
      reference.setDefaultFont(document->defaultFont());
      reference.setDocumentMargin(document->documentMargin());
      reference.setDefaultTextOption(document->defaultTextOption());
      if (c.textWidth > 0) reference.setTextWidth(c.textWidth);
      fillDocument(reference, text);
      const QSizeF size = reference.size();  // laid out to its end
      const auto lines = [](QTextDocument& d) {
        int count = 0;
        for (QTextBlock block = d.begin(); block.isValid(); block = block.next()) count += block.layout()->lineCount();
        return count;
      };
      EXPECT_GT(lines(reference), c.textWidth > 0 ? 1 : 0);
      EXPECT_EQ(lines(*document), lines(reference));
      EXPECT_DOUBLE_EQ(document->size().height(), size.height());
      EXPECT_NEAR(probe->property("contentHeight").toReal(), size.height(), 1);
      if (c.textWidth == 0) {
        EXPECT_NEAR(probe->property("contentWidth").toReal(), reference.idealWidth(), 1);
      }
      window->setVisible(false);  // the engine deletes its windows at the end
    }
  }
}

// A streamed paragraph's fade redraws its frames only while its text can be
// seen: hidden, or scrolled out of its clipping list, it stands still; back
// in view it fades on; past the newest batch's fade it stops for good.
TEST(StreamingFadeWindow, FadesOnlyWhileItsTextCanBeSeen) {
  StyledText text;
  text.runs.push_back(StyledRun{QStringLiteral("The newest words of the reply"), QTextCharFormat(), std::nullopt, 0, 0});
  testing::WindowViews views;
  QQmlApplicationEngine engine;
  ui::installUiModule(engine, views.theme, ui::findResourceBundle());
  ui::installConversationModule(engine, views.environment);
  engine.rootContext()->setContextProperty("styledText", QVariant::fromValue(text));
  const QVariantMap batch{{"lower", 4}, {"upper", 29}, {"arrival", views.run.clock.now().secondsSince2001}};
  engine.rootContext()->setContextProperty("fadeBatches", QVariantList{batch});
  engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Varn.Conversation 1.0\n"
                  "Window { visible: true; width: 400; height: 200\n"
                  "  Item { objectName: 'clip'; width: 400; height: 100; clip: true\n"
                  "    TextEdit { objectName: 'edit'; id: edit; width: 300\n"
                  "      StreamingFadeDocument { objectName: 'fade'; environment: ConversationEnvironment;\n"
                  "        target: edit.textDocument; text: styledText; batches: fadeBatches } } } }");
  ASSERT_FALSE(engine.rootObjects().isEmpty());
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().back());
  ASSERT_NE(window, nullptr);
  testing::settleWindow(views.run, window);
  QQuickItem* edit = testing::findItem(window->contentItem(), "edit");
  ASSERT_NE(edit, nullptr);
  QObject* fade = edit->findChild<QObject*>(QStringLiteral("fade"));
  ASSERT_NE(fade, nullptr);
  // The window's frames and the watch's turns run until the fade is as
  // expected; the bound only catches a hang.
  const auto fading = [&](bool expected) {
    QElapsedTimer bound;
    bound.start();
    while (fade->property("animating").toBool() != expected && bound.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      views.run.settle();
    }
    return fade->property("animating").toBool() == expected;
  };
  EXPECT_TRUE(fading(true));  // the clock stands at the batch's arrival
  edit->setVisible(false);
  EXPECT_TRUE(fading(false));
  edit->setVisible(true);
  EXPECT_TRUE(fading(true));
  edit->setY(150);  // below the clipping item's bottom
  EXPECT_TRUE(fading(false));
  edit->setY(0);
  EXPECT_TRUE(fading(true));
  views.run.clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(fading(false));  // the next frame finds the fade done
  window->setVisible(false);  // the engine deletes its windows at the end
}

// Words in plain and strong runs, a picture drawn smaller than it is after
// word `pictureAfter` and an underlined link after word `linkAfter`.
StyledText wordsWithALink(int words, int pictureAfter, int linkAfter, const QImage& picture) {
  StyledText text;
  QTextCharFormat plain;
  QTextCharFormat strong;
  strong.setFontWeight(QFont::DemiBold);
  QTextCharFormat link;
  link.setAnchor(true);
  link.setAnchorHref(QStringLiteral("https://example.com/site"));
  link.setForeground(QColor(0, 90, 200));
  link.setFontUnderline(true);
  for (int i = 0; i < words; ++i) {
    text.runs.push_back(StyledRun{QStringLiteral("word %1 ").arg(i), i % 3 ? plain : strong, std::nullopt, 0, 0});
    if (i == pictureAfter) text.runs.push_back(StyledRun{QString(), plain, picture, 12.94, 12.94 * 152 / 166});
    if (i == linkAfter) text.runs.push_back(StyledRun{QStringLiteral("the site "), link, std::nullopt, 0, 0});
  }
  return text;
}

// A TextEdit whose text a TextEditPainter draws looks as the edit drawing
// it itself, whatever it shows: styled runs, a link, a picture drawn
// smaller than it is, a selection, scrolled partly out of a clipping area,
// half transparent, aligned right or centred; and it follows each change
// of them (a selection, a scroll, a colour, a refill). The edit then draws
// nothing of its own. The two drawings differ in a few pixels only: the
// painter's underline stands a pixel lower and a selection's ends round to
// other pixels; a change missed or a text misplaced differs in thousands.
TEST(TextEditPainterWindow, DrawsWhatTheEditWouldDrawAndFollowsItsChanges) {
  QTextCharFormat plain;
  QTextCharFormat strong;
  strong.setFontWeight(QFont::DemiBold);
  QImage globe(166, 152, QImage::Format_ARGB32_Premultiplied);
  globe.fill(Qt::transparent);
  {
    QPainter paint(&globe);
    paint.setPen(QPen(QColor(200, 40, 40), 14));
    paint.drawEllipse(QRectF(10, 10, 146, 132));
    paint.drawLine(QPointF(83, 0), QPointF(83, 152));
  }
  const StyledText text = wordsWithALink(60, 20, 21, globe);
  StyledText other;
  other.runs.push_back(StyledRun{QStringLiteral("another text, "), strong, std::nullopt, 0, 0});
  other.runs.push_back(StyledRun{QStringLiteral("shorter"), plain, std::nullopt, 0, 0});
  testing::WindowViews views;
  QQmlApplicationEngine engine;
  ui::installUiModule(engine, views.theme, ui::findResourceBundle());
  ui::installConversationModule(engine, views.environment);
  engine.rootContext()->setContextProperty("styledText", QVariant::fromValue(text));
  engine.rootContext()->setContextProperty("otherText", QVariant::fromValue(other));
  // A scene with the painter or with the edit drawing itself.
  const auto load = [&](bool painted, const QByteArray& edit) -> QQuickWindow* {
    engine.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Conversation 1.0\n"
        "Window { visible: true; width: 320; height: 240; color: \"white\"\n"
        "  Flickable { objectName: \"area\"; x: 10; y: 10; width: 300; height: 150; clip: true\n"
        "    contentHeight: edit.height\n"
        "    TextEdit { id: edit; objectName: \"probe\"; width: 260; readOnly: true; selectByMouse: true\n"
        "      wrapMode: TextEdit.Wrap; textFormat: TextEdit.PlainText; color: \"black\"\n"
        "      selectionColor: \"#3070e0\"; selectedTextColor: \"white\"\n" +
        edit + "\n" + QByteArray(painted ? "      TextEditPainter { objectName: \"painter\"; edit: edit }\n" : "") +
        "    } } }");
    return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().back());
  };
  const auto probe = [](QQuickWindow* window, const char* name) {
    return testing::findItem(window->contentItem(), name);
  };
  const auto differing = [](const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
    }
    return count;
  };
  constexpr int kFewPixels = 300;

  struct Step {
    const char* name;
    std::function<void(QQuickWindow*)> change;  // applied to both scenes
  };
  struct Scene {
    const char* name;
    QByteArray edit;
    std::vector<Step> steps;
  };
  const Scene scenes[] = {
      {"a long text",
       "StyledDocument { target: edit.textDocument; text: styledText }",
       {
           {"as filled", [](QQuickWindow*) {}},
           {"a selection",
            [&](QQuickWindow* w) {
              QMetaObject::invokeMethod(probe(w, "probe"), "select", Q_ARG(int, 30), Q_ARG(int, 160));
            }},
           {"scrolled partly out of the area", [&](QQuickWindow* w) { probe(w, "area")->setProperty("contentY", 37.5); }},
           {"another colour", [&](QQuickWindow* w) { probe(w, "probe")->setProperty("color", QColor(120, 20, 90)); }},
           {"half transparent, unselected",
            [&](QQuickWindow* w) {
              QMetaObject::invokeMethod(probe(w, "probe"), "deselect");
              probe(w, "area")->setOpacity(0.5);
            }},
           {"refilled",
            [&](QQuickWindow* w) {
              probe(w, "area")->setProperty("contentY", 0);
              probe(w, "probe")->findChild<StyledDocument*>()->setText(QVariant::fromValue(other));
            }},
       }},
      {"aligned right",
       "horizontalAlignment: TextEdit.AlignRight; StyledDocument { target: edit.textDocument; text: otherText }",
       {{"as filled", [](QQuickWindow*) {}}}},
      {"centred",
       "horizontalAlignment: TextEdit.AlignHCenter; StyledDocument { target: edit.textDocument; text: otherText }",
       {{"as filled", [](QQuickWindow*) {}}}},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    QQuickWindow* painted = load(true, scene.edit);
    QQuickWindow* itself = load(false, scene.edit);
    ASSERT_NE(painted, nullptr);
    ASSERT_NE(itself, nullptr);
    QQuickItem* painter = probe(painted, "painter");
    ASSERT_NE(painter, nullptr);
    EXPECT_TRUE(painter->property("drawing").toBool());
    EXPECT_FALSE(probe(painted, "probe")->flags() & QQuickItem::ItemHasContents);
    EXPECT_TRUE(probe(itself, "probe")->flags() & QQuickItem::ItemHasContents);
    QImage before;
    for (const Step& step : scene.steps) {
      SCOPED_TRACE(step.name);
      step.change(painted);
      step.change(itself);
      testing::settleWindow(views.run, painted);
      testing::settleWindow(views.run, itself);
      const QImage drawn = painted->grabWindow().convertToFormat(QImage::Format_RGB32);
      const QImage reference = itself->grabWindow().convertToFormat(QImage::Format_RGB32);
      ASSERT_EQ(drawn.size(), reference.size());
      EXPECT_LE(differing(drawn, reference), kFewPixels);
      // The step changed the picture, and the text is drawn.
      if (!before.isNull()) {
        EXPECT_GT(differing(reference, before), 4 * kFewPixels);
      }
      QImage blank(reference.size(), reference.format());
      blank.fill(Qt::white);
      EXPECT_GT(differing(reference, blank), kFewPixels);
      before = reference;
    }
    painted->setVisible(false);
    itself->setVisible(false);
  }
}

// Prose labels made beside each other in one window: painted ones
// (makeProseLabel) and full ones (the engine's label component), over
// shared settings whose links are heard.
struct LabelScene {
  QGuiApplication& app = ui::testing::guiApp();
  testing::ViewExecutors run;
  ui::ThemeObject theme;
  std::vector<std::string> opened;  // what left through the outer open action
  ui::ConversationEnvironment environment{
      ui::makeConversationServices(run.main.get_executor(),
                                   std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}),
                                   [this](const std::string& url) { opened.push_back(url); },
                                   [](const std::string&) {}),
      theme};
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  ProseLabelShared shared;
  quint64 time = 0;  // the events' clock

  LabelScene() {
    ui::TolmL10n::setLanguageOverride("en");
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
    shared.setEnvironment(&environment);
    shared.setSelectionEnabled(true);
    // Under the hosts, what a press no label takes reaches.
    engine.loadData("import QtQuick\nimport QtQuick.Window\n"
                    "Window { visible: true; width: 640; height: 300; color: \"white\"\n"
                    "  MouseArea { objectName: \"below\"; anchors.fill: parent; acceptedButtons: Qt.AllButtons\n"
                    "    property int presses: 0\n"
                    "    onPressed: presses += 1 }\n"
                    "  Item { objectName: \"painted\"; x: 10; y: 10; width: 300; height: 280 }\n"
                    "  Item { objectName: \"full\"; x: 330; y: 10; width: 300; height: 280 } }");
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  }
  ~LabelScene() {
    engine.clearComponentCache();
    for (QObject* root : engine.rootObjects()) delete root;
  }
  QQuickItem* host(const char* name) const { return testing::findItem(window->contentItem(), name); }
  void spin() { testing::settleWindow(run, window); }

  std::vector<std::pair<const char*, QVariant>> properties(const StyledText& text, double width) {
    return {{"width", width},
            {"styled", QVariant::fromValue(text)},
            {"plain", text.plain()},
            {"shared", QVariant::fromValue<QObject*>(&shared)}};
  }
  // A second apart: never one double click.
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, at, at, window->mapToGlobal(at), button, held, Qt::NoModifier);
    time += 1000;
    event.setTimestamp(time);
    QCoreApplication::sendEvent(window, &event);
  }
};

// A paragraph with a picture and a link after its third word.
StyledText wordsWithALink(int words) {
  QImage globe(166, 152, QImage::Format_ARGB32_Premultiplied);
  globe.fill(QColor(200, 40, 40));
  return wordsWithALink(words, 2, 2, globe);
}

StyledText runsOf(std::initializer_list<const char*> runs) {
  StyledText text;
  for (const char* run : runs) text.runs.push_back(StyledRun{QString::fromUtf8(run), {}, std::nullopt, 0, 0});
  return text;
}

// Each block's lines, as laid out: where each starts and how wide it is.
std::vector<std::vector<double>> linesOf(const QTextDocument& document) {
  std::vector<std::vector<double>> lines;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    for (int i = 0; layout && i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      lines.push_back({static_cast<double>(line.textStart()), line.x(), line.y(), line.naturalTextWidth()});
    }
  }
  return lines;
}

// A document laid out in a TextEdit's stead is set up as the edit's.
void expectSetUpAlike(const QTextDocument& own, const QTextDocument& edits) {
  const QTextOption option = own.defaultTextOption();
  const QTextOption edited = edits.defaultTextOption();
  EXPECT_EQ(option.alignment(), edited.alignment());
  EXPECT_EQ(option.textDirection(), edited.textDirection());
  EXPECT_EQ(option.wrapMode(), edited.wrapMode());
  EXPECT_EQ(option.useDesignMetrics(), edited.useDesignMetrics());
  EXPECT_EQ(own.documentMargin(), edits.documentMargin());
  EXPECT_EQ(own.defaultFont(), edits.defaultFont());
}

// A painted label lays its text out and draws it as the full label does,
// pixel for pixel: styled runs with a link and a picture, right-to-left
// text (aligned by its direction, or aligned left as a table's cell asks),
// a cell's text aligned right or centred and measured unwrapped, a
// heading's size and weight, an empty cell, and a width given again. It
// reads as the label: its plain text, length, font and ink.
TEST(PaintedProseLabelWindow, LaysOutAndDrawsAsTheFullLabel) {
  struct Case {
    const char* name;
    StyledText text;
    double width;
    std::optional<int> alignment;  // a cell's
    std::optional<double> pointSize;
    bool semibold;
    bool measured;
    double widthAfter;  // 0: none given again
  };
  const Case cases[] = {
      {"styled runs, a link and a picture", wordsWithALink(60), 260, std::nullopt, std::nullopt, false, false, 0},
      {"given another width", wordsWithALink(60), 260, std::nullopt, std::nullopt, false, false, 171.5},
      {"right to left", runsOf({"שלום עולם, ", "זהו משפט ארוך יותר שנשבר לשורות ", "ועוד מילים כאן."}), 200,
       std::nullopt, std::nullopt, false, false, 0},
      {"right to left, aligned left", runsOf({"שלום עולם"}), 200, Qt::AlignLeft, 14.0, false, true, 0},
      {"aligned right, measured", runsOf({"3 retries"}), 200, Qt::AlignRight, 14.0, false, true, 0},
      {"centred, measured, wrapping", runsOf({"a cell whose words wrap at its width"}), 120, Qt::AlignHCenter, 14.0,
       true, true, 0},
      {"aligned left, measured, wrapping", runsOf({"a cell whose words wrap at its width"}), 120, Qt::AlignLeft, 14.0,
       false, true, 0},
      {"aligned left, measured, then a width it fits", runsOf({"capture the anchor"}), -1, Qt::AlignLeft, 14.0, false,
       true, 200},
      {"aligned right, measured, then a width it fits", runsOf({"0.1 ms"}), -1, Qt::AlignRight, 14.0, false, true,
       200},
      {"aligned right, measured, two lines, then a width they fit", runsOf({"two\u2028lines"}), -1, Qt::AlignRight,
       14.0, false, true, 200},
      {"a heading's size and weight", runsOf({"A heading"}), 280, std::nullopt, 22.0, true, false, 0},
      {"empty, measured", StyledText{}, 120, Qt::AlignLeft, 14.0, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelScene scene;
    ASSERT_NE(scene.window, nullptr);
    auto properties = scene.properties(c.text, c.width);
    properties.emplace_back("selectionSemibold", c.semibold);
    if (c.alignment) properties.emplace_back("horizontalAlignment", *c.alignment);
    if (c.pointSize) properties.emplace_back("selectionPointSize", *c.pointSize);
    QQuickItem* painted = makeProseLabel(scene.engine, scene.host("painted"), properties, c.measured);
    QQuickItem* full = makeChildItem(proseLabelComponent(scene.engine), scene.host("full"), properties);
    ASSERT_NE(full, nullptr);
    auto* label = qobject_cast<PaintedProseLabel*>(painted);
    ASSERT_NE(label, nullptr);
    if (c.widthAfter > 0) {
      painted->setWidth(c.widthAfter);
      full->setWidth(c.widthAfter);
    }
    scene.spin();
    EXPECT_EQ(label->edit(), nullptr);
    EXPECT_EQ(painted->implicitHeight(), full->implicitHeight());
    EXPECT_EQ(painted->height(), full->height());
    if (c.measured) {
      EXPECT_EQ(painted->implicitWidth(), full->implicitWidth());
    }
    const QTextDocument* own = proseLabelDocument(painted);
    const QTextDocument* edits = proseLabelDocument(full);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(edits, nullptr);
    EXPECT_EQ(linesOf(*own), linesOf(*edits));
    // Set up alike, also where these lines would not show it.
    expectSetUpAlike(*own, *edits);
    for (const char* property : {"plain", "length", "font", "color", "selectionColor", "selectedText"}) {
      EXPECT_EQ(painted->property(property), full->property(property)) << property;
    }
    const QImage drawn = scene.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const QImage left = drawn.copy(10, 10, 300, 280);
    const QImage right = drawn.copy(330, 10, 300, 280);
    EXPECT_EQ(left, right);
    if (!c.text.empty()) {
      QImage blank(left.size(), left.format());
      blank.fill(Qt::white);
      EXPECT_NE(left, blank);
    }
  }
}

// A label that the items around it clip draws only what they leave of it,
// painted or full: nothing where they clip it away wholly.
TEST(PaintedProseLabelWindow, DrawsOnlyWhatTheItemsAroundItLeave) {
  struct Case {
    const char* name;
    double x;  // the label's in its host, which clips it at 140
    bool shows;
  };
  for (const Case& c : {Case{"clipped away wholly", 150, false}, Case{"clipped in part", 60, true}}) {
    SCOPED_TRACE(c.name);
    LabelScene scene;
    ASSERT_NE(scene.window, nullptr);
    for (const char* name : {"painted", "full"}) scene.host(name)->setClip(true);
    for (const char* name : {"painted", "full"}) scene.host(name)->setWidth(140);
    const auto properties = scene.properties(wordsWithALink(20), 140);
    QQuickItem* painted = makeProseLabel(scene.engine, scene.host("painted"), properties, false);
    QQuickItem* full = makeChildItem(proseLabelComponent(scene.engine), scene.host("full"), properties);
    ASSERT_NE(qobject_cast<PaintedProseLabel*>(painted), nullptr);
    ASSERT_NE(full, nullptr);
    painted->setX(c.x);
    full->setX(c.x);
    scene.spin();
    const QImage drawn = scene.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    for (const int left : {10, 330}) {  // the painted host's, the full one's
      const QImage inside = drawn.copy(left, 10, 140, 280);
      const QImage beyond = drawn.copy(left + 140, 10, 160, 280);
      QImage blank(inside.size(), inside.format());
      blank.fill(Qt::white);
      EXPECT_EQ(inside != blank, c.shows) << left;
      blank = QImage(beyond.size(), beyond.format());
      blank.fill(Qt::white);
      EXPECT_TRUE(beyond == blank) << left << ": drawn beyond the clip";
    }
  }
}

// A painted label becomes the full label as the reader reaches for it, and
// what the reader does then happens as on a full label made at once: a
// drag selects (and the label reads the selection and its offer), a click
// on a link opens it, a click where its view offers no selection selects
// nothing; a press of a button no label takes reaches the items below and
// leaves it painted; the pointer coming over it, keyboard focus and a call
// of the label's own make it full too. Until then an assistive technology
// reads it as static text named by its text, also when the technology
// comes on after it was made.
TEST(PaintedProseLabelWindow, BecomesTheFullLabelAsTheReaderReachesForIt) {
  const StyledText text = wordsWithALink(30);
  // Where the character at `position` stands in the painted label, in the
  // window.
  const auto pointAt = [](QQuickItem* label, int position) {
    const QTextDocument* document = proseLabelDocument(label);
    const QTextBlock block = document->findBlock(position);
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    const QPointF at = block.layout()->position() +
                       QPointF(line.cursorToX(position - block.position()) + 3, line.y() + line.height() / 2);
    return label->mapToScene(at);
  };
  const int site = text.plain().indexOf(QStringLiteral("the site")) + 1;  // the globe stands before it
  struct Case {
    const char* name;
    bool selectable;
    std::function<void(LabelScene&, QQuickItem*)> reach;
    bool promotes;
    bool selects;
    std::vector<std::string> opened;
    int presses;  // that reached the items below
  };
  const Case cases[] = {
      {"a drag over words", true,
       [&](LabelScene& s, QQuickItem* label) {
         const QPointF from = pointAt(label, 0);
         const QPointF to = pointAt(label, 40);
         s.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
         for (int step = 1; step <= 8; ++step) {
           s.mouse(QEvent::MouseMove, from + (to - from) * step / 8, Qt::NoButton, Qt::LeftButton);
         }
         s.mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
       },
       true, true, {}, 0},
      {"a click on a link", true,
       [&](LabelScene& s, QQuickItem* label) {
         s.mouse(QEvent::MouseButtonPress, pointAt(label, site), Qt::LeftButton, Qt::LeftButton);
         s.mouse(QEvent::MouseButtonRelease, pointAt(label, site), Qt::LeftButton, Qt::NoButton);
       },
       true, true, {"https://example.com/site"}, 0},
      {"a click on words of a view without selection", false,
       [&](LabelScene& s, QQuickItem* label) {
         s.mouse(QEvent::MouseButtonPress, pointAt(label, 0), Qt::LeftButton, Qt::LeftButton);
         s.mouse(QEvent::MouseButtonRelease, pointAt(label, 0), Qt::LeftButton, Qt::NoButton);
       },
       true, false, {}, 0},
      {"a press of a button the label does not take", true,
       [&](LabelScene& s, QQuickItem* label) {
         s.mouse(QEvent::MouseButtonPress, pointAt(label, 0), Qt::RightButton, Qt::RightButton);
         s.mouse(QEvent::MouseButtonRelease, pointAt(label, 0), Qt::RightButton, Qt::NoButton);
       },
       false, false, {}, 1},
      {"the pointer over it", true,
       [&](LabelScene& s, QQuickItem* label) {
         s.mouse(QEvent::MouseMove, pointAt(label, 0), Qt::NoButton, Qt::NoButton);
       },
       true, false, {}, 0},
      {"keyboard focus", true, [](LabelScene&, QQuickItem* label) { label->forceActiveFocus(); }, true, false, {}, 0},
      {"a selection asked for", true,
       [](LabelScene&, QQuickItem* label) {
         QMetaObject::invokeMethod(label, "select", Q_ARG(int, 0), Q_ARG(int, 6));
       },
       true, true, {}, 0},
  };
  // What a reach did, on a painted label or a full one.
  struct Outcome {
    QString selected;
    bool offered = false;  // a passage offered
    std::vector<std::string> opened;
    int presses = 0;  // that reached the items below
    bool focused = false;
    bool operator==(const Outcome&) const = default;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Outcome> outcomes;
    for (const bool paint : {true, false}) {
      LabelScene scene;
      ASSERT_NE(scene.window, nullptr);
      scene.shared.setSelectionEnabled(c.selectable);
      const auto properties = scene.properties(text, 280);
      QQuickItem* label = paint ? makeProseLabel(scene.engine, scene.host("painted"), properties)
                                : makeChildItem(proseLabelComponent(scene.engine), scene.host("full"), properties);
      ASSERT_NE(label, nullptr);
      auto* painted = qobject_cast<PaintedProseLabel*>(label);
      ASSERT_EQ(painted != nullptr, paint);
      QSignalSpy told(label, SIGNAL(selectedTextChanged()));
      scene.spin();
      if (painted) {
        ASSERT_EQ(painted->edit(), nullptr);
      }
      c.reach(scene, label);
      scene.spin();
      QQuickItem* edit = label;
      if (painted && !c.promotes) {
        EXPECT_EQ(painted->edit(), nullptr);
      } else if (painted) {
        ASSERT_NE(painted->edit(), nullptr);
        edit = painted->edit();
        EXPECT_EQ(edit->parentItem(), label);
        EXPECT_EQ(label->height(), edit->height());
        EXPECT_EQ(label->property("selectedText"), edit->property("selectedText"));
        EXPECT_EQ(label->property("selectionOffer"), edit->property("selectionOffer"));
      }
      Outcome outcome;
      outcome.selected = label->property("selectedText").toString();
      outcome.offered = !label->property("selectionOffer").toMap().value("passage").toString().isEmpty();
      outcome.opened = scene.opened;
      outcome.presses = testing::findItem(scene.window->contentItem(), "below")->property("presses").toInt();
      outcome.focused = edit->hasActiveFocus();
      // The label said its selection changed as it did.
      EXPECT_EQ(told.count() > 0, !outcome.selected.isEmpty());
      outcomes.push_back(outcome);
    }
    const Outcome& painted = outcomes[0];
    const Outcome& full = outcomes[1];
    EXPECT_EQ(painted.selected.toStdString(), full.selected.toStdString());
    EXPECT_EQ(painted.offered, full.offered);
    EXPECT_EQ(painted.opened, full.opened);
    EXPECT_EQ(painted.presses, full.presses);
    EXPECT_EQ(painted.focused, full.focused);
    // What the reach is for happened.
    EXPECT_EQ(!painted.selected.isEmpty(), c.selects) << painted.selected.toStdString();
    EXPECT_EQ(painted.opened, c.opened);
    EXPECT_EQ(painted.presses, c.presses);
  }

  for (const bool onFirst : {true, false}) {
    SCOPED_TRACE(onFirst ? "the technology on before the label is made" : "on once it is");
    struct Off {
      ~Off() { QAccessible::setActive(false); }
    } off;
    LabelScene scene;
    if (onFirst) QAccessible::setActive(true);
    QQuickItem* painted = makeProseLabel(scene.engine, scene.host("painted"), scene.properties(text, 280));
    if (!onFirst) QAccessible::setActive(true);
    scene.spin();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(painted);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), text.plain());
    EXPECT_EQ(qobject_cast<PaintedProseLabel*>(painted)->edit(), nullptr);
  }
}

// A painted label draws its row's marks (quote bars, an item's number or
// bullet) as the items they stand for draw them, pixel for pixel: the
// items made from the column's own components beside a label that draws
// none, placed as the row places them. Quotes one to three deep, numbers of
// one to three digits, each level's bullet, both appearances and the
// user bubble's ink, places off whole points, an appearance changed once
// drawn, a label made full, and the marks of a right-to-left paragraph at
// its right (a number read right to left).
TEST(PaintedProseLabelWindow, DrawsItsRowsMarksAsTheirItemsDo) {
  struct Case {
    const char* name;
    int depth;
    const char* bullet;  // a number's text, a glyph's name, or none
    bool numbered;
    bool dark;
    bool bubble;
    double x, y;  // the label's in its host: the row's indent and spacing
    bool turnsDark;
    bool promoted;
    bool rightToLeft = false;
  };
  const BulletMetrics metrics = bulletMetrics(1, 17);
  const double bulletWidth = metrics.minimumWidth + metrics.trailingPadding;
  const std::string level2(tokens::listMarkerSymbol(2));
  const std::string level3(tokens::listMarkerSymbol(3));
  const Case cases[] = {
      {"a quote", 1, nullptr, false, false, false, 19, 12, false, false},
      {"a quote two deep, off whole points", 2, nullptr, false, false, false, 38.4, 12.7, false, false},
      {"a quote three deep, dark", 3, nullptr, false, true, false, 57, 12, false, false},
      {"a number", 0, "1.", true, false, false, bulletWidth, 12, false, false},
      {"two digits, off whole points", 0, "42.", true, false, false, bulletWidth + 0.37, 12.45, false, false},
      {"three digits, dark", 0, "100.", true, true, false, bulletWidth + 19, 12, false, false},
      {"a bullet", 0, metrics.symbol.c_str(), false, false, false, bulletWidth, 12, false, false},
      {"a second level's bullet, off whole points", 0, level2.c_str(), false, false, false, bulletWidth * 2 + 0.3,
       12.6, false, false},
      {"a third level's bullet, dark", 0, level3.c_str(), false, true, false, bulletWidth * 3, 12, false, false},
      {"a number in a quote", 1, "7.", true, false, false, 19 + bulletWidth, 12, false, false},
      {"a bullet in a quote two deep, dark", 2, metrics.symbol.c_str(), false, true, false, 38 + bulletWidth, 12.5,
       false, false},
      {"the user bubble's ink", 1, "3.", true, false, true, 19 + bulletWidth, 12, false, false},
      {"the user bubble's ink, dark", 0, metrics.symbol.c_str(), false, true, true, bulletWidth, 12, false, false},
      {"turned dark once drawn", 1, "9.", true, false, false, 19 + bulletWidth, 12, true, false},
      {"a label made full", 1, "5.", true, false, false, 19 + bulletWidth, 12, false, true},
      {"right to left: a quote two deep", 2, nullptr, false, false, false, 38, 12, false, false, true},
      {"right to left: a number, off whole points", 0, "1.", true, false, false, bulletWidth + 0.4, 12.6, false,
       false, true},
      {"right to left: three digits in a quote, dark", 1, "100.", true, true, false, 19 + bulletWidth + 19, 12,
       false, false, true},
      {"right to left: a second level's bullet", 0, level2.c_str(), false, false, false, bulletWidth * 2, 12, false,
       false, true},
      {"right to left: a number made full", 1, "7)", true, false, false, 19 + bulletWidth, 12, false, true, true},
  };
  const StyledText text = runsOf({"capture the anchor before the merge, then restore it once the page is in"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelScene scene;
    ASSERT_NE(scene.window, nullptr);
    // A ground that neither appearance's marks have.
    const QColor ground(0x6A, 0x8C, 0xAF);
    scene.window->setColor(ground);
    scene.theme.setDark(c.dark);
    // The column's own components, as its rows make them.
    QQmlComponent column(&scene.engine);
    column.setData(QByteArray("import QtQuick\nimport Varn.Conversation 1.0\nAgentMarkdownBlocks { userBubble: ") +
                       (c.bubble ? "true" : "false") + " }",
                   QUrl());
    std::unique_ptr<QObject> blocks(column.create());
    ASSERT_NE(blocks, nullptr) << column.errorString().toStdString();
    auto* views = blocks->findChild<MarkdownBlockViews*>();
    ASSERT_NE(views, nullptr);

    constexpr double kWidth = 200;
    const auto properties = scene.properties(text, kWidth);
    QQuickItem* marked = makeProseLabel(scene.engine, scene.host("painted"), properties);
    QQuickItem* plain = makeProseLabel(scene.engine, scene.host("full"), properties);
    auto* label = qobject_cast<PaintedProseLabel*>(marked);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(qobject_cast<PaintedProseLabel*>(plain), nullptr);
    // A right-to-left row stands its label at its left, the indent and the
    // marks at its right.
    const double labelX = c.rightToLeft ? 10 : c.x;
    const double rowRight = labelX + kWidth + c.x;
    for (QQuickItem* item : {marked, plain}) item->setPosition(QPointF(labelX, c.y));
    RowMarks::Look look;
    look.userBubble = c.bubble;
    look.rightToLeft = c.rightToLeft;
    std::vector<QQuickItem*> items;
    for (int depth = 0; depth < c.depth; ++depth) {
      const double barX = c.rightToLeft ? rowRight - depth * 19.0 - tokens::md_blockquote_marker::width : depth * 19.0;
      look.bars.push_back(barX - labelX);
      QQuickItem* bar = makeChildItem(views->quoteBar(), scene.host("full"), {{"depth", depth}});
      ASSERT_NE(bar, nullptr);
      bar->setX(barX);
      items.push_back(bar);
    }
    if (c.bullet) {
      const double markerX = c.rightToLeft ? labelX + kWidth : c.x - bulletWidth;
      look.bullet = QString::fromUtf8(c.bullet);
      look.numbered = c.numbered;
      look.size = c.numbered ? 17 : metrics.pointSize;
      look.markerX = markerX - labelX;
      look.markerWidth = bulletWidth;
      QQuickItem* marker =
          makeChildItem(c.numbered ? views->numberMarker() : views->bulletMarker(), scene.host("full"),
                        {{"bullet", look.bullet}, {"size", look.size}, {"rightToLeft", c.rightToLeft}});
      ASSERT_NE(marker, nullptr);
      marker->setX(markerX);
      marker->setWidth(bulletWidth);
      items.push_back(marker);
    }
    for (QQuickItem* item : items) {
      item->stackBefore(plain);
      item->setY(c.y);
      item->setHeight(plain->height());
    }
    label->setMarks(std::make_shared<const RowMarks>(look));
    if (c.promoted) {
      label->promote();
      qobject_cast<PaintedProseLabel*>(plain)->promote();
      ASSERT_NE(label->edit(), nullptr);
    }
    scene.spin();
    if (c.turnsDark) {
      scene.window->grabWindow();
      scene.theme.setDark(true);
      scene.spin();
    }
    const QImage drawn = scene.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const QImage left = drawn.copy(0, 0, 320, 300);
    const QImage right = drawn.copy(320, 0, 320, 300);
    EXPECT_EQ(left, right);
    // The marks are drawn: the column beside the label is not bare.
    const QImage marks = drawn.copy(c.rightToLeft ? static_cast<int>(labelX + kWidth) : 10, 10, static_cast<int>(c.x), 60);
    QImage blank(marks.size(), marks.format());
    blank.fill(ground);
    EXPECT_NE(marks, blank);
  }
}

// A row's painted label draws the row's marks, and the row makes none of
// their items; but a number is its Text item while an assistive technology
// is on (which reads it as its text): made with the row then, or as the
// technology comes on, below the label.
TEST(MarkdownTextViewWindow, ARowsLabelDrawsItsMarksAndANumberIsAnItemWhileATechnologyIsOn) {
  struct Off {
    ~Off() { QAccessible::setActive(false); }
  } off;
  for (const char* when : {"off", "on before the rows are made", "on once they are"}) {
    SCOPED_TRACE(when);
    const std::string_view on(when);
    ProseFixture f;
    ASSERT_NE(f.view, nullptr);
    if (on == "on before the rows are made") QAccessible::setActive(true);
    f.view->setProperty("isOpenTail", false);
    f.view->setProperty("content", QStringLiteral("> quoted\n\n1. one\n2. two\n\n- a bullet\n"));
    ASSERT_TRUE(f.settleContent());
    QQuickItem* blocks = ProseFixture::find(f.view, "markdown.blocks");
    ASSERT_NE(blocks, nullptr);
    if (on == "on once they are") {
      QAccessible::setActive(true);
      f.spin();
    }
    const bool reads = on != "off";
    int rows = 0;
    QStringList numbers;
    for (QQuickItem* child : blocks->childItems()) {
      auto* row = qobject_cast<MarkdownBlockRow*>(child);
      if (!row) continue;
      ++rows;
      auto* label = qobject_cast<PaintedProseLabel*>(row->label());
      ASSERT_NE(label, nullptr);
      // Only a number's item, and only while a technology is on.
      const QList<QQuickItem*> children = row->childItems();
      for (QQuickItem* item : children) {
        if (item == label) continue;
        ASSERT_TRUE(reads);
        EXPECT_LT(children.indexOf(item), children.indexOf(label));
        const QList<QQuickItem*> texts = item->childItems();
        ASSERT_EQ(texts.size(), 1);
        numbers.push_back(texts.front()->property("text").toString());
      }
      const RowMarks* marks = label->marks();
      if (reads) {
        EXPECT_TRUE(!marks || !marks->look().numbered);
      } else {
        EXPECT_NE(marks, nullptr);
      }
    }
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(numbers, reads ? QStringList({"1.", "2."}) : QStringList());
  }
}

// A task item shows its state beside its text, and reads as a check box of
// that state named by its text, whether or not a technology is on: an open
// item and a done one look different on the frame drawn, and each marker
// stands beside its own item's first line, light and dark.
TEST(MarkdownTextViewWindow, ATaskItemShowsAndReadsItsState) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    ProseFixture f;
    ASSERT_NE(f.view, nullptr);
    f.theme.setDark(dark);
    // A ground that neither appearance's marks have.
    const QColor ground(0x6A, 0x8C, 0xAF);
    f.window->setColor(ground);
    f.view->setProperty("isOpenTail", false);
    f.view->setProperty("content", QStringLiteral("- [ ] open\n- [x] done\n- [ ] open\n"));
    ASSERT_TRUE(f.settleContent());
    QQuickItem* blocks = ProseFixture::find(f.view, "markdown.blocks");
    ASSERT_NE(blocks, nullptr);
    struct Marker {
      QQuickItem* item;
      QQuickItem* label;
    };
    std::vector<Marker> markers;
    for (QQuickItem* child : blocks->childItems()) {
      auto* row = qobject_cast<MarkdownBlockRow*>(child);
      if (!row) continue;
      QQuickItem* marker = ProseFixture::find(row, "markdown.task-marker");
      ASSERT_NE(marker, nullptr);
      markers.push_back({marker, row->label()});
    }
    ASSERT_EQ(markers.size(), 3u);
    const bool checked[] = {false, true, false};
    const char* names[] = {"open", "done", "open"};
    for (std::size_t i = 0; i < markers.size(); ++i) {
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(markers[i].item);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->role(), QAccessible::CheckBox);
      EXPECT_TRUE(read->state().checkable);
      EXPECT_EQ(static_cast<bool>(read->state().checked), checked[i]) << i;
      EXPECT_EQ(read->text(QAccessible::Name).toStdString(), names[i]);
      // Left of its label, its box within the label's first line.
      const QRectF box = markers[i].item->mapRectToScene(markers[i].item->childrenRect());
      const QRectF label = markers[i].label->mapRectToScene(QRectF(0, 0, 1, markers[i].label->height()));
      EXPECT_LE(box.right(), label.left());
      EXPECT_GE(box.top(), label.top() - 1);
      EXPECT_LE(box.bottom(), label.bottom() + 1);
    }
    // The frame drawn: every marker is drawn, a done item's filled (its ink
    // strays far more from the ground, over its box, than an open item's
    // ring's).
    const QImage frame = f.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const auto inked = [&](const Marker& m) {
      const QRect box = m.item->mapRectToScene(QRectF(0, 0, m.item->width(), m.label->height())).toAlignedRect();
      const QImage drawn = frame.copy(box);
      int ink = 0;
      for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
          const QColor at = drawn.pixelColor(x, y);
          ink += std::abs(at.red() - ground.red()) + std::abs(at.green() - ground.green()) +
                 std::abs(at.blue() - ground.blue());
        }
      }
      return ink;
    };
    const int open = inked(markers[0]);
    EXPECT_GT(open, 0);
    EXPECT_GT(inked(markers[2]), 0);
    EXPECT_GT(inked(markers[1]), open * 3 / 2);
  }
}

// Code cards beside each other in one window, each 300 wide: "drawn" at 10,
// whose body draws its rows, and "full" at 330, whose body is made at once;
// over an environment whose pasteboard is heard.
struct CodeScene {
  QGuiApplication& app = ui::testing::guiApp();
  testing::ViewExecutors run;
  ui::ThemeObject theme;
  std::vector<std::string> pasteboard;
  ui::ConversationEnvironment environment{
      ui::makeConversationServices(run.main.get_executor(),
                                   std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}),
                                   [](const std::string&) {},
                                   [this](const std::string& text) { pasteboard.push_back(text); }),
      theme};
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  quint64 time = 0;  // the events' clock

  CodeScene(const QString& code, const QString& language, bool plainText) {
    install();
    engine.rootContext()->setContextProperty("testCode", code);
    engine.rootContext()->setContextProperty("testLanguage", language);
    engine.rootContext()->setContextProperty("testPlain", plainText);
    load("Window { visible: true; width: 640; height: 300; color: \"white\"\n"
         "  CodeBlockView { objectName: \"drawn\"; x: 10; y: 10; width: 300\n"
         "    code: testCode; language: testLanguage; plainText: testPlain }\n"
         "  CodeBlockView { objectName: \"full\"; x: 330; y: 10; width: 300\n"
         "    code: testCode; language: testLanguage; plainText: testPlain } }");
    if (CodeBlockBody* made = body("full")) made->promote();
  }
  // A window of the module's items, over the same environment.
  explicit CodeScene(const QByteArray& window) {
    install();
    load(window);
  }
  void install() {
    ui::TolmL10n::setLanguageOverride("en");
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
  }
  void load(const QByteArray& document) {
    engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Varn.Conversation 1.0\n" + document);
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  }
  ~CodeScene() {
    engine.clearComponentCache();
    for (QObject* root : engine.rootObjects()) delete root;
  }
  QQuickItem* card(const char* name) const { return testing::findItem(window->contentItem(), name); }
  CodeBlockBody* body(const char* name) const {
    QQuickItem* made = card(name);
    return made ? made->findChild<CodeBlockBody*>() : nullptr;
  }
  // The TextEdit of a card's body, once made.
  QQuickItem* edit(const char* name) const {
    CodeBlockBody* made = body(name);
    return made && made->body() ? made->body()->property("edit").value<QQuickItem*>() : nullptr;
  }
  void spin() { testing::settleWindow(run, window); }
  // Where the character at `position` stands in a card's rows, in the
  // window: read off the drawn card's rows while it draws them (the two
  // cards' rows stand alike).
  QPointF pointAt(const char* name, int position) const {
    const CodeBlockBody* drawn = body("drawn");
    const QTextDocument* document = drawn->document();
    const QTextBlock block = document->findBlock(position);
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    const QPointF at = block.layout()->position() +
                       QPointF(line.cursorToX(position - block.position()) + 2, line.y() + line.height() / 2);
    return body(name)->mapToScene(at + QPointF(drawn->horizontalInset(), drawn->topInset()));
  }
  // A second apart: never one double click.
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, at, at, window->mapToGlobal(at), button, held, Qt::NoModifier);
    time += 1000;
    event.setTimestamp(time);
    QCoreApplication::sendEvent(window, &event);
  }
};

const QString kCppRows = QStringLiteral("// Capture the anchor first.\nauto anchor = view.capture();\nview.restore(anchor);");

// A code card's body draws its rows as the body it becomes does, pixel for
// pixel, and is as tall and as wide: coloured rows, rows wider than the
// card (clipped at its edge), right-to-left rows (aligned by their
// direction), plain text's insets, and the card given another width.
TEST(CodeBlockBodyWindow, DrawsItsRowsAsTheBodyDoes) {
  struct Case {
    const char* name;
    QString code;
    QString language;
    bool plainText;
    double widthAfter;  // 0: none given again
  };
  const Case cases[] = {
      {"coloured rows", kCppRows, "cpp", false, 0},
      {"rows wider than the card",
       "const auto anchor = view.captureTheAnchorBeforeTheMergeSoThatItCanBeRestored(page, model, options);\nx = 1",
       "cpp", false, 0},
      {"right to left", QStringLiteral("שלום עולם\nזהו משפט"), "txt", false, 0},
      {"plain text", QStringLiteral("$ make test\r\nall 412 tests passed\r\n"), "Plain text", true, 0},
      {"given another width", kCppRows, "cpp", false, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeScene scene(c.code, c.language, c.plainText);
    ASSERT_NE(scene.window, nullptr);
    if (c.widthAfter > 0) {
      scene.card("drawn")->setWidth(c.widthAfter);
      scene.card("full")->setWidth(c.widthAfter);
    }
    scene.spin();
    CodeBlockBody* drawn = scene.body("drawn");
    CodeBlockBody* full = scene.body("full");
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(drawn->body(), nullptr);
    QQuickItem* edit = scene.edit("full");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(drawn->height(), full->height());
    EXPECT_EQ(drawn->contentWidth(), full->contentWidth());
    EXPECT_EQ(scene.card("drawn")->implicitWidth(), scene.card("full")->implicitWidth());
    EXPECT_EQ(scene.card("drawn")->height(), scene.card("full")->height());
    const QTextDocument* own = drawn->document();
    const QTextDocument* edits = edit->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(linesOf(*own), linesOf(*edits));
    // Set up alike, also where these lines would not show it.
    expectSetUpAlike(*own, *edits);
    const QImage shown = scene.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const QRect area(0, 0, 310, static_cast<int>(scene.card("drawn")->height()) + 20);
    const QImage left = shown.copy(area);
    const QImage right = shown.copy(area.translated(320, 0));
    EXPECT_EQ(left, right);
    // The rows are drawn: the body is not one colour.
    const QImage rows = shown.copy(drawn->mapRectToScene(QRectF(0, 0, drawn->width(), drawn->height())).toRect());
    bool inked = false;
    for (int y = 0; y < rows.height() && !inked; ++y) {
      for (int x = 0; x < rows.width() && !inked; ++x) inked = rows.pixel(x, y) != rows.pixel(0, 0);
    }
    EXPECT_TRUE(inked);
  }
}

// A code card's frame draws its ground, header strip and border as the
// Rectangle items it stands for draw them, pixel for pixel: the card's look
// in both appearances, a strip of another colour, a place and size off
// whole points, corners wider than half the card, a border wider than its
// corners, translucent colours and a faded card.
TEST(CodeBlockFrameWindow, DrawsAsItsRectanglesDo) {
  struct Case {
    const char* name;
    double x, y, width, height, radius, header, border, opacity;
    const char* ground;
    const char* strip;
    const char* line;
  };
  const Case cases[] = {
      {"the card's look", 10, 10, 300, 150, 24, 41.33, 1, 1, "#F3F3F3", "#F3F3F3", "#D7D7D9"},
      {"dark", 10, 10, 300, 150, 24, 41.33, 1, 1, "#212121", "#212121", "#2C2C2C"},
      {"a strip of another colour", 10, 10, 300, 150, 24, 41.33, 1, 1, "#F3F3F3", "#C0D8F0", "#D7D7D9"},
      {"off whole points", 10.4, 7.6, 280.7, 120.2, 24, 37.5, 1, 1, "#F3F3F3", "#C0D8F0", "#D7D7D9"},
      {"a strip lower than a corner", 10, 10, 300, 150, 24, 10.5, 1, 1, "#F3F3F3", "#C0D8F0", "#D7D7D9"},
      {"corners wider than half the card", 10, 10, 300, 30, 24, 12, 1, 1, "#F3F3F3", "#C0D8F0", "#808080"},
      {"a border wider than its corners", 10, 10, 300, 150, 2, 20, 4.4, 1, "#F3F3F3", "#C0D8F0", "#808080"},
      {"translucent and faded", 10.5, 10.5, 300, 150, 24, 41.33, 1, 0.6, "#80FF0000", "#8000FF00", "#C00000FF"},
      {"no border", 10, 10, 300, 150, 24, 41.33, 0, 1, "#F3F3F3", "#C0D8F0", "#808080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Side by side, 320 apart: the frame, and the Rectangles it stands for.
    const QString look = QStringLiteral(
                             "width: %1; height: %2; opacity: %3\n"
                             "property real r: %4; property real strip: %5; property real line: %6\n"
                             "property color ground: \"%7\"; property color stripColor: \"%8\"; "
                             "property color lineColor: \"%9\"\n")
                             .arg(c.width)
                             .arg(c.height)
                             .arg(c.opacity)
                             .arg(c.radius)
                             .arg(c.header)
                             .arg(c.border)
                             .arg(QLatin1String(c.ground), QLatin1String(c.strip), QLatin1String(c.line));
    const QString document =
        QStringLiteral(
            "Window { visible: true; width: 660; height: 200; color: \"white\"\n"
            "  Item { id: a; objectName: \"frame\"; x: %1; y: %2\n%3"
            "    CodeBlockFrame { anchors.fill: parent; radius: a.r; color: a.ground\n"
            "      headerHeight: a.strip; headerColor: a.stripColor }\n"
            "    Rectangle { x: 20; y: 60; width: 260; height: 30; color: \"#336699\" }\n"
            "    CodeBlockFrame { anchors.fill: parent; radius: a.r; borderWidth: a.line; borderColor: a.lineColor } }\n"
            "  Item { id: b; x: %4; y: %2\n%3"
            "    Rectangle { anchors.fill: parent; radius: b.r; color: b.ground }\n"
            "    Item { width: parent.width; height: b.strip\n"
            "      Rectangle { anchors.fill: parent; radius: b.r; color: b.stripColor }\n"
            "      Rectangle { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom\n"
            "        height: Math.min(parent.height, b.r); color: b.stripColor } }\n"
            "    Rectangle { x: 20; y: 60; width: 260; height: 30; color: \"#336699\" }\n"
            "    Rectangle { anchors.fill: parent; radius: b.r; color: \"transparent\"\n"
            "      border.width: b.line; border.color: b.lineColor } } }")
            .arg(c.x)
            .arg(c.y)
            .arg(look)
            .arg(c.x + 320);
    CodeScene scene(document.toUtf8());
    ASSERT_NE(scene.window, nullptr);
    scene.spin();
    QQuickItem* frame = scene.card("frame");
    ASSERT_NE(frame, nullptr);
    const QImage shown = scene.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const QImage left = shown.copy(QRect(0, 0, 320, 200));
    const QImage right = shown.copy(QRect(320, 0, 320, 200));
    EXPECT_EQ(left, right);
    // The frame is drawn: its ground is not the window's white.
    EXPECT_NE(shown.pixelColor(frame->mapToScene(QPointF(c.width / 2, c.height - 5)).toPoint()), QColor(Qt::white));
  }
}

// A code card's header draws its title and copy glyph through the card's
// ground as the Text and the mirrored glyph item it stands for draw them,
// pixel for pixel, and is as large as the items it stands for were: both
// looks, the check mark, the plain text's inset, a place and size off
// whole points, a title that runs past the card (not elided, as the Text
// was not), a title in a fractional point size, dark switched on after the
// first draw, and a technology coming on later (then the title reads as
// its Text and the button copies as it is pressed, as it does as it is
// clicked and as Space and Return press it).
TEST(CodeBlockHeaderWindow, DrawsAsItsTextAndGlyphDo) {
  struct Case {
    const char* name;
    double x, y, width, top;
    const char* title;
    const char* font;
    bool copied;
    bool dark;
    bool darkLater;
    bool technologyLater;
  };
  const char* const medium = "Qt.font({ pixelSize: 13, weight: Font.Medium })";
  const Case cases[] = {
      {"the card's look", 10, 10, 300, 2, "C++", medium, false, false, false, false},
      {"dark", 10, 10, 300, 2, "Python", medium, false, true, false, false},
      {"the check mark", 10, 10, 300, 2, "Shell", medium, true, false, false, false},
      {"the check mark, dark", 10, 10, 300, 2, "Shell", medium, true, true, false, false},
      {"the plain text's inset", 10, 10, 300, 7.0 / 3, "Plain text", medium, false, false, false, false},
      {"off whole points", 10.4, 7.6, 280.7, 7.0 / 3, "TypeScript", medium, false, false, false, false},
      {"a title past the card", 10.5, 10, 200, 2,
       "A language title far longer than the card it heads, past its copy button", medium, false, false, false,
       false},
      {"a fractional point size", 10, 10.25, 300, 2, "Rust", "Qt.font({ pointSize: 9.75, weight: Font.Medium })",
       false, false, false, false},
      {"dark after the first draw", 10, 10, 300, 2, "Go", medium, false, false, true, false},
      {"a technology on later", 10, 10, 300, 2, "Kotlin", medium, false, false, false, true},
  };
  const auto looks = [](bool dark) {
    return dark ? std::pair<const char*, const char*>{"#212121", "#F5F5F7"}
                : std::pair<const char*, const char*>{"#F3F3F3", "#1D1D1F"};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Off {
      ~Off() { QAccessible::setActive(false); }
    } off;
    // One above the other, 200 apart: the header drawn by the ground, and
    // the items it stands for.
    const QString document =
        QStringLiteral(
            "import Varn.Ui 1.0\n"
            "Window { id: w; visible: true; width: 660; height: 400; color: \"white\"\n"
            "  property color ground; property color ink; property bool copied: %6\n"
            "  property string title: \"%7\"; property font titleFont: %8; property real top: %5\n"
            "  property int copies: 0\n"
            "  Item { objectName: \"drawn\"; x: %1; y: %2; width: %3; height: 150\n"
            "    CodeBlockFrame { anchors.fill: parent; radius: 24; color: w.ground; headerHeight: header.height\n"
            "      headerColor: w.ground; header: header }\n"
            "    CodeBlockHeader { id: header; objectName: \"header\"; width: parent.width; text: w.title\n"
            "      font: w.titleFont; color: w.ink; copied: w.copied; copyLabel: \"Copy\"; topInset: w.top\n"
            "      leadingInset: 16; trailingInset: 6; buttonSide: 44; onCopy: w.copies++ }\n"
            "    CodeBlockFrame { anchors.fill: parent; radius: 24; borderWidth: 1; borderColor: \"#D7D7D9\" } }\n"
            "  Item { x: %1; y: %4; width: %3; height: 150\n"
            "    CodeBlockFrame { anchors.fill: parent; radius: 24; color: w.ground; headerHeight: items.height\n"
            "      headerColor: w.ground }\n"
            "    Item { id: items; objectName: \"items\"; width: parent.width\n"
            "      height: row.height + w.top; implicitWidth: title.implicitWidth + copy.width + 16 + 6\n"
            "      Item { id: row; anchors.left: parent.left; anchors.right: parent.right\n"
            "        anchors.bottom: parent.bottom; anchors.leftMargin: 16; anchors.rightMargin: 6\n"
            "        height: Math.max(title.implicitHeight, copy.height)\n"
            "        Text { id: title; anchors.verticalCenter: parent.verticalCenter; text: w.title\n"
            "          textFormat: Text.PlainText; color: w.ink; font: w.titleFont }\n"
            "        Item { id: copy; anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter\n"
            "          width: 44; height: 44\n"
            "          TolmGlyph { anchors.centerIn: parent; name: w.copied ? \"checkmark\" : \"square.on.square\"\n"
            "            size: w.copied ? 16 : 14.75; color: w.ink\n"
            "            transform: Scale { origin.x: 7.375; xScale: w.copied ? 1 : -1 } } } } }\n"
            "    CodeBlockFrame { anchors.fill: parent; radius: 24; borderWidth: 1; borderColor: \"#D7D7D9\" } } }")
            .arg(c.x)
            .arg(c.y)
            .arg(c.width)
            .arg(c.y + 200)
            .arg(c.top, 0, 'g', 17)
            .arg(c.copied ? "true" : "false")
            .arg(QLatin1String(c.title))
            .arg(QLatin1String(c.font));
    CodeScene scene(document.toUtf8());
    ASSERT_NE(scene.window, nullptr);
    const auto look = [&](bool dark) {
      scene.window->setProperty("ground", QColor(QLatin1String(looks(dark).first)));
      scene.window->setProperty("ink", QColor(QLatin1String(looks(dark).second)));
    };
    look(c.dark);
    scene.spin();
    QQuickItem* header = scene.card("header");
    QQuickItem* items = scene.card("items");
    ASSERT_NE(header, nullptr);
    ASSERT_NE(items, nullptr);
    const auto expectAlike = [&] {
      EXPECT_EQ(header->height(), items->height());
      EXPECT_EQ(header->implicitWidth(), items->implicitWidth());
      const QImage shown = scene.window->grabWindow().convertToFormat(QImage::Format_RGB32);
      const QImage drawn = shown.copy(QRect(0, 0, 660, 200));
      const QImage stoodFor = shown.copy(QRect(0, 200, 660, 200));
      EXPECT_EQ(drawn, stoodFor);
      // The title and the glyph are drawn: the header is not one colour.
      const QImage strip = shown.copy(header->mapRectToScene(QRectF(20, 0, c.width - 40, header->height())).toRect());
      int inked = 0;
      for (int y = 0; y < strip.height(); ++y) {
        for (int x = 0; x < strip.width(); ++x) inked += strip.pixel(x, y) != strip.pixel(0, 0) ? 1 : 0;
      }
      EXPECT_GT(inked, 20);
    };
    expectAlike();
    if (c.darkLater) {
      look(true);
      scene.spin();
      expectAlike();
    }
    QQuickItem* title = testing::findItem(header, "code-block.language");
    QQuickItem* button = testing::findItem(header, "code-block.copy");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->width(), 44);
    testing::clickItem(scene.run, scene.window, scene.time, button);
    scene.spin();
    EXPECT_EQ(scene.window->property("copies").toInt(), 1);
    // By keyboard: a Tab stop that Space, Return and Enter each press once;
    // a key held down, another key or Return with a modifier copy nothing.
    EXPECT_TRUE(button->activeFocusOnTab());
    button->forceActiveFocus(Qt::TabFocusReason);
    const struct {
      int key;
      Qt::KeyboardModifiers modifiers;
      bool autoRepeat;
      int copies;
    } keys[] = {{Qt::Key_Space, Qt::NoModifier, false, 1},   {Qt::Key_Return, Qt::NoModifier, false, 1},
                {Qt::Key_Enter, Qt::KeypadModifier, false, 1}, {Qt::Key_Space, Qt::NoModifier, true, 0},
                {Qt::Key_Return, Qt::ControlModifier, false, 0}, {Qt::Key_C, Qt::NoModifier, false, 0}};
    for (const auto& press : keys) {
      const int before = scene.window->property("copies").toInt();
      QKeyEvent down(QEvent::KeyPress, press.key, press.modifiers, QString(), press.autoRepeat);
      QCoreApplication::sendEvent(scene.window, &down);
      QKeyEvent up(QEvent::KeyRelease, press.key, press.modifiers, QString(), press.autoRepeat);
      QCoreApplication::sendEvent(scene.window, &up);
      scene.spin();
      EXPECT_EQ(scene.window->property("copies").toInt() - before, press.copies) << press.key;
    }
    const int copied = scene.window->property("copies").toInt();
    if (c.technologyLater) {
      QAccessible::setActive(true);
      scene.spin();
      expectAlike();
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(title);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->role(), QAccessible::StaticText);
      EXPECT_EQ(read->text(QAccessible::Name).toStdString(), c.title);
      QAccessibleInterface* pressed = QAccessible::queryAccessibleInterface(button);
      ASSERT_NE(pressed, nullptr);
      EXPECT_EQ(pressed->role(), QAccessible::Button);
      EXPECT_EQ(pressed->text(QAccessible::Name).toStdString(), "Copy");
      ASSERT_NE(pressed->actionInterface(), nullptr);
      pressed->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
      scene.spin();
      EXPECT_EQ(scene.window->property("copies").toInt(), copied + 1);
    }
  }
}

// A code card's body becomes the body the reader selects and scrolls as
// the reader reaches for it, and what the reader does then happens as on a
// body made at once: a drag selects the rows it crosses; the wheel (handed
// on), the pointer coming over it and keyboard focus make it; a press of a
// button the body does not take leaves it drawn.
// Until then an assistive technology reads it as static text named by its
// code.
TEST(CodeBlockBodyWindow, BecomesTheBodyAsTheReaderReachesForIt) {
  const QString wide = QStringLiteral("const auto anchor = view.captureTheAnchorBeforeTheMergeSoThatItCanBeRestored();\n") +
                       kCppRows;
  struct Case {
    const char* name;
    std::function<void(CodeScene&, const char*)> reach;
    bool promotes;
    bool selects;
    bool scrolls = false;
  };
  const Case cases[] = {
      {"a drag over the rows",
       [](CodeScene& s, const char* name) {
         const QPointF from = s.pointAt(name, 0);
         const QPointF to = s.pointAt(name, 100);
         s.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
         for (int step = 1; step <= 8; ++step) {
           s.mouse(QEvent::MouseMove, from + (to - from) * step / 8, Qt::NoButton, Qt::LeftButton);
         }
         s.mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
       },
       true, true},
      {"the wheel over it",
       [](CodeScene& s, const char* name) {
         const QPointF at = s.pointAt(name, 5);
         QWheelEvent wheel(at, s.window->mapToGlobal(at), QPoint(), QPoint(-120, 0), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
         QCoreApplication::sendEvent(s.window, &wheel);
       },
       true, false, true},
      {"a press of a button the body does not take",
       [](CodeScene& s, const char* name) {
         s.mouse(QEvent::MouseButtonPress, s.pointAt(name, 3), Qt::RightButton, Qt::RightButton);
         s.mouse(QEvent::MouseButtonRelease, s.pointAt(name, 3), Qt::RightButton, Qt::NoButton);
       },
       false, false},
      {"the pointer over it",
       [](CodeScene& s, const char* name) {
         s.mouse(QEvent::MouseMove, s.pointAt(name, 3), Qt::NoButton, Qt::NoButton);
       },
       true, false},
      {"keyboard focus", [](CodeScene& s, const char* name) { s.body(name)->forceActiveFocus(); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What a reach did, on a drawn body or one made at once.
    struct Outcome {
      QString selected;
      double scrolled = 0;
      bool focused = false;
    };
    std::vector<Outcome> outcomes;
    for (const char* name : {"drawn", "full"}) {
      CodeScene scene(wide, "cpp", false);
      ASSERT_NE(scene.window, nullptr);
      scene.spin();
      CodeBlockBody* body = scene.body(name);
      ASSERT_NE(body, nullptr);
      const bool drawn = qstrcmp(name, "drawn") == 0;
      ASSERT_EQ(body->body() == nullptr, drawn);
      // The points reached for are read off the drawn card's rows, which
      // stand as the full one's.
      ASSERT_NE(scene.body("drawn")->document(), nullptr);
      c.reach(scene, name);
      scene.spin();
      if (drawn && !c.promotes) {
        EXPECT_EQ(body->body(), nullptr);
        outcomes.push_back({});
        continue;
      }
      ASSERT_NE(body->body(), nullptr);
      // The wheel flicks the body: what it scrolled is read once the flick
      // has ended (the bound only catches a flick that never ends).
      const auto flickEnds = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (body->body()->property("moving").toBool() && std::chrono::steady_clock::now() < flickEnds) scene.spin();
      EXPECT_FALSE(body->body()->property("moving").toBool());
      EXPECT_EQ(body->body()->parentItem(), body);
      EXPECT_EQ(body->height(), body->body()->height());
      QQuickItem* edit = scene.edit(name);
      ASSERT_NE(edit, nullptr);
      Outcome outcome;
      outcome.selected = edit->property("selectedText").toString();
      outcome.scrolled = body->body()->property("contentX").toDouble();
      outcome.focused = edit->hasActiveFocus();
      outcomes.push_back(outcome);
    }
    const Outcome& drawn = outcomes[0];
    const Outcome& full = outcomes[1];
    EXPECT_EQ(drawn.selected.toStdString(), full.selected.toStdString());
    EXPECT_EQ(drawn.scrolled, full.scrolled);
    if (c.promotes) {
      EXPECT_EQ(drawn.focused, full.focused);
    }
    // What the reach is for happened.
    EXPECT_EQ(!drawn.selected.isEmpty(), c.selects) << drawn.selected.toStdString();
    if (c.selects) {
      EXPECT_TRUE(wide.startsWith(drawn.selected)) << drawn.selected.toStdString();
    }
    EXPECT_EQ(drawn.scrolled > 0, c.scrolls) << drawn.scrolled;
  }

  for (const bool onFirst : {true, false}) {
    SCOPED_TRACE(onFirst ? "the technology on before the card is made" : "on once it is");
    struct Off {
      ~Off() { QAccessible::setActive(false); }
    } off;
    if (onFirst) QAccessible::setActive(true);
    CodeScene scene(kCppRows, "cpp", false);
    if (!onFirst) QAccessible::setActive(true);
    scene.spin();
    CodeBlockBody* body = scene.body("drawn");
    ASSERT_NE(body, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(body);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), kCppRows);
    EXPECT_EQ(body->body(), nullptr);
  }
}

// A code card's copy button copies its code as the reader clicks it and as
// an assistive technology presses it, its body drawn or made, and shows the
// check mark.
TEST(CodeBlockBodyWindow, TheCopyButtonCopiesTheCode) {
  for (const char* name : {"drawn", "full"}) {
    for (const bool accessibly : {false, true}) {
      SCOPED_TRACE(std::string(name) + (accessibly ? ", pressed accessibly" : ", clicked"));
      struct Off {
        ~Off() { QAccessible::setActive(false); }
      } off;
      if (accessibly) QAccessible::setActive(true);
      CodeScene scene(kCppRows, "cpp", false);
      ASSERT_NE(scene.window, nullptr);
      scene.spin();
      QQuickItem* card = scene.card(name);
      QQuickItem* copy = testing::findItem(card, "code-block.copy");
      ASSERT_NE(copy, nullptr);
      if (accessibly) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(copy);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->role(), QAccessible::Button);
        ASSERT_NE(button->actionInterface(), nullptr);
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
      } else {
        testing::clickItem(scene.run, scene.window, scene.time, copy);
      }
      scene.spin();
      EXPECT_EQ(scene.pasteboard, std::vector<std::string>{kCppRows.toStdString()});
      QObject* model = card->property("model").value<QObject*>();
      ASSERT_NE(model, nullptr);
      EXPECT_TRUE(model->property("copied").toBool());
    }
  }
}


void pressKey(QQuickWindow& window, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent down(QEvent::KeyPress, code, modifiers);
  QCoreApplication::sendEvent(&window, &down);
  QKeyEvent up(QEvent::KeyRelease, code, modifiers);
  QCoreApplication::sendEvent(&window, &up);
}

// A paragraph with a link over two lines whose text holds a code span, a
// mail address, a link that opens nothing and an annotation reference.
StyledText paragraphOfLinks() {
  const auto linkTo = [](const char* destination) {
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(QString::fromLatin1(destination));
    format.setFontUnderline(true);
    return format;
  };
  StyledText text;
  const auto run = [&](const char* piece, const QTextCharFormat& format) {
    text.runs.push_back(StyledRun{QString::fromUtf8(piece), format, std::nullopt, 0, 0});
  };
  QTextCharFormat code = linkTo("https://example.com/notes");
  code.setFontFamilies({QStringLiteral("monospace")});
  run("Read ", {});
  run("the notes on how the anchor is captured before ", linkTo("https://example.com/notes"));
  run("merge()", code);
  run(" runs", linkTo("https://example.com/notes"));
  run(", write to ", {});
  run("team@example.com", linkTo("mailto:team@example.com"));
  run(", see ", {});
  run("the file", linkTo("file:///etc/passwd"));
  run(" and ", {});
  run("Note 1", linkTo("varn-annotation://reference/1"));
  run(".", {});
  return text;
}

// The links of a prose label are Tab stops in the order they are read, a
// painted label's as a full one's: one item over the label until Tab
// comes to it (no stop made before), then a stop a link, entered at the
// first by Tab and at the last by Shift+Tab; a link that opens nothing is
// none. Each stands over its text's lines, which the ring goes round;
// Return and Enter open it as a click would (the outer open action, an
// annotation reference to the label's view), Space and other keys not;
// an assistive technology reads each as a link named by its text and
// where it goes, and presses it.
TEST(ProseLinkStopsWindow, EachLinkIsATabStopThatReturnOpens) {
  LabelScene scene;
  ASSERT_NE(scene.window, nullptr);
  scene.window->requestActivate();
  const StyledText text = paragraphOfLinks();
  const auto properties = scene.properties(text, 220);
  QQuickItem* painted = makeProseLabel(scene.engine, scene.host("painted"), properties, false);
  QQuickItem* full = makeChildItem(proseLabelComponent(scene.engine), scene.host("full"), properties);
  ASSERT_NE(qobject_cast<PaintedProseLabel*>(painted), nullptr);
  ASSERT_NE(full, nullptr);
  attachLinkStops(*full);
  scene.spin();
  QSignalSpy annotations(&scene.shared, &ProseLabelShared::annotationActivated);
  const auto stopsOf = [](QQuickItem* label) {
    auto* stops = label->findChild<ProseLinkStops*>(QString(), Qt::FindDirectChildrenOnly);
    return stops ? stops->stops() : std::vector<ProseLinkStop*>{};
  };
  // Nothing made until the keyboard comes.
  EXPECT_TRUE(stopsOf(painted).empty());
  EXPECT_TRUE(stopsOf(full).empty());

  const auto focused = [&] { return qobject_cast<ProseLinkStop*>(scene.window->activeFocusItem()); };
  const auto destinationNow = [&] {
    const ProseLinkStop* stop = focused();
    return stop ? stop->destination().toStdString() : std::string("none");
  };
  const std::vector<std::string> order{"https://example.com/notes", "mailto:team@example.com",
                                       "varn-annotation://reference/1"};
  // A stop stands over its link's lines as laid out: its rectangles from
  // its first character's line to its last one's, the first from where
  // the link begins, within the stop, which stands within the label.
  const int start = text.plain().indexOf(QStringLiteral("the notes"));
  const int end = text.plain().indexOf(QStringLiteral(", write"));
  const auto expectOverItsLines = [&](QQuickItem* label, ProseLinkStop* stop) {
    const QTextDocument* document = proseLabelDocument(label);
    ASSERT_NE(document, nullptr);
    const QVariantList rects = stop->focusRingRects();
    ASSERT_FALSE(rects.isEmpty());
    const QTextBlock block = document->findBlock(start);
    const QTextLine first = block.layout()->lineForTextPosition(start - block.position());
    const QTextLine last = block.layout()->lineForTextPosition(end - 1 - block.position());
    const QRectF top = stop->mapRectToItem(label, rects.front().toRectF());
    EXPECT_NEAR(top.left(), first.cursorToX(start - block.position()), 0.5);
    EXPECT_NEAR(top.top(), first.y(), 0.5);
    EXPECT_EQ(rects.size(), last.lineNumber() - first.lineNumber() + 1);
    EXPECT_NEAR(stop->mapRectToItem(label, rects.back().toRectF()).bottom(), last.y() + last.height(), 0.5);
    EXPECT_TRUE(QRectF(0, 0, label->width(), label->height() + 0.5)
                    .contains(stop->mapRectToItem(label, QRectF(0, 0, stop->width(), stop->height()))));
  };
  for (QQuickItem* label : {painted, full}) {
    SCOPED_TRACE(label == painted ? "painted" : "full");
    for (const std::string& destination : order) {
      pressKey(*scene.window, Qt::Key_Tab);
      scene.spin();
      EXPECT_EQ(destinationNow(), destination);
      ASSERT_NE(focused(), nullptr);
      EXPECT_EQ(focused()->parentItem()->parentItem(), label);
    }
    const std::vector<ProseLinkStop*> made = stopsOf(label);
    ASSERT_EQ(made.size(), order.size());
    EXPECT_GE(made.front()->focusRingRects().size(), 2) << "the first link stands on one line";
    expectOverItsLines(label, made.front());
  }
  // Laid out at another width, the stops follow the lines.
  for (QQuickItem* label : {painted, full}) label->setWidth(290);
  scene.spin();
  for (QQuickItem* label : {painted, full}) {
    SCOPED_TRACE(label == painted ? "painted, wider" : "full, wider");
    expectOverItsLines(label, stopsOf(label).front());
  }
  // Shift+Tab goes back the same way, into the painted label at its last.
  for (const std::string& destination : {order[1], order[0], order[2], order[1]}) {
    pressKey(*scene.window, Qt::Key_Backtab, Qt::ShiftModifier);
    scene.spin();
    EXPECT_EQ(destinationNow(), destination);
  }
  EXPECT_EQ(focused()->parentItem()->parentItem(), painted);

  // Return and Enter open; Space, a key held down and Return with a
  // modifier not.
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool opens;
  } keys[] = {{Qt::Key_Space, Qt::NoModifier, false},
              {Qt::Key_Return, Qt::ControlModifier, false},
              {Qt::Key_Return, Qt::NoModifier, true},
              {Qt::Key_Enter, Qt::KeypadModifier, true}};
  for (const auto& press : keys) {
    const std::size_t before = scene.opened.size();
    pressKey(*scene.window, press.key, press.modifiers);
    scene.spin();
    EXPECT_EQ(scene.opened.size(), before + (press.opens ? 1 : 0)) << press.key;
  }
  EXPECT_EQ(scene.opened.back(), order[1]);
  EXPECT_NE(qobject_cast<PaintedProseLabel*>(painted)->edit(), nullptr) << "opened as the full label opens it";
  EXPECT_EQ(focused(), stopsOf(painted)[1]) << "the focus stays on the link";
  // An annotation reference goes to the view.
  stopsOf(full)[2]->forceActiveFocus(Qt::TabFocusReason);
  pressKey(*scene.window, Qt::Key_Return);
  scene.spin();
  ASSERT_EQ(annotations.count(), 1);
  EXPECT_EQ(annotations.front().front().toString(), QStringLiteral("varn-annotation://reference/1"));

  // As an assistive technology reads them, and presses one.
  struct Off {
    ~Off() { QAccessible::setActive(false); }
  } off;
  QAccessible::setActive(true);
  scene.spin();
  const std::vector<std::string> names{"the notes on how the anchor is captured before merge() runs, "
                                       "https://example.com/notes",
                                       "team@example.com, mailto:team@example.com", "Note 1"};
  for (QQuickItem* label : {painted, full}) {
    const std::vector<ProseLinkStop*> made = stopsOf(label);
    ASSERT_EQ(made.size(), names.size());
    for (std::size_t at = 0; at < made.size(); ++at) {
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(made[at]);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->role(), QAccessible::Link);
      // The names stand in isolates of their own: compared without them.
      QString name = read->text(QAccessible::Name);
      name.remove(QChar(0x2068)).remove(QChar(0x2069));
      EXPECT_EQ(name.toStdString(), names[at]);
    }
  }
  QAccessibleInterface* pressed = QAccessible::queryAccessibleInterface(stopsOf(full)[0]);
  ASSERT_NE(pressed, nullptr);
  ASSERT_NE(pressed->actionInterface(), nullptr);
  const std::size_t before = scene.opened.size();
  pressed->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  scene.spin();
  ASSERT_EQ(scene.opened.size(), before + 1);
  EXPECT_EQ(scene.opened.back(), order[0]);

  // With the technology on, a label's stops are made as it is.
  QQuickItem* another = makeProseLabel(scene.engine, scene.host("painted"), properties, false);
  ASSERT_NE(another, nullptr);
  EXPECT_EQ(stopsOf(another).size(), order.size());
  // A label without a link that opens gets nothing.
  QQuickItem* plain = makeProseLabel(scene.engine, scene.host("painted"), scene.properties(runsOf({"no links"}), 220));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->findChild<ProseLinkStops*>(), nullptr);
}

// A code card whose rows are wider than it is a Tab stop, drawn or made:
// Tab comes to its rows (a drawn body makes the body, whose rows then take
// the focus and the body no more), the ring goes round the scrolling
// rows, Left and Right scroll them, Home and End to their ends, and
// Shift+Tab goes back to the copy button. A card whose rows fit takes no
// Tab but its copy button's.
TEST(CodeBlockBodyWindow, RowsThatScrollSidewaysAreATabStop) {
  const QString wide =
      QStringLiteral("const auto anchor = view.captureTheAnchorBeforeTheMergeSoThatItCanBeRestoredAfterwards();\n") +
      kCppRows;
  for (const bool scrolls : {true, false}) {
    SCOPED_TRACE(scrolls ? "wider than the card" : "fitting it");
    CodeScene scene(scrolls ? wide : kCppRows, "cpp", false);
    ASSERT_NE(scene.window, nullptr);
    scene.window->requestActivate();
    scene.spin();
    EXPECT_EQ(scene.body("drawn")->activeFocusOnTab(), scrolls);
    EXPECT_FALSE(scene.body("full")->activeFocusOnTab()) << "the made body's rows take Tab";
    for (const char* name : {"drawn", "full"}) {
      SCOPED_TRACE(name);
      QQuickItem* copy = testing::findItem(scene.card(name), "code-block.copy");
      ASSERT_NE(copy, nullptr);
      copy->forceActiveFocus(Qt::TabFocusReason);
      pressKey(*scene.window, Qt::Key_Tab);
      scene.spin();
      QQuickItem* rows = scene.edit(name);
      if (!scrolls) {
        EXPECT_TRUE(rows == nullptr || !rows->hasActiveFocus());
        continue;
      }
      ASSERT_NE(rows, nullptr);
      EXPECT_TRUE(rows->hasActiveFocus());
      EXPECT_TRUE(rows->activeFocusOnTab());
      EXPECT_FALSE(scene.body(name)->activeFocusOnTab());
      EXPECT_EQ(rows->property("focusRingItem").value<QQuickItem*>(), scene.body(name)->body());
      QQuickItem* view = scene.body(name)->body();
      const double furthest = view->property("contentWidth").toDouble() - view->width();
      ASSERT_GT(furthest, 40);
      const struct {
        int key;
        double to;
      } keys[] = {{Qt::Key_Right, 40}, {Qt::Key_Right, 80}, {Qt::Key_Left, 40}, {Qt::Key_End, furthest},
                  {Qt::Key_Home, 0}};
      for (const auto& press : keys) {
        pressKey(*scene.window, press.key);
        scene.spin();
        EXPECT_EQ(view->property("contentX").toDouble(), press.to) << press.key;
      }
      pressKey(*scene.window, Qt::Key_Backtab, Qt::ShiftModifier);
      scene.spin();
      EXPECT_TRUE(copy->hasActiveFocus()) << "Shift+Tab went back to the copy button";
    }
  }
}

// The links of a reply's text while it streams and of a user's plain
// prose are Tab stops as a settled reply's are: each that opens, in the
// paragraph's order, within its text, Return opening it through the outer
// open action and Space not. A streaming paragraph's stops follow its text
// as it grows, the focused one kept; a link whose text reads as another
// place than it goes, or that opens nothing, is none while it streams.
TEST(ProseLinkStopsWindow, StreamingTextAndAUsersProseTakeTabAtTheirLinks) {
  const auto focusedLink = [](QQuickWindow* window) {
    return qobject_cast<ProseLinkStop*>(window->activeFocusItem());
  };
  const auto destination = [&](QQuickWindow* window) {
    const ProseLinkStop* stop = focusedLink(window);
    return stop ? stop->destination().toStdString() : std::string("none");
  };
  const auto press = [](ProseFixture& f, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    pressKey(*f.window, key, modifiers);
    f.spin();
  };
  const auto expectWithin = [](QQuickItem* stop, QQuickItem* text) {
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(qobject_cast<ProseLinkStop*>(stop)->focusRingRects().isEmpty());
    EXPECT_GT(stop->width(), 0);
    EXPECT_TRUE(QRectF(0, 0, text->width() + 0.5, text->height() + 0.5)
                    .contains(stop->mapRectToItem(text, QRectF(0, 0, stop->width(), stop->height()))));
  };
  {
    SCOPED_TRACE("a reply that streams");
    ProseFixture f;
    ASSERT_NE(f.view, nullptr);
    f.window->requestActivate();
    f.view->setProperty("isOpenTail", true);
    std::string text =
        "See [the notes](https://example.com/notes), [paypal.com](https://evil.example/), "
        "[a file](file:///etc/passwd) and [the **team**](mailto:team@example.com)";
    f.stream(text);
    const std::vector<QQuickItem*> paragraphs = f.paragraphs();
    ASSERT_EQ(paragraphs.size(), 1u);
    press(f, Qt::Key_Tab);
    EXPECT_EQ(destination(f.window), "https://example.com/notes");
    ProseLinkStop* first = focusedLink(f.window);
    expectWithin(first, paragraphs[0]);
    // The text grows by a link: the focus stays where it is.
    text += ", then [more](https://example.com/more).";
    f.stream(text);
    EXPECT_EQ(focusedLink(f.window), first);
    for (const char* next : {"mailto:team@example.com", "https://example.com/more"}) {
      press(f, Qt::Key_Tab);
      EXPECT_EQ(destination(f.window), next);
    }
    expectWithin(focusedLink(f.window), paragraphs[0]);
    press(f, Qt::Key_Space);
    EXPECT_TRUE(f.opened.empty());
    press(f, Qt::Key_Return);
    EXPECT_EQ(f.opened, std::vector<std::string>{"https://example.com/more"});
    for (const char* back : {"mailto:team@example.com", "https://example.com/notes"}) {
      press(f, Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_EQ(destination(f.window), back);
    }
  }
  {
    SCOPED_TRACE("a user's prose");
    ProseFixture f(userMessage("Read https://example.com/a first, then write to team@example.com."));
    ASSERT_NE(f.window, nullptr);
    f.window->requestActivate();
    f.spin();
    QQuickItem* prose = testing::findShownItem(f.window->contentItem(), "message.user-text");
    ASSERT_NE(prose, nullptr);
    // Tab through the row's stops: the links among them, in order.
    std::vector<std::string> links;
    for (int step = 0; step < 8 && links.size() < 2; ++step) {
      press(f, Qt::Key_Tab);
      if (ProseLinkStop* stop = focusedLink(f.window)) {
        links.push_back(stop->destination().toStdString());
        expectWithin(stop, prose);
      }
    }
    EXPECT_EQ(links, (std::vector<std::string>{"https://example.com/a", "mailto:team@example.com"}));
    press(f, Qt::Key_Return);
    EXPECT_EQ(f.opened, std::vector<std::string>{"mailto:team@example.com"});
  }
}

// A table wider than its card takes Tab and scrolls by its keys: Left and
// Right toward their side, Home and End to the start and the end of its
// lines, the start at the right of a table that reads right to left,
// which opens there; so does its rest where its lines are wider than the
// card. Up and Down are not its own.
TEST(MarkdownTableViewWindow, AWideTableTakesTabAndScrollsByItsKeys) {
  for (const bool rightToLeft : {false, true}) {
    SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
    ProseFixture f(true);
    ASSERT_NE(f.view, nullptr);
    f.window->requestActivate();
    // Eight columns of long words, 20 rows: the cells past the limit (120)
    // are its rest.
    const std::string word = rightToLeft ? "\u05E9\u05DC\u05D5\u05DD\u05E2\u05D5\u05DC\u05DD" : "anchoring";
    std::string cell;
    for (int i = 0; i < 4; ++i) cell += word;
    std::string table = "|";
    for (int c = 0; c < 8; ++c) table += " " + cell + " |";
    table += "\n|";
    for (int c = 0; c < 8; ++c) table += " --- |";
    table += "\n";
    for (int r = 0; r < 20; ++r) {
      table += "|";
      for (int c = 0; c < 8; ++c) table += " " + cell + std::to_string(r) + " |";
      table += "\n";
    }
    f.view->setProperty("content", QString::fromStdString(table));
    ASSERT_TRUE(f.settleContent());
    f.spin();
    QQuickItem* scroll = ProseFixture::find(f.view, "markdown.table.scroll");
    QQuickItem* rest = ProseFixture::find(f.view, "markdown.table.rest");
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(rest, nullptr);
    for (QQuickItem* view : {scroll, rest}) {
      SCOPED_TRACE(view == scroll ? "the cells" : "the rest");
      EXPECT_TRUE(view->activeFocusOnTab());
      const double furthest = view->property("contentWidth").toDouble() - view->width();
      ASSERT_GT(furthest, 80);
      EXPECT_NEAR(view->property("contentX").toDouble(), rightToLeft ? furthest : 0, 0.5) << "opens at its start";
      // By Tab from the one before it.
      for (int step = 0; step < 6 && f.window->activeFocusItem() != view; ++step) {
        pressKey(*f.window, Qt::Key_Tab);
        f.spin();
      }
      ASSERT_EQ(f.window->activeFocusItem(), view);
      const double start = rightToLeft ? furthest : 0;
      const double end = rightToLeft ? 0 : furthest;
      const struct {
        int key;
        double to;
      } keys[] = {{Qt::Key_End, end},
                  {Qt::Key_Home, start},
                  {rightToLeft ? Qt::Key_Left : Qt::Key_Right, rightToLeft ? furthest - 40 : 40},
                  {rightToLeft ? Qt::Key_Left : Qt::Key_Right, rightToLeft ? furthest - 80 : 80},
                  {rightToLeft ? Qt::Key_Right : Qt::Key_Left, rightToLeft ? furthest - 40 : 40},
                  {Qt::Key_Down, rightToLeft ? furthest - 40 : 40},
                  {Qt::Key_Home, start}};
      for (const auto& press : keys) {
        pressKey(*f.window, press.key);
        f.spin();
        EXPECT_NEAR(view->property("contentX").toDouble(), press.to, 0.5) << press.key;
      }
    }
  }
}

// A link in a cell out of sight of a wide table's scroll view comes into
// sight as Tab brings the focus to it, the view scrolled across as little
// as shows it whole.
TEST(MarkdownTableViewWindow, TabToALinkInAWideTableScrollsItIntoSight) {
  ProseFixture f(true);
  ASSERT_NE(f.view, nullptr);
  f.window->requestActivate();
  std::string table = "| a | b | c | d | e |\n| --- | --- | --- | --- | --- |\n";
  const std::string word(60, 'w');
  for (int r = 0; r < 2; ++r) {
    table += "| " + word + " | " + word + " | " + word + " | " + word + " | [the notes " + std::to_string(r) +
             "](https://example.com/" + std::to_string(r) + ") |\n";
  }
  f.view->setProperty("content", QString::fromStdString(table));
  ASSERT_TRUE(f.settleContent());
  f.spin();
  QQuickItem* scroll = ProseFixture::find(f.view, "markdown.table.scroll");
  ASSERT_NE(scroll, nullptr);
  ASSERT_EQ(scroll->property("contentX").toDouble(), 0);
  for (int step = 0; step < 4 && !qobject_cast<ProseLinkStop*>(f.window->activeFocusItem()); ++step) {
    pressKey(*f.window, Qt::Key_Tab);
    f.spin();
  }
  auto* link = qobject_cast<ProseLinkStop*>(f.window->activeFocusItem());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->destination().toStdString(), "https://example.com/0");
  const QRectF at = link->mapRectToItem(scroll, QRectF(0, 0, link->width(), link->height()));
  EXPECT_GT(scroll->property("contentX").toDouble(), 0);
  EXPECT_GE(at.left(), -0.5);
  EXPECT_LE(at.right(), scroll->width() + 0.5);
}

}  // namespace prose_view_window_test
}  // namespace varn::ui::conversation
