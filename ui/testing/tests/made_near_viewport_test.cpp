// Views over more items than any window shows, each opened on a small
// fixture: a reply of 60 file edits and one of 200 thinking sections on the
// composed conversation screen, a reply whose 200 edits fold into one card,
// opened, a docked question of 60 options, and the host's diff screen over
// 60 edits. Each makes the items near what the window shows (and a margin
// of a few hundred points around it), not all of them, and the others as
// the reader scrolls to them.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QVariant>

#include <algorithm>
#include <string>

#include "support/json_library.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/tests/fixture_copy.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace made_near_viewport_test {
namespace {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;
using varn::ui::testing::namedItem;

// Items of about 60 points; lines of about 20 take more to outgrow the window
// and its margins.
constexpr int kItems = 60;
constexpr int kLines = 200;
constexpr const char* kReplyRow = "message-agent-permissions-m2-hostile";
// Made at once, a window's worth and its margins stay far below all.
constexpr int mostMade(int items) { return items / 2; }

int countNamed(const QQuickItem* under, const QString& name) {
  int count = under->objectName() == name ? 1 : 0;
  for (const QQuickItem* child : under->childItems()) count += countNamed(child, name);
  return count;
}

nlohmann::json text(const std::string& content, bool thinking) {
  return {{"text", {{"_0", {{"content", content}, {"thinking", thinking}}}}}};
}

nlohmann::json fileEdits() {
  nlohmann::json parts = nlohmann::json::array({text("I changed these files.", false)});
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    parts.push_back({{"fileEdit",
                      {{"_0",
                        {{"path", "src/file-" + n + ".c"},
                         {"status", "modified"},
                         {"unifiedPatch", "diff --git a/src/file-" + n + ".c b/src/file-" + n + ".c\n--- a/src/file-" + n +
                                              ".c\n+++ b/src/file-" + n + ".c\n@@ -1 +1 @@\n-int a = 1;\n+int a = 2;\n"},
                         {"additions", 1},
                         {"deletions", 1},
                         {"callID", "call-edit-" + n}}}}}});
  }
  return parts;
}

// No final answer after them: the turn does not fold its work away.
nlohmann::json thinkingSections() {
  nlohmann::json parts = nlohmann::json::array();
  for (int i = 0; i < kLines; ++i) parts.push_back(text("Thinking about step " + std::to_string(i) + ".", true));
  return parts;
}

nlohmann::json editCalls() {
  nlohmann::json parts = nlohmann::json::array({text("I edited these.", false)});
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    parts.push_back({{"toolCall",
                      {{"_0",
                        {{"callID", "call-" + n},
                         {"name", "Edit"},
                         {"title", "Edit"},
                         {"description", ""},
                         {"argsSummary", "src/file-" + n + ".c"},
                         {"state", "done"}}}}}});
  }
  return parts;
}

// The screen on the fixtures of `fixtures`, come to rest at the end of its
// list with the reply's row in it.
struct AtTail {
  AtTail(const views_host_test::FixtureCopy& fixtures, const Look& look)
      : s("permissions", look, false, fixtures.folder()) {}
  bool open() {
    if (!s.owner() || !s.settled()) return false;
    list = s.item("conversation.timeline");
    return list && s.until([&] {
      row = s.item(kReplyRow);
      return row && list->isEnabled() && list->property("atYEnd").toBool() && !list->property("moving").toBool();
    }) && s.standing();
  }
  // Drags of the reader's finger toward the start until `done` holds.
  template <class Done>
  bool dragToStartUntil(Done done) {
    quint64 time = 0;
    for (int drag = 0; drag < varn::ui::testing::kMostDrags && !done(); ++drag) {
      varn::ui::testing::dragDown(s.window(), *list, time);
      // Its frames drawn: the list's rows follow what they show.
      s.host().settle(50);
      s.until([&] { return !list->property("moving").toBool(); });
    }
    return done();
  }
  ConversationScreen s;
  QQuickItem* list = nullptr;
  QQuickItem* row = nullptr;
};

