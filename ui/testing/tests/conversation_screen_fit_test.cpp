// The composed conversation screen fits its pieces into every window: the
// composer's input grows a whole line at a time up to its limit (the
// card's budget while a request is docked) and then scrolls with its caret
// in view; the docked question keeps its controls inside its body; the
// question records stay clear of the dock, and an answered one leaves it;
// the queue's drawer gives its rows their room. Each case draws at a tall,
// a medium, a short and a wide window, light and dark, and keeps its frames
// in the render folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "observability/automation/semantic_action.h"
#include "support/tests/temporary_directory.h"
#include "ui/conversation/cards/conversation_requests_model.h"
#include "ui/conversation/cards/question_answers.h"
#include "ui/conversation/cards/question_card_model.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/conversation/composer/composer_placement_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/queue_drawer_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/views_automation.h"
#include "ui/testing/views_screen_registry.h"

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

// The screen's automation channel, through which a case answers a docked
// request as a driver would.
class Channel {
 public:
  explicit Channel(ConversationScreen& s)
      : registry_(varn::ui::testing::allScreens()), automation_(s.host(), registry_, (folder_.path() / "control").string()) {}
  // The request's action taken; whether the channel took it.
  bool respond(const std::string& key, const std::string& request, const std::string& action) {
    const auto result = automation_.execute({.idempotencyKey = key,
                                             .action = varn::observability::SemanticActionKind::respondPermission,
                                             .params = {{"requestId", request}, {"actionId", action}}});
    EXPECT_TRUE(result.ok) << result.wireJSON();
    return result.ok;
  }
  // What a driver reads of the screen.
  varn::observability::UIObservationSnapshot observation() { return automation_.observation(); }

 private:
  varn::ui::testing::ViewsScreenRegistry registry_;
  varn::support::testing::TemporaryDirectory folder_{"varn-fit-channel"};
  varn::ui::testing::ViewsAutomation automation_;
};

