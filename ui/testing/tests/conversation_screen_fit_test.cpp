// The composed conversation screen fits its pieces into every window: the
// composer's input grows a whole line at a time up to its limit (the
// card's budget while a request is docked) and then scrolls with its caret
// in view; the docked question keeps its controls inside its body; the
// question records stay clear of the dock, and an answered one leaves it;
// the queue's drawer gives its rows their room. Each case draws at a tall,
// a medium, a short and a wide window, light and dark, and keeps its frames
// in the render folder.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "ui/conversation/cards/conversation_requests_model.h"
#include "ui/conversation/cards/question_answers.h"
#include "ui/conversation/cards/question_card_model.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/queue_drawer_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/testing/tests/conversation_screen_fixture.h"

namespace conversation_screen_fit_test {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;

constexpr double kSlack = 0.5;
constexpr double kLeastField = 44;

bool inside(const QRectF& outer, const QRectF& inner) {
  return inner.left() >= outer.left() - kSlack && inner.right() <= outer.right() + kSlack &&
         inner.top() >= outer.top() - kSlack && inner.bottom() <= outer.bottom() + kSlack;
}

std::string describe(const QRectF& r) {
  return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height()) + ")";
}

// `count` short lines, each its number.
QString lines(int count) {
  QStringList out;
  for (int line = 1; line <= count; ++line) out << QStringLiteral("line %1").arg(line);
  return out.join('\n');
}

class ConversationScreenFit : public testing::TestWithParam<Look> {
 protected:
  void TearDown() override {
    EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
        << ConversationScreen::qmlWarnings().join(QLatin1Char('\n')).toStdString();
  }
};

// Line by line: the field shows every line up to its limit whole (each line
// one step taller once they outgrow its least height), past it the same height with the caret's line whole at
// its foot; the caret at the draft's start brings the first line back. The
// field stays inside the composer's panel, the composer inside its card
// and the window.
TEST_P(ConversationScreenFit, TheComposersInputGrowsALineAtATimeThenScrollsWithItsCaret) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  for (const bool docked : {false, true}) {
    SCOPED_TRACE(docked ? "a question docked" : "nothing docked");
    ConversationScreen s(docked ? "permissions" : "prose", GetParam());
    ASSERT_NE(s.owner(), nullptr);
    if (docked) {
      ASSERT_TRUE(s.dockQuestion());
    }
    auto& composer = s.screen().composer();
    ASSERT_TRUE(s.until([&] { return composer.focused(); }));
    QQuickItem* input = s.item("fixture.composer.input");
    QQuickItem* view = s.item("fixture.composer.input-view");
    ASSERT_NE(input, nullptr);
    ASSERT_NE(view, nullptr);
    double previous = 0;
    int limit = 0;
    for (int count = 1; count <= 9; ++count) {
      SCOPED_TRACE(count);
      composer.edit(lines(count));
      ASSERT_TRUE(s.until([&] { return input->property("lineCount").toInt() == count; }));
      ASSERT_TRUE(s.standing());
      if (count == 1) limit = composer.maximumLines();
      EXPECT_EQ(composer.maximumLines(), limit) << "the limit does not move with the draft";
      const QRectF field = ConversationScreen::rectOf(*view);
      // Which lines show whole.
      int whole = 0;
      int position = 0;
      for (int line = 1; line <= count; ++line) {
        QRectF at;
        QMetaObject::invokeMethod(input, "positionToRectangle", Q_RETURN_ARG(QRectF, at), Q_ARG(int, position));
        whole += inside(field, input->mapRectToScene(at));
        position += static_cast<int>(QStringLiteral("line %1\n").arg(line).size());
      }
      EXPECT_EQ(whole, std::min(count, limit)) << "field " << describe(field);
      const QRectF caret = input->mapRectToScene(input->property("cursorRectangle").toRectF());
      EXPECT_TRUE(inside(field, caret)) << "caret " << describe(caret) << " field " << describe(field);
      // Taller by each line once the lines outgrow the field's least height.
      if (count > 1 && count <= limit && field.height() > kLeastField + kSlack) {
        EXPECT_GT(field.height(), previous + kSlack) << "a line taller";
      }
      if (count > limit) {
        EXPECT_NEAR(field.height(), previous, kSlack) << "no taller past the limit";
      }
      previous = field.height();
      EXPECT_TRUE(inside(s.rect("fixture.composer.panel"), field))
          << "panel " << describe(s.rect("fixture.composer.panel")) << " field " << describe(field);
      const QRectF card = s.rect("conversation.composer");
      EXPECT_TRUE(inside(QRectF(0, 0, s.look().width, s.look().height), card)) << "composer " << describe(card);
      if (docked) {
        EXPECT_TRUE(inside(s.rect("attention.card"), s.rect("fixture.composer.panel")))
            << "card " << describe(s.rect("attention.card")) << " panel " << describe(s.rect("fixture.composer.panel"));
      }
      if (count == 4 || count == 9) s.grab(std::string("composer-") + (docked ? "docked-" : "") + std::to_string(count));
    }
    // Inside the card the attention budget's lines bound the input (a short
    // window leaves fewer than six); at the window's foot six.
    EXPECT_EQ(limit, docked ? s.screen().attention().maximumLines() : 6);
    if (docked && s.look().height < 400) {
      EXPECT_LT(limit, 6) << "a short window's budget leaves fewer lines";
    }
    EXPECT_GE(limit, 1);
    // The caret at the start: the first line shows again.
    QMetaObject::invokeMethod(input, "select", Q_ARG(int, 0), Q_ARG(int, 0));
    ASSERT_TRUE(s.standing());
    QRectF first;
    QMetaObject::invokeMethod(input, "positionToRectangle", Q_RETURN_ARG(QRectF, first), Q_ARG(int, 0));
    EXPECT_TRUE(inside(ConversationScreen::rectOf(*view), input->mapRectToScene(first)));
  }
}