class MadeNearViewport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  }
  void TearDown() override {
    EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
        << ConversationScreen::qmlWarnings().join(QLatin1Char('\n')).toStdString();
  }
};

struct Reply {
  const char* name;
  nlohmann::json (*parts)();
  int count;
  const char* itemName;  // one of each part's items
};

class ReplyParts : public MadeNearViewport, public ::testing::WithParamInterface<Reply> {};

TEST_P(ReplyParts, MadeNearTheViewportAndReachedByScrolling) {
  const Reply& reply = GetParam();
  const views_host_test::FixtureCopy fixtures(
      "permissions", [&](nlohmann::json& conversation) { views_host_test::addReply(conversation, reply.parts()); });
  ASSERT_FALSE(fixtures.folder().empty());
  AtTail at(fixtures, Look{560, 520});
  ASSERT_TRUE(at.open()) << "the screen never came to rest at its tail with the reply";
  const QString itemName = QString::fromLatin1(reply.itemName);
  const int madeAtTail = countNamed(at.row, itemName);
  EXPECT_GT(madeAtTail, 0) << "the reply's last parts are not made";
  EXPECT_LE(madeAtTail, mostMade(reply.count)) << "the reply made its parts far from the viewport";
  QQuickItem* parts = namedItem(at.row, QStringLiteral("message.parts"));
  ASSERT_NE(parts, nullptr) << "the reply's parts stand in no lazy column";
  const int count = parts->property("model").value<QObject*>()->property("count").toInt();
  const auto first = [&] { return parts->property("firstMadeRow").toInt(); };
  const auto made = [&] { return parts->property("madeRowCount").toInt(); };
  EXPECT_EQ(first() + made(), count) << "the reply's last part is not made at the tail";

  // The first parts come as the reader reaches them; the last ones go.
  ASSERT_TRUE(at.dragToStartUntil([&] { return first() == 0; })) << "the reply's first part was never made";
  EXPECT_LT(made(), count);
  EXPECT_LE(countNamed(at.row, itemName), mostMade(reply.count));
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyParts,
                         ::testing::Values(Reply{"file_edits", fileEdits, kItems, "diff.header"},
                                           Reply{"thinking_sections", thinkingSections, kLines,
                                                 "fixture.thinking.toggle"}),
                         [](const ::testing::TestParamInfo<Reply>& info) { return std::string(info.param.name); });

TEST_F(MadeNearViewport, AnOpenedEditsCardMakesTheCallsNearTheViewport) {
  const views_host_test::FixtureCopy fixtures(
      "permissions", [](nlohmann::json& conversation) { views_host_test::addReply(conversation, editCalls()); });
  ASSERT_FALSE(fixtures.folder().empty());
  // Tall enough that the card stands above the dock, its header's tap taken.
  AtTail at(fixtures, Look{560, 820});
  ASSERT_TRUE(at.open()) << "the screen never came to rest at its tail with the reply";
  QQuickItem* toggle = namedItem(at.row, QStringLiteral("file-edits.toggle"));
  ASSERT_NE(toggle, nullptr) << "the edits are not folded into one card";
  quint64 time = 0;
  varn::ui::testing::tapItem(at.s.window(), *toggle, time);
  QQuickItem* items = nullptr;
  ASSERT_TRUE(at.s.until([&] {
    items = namedItem(at.row, QStringLiteral("file-edits.items"));
    return items && items->isVisible() && items->property("madeRowCount").toInt() > 0;
  })) << "the opened card shows none of its calls";
  ASSERT_TRUE(at.s.standing());
  at.s.grab("edits-card-open");
  EXPECT_LE(countNamed(at.row, QStringLiteral("file-edits.item")), mostMade(kLines))
      << "the card made calls far from the viewport";

  const auto first = [&] { return items->property("firstMadeRow").toInt(); };
  const auto last = [&] { return first() + items->property("madeRowCount").toInt(); };
  // At each step of the way too, not only where it ends: the rows under
  // the dock's ground are not in view.
  int mostOnTheWay = 0;
  ASSERT_TRUE(at.dragToStartUntil([&] {
    mostOnTheWay = std::max(mostOnTheWay, countNamed(at.row, QStringLiteral("file-edits.item")));
    return first() == 0;
  })) << "the card's first call was never made";
  EXPECT_LE(mostOnTheWay, mostMade(kLines)) << "the card made calls far from the viewport on the way";
  EXPECT_LT(last(), kLines);
  EXPECT_LE(countNamed(at.row, QStringLiteral("file-edits.item")), mostMade(kLines));
}