// The needs-you queue's front request allowed through the channel, which
// docks the install request after it; whether it docked.
bool allowTheQueuesFront(ConversationScreen& s, Channel& channel) {
  auto& requests = s.screen().requests();
  return s.until([&] { return requests.dockShowsQueue(); }) && channel.respond("allow-run", "perm-run-tests", "allow") &&
         s.until([&] { return requests.dockShowsPermission() && s.item("permission.action.deny") != nullptr; });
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
// and the window, right after the card's body and at its foot. Inside the
// card the limit is the budget's, which the draft's lines may lower (the
// card's body keeps what it shows at rest) but never raise; a short window
// rests the composer for the docked request, and the user focuses it.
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
    ASSERT_TRUE(s.standing());
    if (!composer.focused()) {
      EXPECT_TRUE(docked && s.screen().attention().composerRests()) << "the composer took no entry focus";
      composer.setFocused(true);
    }
    ASSERT_TRUE(s.until([&] { return composer.focused(); }));
    ASSERT_TRUE(s.standing());
    QQuickItem* input = s.item("fixture.composer.input");
    QQuickItem* view = s.item("fixture.composer.input-view");
    ASSERT_NE(input, nullptr);
    ASSERT_NE(view, nullptr);
    double previous = 0;
    int limit = 6;
    for (int count = 1; count <= 9; ++count) {
      SCOPED_TRACE(count);
      composer.edit(lines(count));
      ASSERT_TRUE(s.until([&] { return input->property("lineCount").toInt() == count; }));
      ASSERT_TRUE(s.standing());
      const int before = limit;
      limit = composer.placement().maximumLines();
      EXPECT_LE(limit, before) << "the limit never rises with the draft";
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
        EXPECT_LE(field.height(), previous + kSlack) << "no taller past the limit";
      }
      previous = field.height();
      EXPECT_TRUE(inside(s.rect("fixture.composer.panel"), field))
          << "panel " << describe(s.rect("fixture.composer.panel")) << " field " << describe(field);
      const QRectF card = s.rect("conversation.composer");
      EXPECT_TRUE(inside(QRectF(0, 0, s.look().width, s.look().height), card)) << "composer " << describe(card);
      if (docked) {
        EXPECT_TRUE(inside(s.rect("attention.card"), s.rect("fixture.composer.panel")))
            << "card " << describe(s.rect("attention.card")) << " panel " << describe(s.rect("fixture.composer.panel"));
        // The composer right after the card's body, whatever its lines.
        const QRectF body = s.rect("attention.card.body");
        EXPECT_NEAR(body.bottom(), card.top(), kSlack) << "body " << describe(body) << " composer " << describe(card);
        EXPECT_NEAR(s.rect("attention.card").bottom(), card.bottom(), kSlack) << "the composer at the card's foot";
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

// Each control the docked request shows lies whole inside the card's body,
// clear of the composer: at once, or in a body that scrolls (showing its
// indicator) once the body is scrolled to it; and the body ends where the
// composer begins (where the composer stepped out of the way, at the
// card's foot), no band between them. At rest (`atRest`: the composer
// idle) every one shows at once, the body scrolling not at all. Whether
// the body scrolls.
bool expectControlsWholeInTheBody(ConversationScreen& s, const std::vector<const char*>& names, int least,
                                  bool atRest) {
  const QRectF body = s.rect("attention.card.body");
  const QRectF panel = s.rect("fixture.composer.panel");
  EXPECT_FALSE(body.isEmpty()) << "the request shows no body";
  if (body.isEmpty()) return false;
  if (panel.isEmpty()) {
    EXPECT_FALSE(s.screen().composer().focused()) << "a focused composer out of the way";
    EXPECT_NEAR(body.bottom(), s.rect("attention.card").bottom(), kSlack) << "a band under the body";
  } else {
    EXPECT_LE(body.bottom(), panel.top() + kSlack) << "body " << describe(body) << " panel " << describe(panel);
    EXPECT_NEAR(body.bottom(), s.rect("conversation.composer").top(), kSlack)
        << "a band between the body and the composer";
  }
  QQuickItem* scroller = s.item("attention.card.body");
  const bool scrolls = scroller->property("overhangs").toBool();
  if (atRest) {
    EXPECT_FALSE(scrolls) << "the body scrolls at rest";
  }
  if (scrolls) {
    EXPECT_NE(s.item("attention.card.body.scroll-bar"), nullptr) << "the body scrolls visibly";
  }
  int controls = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    QRectF control = s.rect(QString::fromLatin1(name));
    if (control.isEmpty()) continue;
    ++controls;
    if (scrolls) {
      const double furthest = scroller->property("contentHeight").toDouble() - scroller->height();
      const double to = scroller->property("contentY").toDouble() + control.top() - body.top();
      scroller->setProperty("contentY", std::clamp(to, 0.0, furthest));
      EXPECT_TRUE(s.standing());
      control = s.rect(QString::fromLatin1(name));
    }
    EXPECT_TRUE(inside(body, control)) << describe(control) << " body " << describe(body);
    if (!panel.isEmpty()) {
      EXPECT_LE(control.bottom(), panel.top() + kSlack) << "under the composer";
    }
  }
  EXPECT_GE(controls, least);
  return scrolls;
}

// Whether the card's body holds the docked request at rest beside the
// composer as it stands: idle, or focused where the window leaves the
// focused composer in the card (the deck does not rest it).
// (Where even all that yields leaves too little, the deck's plan does not
// fit and the body scrolls.)
bool atRest(ConversationScreen& s) {
  const auto& deck = s.screen().attention();
  return (!s.screen().composer().focused() || !deck.composerRests()) && deck.plan().fits;
}

// The docked question takes the card's body as far as it needs it: every
// control it shows whole inside the body, clear of the composer, its
// options scrolling inside it with their indicator showing beside them,
// no blank between its last option and its footer, and no empty band
// between the card and the composer. At rest its prompt, its first option
// and its answer's controls show whole at every size without scrolling the
// body; a composer the user focuses in a short window may leave less.
TEST_P(ConversationScreenFit, TheDockedQuestionKeepsItsControlsInsideItsBody) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam());
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.dockQuestion());
  ASSERT_TRUE(s.standing());
  for (const bool focused : {false, true}) {
    SCOPED_TRACE(focused ? "the composer focused" : "the composer idle");
    s.screen().composer().setFocused(focused);
    ASSERT_TRUE(s.until([&] { return s.screen().composer().focused() == focused; }));
    ASSERT_TRUE(s.standing());
    s.grab(focused ? "question-docked" : "question-docked-idle");
    const QRectF body = s.rect("attention.card.body");
    const QRectF card = s.rect("permission.question.card");
    ASSERT_FALSE(body.isEmpty());
    ASSERT_FALSE(card.isEmpty());
    QQuickItem* options = s.item("permission.question.options");
    ASSERT_NE(options, nullptr);
    const QRectF shownOptions = ConversationScreen::rectOf(*options);
    if (options->property("overhangs").toBool()) {
      const QRectF bar = s.rect("permission.question.options.scroll-bar");
      EXPECT_FALSE(bar.isEmpty()) << "the options scroll visibly";
      EXPECT_GE(bar.left(), shownOptions.right() - kSlack) << "the bar over the rows " << describe(bar);
      EXPECT_LE(bar.right(), card.right() + kSlack) << "the bar outside the card " << describe(bar);
    } else {
      EXPECT_EQ(s.item("permission.question.options.scroll-bar"), nullptr) << "a bar over options all in view";
      EXPECT_LE(options->height(), options->property("contentHeight").toDouble() + kSlack)
          << "a blank between the last option and the footer";
    }
    const bool rest = atRest(s);
    if (!focused) {
      EXPECT_TRUE(s.screen().attention().plan().fits) << "the question at rest does not fit";
    }
    if (rest) {
      EXPECT_TRUE(inside(shownOptions, s.rect("permission.question.option.0"))) << "the first option whole";
    }
    // A window too short for the whole question scrolls the body.
    if (s.item("attention.card.body")->property("overhangs").toBool()) {
      EXPECT_LT(s.look().height, 600) << "only a short window scrolls the whole question";
    } else {
      EXPECT_TRUE(inside(body, card)) << "card " << describe(card) << " body " << describe(body);
      // The card fills the body down to the dock's margin.
      EXPECT_GE(card.bottom(), body.bottom() - 12 - 1) << "card " << describe(card) << " body " << describe(body);
    }
    const bool scrolls = expectControlsWholeInTheBody(
        s,
        {"permission.question.progress", "permission.question.option.0", "permission.question.custom",
         "permission.question.skip", "permission.question.next", "permission.question.submit"},
        3, rest);
    if (scrolls) {
      s.grab(focused ? "question-docked-end" : "question-docked-idle-end");
      s.item("attention.card.body")->setProperty("contentY", 0);
    }
  }
}

