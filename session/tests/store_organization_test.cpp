/*
 * Checks how the session store organises conversations: overviews and their previews, read
 * markers, archive sync, the paged directory, search and transcript export. The tests feed agents,
 * messages and directory changes through ingest, change the user's own settings with the setters,
 * and compare what the store's queries derive from both. Raw SQL counts show stored rows and
 * stamps that the queries hide. Many expectations build on earlier steps of the same test, such as
 * the clock, the stamp reached so far or which hosts have sent a complete listing.
 */
#include <gtest/gtest.h>

#include <limits>

#include "domain/tolm_change.h"
#include "session/navigation_state.h"
#include "session/store_steps.h"
#include "session/transcript_export.h"
#include "session/tests/session_test_support.h"

namespace store_organization_test {

using namespace varn::domain;
using varn::session::ArchiveChange;
using varn::session::ArchivedFilter;
using varn::session::ConversationDirectoryQuery;
using varn::session::ConversationOverview;
using varn::session::HomeGroupID;
using varn::session::HomeScope;
using varn::session::NavigationStateError;
using varn::session::SessionFilter;
using varn::session::TranscriptExportFormat;
using varn::session::testing::at;
using varn::session::testing::positioned;
using varn::session::testing::StoreFixture;
using varn::session::testing::textMessage;
using varn::support::Date;
namespace availability = varn::session::availability;

// Adds short ways to fill the fixture's store, so that a test states only hosts, ids and the
// messages that matter to it.
struct Organization : StoreFixture {
  // Sends one change per host, since an ingest belongs to a single host. An agent that isn't named
  // keeps its place: the directory test brings back one agent this way without losing the others.
  // Titles follow the id, as in "Title a1".
  void agents(std::vector<std::pair<std::string, std::string>> hostAndID) {
    std::map<std::string, std::vector<AgentSummary>> byHost;
    for (auto& [host, id] : hostAndID) {
      AgentSummary agent;
      agent.id = id;
      agent.hostID = host;
      agent.title = "Title " + id;
      agent.status = AgentStatus::working;
      byHost[host].push_back(agent);
    }
    for (auto& [host, list] : byHost) run(store->ingest(change::AgentsChanged{list}, host));
  }
  void message(const std::string& host, ChatMessage m) {
    run(store->ingest(change::MessagesUpserted{{std::move(m)}, MessageSource::live}, host));
  }
  // Turns the lines into "host/agent" strings in their given order, so one comparison checks both
  // membership and sorting.
  std::vector<std::string> keys(const std::vector<ConversationOverview>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.key.hostID + "/" + line.key.agentID);
    return out;
  }
};

ChatMessage dated(std::string id, std::string agent, double when, MessageRole role = MessageRole::agent) {
  ChatMessage m = textMessage(std::move(id), std::move(agent), "hello", role);
  m.createdAt = Date{when};
  return m;
}