TEST_F(MadeNearViewport, ADockedQuestionMakesTheOptionsNearTheViewport) {
  const views_host_test::FixtureCopy fixtures("permissions", [](nlohmann::json& conversation) {
    nlohmann::json& options = conversation.at("permissions").at(2).at("questions").at(0).at("options");
    options = nlohmann::json::array();
    for (int i = 0; i < kItems; ++i) {
      options.push_back({{"label", "Option " + std::to_string(i)}, {"description", "What it does"}});
    }
  });
  ASSERT_FALSE(fixtures.folder().empty());
  ConversationScreen s("permissions", Look{560, 520}, false, fixtures.folder());
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.settled());
  ASSERT_TRUE(s.dockQuestion());
  ASSERT_TRUE(s.standing());
  QQuickItem* card = s.item("permission.question.card");
  ASSERT_NE(card, nullptr);
  const auto madeOptions = [&] {
    int made = 0;
    for (int i = 0; i < kItems; ++i) made += namedItem(card, QStringLiteral("permission.question.option.%1").arg(i)) ? 1 : 0;
    return made;
  };
  EXPECT_GT(madeOptions(), 0);
  EXPECT_LE(madeOptions(), mostMade(kItems)) << "the card made options far from the viewport";
  EXPECT_NE(namedItem(card, QStringLiteral("permission.question.option.0")), nullptr);

  // Scrolled to their end inside the card, the last options are made.
  QQuickItem* scroll = s.item("permission.question.options");
  ASSERT_NE(scroll, nullptr);
  const QString lastOption = QStringLiteral("permission.question.option.%1").arg(kItems - 1);
  ASSERT_TRUE(s.until([&] {
    const double end = scroll->property("contentHeight").toReal() - scroll->height();
    if (scroll->property("contentY").toReal() < end - 0.5) scroll->setProperty("contentY", end);
    return namedItem(card, lastOption) != nullptr;
  })) << "the last option was never made";
  EXPECT_EQ(namedItem(card, QStringLiteral("permission.question.option.0")), nullptr);
  EXPECT_LE(madeOptions(), mostMade(kItems));
}

TEST_F(MadeNearViewport, TheDiffScreenMakesTheEditsNearTheViewport) {
  const views_host_test::FixtureCopy fixtures("changes", [](nlohmann::json& conversation) {
    nlohmann::json& parts = conversation.at("messages").at(1).at("parts");
    const nlohmann::json edit = parts.at(1);
    for (int i = 0; i < kItems; ++i) {
      nlohmann::json next = edit;
      next["fileEdit"]["_0"]["path"] = "src/more-" + std::to_string(i) + ".c";
      next["fileEdit"]["_0"]["callID"] = "call-more-" + std::to_string(i);
      parts.push_back(std::move(next));
    }
  });
  ASSERT_FALSE(fixtures.folder().empty());
  varn::ui::testing::guiApp();
  varn::ui::testing::ViewsHostOptions options;
  options.reduceMotion = true;
  options.fixtures = fixtures.folder();
  varn::ui::testing::ViewsHost host(options);
  ASSERT_TRUE(host.open(varn::ui::testing::screenNamed("diff"), 640, 900));
  host.settle(200);
  QQuickItem* content = host.window()->contentItem();
  const int made = countNamed(content, QStringLiteral("diff.header"));
  EXPECT_GT(made, 0);
  EXPECT_LE(made, mostMade(kItems)) << "the diff screen made edits far from the viewport";
}

}  // namespace
}  // namespace made_near_viewport_test