// The docked permission keeps its actions whole in the card's body at
// every size, the composer giving up its lines (and the card its header)
// for them first; at rest all three at once, and with them the first line
// of the command they approve. As the card stands, before a reader scrolls
// it, no action shows without the command's first line.
TEST_P(ConversationScreenFit, TheDockedPermissionKeepsItsActionsWhole) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam());
  ASSERT_NE(s.owner(), nullptr);
  Channel channel(s);
  ASSERT_TRUE(allowTheQueuesFront(s, channel));
  ASSERT_TRUE(s.standing());
  const std::vector<const char*> actions{"permission.action.allow", "permission.action.always",
                                         "permission.action.deny"};
  // The command's first line, in the window: the preview box through its
  // first line's foot.
  const auto commandLine = [&] {
    QQuickItem* text = s.item("permission.command-preview.text");
    if (!text) return QRectF();
    QRectF first;
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, first), Q_ARG(int, 0));
    return text->mapRectToScene(first);
  };
  // Each action shown whole in the body stands beside the command's first line.
  const auto expectCommandBesideActions = [&] {
    const QRectF body = s.rect("attention.card.body");
    const QRectF text = s.rect("permission.text");
    const QRectF line = commandLine();
    ASSERT_FALSE(line.isEmpty());
    for (const char* name : actions) {
      if (!inside(body, s.rect(QString::fromLatin1(name)))) continue;
      EXPECT_TRUE(inside(body, line) && inside(text, line))
          << name << " shows without the command: line " << describe(line) << " text " << describe(text) << " body "
          << describe(body);
    }
  };
  s.screen().composer().setFocused(false);
  ASSERT_TRUE(s.standing());
  s.grab("permission-docked-idle");
  EXPECT_TRUE(s.screen().attention().plan().fits) << "the permission at rest does not fit";
  expectControlsWholeInTheBody(s, actions, 3, true);
  expectCommandBesideActions();
  auto& composer = s.screen().composer();
  composer.setFocused(true);
  for (const int count : {1, 9}) {
    SCOPED_TRACE(count);
    composer.edit(lines(count));
    ASSERT_TRUE(s.standing());
    s.grab("permission-docked-" + std::to_string(count));
    expectCommandBesideActions();
    expectControlsWholeInTheBody(s, actions, 3, count == 1 && atRest(s));
    const auto& deck = s.screen().attention();
    if (s.look().height >= 500) {
      EXPECT_FALSE(deck.inputOnly()) << "the card holds its least";
    }
    if (!deck.inputOnly()) {
      QQuickItem* scroller = s.item("attention.card.body");
      scroller->setProperty("contentY",
                            std::max(scroller->property("contentHeight").toDouble() - scroller->height(), 0.0));
      ASSERT_TRUE(s.standing());
      for (const char* name : actions) {
        EXPECT_TRUE(inside(s.rect("attention.card.body"), s.rect(QString::fromLatin1(name)))) << name << " at the end";
      }
    }
    s.item("attention.card.body")->setProperty("contentY", 0);
  }
}