TEST(StoreOverviews, FiltersSortAndUnreadCountsFollowTheOrganisation) {
  Organization f;
  f.agents({{"h", "a1"}, {"h", "a2"}, {"h", "a3"}, {"g", "b1"}});
  f.message("h", dated("m1", "a1", 10));
  f.message("h", dated("m2", "a2", 20));
  f.run(f.store->setArchived(ConversationKey{"h", "a3"}, true));
  // The archived a3 is left out by default. The rest go by latest activity: a2 at 20, a1 at 10,
  // then b1, which has no messages.
  EXPECT_EQ(f.keys(f.run(f.store->overviews(std::nullopt))), (std::vector<std::string>{"h/a2", "h/a1", "g/b1"}));
  // A pin outranks activity: a1 moves above a2 although its message is older.
  f.run(f.store->setPinned(ConversationKey{"h", "a1"}, true));
  EXPECT_EQ(f.keys(f.run(f.store->overviews(std::nullopt))), (std::vector<std::string>{"h/a1", "h/a2", "g/b1"}));
  EXPECT_EQ(f.keys(f.run(f.store->overviews(SessionFilter{ArchivedFilter::archivedOnly, std::nullopt}))),
            std::vector<std::string>{"h/a3"});
  EXPECT_EQ(f.run(f.store->overviews(SessionFilter{ArchivedFilter::includeArchived, std::string("g")})).size(), 1u);
  // An empty override is still an override; the title becomes empty and doesn't fall back to
  // "Title a2".
  f.run(f.store->setTitleOverride(ConversationKey{"h", "a2"}, std::string("")));
  const auto lines = f.run(f.store->overviews(std::nullopt));
  EXPECT_EQ(lines[1].title, "");
  EXPECT_EQ(lines[0].title, "Title a1");
  EXPECT_EQ(lines[0].lastActivityAt, Date{10});
  EXPECT_EQ(lines[0].lastMessagePreview, "hello");
  EXPECT_FALSE(lines[2].lastActivityAt);

  // Unread: positioned agent messages past the marker of their scope.
  Organization u;
  // A second fixture, so the conversations and messages above don't enter the unread counts.
  u.agents({{"h", "a1"}});
  for (int v = 1; v <= 4; ++v) u.message("h", positioned("p" + std::to_string(v), "a1", "e1", v));
  u.message("h", textMessage("unpositioned", "a1", "x"));
  // Position 9 is the highest of the scope, but the message is the user's own, so it isn't unread.
  // It still supplies the preview.
  ChatMessage mine = positioned("mine", "a1", "e1", 9);
  mine.role = MessageRole::user;
  u.message("h", mine);
  // Without any marker the positioned agent messages all count: p1 to p4 make 4, while the
  // unpositioned one and the user's are left out.
  EXPECT_EQ(u.run(u.store->overviews(std::nullopt)).at(0).unreadCount, 4);
  EXPECT_EQ(u.run(u.store->overviews(std::nullopt)).at(0).lastMessagePreview, "text of mine");
  // The marker of scope e1 is now at 2, so p3 and p4 remain.
  u.run(u.store->markRead(ConversationKey{"h", "a1"}, std::string("p2")));
  EXPECT_EQ(u.run(u.store->overviews(std::nullopt)).at(0).unreadCount, 2);
  // Once the conversation has a marker, a scope without one adds nothing. Counting e2 as unread
  // from its start would give 3.
  u.message("h", positioned("new-epoch", "a1", "e2", 1));
  EXPECT_EQ(u.run(u.store->overviews(std::nullopt)).at(0).unreadCount, 2);  // e2 has no marker
}

TEST(StoreOverviews, ThePreviewComesFromTheLastPartThatSaysSomething) {
  using varn::session::steps::preview;
  // Longer than the limit of 400, so the expected preview shows the cut.
  const std::string long500(500, 'y');
  ToolCallPart call("c", "bash", "", "", std::nullopt, ToolCallState::done, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt);
  FilePart file;
  file.name = "a.png";
  FileEditPart edit;
  edit.path = "src/x.cpp";
  // Thinking comes last here but is passed over, and the preview falls back to the answer before
  // it.
  EXPECT_EQ(preview({MessagePart::text("answer"), MessagePart::text("thinking", true)}), "answer");
  // With only thinking and status parts there is no preview at all, which differs from the empty
  // text below: that one yields an empty string.
  EXPECT_FALSE(preview({MessagePart::text("only thinking", true), MessagePart::status("busy")}));
  // More than the widest row shows, which elides it at its width.
  EXPECT_EQ(preview({MessagePart::text(long500)}), std::string(400, 'y'));
  EXPECT_EQ(preview({MessagePart::text("")}), "");
  EXPECT_EQ(preview({MessagePart::toolCall(call)}), "bash");
  EXPECT_EQ(preview({MessagePart::file(file)}), "\xF0\x9F\x93\x8E a.png");
  EXPECT_EQ(preview({MessagePart::fileEdit(edit)}), "\xE2\x9C\x8F\xEF\xB8\x8F src/x.cpp");
}

