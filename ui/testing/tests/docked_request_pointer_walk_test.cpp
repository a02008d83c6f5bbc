// A driver's walk over the dock with a real pointer: it reads where each
// control stands from the automation channel's observation and clicks its
// centre through the X server (XTEST, tests/xtest_pointer.h), as a user's
// mouse would. The needs-you queue's front allowed through the channel,
// the install request docked next denied by its Deny, then the question's
// record opened through the channel and each of its questions' first
// option clicked: every request stands in the card's body at rest with
// what it asks and the controls that answer it whole there, the body never
// scrolled (at its top, no indicator), and the host hears each answer
// once, as clicked. At the four sizes, light and
// dark; no QML warning. Runs under scripts/with-xvfb.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "observability/automation/semantic_action.h"
#include "observability/automation/ui_observation.h"
#include "support/tests/temporary_directory.h"
#include "ui/conversation/cards/conversation_requests_model.h"
#include "ui/conversation/cards/permission_card_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/tests/xtest_pointer.h"
#include "ui/testing/views_automation.h"
#include "ui/testing/views_screen_registry.h"

namespace docked_request_pointer_walk_test {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;
using varn::observability::UIObservationFrame;

// Counts the pointer releases that reach the application's windows: a click
// sent through the X server is the window's once it has come this far,
// whatever the load.
class ClickArrivals : public QObject {
 public:
  int releases = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && watched->isWindowType()) ++releases;
    return false;
  }
};

bool inside(const UIObservationFrame& outer, const UIObservationFrame& inner) {
  return inner.x >= outer.x - 0.5 && inner.maxX() <= outer.maxX() + 0.5 && inner.y >= outer.y - 0.5 &&
         inner.maxY() <= outer.maxY() + 0.5;
}

class DockedRequestPointerWalk : public ::testing::TestWithParam<Look> {
 protected:
  void SetUp() override {
    if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
    if (!pointer_.usable()) GTEST_SKIP() << "the X server has no XTEST";
  }
  void TearDown() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(&arrivals_);
  }

  // The frames the observation names on the screen, by element, once they
  // hold every one of `names` and stand still from one reading to the next.
  std::map<std::string, UIObservationFrame> observed(ConversationScreen& s, const std::vector<std::string>& names) {
    std::map<std::string, UIObservationFrame> frames;
    std::map<std::string, UIObservationFrame> before;
    const bool shown = s.until([&] {
      before = std::move(frames);
      frames.clear();
      const auto snapshot = automation_->observation();
      if (snapshot.surfaces.size() != 1 || !snapshot.surfaces[0].subviews) return false;
      for (const auto& subview : *snapshot.surfaces[0].subviews) frames.emplace(subview.role, subview.frame);
      for (const std::string& name : names) {
        if (!frames.contains(name)) return false;
      }
      return frames == before;
    });
    EXPECT_TRUE(shown) << "the observation never showed " << names.front() << " and the rest at rest";
    return frames;
  }

  // The request docked at rest: its controls whole in the card's body as
  // the observation reports them, the body unscrolled and showing no
  // indicator; its frames.
  std::map<std::string, UIObservationFrame> atRest(ConversationScreen& s, const std::vector<std::string>& controls) {
    std::vector<std::string> names{"attention.card.body"};
    names.insert(names.end(), controls.begin(), controls.end());
    EXPECT_TRUE(s.standing());
    auto frames = observed(s, names);
    if (!frames.contains("attention.card.body")) return frames;
    const UIObservationFrame& body = frames.at("attention.card.body");
    for (const std::string& name : controls) {
      if (frames.contains(name)) {
        EXPECT_TRUE(inside(body, frames.at(name))) << name << " cut by the body";
      }
    }
    EXPECT_FALSE(frames.contains("attention.card.body.scroll-bar")) << "the body scrolls at rest";
    if (QQuickItem* scroller = s.item("attention.card.body")) {
      EXPECT_FALSE(scroller->property("overhangs").toBool()) << "the body overhangs at rest";
      EXPECT_EQ(scroller->property("contentY").toDouble(), 0) << "the body opened scrolled";
    }
    return frames;
  }

  // A click at the centre of the frame the observation gave, once the
  // window has taken it, then the window's work that it started.
  bool clicked(ConversationScreen& s, const UIObservationFrame& frame) {
    QQuickWindow& window = s.window();
    const QPointF centre(frame.x + frame.width / 2, frame.y + frame.height / 2);
    const QPointF global = window.mapToGlobal(centre) * window.devicePixelRatio();
    const int expected = arrivals_.releases + 1;
    pointer_.click(static_cast<int>(std::lround(global.x())), static_cast<int>(std::lround(global.y())));
    if (!s.until([&] { return arrivals_.releases >= expected; })) return false;
    s.host().settle(20);
    return true;
  }
  bool clicked(ConversationScreen& s, const std::map<std::string, UIObservationFrame>& frames, const std::string& name) {
    const auto found = frames.find(name);
    EXPECT_NE(found, frames.end()) << name << " not observed";
    return found != frames.end() && clicked(s, found->second);
  }

  // The screen opened on the fixture `permissions` at the case's look,
  // with its channel.
  ConversationScreen& open() {
    screen_ = std::make_unique<ConversationScreen>("permissions", GetParam());
    automation_ = std::make_unique<varn::ui::testing::ViewsAutomation>(screen_->host(), registry_,
                                                                      (folder_.path() / "control").string());
    QCoreApplication::instance()->installEventFilter(&arrivals_);
    return *screen_;
  }

  xtest_pointer::Pointer pointer_;
  ClickArrivals arrivals_;
  const varn::ui::testing::ViewsScreenRegistry registry_{varn::ui::testing::allScreens()};
  varn::support::testing::TemporaryDirectory folder_{"varn-pointer-walk"};
  std::unique_ptr<ConversationScreen> screen_;
  std::unique_ptr<varn::ui::testing::ViewsAutomation> automation_;  // gone before the screen
};