// The docked question takes the card's body: every control it shows lies
// inside the body, clear of the composer, its options scroll inside it with
// their indicator showing, and no empty band stands between the card and
// the composer.
TEST_P(ConversationScreenFit, TheDockedQuestionKeepsItsControlsInsideItsBody) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam());
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.dockQuestion());
  ASSERT_TRUE(s.until([&] { return s.screen().composer().focused(); }));
  for (const bool focused : {true, false}) {
    SCOPED_TRACE(focused ? "the composer focused" : "the composer idle");
    s.screen().composer().setFocused(focused);
    ASSERT_TRUE(s.standing());
    s.grab(focused ? "question-docked" : "question-docked-idle");
    const QRectF body = s.rect("attention.card.body");
    const QRectF panel = s.rect("fixture.composer.panel");
    const QRectF card = s.rect("permission.question.card");
    ASSERT_FALSE(body.isEmpty());
    ASSERT_FALSE(card.isEmpty());
    EXPECT_LE(body.bottom(), panel.top() + kSlack) << "body " << describe(body) << " panel " << describe(panel);
    // A window too short for the whole question scrolls the body, which
    // shows its indicator; its end brings the footer's controls in.
    QQuickItem* scroller = s.item("attention.card.body");
    ASSERT_NE(scroller, nullptr);
    const bool scrolls = scroller->property("overhangs").toBool();
    if (scrolls) {
      EXPECT_NE(s.item("attention.card.body.scroll-bar"), nullptr) << "the body scrolls visibly";
      EXPECT_LT(s.look().height, 600) << "only a short window scrolls the whole question";
    } else {
      EXPECT_TRUE(inside(body, card)) << "card " << describe(card) << " body " << describe(body);
      // The card fills the body down to the dock's margin.
      EXPECT_GE(card.bottom(), body.bottom() - 12 - 1) << "card " << describe(card) << " body " << describe(body);
    }
    // Each control inside the body, clear of the composer; in a body that
    // scrolls, once the body is scrolled to it (as far as the body goes).
    int controls = 0;
    for (const char* name : {"permission.question.progress", "permission.question.option.0", "permission.question.custom",
                             "permission.question.skip", "permission.question.next", "permission.question.submit"}) {
      SCOPED_TRACE(name);
      QRectF control = s.rect(QString::fromLatin1(name));
      if (control.isEmpty()) continue;
      ++controls;
      if (scrolls) {
        const double furthest = scroller->property("contentHeight").toDouble() - scroller->height();
        const double to = scroller->property("contentY").toDouble() + control.top() - body.top();
        scroller->setProperty("contentY", std::clamp(to, 0.0, furthest));
        ASSERT_TRUE(s.standing());
        control = s.rect(QString::fromLatin1(name));
        EXPECT_GE(control.top(), body.top() - kSlack) << describe(control) << " body " << describe(body);
        EXPECT_LE(std::min(control.height(), body.height()) + control.top(), body.bottom() + kSlack)
            << describe(control) << " body " << describe(body);
      } else {
        EXPECT_TRUE(inside(body, control)) << describe(control) << " body " << describe(body);
        EXPECT_LE(control.bottom(), panel.top() + kSlack) << "under the composer";
      }
    }
    EXPECT_GE(controls, 3) << "the pager, an option and the submit button at least";
    if (scrolls) {
      s.grab(focused ? "question-docked-end" : "question-docked-idle-end");
      scroller->setProperty("contentY", 0);
    }
    QQuickItem* options = s.item("permission.question.options");
    ASSERT_NE(options, nullptr);
    if (options->property("overhangs").toBool()) {
      EXPECT_NE(s.item("permission.question.options.scroll-bar"), nullptr) << "the options scroll visibly";
    }
  }
}

