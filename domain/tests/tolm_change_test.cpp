/*
 * Checks how changes and conversation updates are written to JSON, read back and compared, along
 * with the merging and sending rules of ThreadControlState. everyCase supplies sample changes for
 * a round trip with ISO dates, and the later tests fix exact texts for chosen cases. Malformed
 * input has to raise DecodeError, with expectKeyCountError used where the fault is the number of
 * case keys. Two distinctions run through the tests: a set ignores order and duplicates where a
 * list does not, and an absent field differs from an empty one.
 */
#include <gtest/gtest.h>

#include "domain/conversation_update.h"
#include "domain/tests/transcript_builders.h"
#include "domain/tolm_change.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace tolm_change_test {

using namespace testing;
using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;

// Runs the read and requires the exact key-count message, so a DecodeError raised for another
// reason fails the check. The second argument just labels the failure output.
void expectKeyCountError(const std::function<void()>& read, const std::string& what) {
  try {
    read();
    ADD_FAILURE() << what;
  } catch (const DecodeError& error) {
    EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.") << what;
  }
}

// Builds an agent from fixed values apart from its ID, so two calls with the same ID give equal
// summaries.
AgentSummary agent(std::string id) {
  AgentSummary summary;
  summary.id = std::move(id);
  summary.hostID = "h1";
  summary.title = "Agent";
  summary.status = AgentStatus::idle;
  summary.updatedAt = support::Date{60};
  return summary;
}

// Every case, as the store would publish it.
std::vector<TolmChange> everyCase() {
  auto m = positioned("m1", "ep", 1);
  m.parts = {MessagePart::text("hi")};
  ThreadControlState control{TextSet{"t1"}, std::nullopt};
  // The list is kept by hand: a new kind of change gets round-trip coverage once it is added here.
  // Some entries are odd on purpose, such as the repeated "p1", which has to survive as two
  // elements.
  return {
      change::MessagesUpserted{{m}, MessageSource::historyPage},
      change::HistoryReplaced{TranscriptHistoryReplacement{"a1", "old", "new", {}, {}}},
      change::TurnChanged{ChatTurn{"t1", "a1", TurnStatus::completed, support::Date{60}, support::Date{120}, {}, {}, "m1"}},
      change::AttentionFactsChanged{{}},
      change::AttentionIssuesChanged{{AttentionIssue{{"h1", "a1"}, AttentionKind::failure, "t1",
                                                     AttentionIssueCode::targetUnavailable}}},
      change::PermissionsAdded{{}},
      change::PermissionsResolved{{"p1", "p1"}},
      change::AgentsChanged{{agent("a1")}},
      change::DirectoryChanged{DirectoryChange::removed({"a2"})},
      change::WireDirectorySnapshot{TextSet{"a1", "a2"}},
      change::CursorAdvanced{SyncCursor{"c9"}},
      change::ConnectionChanged{ConnectionState::degraded},
      change::SyncIssuesChanged{{SynchronizationIssue{"a1", std::nullopt, TranscriptSyncError::versionConflict}}},
      change::ControlChanged{"a1", control},
      change::StepGroupsChanged{{StepGroup{"g", "a1", {}, {}, support::Date{60}, {}, {}, {}}}},
      change::LocalMessageRetracted{"local-1"},
  };
}

TEST(TolmChange, EveryCaseSurvivesIsoDocuments) {
  // The same options go to both the encoder and the decoder, since the date form has to agree on
  // the two sides.
  const support::JsonOptions iso{support::DateForm::iso8601};
  for (const auto& c : everyCase()) {
    const auto text = encodeJsonText(c, iso);
    EXPECT_EQ(decodeJsonText<TolmChange>(text, iso), c) << text;
    // The text must open with the name caseName reports, which ties that name to the wire key. An
    // equal value after decoding would not prove this on its own.
    EXPECT_TRUE(text.starts_with("{\"" + std::string(c.caseName()) + "\":{")) << text;
  }
}

