// The attention deck's pages from the store's open requests, and the deck
// model over them: another conversation's page drawn from its entry,
// opening its full screen through the owner and coming back to the same
// card in the same place.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/tolm_snapshot.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/conversation/composer/attention_pages.h"

namespace varn::ui::conversation {
namespace {

domain::ConversationKey key(const char* agent) { return domain::ConversationKey{"host", agent}; }

domain::PermissionRequest request(const char* id, const char* agent, const char* title, double at) {
  domain::PermissionRequest r;
  r.id = id;
  r.agentID = agent;
  r.title = title;
  r.createdAt = support::Date{at};
  return r;
}

domain::AgentSummary agent(const char* id, const char* host, const char* title) {
  domain::AgentSummary a;
  a.id = id;
  a.hostID = host;
  a.title = title;
  return a;
}

TEST(AttentionPages, OneConversationPerPageTheLongestWaitingFirst) {
  struct Case {
    const char* name;
    std::vector<domain::PermissionRequest> requests;
    std::vector<domain::AgentSummary> agents;
    std::vector<AttentionPage> pages;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, {}},
      {"by the oldest request, the agent's title and its count",
       {request("1", "b", "Run tests", 30), request("2", "a", "Install", 20), request("3", "b", "Push", 10)},
       {agent("b", "host", "Build"), agent("a", "host", "Docs")},
       {{key("b"), "Build", "Push", 2}, {key("a"), "Docs", "Install", 1}}},
      {"ties by agent id, the id when the store has no title",
       {request("1", "z", "Z", 5), request("2", "m", "M", 5)},
       {agent("z", "host", "")},
       {{key("m"), "m", "M", 1}, {key("z"), "z", "Z", 1}}},
      {"another host's agent of the same id names nothing",
       {request("1", "a", "A", 1)},
       {agent("a", "other", "Elsewhere")},
       {{key("a"), "a", "A", 1}}},
      {"a request of no agent is nobody's page", {request("1", "", "Lost", 1)}, {}, {}},
  };
  for (const Case& c : cases) {
    domain::TolmSnapshot tail;
    tail.permissions = c.requests;
    tail.agents = c.agents;
    EXPECT_EQ(attentionPages(tail, "host"), c.pages) << c.name;
  }
}

TEST(AttentionPages, TheOwnConversationLeadsWhileDocked) {
  const std::vector<AttentionPage> pages = {{key("b"), "B", "", 1}, {key("own"), "Own", "", 1}, {key("b"), "B", "", 1},
                                            {key("c"), "C", "", 1}};
  struct Case {
    bool docked;
    std::vector<domain::ConversationKey> order;
  };
  for (const Case& c : {Case{true, {key("own"), key("b"), key("c")}}, Case{false, {key("b"), key("c")}}}) {
    EXPECT_EQ(attentionOrder(key("own"), c.docked, pages), c.order) << c.docked;
  }
  EXPECT_TRUE(attentionOrder(key("own"), false, {}).empty());
}

struct Opened {
  domain::ConversationKey key;
  AttentionAway away;
};

TEST(AttentionDeckModel, AnotherConversationsPageOpensItsFullScreenAndComesBackInPlace) {
  std::optional<Opened> opened;
  AttentionDeckModel deck;
  deck.setOwnKey(key("own"));
  deck.onOpenFull = [&](domain::ConversationKey k, AttentionAway away) { opened = Opened{k, std::move(away)}; };
  EXPECT_FALSE(deck.shown());
  deck.setPages(true, {{key("b"), "Build", "Run tests", 2}, {key("c"), "Docs", "Install", 1}});
  ASSERT_TRUE(deck.shown());
  EXPECT_TRUE(deck.currentPage().value("own").toBool());
  EXPECT_EQ(deck.pages().size(), 3);
  EXPECT_EQ(deck.pages()[1].toMap().value("title").toString(), "Build");
  EXPECT_FALSE(deck.openCurrent()) << "the own page is answered in its dock";
  EXPECT_FALSE(opened);

  ASSERT_TRUE(deck.showNext());
  QVariantMap page = deck.currentPage();
  EXPECT_FALSE(page.value("own").toBool());
  EXPECT_EQ(page.value("agentID").toString(), "b");
  EXPECT_EQ(page.value("title").toString(), "Build");
  EXPECT_EQ(page.value("request").toString(), "Run tests");
  EXPECT_EQ(page.value("requestCount").toInt(), 2);

  // Its request answered meanwhile elsewhere: the card shown keeps its page
  // and what it drew.
  deck.setPages(true, {{key("c"), "Docs", "Install", 1}});
  EXPECT_EQ(deck.currentPage().value("title").toString(), "Build");
  ASSERT_TRUE(deck.openCurrent());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->key, key("b"));
  EXPECT_EQ(opened->away.bookmark.order, (std::vector<domain::ConversationKey>{key("own"), key("b"), key("c")}));
  EXPECT_FALSE(deck.shown()) << "away on the full screen";
  EXPECT_FALSE(deck.openCurrent());

  // The deck made again on the way back: the same card between the same
  // neighbours, whether or not it still qualifies.
  AttentionDeckModel back;
  back.setOwnKey(key("own"));
  back.restore(opened->away);
  back.setPages(true, {{key("c"), "Docs", "Install", 1}});
  EXPECT_TRUE(back.shown());
  EXPECT_EQ(back.current().value("agentID").toString(), "b");
  EXPECT_EQ(back.presentation().keys, (std::vector<domain::ConversationKey>{key("own"), key("b"), key("c")}));
  EXPECT_TRUE(back.hasPrevious());
  EXPECT_TRUE(back.hasNext());
  ASSERT_TRUE(back.showNext());
  EXPECT_EQ(back.presentation().keys, (std::vector<domain::ConversationKey>{key("own"), key("c")}))
      << "left behind and no longer qualifying";

  // Nothing needs the user any more: the card goes.
  back.setPages(false, {});
  EXPECT_FALSE(back.shown());
}

TEST(AttentionDeckModel, WithoutAnOwnerNothingOpens) {
  AttentionDeckModel deck;
  deck.setOwnKey(key("own"));
  deck.setPages(false, {{key("b"), "Build", "Run tests", 1}});
  ASSERT_TRUE(deck.shown());
  EXPECT_FALSE(deck.openCurrent());
  EXPECT_TRUE(deck.shown());
  EXPECT_EQ(deck.current().value("agentID").toString(), "b");
}

}  // namespace
}  // namespace varn::ui::conversation