TEST_P(DockedRequestPointerWalk, AnswersEachDockedRequestWhereTheObservationShowsIt) {
  ConversationScreen& s = open();
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.until([&] { return s.window().isExposed(); }));
  auto& requests = s.screen().requests();
  const auto& record = s.host().record();
  ASSERT_TRUE(s.until([&] { return requests.dockShowsQueue(); }));

  // The queue's front request, which a pointer answers by a held swipe:
  // standing whole at rest, allowed through the channel.
  atRest(s, {"needs-you.card.current", "permission.title"});
  const auto allowed = automation_->execute({.idempotencyKey = "allow-run",
                                             .action = varn::observability::SemanticActionKind::respondPermission,
                                             .params = {{"requestId", "perm-run-tests"}, {"actionId", "allow"}}});
  ASSERT_TRUE(allowed.ok) << allowed.wireJSON();
  ASSERT_TRUE(s.until([&] { return !record.permissionAnswers.empty(); }));

  // The install request docked next: its title and command over its
  // answers, all whole; denied.
  ASSERT_TRUE(s.until([&] { return requests.dockShowsPermission(); }));
  auto frames = atRest(s, {"permission.title", "permission.command-preview", "permission.action.allow",
                      "permission.action.always", "permission.action.deny"});
  s.grab("pointer-walk-permission");
  // A request just docked takes a click once it has shown a moment.
  ASSERT_TRUE(s.until([&] { return requests.permissionCard() && requests.permissionCard()->takesDecision(); }));
  ASSERT_TRUE(clicked(s, frames, "permission.action.deny"));
  ASSERT_TRUE(s.until([&] { return record.permissionAnswers.size() == 2; }));
  EXPECT_EQ(record.permissionAnswers.back().requestID, "perm-install");
  EXPECT_EQ(record.permissionAnswers.back().actionID, "deny");

  // The question's record opened through the channel (once the install
  // request has left, the dock may take the question itself): on each of
  // its pages the prompt, the first option and the control that goes on
  // (Next, or Submit on the last) whole; the first option clicked.
  ASSERT_TRUE(s.until([&] { return !requests.questionRecords().isEmpty() || requests.dockShowsQuestion(); }));
  if (!requests.dockShowsQuestion()) {
    const auto opened = automation_->execute({.idempotencyKey = "open-question",
                                              .action = varn::observability::SemanticActionKind::newThreadAction,
                                              .params = {{"control", "openQuestion"}, {"requestId", "question-setup"}}});
    ASSERT_TRUE(opened.ok) << opened.wireJSON();
  }
  ASSERT_TRUE(s.until([&] { return requests.dockShowsQuestion(); }));
  for (int page = 0; page < 4 && record.questionAnswers.empty(); ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    frames = atRest(s, {"permission.question.prompt", "permission.question.option.0"});
    EXPECT_TRUE(frames.contains("permission.question.next") || frames.contains("permission.question.submit"))
        << "no control goes on from the page";
    for (const char* name : {"permission.question.next", "permission.question.submit"}) {
      if (frames.contains(name)) {
        EXPECT_TRUE(inside(frames.at("attention.card.body"), frames.at(name))) << name << " cut by the body";
      }
    }
    s.grab("pointer-walk-question-" + std::to_string(page));
    ASSERT_TRUE(s.until([&] { return requests.questionCard() && requests.questionCard()->takesDecision(); }));
    ASSERT_TRUE(clicked(s, frames, "permission.question.option.0"));
    for (int turn = 0; turn < 40 && record.questionAnswers.empty(); ++turn) s.host().settle(25);
  }
  ASSERT_TRUE(s.until([&] { return !record.questionAnswers.empty(); }));
  EXPECT_EQ(record.questionAnswers.size(), 1u);
  EXPECT_EQ(record.questionAnswers.back().requestID, "question-setup");
  const std::map<std::string, std::vector<std::string>> chosen{{"db", {"Postgres"}}, {"cache", {"Redis"}}};
  EXPECT_EQ(record.questionAnswers.back().selections, chosen);
  EXPECT_EQ(record.permissionAnswers.size(), 2u) << "an answer heard twice";
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Looks, DockedRequestPointerWalk, testing::ValuesIn(conversation_screen_fixture::everyLook()),
                         [](const testing::TestParamInfo<Look>& info) {
                           std::string name = info.param.name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace docked_request_pointer_walk_test