TEST(StoreOrganization, MarkersOnlyMoveForwardAndSettersKeepTheOtherColumns) {
  Organization f;
  const ConversationKey key{"h", "a1"};
  f.message("h", positioned("m7", "a1", "e1", 7));
  f.message("h", positioned("m12", "a1", "e1", 12));
  f.message("h", positioned("m3", "a1", "e2", 3));
  f.message("h", textMessage("loose", "a1", "x"));
  f.clock->setNow(Date{100});
  // Sets the e1 marker to 7 at time 100. The clock then moves on, so any later write to this
  // marker would show in lastReadAt.
  f.run(f.store->markRead(key, std::string("m7")));
  f.clock->setNow(Date{200});
  // "loose" has no position and "missing" doesn't exist. Neither may move the marker or touch its
  // time, so both values stay at 7 and 100.
  f.run(f.store->markRead(key, std::string("loose")));
  f.run(f.store->markRead(key, std::string("missing")));
  EXPECT_EQ(f.count("SELECT positionValue FROM session_read_markers WHERE positionScope = 'e1'"), 7);
  EXPECT_EQ(f.count("SELECT lastReadAt FROM session_read_markers WHERE positionScope = 'e1'"), 100);
  // Without a message id, each scope is read up to its highest position: 12 in e1 and 3 in e2.
  f.run(f.store->markRead(key, std::nullopt));
  EXPECT_EQ(f.count("SELECT positionValue FROM session_read_markers WHERE positionScope = 'e1'"), 12);
  EXPECT_EQ(f.count("SELECT positionValue FROM session_read_markers WHERE positionScope = 'e2'"), 3);
  // Position 7 lies behind 12, so marking an older message read doesn't make newer ones unread
  // again.
  f.run(f.store->markRead(key, std::string("m7")));
  EXPECT_EQ(f.count("SELECT positionValue FROM session_read_markers WHERE positionScope = 'e1'"), 12);

  // The result tells whether the value changed, so the same call returns false the second time.
  EXPECT_TRUE(f.run(f.store->setArchived(key, true)));
  EXPECT_FALSE(f.run(f.store->setArchived(key, true)));
  // Nothing changes for an unknown conversation that is already unarchived by default, but it is
  // listed with default values afterwards, as the states below show.
  EXPECT_FALSE(f.run(f.store->setArchived(ConversationKey{"h", "fresh"}, false)));
  f.run(f.store->setTitleOverride(key, std::string("  spaced  ")));
  f.run(f.store->setPinned(key, true));
  const auto states = f.run(f.store->conversationStates());
  EXPECT_EQ(states.at(key), (varn::session::ConversationOrganizationState{true, true, std::string("  spaced  ")}));
  EXPECT_EQ(states.at(ConversationKey{"h", "fresh"}), varn::session::ConversationOrganizationState{});
  // Clearing the title override must leave the pin set above in place, as both belong to the same
  // conversation's state.
  f.run(f.store->setTitleOverride(key, std::nullopt));
  EXPECT_TRUE(f.run(f.store->conversationStates()).at(key).isPinned);
}