// The docked question answered on its card: each page's first option,
// then its submit. Whether the card was there to answer.
bool answerDockedQuestion(ConversationScreen& s) {
  auto& requests = s.screen().requests();
  varn::ui::conversation::QuestionCardModel* question = requests.questionCard();
  if (!question) return false;
  const auto questions = static_cast<std::int64_t>(requests.dockRequest()->questions->size());
  for (std::int64_t page = 0; page < questions && !question->locked(); ++page) {
    question->answers().goToPage(page);
    question->chooseOption(0);
  }
  if (!question->locked()) question->submit();
  return true;
}

// Every page of the deck opens at its top: with the run allowed, the
// question docked over the install request and its body scrolled to its
// end (a composer the user focused leaves the body short of the question
// in a short window), the question's next page opens at the body's top;
// scrolled again, the answered question hands the dock to the install
// request, which opens with its body and its text at their tops and its
// title and command in view.
TEST_P(ConversationScreenFit, EveryPageOfTheDeckOpensAtItsTop) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam());
  ASSERT_NE(s.owner(), nullptr);
  auto& requests = s.screen().requests();
  Channel channel(s);
  ASSERT_TRUE(allowTheQueuesFront(s, channel));
  ASSERT_TRUE(s.dockQuestion());
  ASSERT_TRUE(s.standing());
  s.screen().composer().setFocused(true);
  s.screen().composer().edit(lines(3));
  ASSERT_TRUE(s.until([&] { return s.item("fixture.composer.panel") != nullptr; }));
  ASSERT_TRUE(s.standing());
  QQuickItem* body = s.item("attention.card.body");
  ASSERT_NE(body, nullptr);
  const double end = std::max(body->property("contentHeight").toDouble() - body->height(), 0.0);
  body->setProperty("contentY", end);
  ASSERT_TRUE(s.standing());
  s.grab("deck-question-scrolled");
  body = s.item("attention.card.body");
  ASSERT_NE(body, nullptr);
  if (s.look().height < 400) {
    EXPECT_GT(body->property("contentY").toDouble(), 0)
        << "the short window's body did not scroll: " << body->height() << " of "
        << body->property("contentHeight").toDouble() << "; focused " << s.screen().composer().focused()
        << ", shown " << s.screen().attention().composerShown() << ", body " << s.screen().attention().bodyHeight();
  }
  requests.questionCard()->goNext();
  ASSERT_TRUE(s.standing());
  body = s.item("attention.card.body");
  ASSERT_NE(body, nullptr);
  EXPECT_DOUBLE_EQ(body->property("contentY").toDouble(), 0) << "the question's next page opened scrolled";
  body->setProperty("contentY", std::max(body->property("contentHeight").toDouble() - body->height(), 0.0));
  ASSERT_TRUE(s.standing());
  ASSERT_TRUE(answerDockedQuestion(s));
  ASSERT_TRUE(s.until([&] {
    return requests.dockShowsPermission() && requests.dockRequest() && requests.dockRequest()->id == "perm-install" &&
           s.item("permission.action.allow") != nullptr;
  }));
  ASSERT_TRUE(s.standing());
  s.grab("deck-next-page");
  body = s.item("attention.card.body");
  ASSERT_NE(body, nullptr);
  EXPECT_DOUBLE_EQ(body->property("contentY").toDouble(), 0) << "the next page opened scrolled";
  QQuickItem* text = s.item("permission.text");
  ASSERT_NE(text, nullptr);
  EXPECT_DOUBLE_EQ(text->property("contentY").toDouble(), 0) << "the request's text opened scrolled";
  EXPECT_TRUE(inside(s.rect("attention.card.body"), s.rect("permission.title"))) << "its title above the view";
  EXPECT_TRUE(inside(s.rect("attention.card.body"), s.rect("permission.command-preview.text")))
      << "its command above the view";
}

