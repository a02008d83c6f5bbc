// The attention card of the composed conversation screen over the host's
// other conversations: their requests, written through the thread store as
// their agents would, become its pages; another conversation's page opens
// that conversation's screen, whose back control comes back to the same
// card in the same place. Drawn light and dark, narrow and wide.
#include <gtest/gtest.h>

#include <QImage>
#include <QRectF>

#include <string>
#include <tuple>
#include <vector>

#include "domain/permission_request.h"
#include "domain/tolm_change.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/testing/host_thread_store.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/tests/conversation_screen_fixture.h"

namespace conversation_attention_test {
namespace {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;
using varn::ui::testing::ConversationScreenOwner;
using varn::ui::testing::ViewsHost;

// The screen opens on "plan"; two other conversations of its host ask.
constexpr const char* kHost = "host-1";
constexpr const char* kPlanAgent = "agent-plan";
constexpr const char* kProseAgent = "agent-prose";
constexpr const char* kTablesAgent = "agent-tables";

varn::support::Task<void> ask(ViewsHost& host) {
  const double now = host.tasks().clock->now().secondsSince2001;
  std::vector<varn::domain::PermissionRequest> asked;
  for (const auto& [id, agent, title, age] :
       {std::tuple{"prose-publish", kProseAgent, "Publish the README to the docs site", 120.0},
        std::tuple{"tables-run", kTablesAgent, "Run the benchmarks on the build machine", 60.0}}) {
    varn::domain::PermissionRequest r;
    r.id = id;
    r.agentID = agent;
    r.title = title;
    r.detailText = title;
    r.kind = varn::domain::PermissionKind::tool;
    r.actions = {{"allow", "Allow once", varn::domain::PermissionActionStyle::approve},
                 {"deny", "Deny", varn::domain::PermissionActionStyle::deny}};
    r.createdAt = varn::support::Date{now - age};
    asked.push_back(std::move(r));
  }
  // Named, not a temporary of the co_await (g++ 12 destroys those twice).
  varn::domain::TolmChange written = varn::domain::change::PermissionsAdded{std::move(asked)};
  co_await host.threadStore().ingest(written, kHost);
}

// The conversation screen's owner the host shows now (a screen opened again
// has an owner of its own).
ConversationScreenOwner* shownOwner(ViewsHost& host) {
  const auto* models = host.screenModels();
  if (!models) return nullptr;
  for (const auto& [name, value] : models->exposed()) {
    if (name == "conversationOwner") return qobject_cast<ConversationScreenOwner*>(value.value<QObject*>());
  }
  return nullptr;
}

varn::ui::conversation::AttentionDeckModel* deckOf(ViewsHost& host, const char* agent) {
  ConversationScreenOwner* owner = shownOwner(host);
  if (!owner || owner->screenModel().key().agentID != agent) return nullptr;
  return &owner->screenModel().attention();
}

std::string currentAgent(varn::ui::conversation::AttentionDeckModel* deck) {
  return deck ? deck->current().value("agentID").toString().toStdString() : "";
}

// The screen on "plan" with the two requests asked and the card standing
// on the first page to ask.
bool asked(ConversationScreen& s) {
  if (!s.owner() || !s.settled()) return false;
  ViewsHost& host = s.host();
  auto asking = varn::support::spawn(host.tasks().main, [&host]() { return ask(host); });
  auto* deck = &s.screen().attention();
  return s.until([&] { return deck->presentation().keys.size() == 2 && s.item("attention.conversation.open"); }) &&
         s.standing();
}

bool within(const QRectF& inner, const QRectF& outer) { return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner); }

TEST(ConversationAttention, AnotherConversationsCardOpensItAndItsBackControlReturnsToTheSameCard) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "needs scripts/with-xvfb";
  ConversationScreen s("plan", Look{560, 820, false});
  ASSERT_TRUE(asked(s));
  ViewsHost& host = s.host();
  auto& deck = s.screen().attention();
  // Plan's own dock holds nothing: the pages are the others', the one that
  // asked first shown.
  EXPECT_EQ(currentAgent(&deck), kProseAgent);
  EXPECT_FALSE(deck.currentPage().value("own").toBool());
  EXPECT_EQ(deck.currentPage().value("title").toString(), "Tidy the README");
  EXPECT_EQ(deck.currentPage().value("request").toString(), "Publish the README to the docs site");
  EXPECT_EQ(s.item("conversation.back"), nullptr) << "opened from the home lists: no way back";