TEST(StoreArchiveSync, LocalChangesQueueWithRisingStampsAndSnapshotsWinByStamp) {
  Organization f;
  const ConversationKey key{"h", "a1"};
  // Not archived is the default, so this changes nothing and must not create a row, even with
  // stamp 5.
  f.run(f.store->queueArchiveChange(ConversationKey{"h", "none"}, false, 5));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_conv_state"), 0);
  // A new stamp is at least one above the old one, whatever time the caller gives: 0 becomes 1
  // here.
  f.run(f.store->queueArchiveChange(key, true, 0));
  EXPECT_EQ(f.run(f.store->pendingArchiveChanges("h")), (std::vector<ArchiveChange>{{key, true, 1}}));
  // Had this repeat been taken, the stamp would have risen to 50 and the next change would get 51
  // instead of 2.
  f.run(f.store->queueArchiveChange(key, true, 50));  // the value it has: nothing
  f.run(f.store->queueArchiveChange(key, false, 0));
  EXPECT_EQ(f.run(f.store->pendingArchiveChanges("h")), (std::vector<ArchiveChange>{{key, false, 2}}));

  // On equal stamps the local value is kept, and the change must still be sent to the host. Only
  // the same value with the same stamp settles it.
  f.run(f.store->applyArchiveSnapshot({{key, true, 2}}));  // same stamp, other value: stays pending
  EXPECT_EQ(f.run(f.store->pendingArchiveChanges("h")).size(), 1u);
  f.run(f.store->applyArchiveSnapshot({{key, false, 2}}));  // a confirmation
  EXPECT_TRUE(f.run(f.store->pendingArchiveChanges("h")).empty());
  // Stamps of zero, below zero or at the maximum are ignored in a snapshot. A maximum taken over
  // from outside would leave no room for a later local change to rise above it.
  for (const std::int64_t bad : {std::int64_t{0}, std::int64_t{-3}, std::numeric_limits<std::int64_t>::max()}) {
    f.run(f.store->applyArchiveSnapshot({{key, true, bad}}));
  }
  EXPECT_FALSE(f.run(f.store->conversationStates()).at(key).isArchived);
  // Entries are judged by stamp, not by their order in the list: 9 wins over the stored 2, and the
  // 8 that follows is too old. A conversation first seen in a snapshot gets a row with nothing
  // pending.
  f.run(f.store->applyArchiveSnapshot({{ConversationKey{"h", "new"}, false, 3}, {key, true, 9}, {key, false, 8}}));
  EXPECT_TRUE(f.run(f.store->conversationStates()).at(key).isArchived);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_conv_state WHERE agentID = 'new' AND archiveSyncPending = 0"), 1);

  // At the top of the range the stamp stays there instead of wrapping.
  const ConversationKey top{"h", "top"};
  f.run(f.store->queueArchiveChange(top, true, std::numeric_limits<std::int64_t>::max()));
  // Old stamp plus one would overflow the signed 64-bit range, so the change is queued with the
  // maximum itself.
  f.run(f.store->queueArchiveChange(top, false, 0));
  EXPECT_EQ(f.run(f.store->pendingArchiveChanges("h")).back().updatedAt, std::numeric_limits<std::int64_t>::max());

  // As with archiving, clearing a mark that was never set writes no row.
  f.run(f.store->setMarkedUnread(ConversationKey{"h", "x"}, false));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_conv_state WHERE agentID = 'x'"), 0);
  f.run(f.store->setMarkedUnread(ConversationKey{"h", "x"}, true));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_conv_state WHERE agentID = 'x' AND isMarkedUnread = 1"), 1);
}