// While the agent works, the queue's front request stands whole in the
// card's body at rest, its "View and approve" clear of the composer and of
// the queued chip's band above it, the body scrolling not at all.
TEST_P(ConversationScreenFit, TheQueuesFrontRequestStandsWholeWhileTheAgentWorks) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam(), true);
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.settled());
  ASSERT_TRUE(s.until([&] { return s.screen().requests().dockShowsQueue() && s.item("needs-you.card.current"); }));
  ASSERT_TRUE(s.standing());
  s.grab("queue-docked-working");
  EXPECT_TRUE(s.screen().attention().plan().fits);
  expectControlsWholeInTheBody(s, {"needs-you.card.current", "permission.view-approve"}, 2, atRest(s));
  const QRectF label = s.rect("permission.view-approve");
  const QRectF composer = s.rect("conversation.composer");
  if (!composer.isEmpty()) {
    EXPECT_LE(label.bottom(), composer.top() + kSlack) << "the label under the composer's band";
  }
}

// Beside the working agent, its typing row and the question's record,
// the dock stands still while the composer moves its posture (focus given
// up, then taken again, its motion running): frame by frame, what yields
// for the queue's card (the capsule, the margin, the header) changes at
// most once each way and never back and forth, and the capsule drawn
// follows the plan.
TEST_P(ConversationScreenFit, TheDockDoesNotFlickerWhileTheComposerMovesItsPosture) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam(), true, {}, {}, true);
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.settled());
  auto& deck = s.screen().attention();
  auto& composer = s.screen().composer();
  ASSERT_TRUE(s.until([&] { return s.screen().requests().dockShowsQueue() && s.item("needs-you.card.current"); }));
  ASSERT_TRUE(s.standing());
  struct Frame {
    bool capsule, margin, header, capsuleDrawn;
  };
  std::vector<Frame> frames;
  const QMetaObject::Connection watch = QObject::connect(&s.window(), &QQuickWindow::afterAnimating, &s.window(), [&] {
    const QQuickItem* capsule = s.item("composer.model-context");
    frames.push_back({deck.showsCapsule(), deck.dockMargin() > 0, deck.showsHeader(),
                      capsule && capsule->opacity() > 0});
  });
  for (const bool focused : {false, true, false}) {
    SCOPED_TRACE(focused ? "focused" : "resting");
    frames.clear();
    composer.setFocused(focused);
    ASSERT_TRUE(s.until([&] { return composer.focused() == focused; }));
    ASSERT_TRUE(s.standing());
    ASSERT_GE(frames.size(), 3u) << "the posture's frames";
    const auto changes = [&](auto flag) {
      int count = 0;
      for (std::size_t i = 1; i < frames.size(); ++i) count += flag(frames[i]) != flag(frames[i - 1]);
      return count;
    };
    EXPECT_LE(changes([](const Frame& f) { return f.capsule; }), 1) << "the capsule flickers";
    EXPECT_LE(changes([](const Frame& f) { return f.margin; }), 1) << "the margin flickers";
    EXPECT_LE(changes([](const Frame& f) { return f.header; }), 1) << "the header flickers";
    EXPECT_LE(changes([](const Frame& f) { return f.capsuleDrawn; }), 1) << "the drawn capsule flickers";
  }
  QObject::disconnect(watch);
}