// With the needs-you queue docked, the question waits as a record above the
// dock: the records stand between the list's top and the dock, never over
// it, and scroll visibly when the room is shorter than they are.
TEST_P(ConversationScreenFit, TheQuestionRecordsStayClearOfTheDock) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam());
  ASSERT_NE(s.owner(), nullptr);
  auto& requests = s.screen().requests();
  ASSERT_TRUE(s.until([&] { return requests.dockShowsQueue() && requests.questionRecords().size() == 1; }));
  for (const bool focused : {true, false}) {
    SCOPED_TRACE(focused ? "the composer focused" : "the composer idle");
    s.screen().composer().setFocused(focused);
    ASSERT_TRUE(s.standing());
    s.grab(focused ? "records" : "records-idle");
    QQuickItem* records = s.item("conversation.question-records");
    ASSERT_NE(records, nullptr);
    const QRectF room = ConversationScreen::rectOf(*records);
    const QRectF dock = s.rect("conversation.dock.stack");
    const QRectF list = s.rect("conversation.timeline");
    ASSERT_FALSE(dock.isEmpty());
    EXPECT_LE(room.bottom(), dock.top() + kSlack) << "records " << describe(room) << " dock " << describe(dock);
    EXPECT_GE(room.top(), list.top() - kSlack) << "records " << describe(room) << " list " << describe(list);
    EXPECT_TRUE(inside(s.rect("attention.card"), s.rect("fixture.composer.panel"))) << "the composer inside its card";
    const double wanted = records->property("contentHeight").toDouble();
    if (wanted > room.height() + kSlack) {
      EXPECT_NE(s.item("conversation.question-records.scroll-bar"), nullptr) << "the records scroll visibly";
    } else {
      const QRectF record = s.rect("permission.question.record");
      EXPECT_TRUE(inside(room, record)) << "record " << describe(record) << " records " << describe(room);
    }
    if (s.look().height >= 800) {
      EXPECT_NEAR(room.height(), wanted, kSlack) << "a tall window shows the records whole";
    }
  }
}

// A question answered leaves the dock once the host has its answer, and
// no record of it stays there: the dock's next request stands right under
// the list, whose rows end at its top.
TEST_P(ConversationScreenFit, AnAnsweredQuestionLeavesTheDockWithoutARecord) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam());
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.dockQuestion());
  auto& requests = s.screen().requests();
  varn::ui::conversation::QuestionCardModel* question = requests.questionCard();
  ASSERT_NE(question, nullptr);
  const auto questions = static_cast<std::int64_t>(requests.dockRequest()->questions->size());
  for (std::int64_t page = 0; page < questions && !question->locked(); ++page) {
    question->answers().goToPage(page);
    question->chooseOption(0);
  }
  if (!question->locked()) question->submit();
  ASSERT_TRUE(s.until([&] {
    return requests.pending().size() == 2 && !requests.dockShowsQuestion() && requests.docked() &&
           s.item("attention.card") != nullptr;
  }));
  ASSERT_TRUE(s.standing());
  s.grab("question-answered");
  EXPECT_TRUE(requests.questionRecords().isEmpty());
  EXPECT_EQ(s.item("permission.question.record"), nullptr) << "an answered question's record in the dock";
  const QRectF records = s.rect("conversation.question-records");
  const QRectF dock = s.rect("conversation.dock.stack");
  EXPECT_LE(records.height(), kSlack) << "records " << describe(records);
  EXPECT_NEAR(s.rect("conversation.dock").top(), dock.top(), kSlack) << "nothing above the dock covers the rows";
}