TEST(TolmChange, JsonForms) {
  EXPECT_EQ(encodeJsonText(TolmChange{change::PermissionsResolved{}}), R"({"permissionsResolved":{"ids":[]}})");
  EXPECT_EQ(decodeJsonText<TolmChange>(R"({"permissionsResolved":{"ids":[]}})"), TolmChange{change::PermissionsResolved{}});
  // Labelled payload fields keep their names and an unlabelled one becomes "_0". Nested cases
  // repeat the pattern, hence directoryChanged, then "_0", then removed.
  EXPECT_EQ(encodeJsonText(TolmChange{change::DirectoryChanged{DirectoryChange::removed({"a2"})}}),
            R"({"directoryChanged":{"_0":{"removed":{"agentIDs":["a2"]}}}})");
  // An empty set of active turns is written as [], while the absent second field leaves no key.
  // The two states mean different things to merging and maySend.
  EXPECT_EQ(encodeJsonText(TolmChange{change::ControlChanged{"a1", ThreadControlState{TextSet{}, std::nullopt}}}),
            R"({"controlChanged":{"agentID":"a1","state":{"activeTurnIDs":[]}}})");
  EXPECT_EQ(encodeJsonText(TolmChange{change::ConnectionChanged{ConnectionState::online}}),
            R"({"connectionChanged":{"_0":"online"}})");
  const TolmChange snapshot = change::WireDirectorySnapshot{TextSet{"b", "a"}};
  EXPECT_EQ(decodeJsonText<TolmChange>(R"({"wireDirectorySnapshot":{"agentIDs":["a","a","b"]}})"), snapshot);
  EXPECT_EQ(decodeJsonText<TolmChange>(R"({"localMessageRetracted":{"messageID":"x"},"other":{}})"),
            TolmChange{change::LocalMessageRetracted{"x"}});
}

TEST(TolmChange, DecodingRefusals) {
  // Covers no key, two known keys and one unknown key; the unknown one counts as none. In the
  // second text the turn payload is empty too, yet the count error is expected, so counting comes
  // before payload errors.
  for (const char* bad : {"{}", R"({"cursorAdvanced":{"_0":{"opaque":"c"}},"turnChanged":{"_0":{}}})",
                          R"({"somethingNew":{}})"}) {
    expectKeyCountError([&] { decodeJsonText<TolmChange>(bad); }, bad);
  }
  expectKeyCountError([] { decodeJsonText<DirectoryChange>(R"({"complete":{"agentIDs":[]},"removed":{"agentIDs":[]}})"); },
                      "directory");
  // The message list is present but the source beside it is missing, and no default is filled in.
  EXPECT_THROW(decodeJsonText<TolmChange>(R"({"messagesUpserted":{"_0":[]}})"), DecodeError);
  EXPECT_THROW(decodeJsonText<TolmChange>(R"({"permissionsResolved":{"ids":"p1"}})"), DecodeError);
  EXPECT_THROW(decodeJsonText<TolmChange>(
                   R"({"turnChanged":{"_0":{"id":"t","agentID":"a","status":"paused","startedAt":1}}})"),
               DecodeError);
  EXPECT_THROW(decodeJsonText<TolmChange>(R"({"connectionChanged":{"_0":"Online"}})"), DecodeError);
}

TEST(TolmChange, SetsAndListsCompareDifferently) {
  // A complete directory is a set, so order is irrelevant; a removal is a list, where order
  // counts. The two kinds also differ when they hold the same ID.
  EXPECT_EQ(DirectoryChange::complete(TextSet{"a", "b"}), DirectoryChange::complete(TextSet{"b", "a"}));
  EXPECT_FALSE(DirectoryChange::removed({"a", "b"}) == DirectoryChange::removed({"b", "a"}));
  EXPECT_FALSE(DirectoryChange::complete({"a"}) == DirectoryChange::removed({"a"}));
  const TolmChange twice = change::PermissionsResolved{{"a", "a"}};
  const TolmChange once = change::PermissionsResolved{{"a"}};
  EXPECT_FALSE(twice == once);
  // The inner parentheses shield the comma from the macro. Two empty upserts with different
  // sources must stay unequal.
  EXPECT_FALSE(TolmChange{(change::MessagesUpserted{{}, MessageSource::live})} ==
               TolmChange{(change::MessagesUpserted{{}, MessageSource::history})});
}