// The observation names no docked control whose centre, where a driver
// taps it, the composer is drawn over: in a 420x390 window with the
// question docked and the composer focused at the card's foot, the body
// scrolled so that its skip button stands half under the composer, the
// observation leaves the button out (a driver trusting it would tap the
// composer) and names it again once it is back above the composer. At
// one device pixel a point and at two (the application made at the
// case's scale: one process a case).
class ConversationObservation : public testing::TestWithParam<int> {};

TEST_P(ConversationObservation, NamesNoDockedControlUnderTheComposer) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  if (!QCoreApplication::instance()) qputenv("QT_SCALE_FACTOR", QByteArray::number(GetParam()));
  ConversationScreen s("permissions", Look{420, 390, false});
  ASSERT_NE(s.owner(), nullptr);
  if (s.window().devicePixelRatio() != GetParam()) GTEST_SKIP() << "the application was made at another scale";
  Channel channel(s);
  ASSERT_TRUE(allowTheQueuesFront(s, channel));
  ASSERT_TRUE(channel.respond("deny-install", "perm-install", "deny"));
  ASSERT_TRUE(s.until([&] { return s.item("permission.question.skip") != nullptr; }));
  ASSERT_TRUE(s.standing());
  s.screen().composer().setFocused(true);
  ASSERT_TRUE(s.until([&] { return s.item("fixture.composer.panel") != nullptr; }));
  ASSERT_TRUE(s.standing());
  const auto named = [&](const std::string& role) {
    const auto snapshot = channel.observation();
    for (const auto& subview : snapshot.surfaces.at(0).subviews.value()) {
      if (subview.role == role) return true;
    }
    return false;
  };
  const QRectF panel = s.rect("fixture.composer.panel");
  QQuickItem* body = s.item("attention.card.body");
  ASSERT_NE(body, nullptr);
  // The body's text drawn lower (as while the card's height moves) until
  // the skip button's top stands 10 points over the composer's: its
  // centre under the composer.
  const QRectF skip = s.rect("permission.question.skip");
  const double by = panel.top() - 10 - skip.top();
  body->setProperty("contentY", body->property("contentY").toDouble() - by);
  ASSERT_TRUE(s.standing());
  const QRectF under = s.rect("permission.question.skip");
  ASSERT_GT(under.center().y(), panel.top()) << describe(under) << " panel " << describe(panel);
  ASSERT_LT(under.top(), panel.top()) << "the button still shows in part";
  EXPECT_FALSE(named("permission.question.skip")) << "named where the composer covers it";
  body->setProperty("contentY", 0);
  ASSERT_TRUE(s.standing());
  if (inside(s.rect("attention.card.body"), s.rect("permission.question.skip"))) {
    EXPECT_TRUE(named("permission.question.skip")) << "not named where it shows whole";
  }
}

// A click on the queue's chip raises the drawer as Return on the chip
// does, from a composer that holds the focus (beside which the shortest
// window's drawer finds no room for its first row: the composer gives up
// the focus to the chip, as to Tab): the drawer risen, its first row
// whole; a second click lowers it.
TEST_P(ConversationScreenFit, AClickOnTheQueuesChipRaisesTheDrawer) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("timeline", GetParam(), true);
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.settled());
  auto* drawer = s.screen().queueDrawer();
  ASSERT_NE(drawer, nullptr);
  auto& composer = s.screen().composer();
  const auto risen = [&] {
    QQuickItem* first = s.item(QStringLiteral("fixture.pending-queue.line.agent-timeline-queued-1"));
    return drawer->progress() > 0.99 && drawer->rises() && first &&
           inside(s.rect("conversation.queue-drawer.list"), ConversationScreen::rectOf(*first));
  };
  const auto shownClosed = [&] { return drawer->progress() < 0.01 || !drawer->rises(); };
  quint64 time = 0;
  const auto clickTheChip = [&] {
    const QRectF chip = s.rect("conversation.queue");
    ASSERT_FALSE(chip.isEmpty()) << "the chip does not show";
    varn::ui::testing::click(s.window(), chip.center(), time);
  };
  // The drawer the send opened by itself lowered first, where it shows.
  ASSERT_TRUE(s.until([&] { return s.item("conversation.queue") != nullptr; }));
  ASSERT_TRUE(s.standing());
  if (!shownClosed()) {
    clickTheChip();
    ASSERT_TRUE(s.until(shownClosed));
  }
  composer.setFocused(true);
  ASSERT_TRUE(s.until([&] { return composer.focused(); }));
  ASSERT_TRUE(s.standing());
  ASSERT_TRUE(shownClosed());
  clickTheChip();
  EXPECT_TRUE(s.until(risen)) << "progress " << drawer->progress() << ", rises " << drawer->rises();
  ASSERT_TRUE(s.standing());
  s.grab("queue-chip-clicked");
  clickTheChip();
  EXPECT_TRUE(s.until([&] { return drawer->progress() < 0.01; })) << "a second click left it risen";
}