// While the agent works with two inputs queued (the second with a photo)
// and a request docked, the open drawer rises under the list's top, never
// over the bar, its list ending at the card's top; the question's record
// rides above it, clear of it; each queued row shows whole in the list, or
// the list shows its scroll bar and scrolling brings the row in (whole
// where the list is as tall as the row). A tall window shows every row whole.
TEST_P(ConversationScreenFit, TheQueueDrawerGivesItsRowsTheirRoom) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam(), true);
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.settled());
  auto* drawer = s.screen().queueDrawer();
  ASSERT_NE(drawer, nullptr);
  ASSERT_TRUE(s.until([&] {
    return drawer->progress() == 1.0 && s.screen().requests().docked() && s.item("attention.card") != nullptr &&
           s.item("fixture.pending-queue.attachment.agent-permissions-queued-2-photo") != nullptr;
  }));
  ASSERT_TRUE(s.standing());
  s.grab("queue-drawer-docked");
  const QRectF bar(0, 0, s.look().width, s.rect("conversation.timeline").top());
  const QRectF frame = s.rect("conversation.queue-drawer");
  QQuickItem* list = s.item("conversation.queue-drawer.list");
  ASSERT_NE(list, nullptr);
  const QRectF viewport = ConversationScreen::rectOf(*list);
  const QRectF card = s.rect("attention.card");
  ASSERT_FALSE(card.isEmpty());
  EXPECT_GE(frame.top(), bar.bottom() - kSlack) << "the drawer " << describe(frame) << " over the bar";
  EXPECT_NEAR(viewport.bottom(), card.top(), kSlack) << "list " << describe(viewport) << " card " << describe(card);
  EXPECT_GT(viewport.height(), kSlack) << "a list with no room";
  const QRectF records = s.rect("conversation.question-records");
  if (!records.isEmpty()) {
    EXPECT_LE(records.bottom(), frame.top() + kSlack) << "records " << describe(records) << " drawer " << describe(frame);
  }
  const bool scrolls = list->property("overhangs").toBool();
  EXPECT_EQ(s.item("conversation.queue-drawer.scroll-bar") != nullptr, scrolls) << "the list shows it scrolls";
  if (s.look().height >= 800) {
    EXPECT_FALSE(scrolls) << "a tall window holds the queued rows whole";
  }
  for (const char* name : {"fixture.pending-queue.line.agent-permissions-queued-1",
                           "fixture.pending-queue.line.agent-permissions-queued-2",
                           "fixture.pending-queue.attachment.agent-permissions-queued-2-photo"}) {
    SCOPED_TRACE(name);
    QQuickItem* row = s.item(QString::fromLatin1(name));
    ASSERT_NE(row, nullptr);
    QRectF r = ConversationScreen::rectOf(*row);
    if (inside(viewport, r)) continue;
    ASSERT_TRUE(scrolls) << "row " << describe(r) << " cut by the list " << describe(viewport);
    const double furthest = list->property("contentHeight").toDouble() - list->height();
    const double to = list->property("contentY").toDouble() + r.top() - viewport.top();
    list->setProperty("contentY", std::clamp(to, 0.0, furthest));
    ASSERT_TRUE(s.standing());
    r = ConversationScreen::rectOf(*row);
    EXPECT_GE(r.top(), viewport.top() - kSlack) << describe(r) << " list " << describe(viewport);
    EXPECT_LE(r.top() + std::min(r.height(), viewport.height()), viewport.bottom() + kSlack)
        << describe(r) << " list " << describe(viewport);
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, ConversationScreenFit, testing::ValuesIn(conversation_screen_fixture::everyLook()),
                         [](const testing::TestParamInfo<Look>& info) {
                           std::string name = info.param.name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace conversation_screen_fit_test