TEST(ThreadControlState, MergingAndMaySend) {
  const ThreadControlState held{TextSet{"t0"}, TextSet{"p1"}};
  // A present incoming field replaces the held one and an absent one keeps it: t0 gives way to t1
  // with no union, while p1 stays. An empty set counts as present, so it clears the active turns
  // in the next check.
  const auto merged = held.merging({TextSet{"t1"}, std::nullopt});
  EXPECT_EQ(merged, (ThreadControlState{TextSet{"t1"}, TextSet{"p1"}}));
  EXPECT_EQ(held.merging({TextSet{}, std::nullopt}).activeTurnIDs, TextSet{});
  // Sending needs both sets to be known and empty. Unknown is not read as empty, so a default
  // state refuses.
  EXPECT_FALSE(ThreadControlState{}.maySend());
  EXPECT_FALSE((ThreadControlState{TextSet{}, std::nullopt}).maySend());
  EXPECT_FALSE((ThreadControlState{TextSet{}, TextSet{"p"}}).maySend());
  EXPECT_TRUE((ThreadControlState{TextSet{}, TextSet{}}).maySend());
  EXPECT_FALSE((ThreadControlState{std::nullopt, std::nullopt}) == (ThreadControlState{TextSet{}, std::nullopt}));
}

TEST(SynchronizationIssue, IdentityAndJson) {
  const SynchronizationIssue hostWide{std::nullopt, std::nullopt, TranscriptSyncError::staleRead};
  // The identity joins agent, second field and error code with "|", using "-" for an absent part
  // so that the positions stay fixed.
  EXPECT_EQ(hostWide.identity(), "-|-|staleRead");
  const SynchronizationIssue agentWide{"a1", std::nullopt, TranscriptSyncError::versionConflict};
  EXPECT_EQ(agentWide.identity(), "a1|-|versionConflict");
  EXPECT_EQ(encodeJsonText(agentWide), R"({"agentID":"a1","code":"versionConflict"})");
  EXPECT_THROW(decodeJsonText<SynchronizationIssue>(R"({"agentID":"a1"})"), DecodeError);
}

TEST(ConversationUpdate, Forms) {
  // Each text is in the encoder's own form, so the loop can compare strings in both directions. In
  // composerBinding and serviceTier the unlabelled payload comes second and is therefore keyed
  // "_1", not "_0".
  const std::vector<std::pair<ConversationUpdate, std::string>> cases{
      {update::ApprovalMode{"a1", "auto"}, R"({"approvalMode":{"agentID":"a1","modeID":"auto"}})"},
      {update::Content{TolmChange{change::LocalMessageRetracted{"x"}}},
       R"({"content":{"_0":{"localMessageRetracted":{"messageID":"x"}}}})"},
      {update::ComposerBinding{"a1", PaseoThinkingWire::Binding{"p", "m", std::nullopt}},
       R"({"composerBinding":{"_1":{"modelID":"m","providerID":"p"},"agentID":"a1"}})"},
      {update::ServiceTier{"a1", PaseoServiceTierWire::Binding{"m", SessionServiceTier::standard, {}}},
       R"({"serviceTier":{"_1":{"current":"default","modelID":"m","options":[]},"agentID":"a1"}})"},
      {update::Permissions{ConversationPermissions{"a1", {}, {}, std::nullopt}},
       R"({"permissions":{"_0":{"agentID":"a1","facts":[],"requests":[]}}})"},
  };
  for (const auto& [value, json] : cases) {
    EXPECT_EQ(encodeJsonText(value), json);
    EXPECT_EQ(encodeJsonText(decodeJsonText<ConversationUpdate>(json)), json);
  }
  expectKeyCountError([] { decodeJsonText<ConversationUpdate>("{}"); }, "empty");
  // Both payloads are empty objects, but the count of two case keys has to be reported first.
  expectKeyCountError(
      [] { decodeJsonText<ConversationUpdate>(R"({"content":{"_0":{}},"permissions":{"_0":{}}})"); }, "two");
  EXPECT_EQ(decodeJsonText<ConversationUpdate>(R"({"approvalMode":{"agentID":"a","modeID":"m"},"x":{}})")
                .as<update::ApprovalMode>()
                ->modeID,
            "m");
  // The agent ID alone is not enough; the binding under "_1" is required.
  EXPECT_THROW(decodeJsonText<ConversationUpdate>(R"({"composerBinding":{"agentID":"a1"}})"), DecodeError);
}

}  // namespace tolm_change_test
}  // namespace varn::domain