INSTANTIATE_TEST_SUITE_P(Scales, ConversationObservation, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "x"; });

// The composer steps aside for a docked request only where the window
// cannot hold the request at rest beside it (the shortest one here): it
// gives up its focus (and in the 300-point window its place) while the
// install request and then the question stand in the dock, and once the
// card goes it is back at the window's foot with its focus and its draft.
// Beside the queue it opens with, the composer keeps the focus it took on
// entry unless the dock's plan rests it for the queue too. The plan follows
// the queue's cards as they lay out, frames after the entry focus and at a
// pace of their own: in the 300-point window it rests the composer once
// they are whole, and may have before (a first measure) and not between.
TEST_P(ConversationScreenFit, TheComposerStepsAsideForADockedRequestAndComesBackWithItsFocus) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam());
  ASSERT_NE(s.owner(), nullptr);
  auto& requests = s.screen().requests();
  auto& composer = s.screen().composer();
  ASSERT_TRUE(s.until([&] {
    return requests.dockShowsQueue() && composer.focused() != s.screen().attention().composerRests();
  })) << "the composer's focus beside the queue";
  composer.edit(QStringLiteral("Keep this"));
  Channel channel(s);
  ASSERT_TRUE(channel.respond("allow-run", "perm-run-tests", "allow"));
  ASSERT_TRUE(s.until([&] { return requests.dockShowsPermission(); }));
  ASSERT_TRUE(s.standing());
  const bool short_ = s.look().height < 400;
  EXPECT_EQ(s.screen().attention().composerRests(), short_);
  EXPECT_EQ(composer.focused(), !short_) << "the composer kept its focus";
  EXPECT_EQ(s.item("fixture.composer.panel") == nullptr, short_) << "the composer out of the way";
  ASSERT_TRUE(channel.respond("deny-install", "perm-install", "deny"));
  ASSERT_TRUE(s.until([&] { return requests.dockShowsQuestion(); }));
  ASSERT_TRUE(s.standing());
  EXPECT_EQ(composer.focused(), !short_);
  ASSERT_TRUE(answerDockedQuestion(s));
  ASSERT_TRUE(s.until([&] { return !requests.docked() && s.item("attention.card") == nullptr; }));
  ASSERT_TRUE(s.until([&] { return composer.focused() && s.item("fixture.composer.panel") != nullptr; }))
      << "the composer came back without its focus";
  EXPECT_EQ(composer.draft(), QStringLiteral("Keep this"));
  QQuickItem* input = s.item("fixture.composer.input");
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(s.until([&] { return input->hasActiveFocus(); })) << "the field takes the keys again";
}

