// The composed conversation screen opened on a conversation whose last
// reply holds a long table, too long to settle on the main thread and too
// long for its cell limit: one far wider than the window, one of rows whose
// cells wrap. The rows' first estimates stand far taller than they measure,
// before the list has anything to scroll; the screen opens all the same at
// its tail, the reply drawn above the dock, looked at from its drawn frame.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QRectF>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/json_library.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/tests/fixture_copy.h"
#include "ui/testing/tests/luminance_spread.h"

namespace conversation_long_reply_test {
namespace {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;
using varn::ui::testing::ViewsElement;

// Text drawn on the canvas spreads its luminance by far more than this.
constexpr int kDrawnSpread = 60;
constexpr const char* kReplyRow = "message-agent-permissions-m2-hostile";

std::string wideTable() {
  std::string out = "Here is the table.\n\n|";
  for (int c = 0; c < 100; ++c) out += " h" + std::to_string(c) + " |";
  out += "\n|";
  for (int c = 0; c < 100; ++c) out += "---|";
  out += "\n";
  for (int r = 0; r < 500; ++r) {
    out += "|";
    for (int c = 0; c < 100; ++c) out += " r" + std::to_string(r) + "c" + std::to_string(c) + " |";
    out += "\n";
  }
  return out + "\nThat was it.\n";
}

std::string wrappingRows() {
  const std::string words = "a rather long cell of text that wraps over several lines at this width and then some more words";
  std::string out = "The plan, step by step.\n\n| step | what it does | why |\n|---|---|---|\n";
  for (int r = 0; r < 400; ++r) out += "| " + std::to_string(r) + " " + words + " | " + words + " | " + words + " |\n";
  return out + "\nDone.\n";
}

struct Reply {
  const char* name;
  std::string (*text)();
};
const Reply kReplies[] = {{"wide-table", wideTable}, {"wrapping-rows", wrappingRows}};

std::optional<QRectF> shown(const std::vector<ViewsElement>& elements, const std::string& name) {
  for (const ViewsElement& e : elements) {
    if (e.objectName == name && e.visible) return e.rect;
  }
  return std::nullopt;
}

class ConversationLongReply : public ::testing::TestWithParam<Reply> {
 protected:
  void TearDown() override {
    EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
        << ConversationScreen::qmlWarnings().join(QLatin1Char('\n')).toStdString();
  }
};

TEST_P(ConversationLongReply, OpensAtItsTailWithTheReplyDrawn) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const std::string reply = GetParam().text();
  const views_host_test::FixtureCopy fixtures("permissions", [&](nlohmann::json& conversation) {
    views_host_test::addReply(conversation, nlohmann::json::array({{{"text", {{"_0", {{"content", reply}, {"thinking", false}}}}}}}));
  });
  ASSERT_FALSE(fixtures.folder().empty());
  ConversationScreen s("permissions", Look{}, false, fixtures.folder());
  ASSERT_NE(s.owner(), nullptr) << "the conversation screen did not open";
  ASSERT_TRUE(s.settled());
  QQuickItem* list = s.item("conversation.timeline");
  ASSERT_NE(list, nullptr);
  // The reply's row stands in the list (where its estimate placed it while
  // its text settled), its settle landed (its table's rest shown), and the
  // list comes to rest at its end.
  const auto atTail = [&] {
    const std::vector<ViewsElement> now = s.host().elements();
    const std::optional<QRectF> row = shown(now, kReplyRow);
    return row && row->intersects(ConversationScreen::rectOf(*list)) && shown(now, "markdown.table.rest") &&
           list->isEnabled() && list->property("atYEnd").toBool() && !list->property("moving").toBool();
  };
  ASSERT_TRUE(s.until(atTail)) << "the reply never stood in the list at its tail";
  ASSERT_TRUE(s.standing());
  ASSERT_TRUE(atTail());

  const std::vector<ViewsElement> elements = s.host().elements();
  const QImage frame = s.grab(std::string("long-reply-") + GetParam().name);
  const QRectF listRect = ConversationScreen::rectOf(*list);
  const QRectF row = *shown(elements, kReplyRow);
  const std::optional<QRectF> records = shown(elements, "conversation.question-records");
  // What the list shows of the row above whatever covers its foot.
  const double foot = std::min(listRect.bottom(), records ? records->top() : listRect.bottom());
  EXPECT_GT(row.bottom(), listRect.top()) << "the reply's end lies above the list";
  EXPECT_LE(row.bottom(), foot + 1) << "the reply's end lies under the dock";
  const QRectF seen(listRect.left(), std::max(row.top(), listRect.top()), listRect.width(),
                    std::min(row.bottom(), foot) - std::max(row.top(), listRect.top()));
  ASSERT_GT(seen.height(), 40) << "the list shows almost nothing of the reply";
  EXPECT_GT(views_host_test::luminanceSpread(frame, seen), kDrawnSpread) << "the reply's rows are not drawn";
  EXPECT_TRUE(shown(elements, "markdown.table.rest").has_value()) << "the table's rest is not shown";
}

INSTANTIATE_TEST_SUITE_P(Replies, ConversationLongReply, ::testing::ValuesIn(kReplies),
                         [](const ::testing::TestParamInfo<Reply>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace conversation_long_reply_test