TEST(StoreDirectory, PagesSayWhetherTheirEndIsFinal) {
  Organization f;
  f.agents({{"h1", "a"}, {"h1", "b"}, {"h1", "c"}, {"h2", "d"}, {"h3", "e"}});
  ConversationDirectoryQuery query;
  query.scope = HomeScope::host("h1");
  query.limit = 10;
  // Three entries are fewer than the limit of 10, but no complete listing has come from h1 yet, so
  // the short page can't claim to be the end.
  auto page = f.run(f.store->directoryPage(query));
  EXPECT_EQ(page.entries.size(), 3u);
  EXPECT_EQ(page.availability, varn::session::DirectoryAvailability{availability::DirectoryUnavailable{}});
  // A complete listing from the host turns the same three entries into a final answer.
  f.run(f.store->ingest(change::DirectoryChanged{DirectoryChange::complete({"a", "b", "c"})}, "h1"));
  page = f.run(f.store->directoryPage(query));
  EXPECT_EQ(page.availability, varn::session::DirectoryAvailability{availability::DirectoryExhausted{}});
  EXPECT_EQ(page.coveredUpper, 3);
  // The listing is complete, but the page holds two of three entries, so it reports more.
  query.limit = 2;
  EXPECT_EQ(f.run(f.store->directoryPage(query)).availability,
            varn::session::DirectoryAvailability{availability::DirectoryMore{2}});

  query.scope = HomeScope::all();
  query.limit = 10;
  // Limits the page to these two hosts, giving a, b, c and d. One expected host without a complete
  // listing, here h2, is enough to keep the end open.
  query.expectedHostIDs = std::unordered_set<std::string>{"h1", "h2"};
  page = f.run(f.store->directoryPage(query));
  EXPECT_EQ(page.entries.size(), 4u);
  EXPECT_EQ(page.availability, varn::session::DirectoryAvailability{availability::DirectoryUnavailable{}});
  f.run(f.store->ingest(change::DirectoryChanged{DirectoryChange::complete({"d"})}, "h2"));
  EXPECT_EQ(f.run(f.store->directoryPage(query)).availability,
            varn::session::DirectoryAvailability{availability::DirectoryExhausted{}});
  // Without expected hosts h3 counts as well, and it has never sent a complete listing.
  query.expectedHostIDs.reset();
  EXPECT_EQ(f.run(f.store->directoryPage(query)).availability,
            varn::session::DirectoryAvailability{availability::DirectoryUnavailable{}});

  query.offset = -1;
  EXPECT_THROW(f.run(f.store->directoryPage(query)), varn::support::Error);
  // An offset past the end gives an empty page, and its lower bound is held at the 5 entries there
  // are, not at 9.
  query.offset = 9;
  page = f.run(f.store->directoryPage(query));
  EXPECT_TRUE(page.entries.empty());
  EXPECT_EQ(page.coveredLower, 5);

  // A complete listing removes an agent without content; one with content stays.
  f.message("h1", textMessage("m", "b", "x"));
  // Leaves out b and c. Agent b has a message and stays; c has none, so it goes and is reported
  // among the removed keys.
  f.run(f.store->ingest(change::DirectoryChanged{DirectoryChange::complete({"a"})}, "h1"));
  query.offset = 0;
  query.scope = HomeScope::host("h1");
  page = f.run(f.store->directoryPage(query));
  EXPECT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.removedKeys, (std::unordered_set<ConversationKey>{ConversationKey{"h1", "c"}}));
  // An explicit removal takes b off the directory in spite of its content. Its message stays
  // stored, as the count below confirms.
  f.run(f.store->ingest(change::DirectoryChanged{DirectoryChange::removed({"b"})}, "h1"));
  EXPECT_EQ(f.run(f.store->directoryPage(query)).entries.size(), 1u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_messages WHERE agentID = 'b'"), 1);
  // Of the removed keys b and c only b is left, since being listed again lifts the removal.
  f.agents({{"h1", "c"}});  // listed again: no longer removed
  EXPECT_EQ(f.run(f.store->directoryPage(query)).removedKeys.size(), 1u);
  EXPECT_EQ(f.run(f.store->directoryPage(query)).entries.at(0).group, HomeGroupID::unknown(ConversationKey{"h1", "a"}));
}

