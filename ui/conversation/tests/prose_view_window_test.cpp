// The Markdown text view in an offscreen window: the items it draws live as
// long as what they draw. A streamed delta changes the paragraph that grew
// and leaves the others' items in place (they are neither made again nor
// filled again).
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/tests/window_settle.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/ui_qml.h"

namespace varn::ui::conversation {
namespace prose_view_window_test {

struct ProseFixture : testing::WindowViews {
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  QQuickItem* view = nullptr;

  ProseFixture() {
    ui::TolmL10n::setLanguageOverride("en");
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
    engine.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Conversation 1.0\n"
        "Window { visible: true; width: 480; height: 640\n"
        "  MarkdownTextView { objectName: \"probe\"; width: 480 } }");
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window) view = find(window->contentItem(), "probe");
  }
  ~ProseFixture() {
    engine.clearComponentCache();
    for (QObject* root : engine.rootObjects()) delete root;
  }

  void spin() { testing::settleWindow(run, window); }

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
};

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

// A long text settles on a worker: until it lands the view keeps drawing
// its light paragraphs (the same items), then the full rendering replaces
// them.
TEST(MarkdownTextViewWindow, ALongSettleLeavesThePreviousDrawingUntilItLands) {
  ProseFixture f;
  ASSERT_NE(f.view, nullptr);
  f.theme.setReduceMotionOverride(true);  // the stream's end settles at once
  f.view->setProperty("isOpenTail", true);
  std::string text;
  for (int i = 0; text.size() < 100 * 1024; ++i) {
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // catches a hang only
  while (model->property("settling").toBool() && std::chrono::steady_clock::now() < deadline) f.spin();
  ASSERT_FALSE(model->property("settling").toBool());
  f.spin();
  EXPECT_TRUE(f.paragraphs().empty());
  EXPECT_NE(ProseFixture::find(f.view, "markdown.blocks"), nullptr);
}

}  // namespace prose_view_window_test
}  // namespace varn::ui::conversation