  quint64 time = 0;
  const QString tablesPage = QStringLiteral("attention.page.") + kHost + "/" + kTablesAgent;
  ASSERT_NE(s.item(tablesPage), nullptr);
  varn::ui::testing::click(s.window(), s.rect(tablesPage).center(), time);
  ASSERT_TRUE(s.until([&] { return currentAgent(&deck) == kTablesAgent; }));
  ASSERT_TRUE(s.standing());
  varn::ui::testing::click(s.window(), s.rect("attention.conversation.open").center(), time);

  // The tables conversation's own screen: its request in its dock, the
  // card's first page, and the way back.
  ASSERT_TRUE(s.until([&] {
    auto* opened = deckOf(host, kTablesAgent);
    return opened && currentAgent(opened) == kTablesAgent && opened->currentPage().value("own").toBool() &&
           s.item("permission.card") && s.item("conversation.back");
  }));
  EXPECT_TRUE(shownOwner(host)->screenModel().canReturn());
  ASSERT_TRUE(s.standing());
  EXPECT_FALSE(s.grab("conversation-attention-opened").isNull());
  varn::ui::testing::click(s.window(), s.rect("conversation.back").center(), time);

  // Back on plan: the tables page shown again where it stood.
  ASSERT_TRUE(s.until([&] {
    auto* back = deckOf(host, kPlanAgent);
    return back && currentAgent(back) == kTablesAgent && back->presentation().keys.size() == 2 &&
           s.item("attention.conversation.open");
  }));
  auto* back = deckOf(host, kPlanAgent);
  EXPECT_EQ(back->presentation().keys.front().agentID, kProseAgent);
  EXPECT_EQ(back->presentation().keys.back().agentID, kTablesAgent);
  EXPECT_EQ(s.item("conversation.back"), nullptr);
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join("\n").toStdString();
}

// Another conversation's card as a user meets it: in the column, above
// the composer it holds at its foot, its title, request and button whole
// inside it, the page control under it.
TEST(ConversationAttention, AnotherConversationsCardStandsWholeAboveTheComposer) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "needs scripts/with-xvfb";
  for (const Look& look : conversation_screen_fixture::everyLook()) {
    // A 300-point window leaves the card no body beside its header, the
    // composer and the page control.
    if (look.height < 520) continue;
    ConversationScreen s("plan", look);
    ASSERT_TRUE(asked(s)) << look.name();
    const QRectF card = s.rect("attention.card");
    const QRectF composer = s.rect("conversation.composer");
    ASSERT_FALSE(card.isEmpty()) << look.name();
    for (const char* name : {"attention.conversation.title", "attention.conversation.request",
                             "attention.conversation.open"}) {
      const QRectF part = s.rect(name);
      EXPECT_FALSE(part.isEmpty()) << look.name() << " " << name;
      EXPECT_TRUE(within(part, card)) << look.name() << " " << name;
      EXPECT_LE(part.bottom(), composer.top() + 0.5) << look.name() << " " << name << " under the composer";
    }
    EXPECT_TRUE(within(composer, card)) << look.name() << " the composer at the card's foot";
    const QRectF pages = s.rect("attention.pages");
    EXPECT_GE(pages.top(), card.bottom() - 0.5) << look.name();
    EXPECT_LE(card.width(), 560.5) << look.name();
    EXPECT_NEAR(card.center().x(), look.width / 2.0, 1) << look.name();
    const QImage frame = s.grab("conversation-attention-elsewhere");
    EXPECT_FALSE(frame.isNull()) << look.name();
    EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
        << look.name() << ConversationScreen::qmlWarnings().join("\n").toStdString();
  }
}

}  // namespace
}  // namespace conversation_attention_test