TEST(StoreSearch, QueriesMatchLiterallyWithoutCaseAndSnippetsKeepThirtyCharacters) {
  Organization f;
  // Forty characters on either side are more than the thirty a snippet keeps, so the cut shows at
  // both ends.
  const std::string filler(40, 'x');
  f.message("h", textMessage("m1", "a1", filler + "Needle" + filler));
  f.message("h", textMessage("m2", "a1", "100% sure_thing \\ here"));
  // The match lies in a thinking part: the search over conversations finds it, the search inside
  // the thread below doesn't.
  ChatMessage thinking = textMessage("m3", "a1", "needle in thought");
  thinking.parts = {MessagePart::text("needle in thought", true)};
  f.message("h", thinking);
  f.message("g", textMessage("m4", "b1", "needle elsewhere"));

  auto hits = f.run(f.store->search("needle", std::string("h")));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].message.id, "m3");
  EXPECT_EQ(hits[1].snippet, std::string(30, 'x') + "Needle" + std::string(30, 'x'));
  EXPECT_EQ(f.run(f.store->search("needle", std::nullopt)).size(), 3u);
  EXPECT_TRUE(f.run(f.store->search("", std::nullopt)).empty());
  EXPECT_TRUE(f.run(f.store->search("needle", std::string("nobody"))).empty());
  // In SQL's LIKE, % and _ are wildcards; here they must match only themselves.
  EXPECT_EQ(f.run(f.store->search("0% sure_", std::nullopt)).size(), 1u);
  EXPECT_EQ(f.run(f.store->search("e_t", std::nullopt)).size(), 1u);
  // As a wildcard, % would match all four messages; taken literally it occurs in m2 alone.
  EXPECT_TRUE(f.run(f.store->search("%", std::nullopt)).size() == 1u);

  // Differs from the wider search in giving the whole text instead of a snippet. The upper-case
  // query still finds "Needle".
  const auto inThread = f.run(f.store->searchMessages(ConversationKey{"h", "a1"}, "NEEDLE", 10));
  ASSERT_EQ(inThread.size(), 1u);
  EXPECT_EQ(inThread[0].messageID, "m1");
  EXPECT_EQ(inThread[0].text, filler + "Needle" + filler);
  // A limit of zero and an empty query are both valid and give no hits.
  EXPECT_TRUE(f.run(f.store->searchMessages(ConversationKey{"h", "a1"}, "needle", 0)).empty());
  EXPECT_TRUE(f.run(f.store->searchMessages(ConversationKey{"h", "a1"}, "", 10)).empty());
}

TEST(StoreExport, TheWholeThreadOldestFirstUnderItsTitle) {
  Organization f;
  const ConversationKey key{"h", "a1"};
  std::vector<ChatMessage> messages;
  // A thread long enough to show that the export isn't limited to one short page of history; its
  // first and last ids are checked below.
  for (int v = 1; v <= 450; ++v) messages.push_back(positioned("m" + std::to_string(v), "a1", "e", v));
  f.run(f.store->ingest(change::MessagesUpserted{messages, MessageSource::history}, "h"));
  // Both turns carry the same 5 and t2 arrives first, so t1 in front shows that the id, not the
  // arrival, decides a tie.
  f.run(f.store->ingest(change::TurnChanged{varn::session::testing::turn("t2", "a1", TurnStatus::completed, 5)}, "h"));
  f.run(f.store->ingest(change::TurnChanged{varn::session::testing::turn("t1", "a1", TurnStatus::completed, 5)}, "h"));
  f.clock->setNow(Date{1234});
  auto exported = f.run(f.store->exportTranscript(key));
  // No agent is known yet, so the title falls back to the agent id. Later the agent's own title
  // replaces it, and an override wins over both even when it is empty.
  EXPECT_EQ(exported.title, "a1");
  EXPECT_EQ(exported.messages.size(), 450u);
  EXPECT_EQ(exported.messages.front().id, "m1");
  EXPECT_EQ(exported.messages.back().id, "m450");
  EXPECT_EQ(exported.turns.at(0).id, "t1");
  EXPECT_EQ(exported.generatedAt, Date{1234});
  f.agents({{"h", "a1"}});
  EXPECT_EQ(f.run(f.store->exportTranscript(key)).title, "Title a1");
  f.run(f.store->setTitleOverride(key, std::string("")));
  EXPECT_EQ(f.run(f.store->exportTranscript(key)).title, "");
}

}  // namespace store_organization_test