// A docked question answered while the host holds the answer shows its
// status line, whose status check is one of the card's buttons: a 44-point
// target, its title inset, whole in the body.
TEST_P(ConversationScreenFit, TheStatusCheckOfAnAnswerOnItsWayIsTheCardsButton) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam(), false, {}, {"question-setup"});
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.dockQuestion());
  ASSERT_TRUE(answerDockedQuestion(s));
  ASSERT_TRUE(s.until([&] { return s.item("permission.question.check-status") != nullptr; }));
  ASSERT_TRUE(s.standing());
  expectControlsWholeInTheBody(s, {"permission.question.check-status"}, 1, atRest(s));
  s.grab("question-checking");
  QQuickItem* check = s.item("permission.question.check-status");
  EXPECT_GE(check->height(), 44 - kSlack) << "a 44-point target";
  QQuickItem* title = nullptr;
  for (QQuickItem* child : check->childItems()) {
    if (child->property("text").toString() == check->property("label").toString()) title = child;
  }
  ASSERT_NE(title, nullptr) << "the button draws its title";
  EXPECT_GE(check->width() - title->width(), 2 * 20 - kSlack) << "its title inset as the card's buttons'";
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
  ASSERT_TRUE(answerDockedQuestion(s));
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
// rides above it, clear of it, its answer button whole (and, in a tall
// window, the whole record); each queued row shows whole in the list, or
// the list shows its scroll bar and scrolling brings the row in (whole
// where the list is as tall as the row). A tall window shows every row
// whole; a room that cannot hold the first row whole leaves the drawer
// behind the card, unseen, and the room to what stands above.
TEST_P(ConversationScreenFit, TheQueueDrawerGivesItsRowsTheirRoom) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam(), true);
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.settled());
  auto* drawer = s.screen().queueDrawer();
  ASSERT_NE(drawer, nullptr);
  ASSERT_TRUE(s.until([&] {
    return drawer->progress() == 1.0 && s.screen().requests().docked() && s.item("attention.card") != nullptr &&
           (s.item("fixture.pending-queue.attachment.agent-permissions-queued-2-photo") != nullptr || !drawer->rises());
  }));
  ASSERT_TRUE(s.standing());
  s.grab("queue-drawer-docked");
  if (!drawer->rises()) {
    EXPECT_LT(s.look().height, 600) << "a tall window holds the drawer's rows";
    EXPECT_EQ(s.item("conversation.queue-drawer"), nullptr) << "the drawer shows without a row whole";
    EXPECT_EQ(s.item("conversation.queue-drawer.list"), nullptr);
    return;
  }
  const QRectF bar(0, 0, s.look().width, s.rect("conversation.timeline").top());
  const QRectF frame = s.rect("conversation.queue-drawer");
  QQuickItem* list = s.item("conversation.queue-drawer.list");
  ASSERT_NE(list, nullptr);
  const QRectF viewport = ConversationScreen::rectOf(*list);
  const QRectF card = s.rect("attention.card");
  ASSERT_FALSE(card.isEmpty());
  // Nothing of the drawer shows over the bar: it is cut off at the list's
  // top. A card that holds the whole room under the bar (its request's
  // controls need it) leaves the drawer none.
  const QRectF room = s.rect("conversation.queue-drawer.room");
  EXPECT_GE(room.top(), bar.bottom() - kSlack) << "the drawer's room " << describe(room) << " over the bar";
  if (card.top() <= bar.bottom() + kSlack) {
    EXPECT_LT(s.look().height, 400) << "only a short window gives the card the whole room";
    EXPECT_LE(room.height(), kSlack) << "the drawer's room " << describe(room);
    return;
  }
  const QRectF shown = frame.intersected(room);
  EXPECT_GE(shown.top(), bar.bottom() - kSlack) << "the drawer " << describe(frame) << " over the bar";
  EXPECT_NEAR(viewport.bottom(), card.top(), kSlack) << "list " << describe(viewport) << " card " << describe(card);
  EXPECT_GT(viewport.height(), kSlack) << "a list with no room";
  // The question's record above it, its controls whole in its room (the
  // room scrolls to them when it is shorter than the record).
  const QRectF records = s.rect("conversation.question-records");
  ASSERT_FALSE(records.isEmpty()) << "the question's record has no room";
  EXPECT_LE(records.bottom(), shown.top() + kSlack) << "records " << describe(records) << " drawer " << describe(frame);
  const QRectF open = s.rect("permission.question.open");
  EXPECT_TRUE(inside(records, open)) << "the record's answer " << describe(open) << " records " << describe(records);
  if (s.look().height >= 800) {
    EXPECT_TRUE(inside(records, s.rect("permission.question.record"))) << "a tall window shows the record whole";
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
