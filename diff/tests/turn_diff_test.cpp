// The rules over a turn's messages (settled calls, tool ids, recorded
// edits), the cache of answers, and what each row of a turn is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/turn_diff.h"
#include "domain/chat_message.h"
#include "domain/message_part.h"
#include "domain/tool_call_part.h"
#include "renderer/display_message.h"

namespace turn_diff_test {

using namespace varn::diff;
using varn::domain::ChatMessage;
using varn::domain::ConversationKey;
using varn::domain::MessagePart;
using varn::domain::MessageRole;
using varn::domain::MessageState;
using varn::domain::ToolCallBody;
using varn::domain::ToolCallPart;
using varn::domain::ToolCallState;
using varn::domain::TurnStatus;
using varn::support::Uuid;

// Builds a call with the fields these tests vary, leaving the title, the fourth argument and the
// last one fixed. An omitted shell, exit code, body or args reaches the part as nullopt, which is
// how a case says "no exit code" as distinct from an exit code of 0.
ToolCallPart call(std::string id, std::string name, ToolCallState state, std::optional<std::string> shell = std::nullopt,
                  std::optional<std::int64_t> exitCode = std::nullopt, std::optional<ToolCallBody> body = std::nullopt,
                  std::optional<std::string> args = std::nullopt) {
  // The constructor takes args and body ahead of the exit code and shell, unlike the parameter
  // order above, so a new parameter has to be matched by position on both sides.
  return ToolCallPart(std::move(id), std::move(name), "title", "", std::move(args), state, std::move(body), exitCode,
                      std::move(shell), std::nullopt);
}

// The default turn "t1" is the one that ids() and the direct rule calls ask about, so a message
// takes part unless a test passes another turn or changes the role afterwards.
ChatMessage agent(std::string id, std::vector<MessagePart> parts, MessageState state = MessageState::done,
                  std::optional<std::string> turn = std::string("t1")) {
  ChatMessage message;
  message.id = std::move(id);
  message.role = MessageRole::agent;
  message.turnID = std::move(turn);
  message.parts = std::move(parts);
  message.state = state;
  return message;
}

// The pointers borrow the elements of `messages`, so that vector must outlive the result and must
// not grow or move while the list is in use.
std::vector<const ChatMessage*> pointers(const std::vector<ChatMessage>& messages) {
  std::vector<const ChatMessage*> out;
  for (const ChatMessage& message : messages) out.push_back(&message);
  return out;
}

// Asks for turn "t1" and returns strings of its own, which lets a caller pass a temporary vector:
// the borrowed pointers are used only inside this call.
std::vector<std::string> ids(const std::vector<ChatMessage>& messages, std::optional<TurnStatus> status) {
  const auto list = pointers(messages);
  return RecordedTurnFileEditRules::toolIDs(std::string("t1"), status, list);
}

// Shows when a done patch call counts as settled: a finished turn settles it, an active one does
// not, and without a clear status the messages themselves decide.
TEST(RecordedTurnFileEditRules, SettledCallsDependOnTheTurnsStatus) {
  // The patch call is done but the following message still streams, so only the turn's status can
  // tell whether the calls are final.
  const std::vector<ChatMessage> streaming = {
      agent("m1", {MessagePart::toolCall(call("p1", "apply_patch", ToolCallState::done))}),
      agent("m2", {MessagePart::text("working")}, MessageState::streaming),
  };
  // Thinking followed by real text: the non-empty "Done." is what counts as a reply when the
  // status is unknown.
  const std::vector<ChatMessage> answered = {
      agent("m1", {MessagePart::toolCall(call("p1", "apply_patch", ToolCallState::done))}),
      agent("m2", {MessagePart::text("thinking", true), MessagePart::text("Done.")}),
  };
  // The second text is empty, so apart from thinking nothing was said. This separates "a text part
  // exists" from "the agent replied".
  const std::vector<ChatMessage> onlyThinking = {
      agent("m1", {MessagePart::toolCall(call("p1", "apply_patch", ToolCallState::done))}),
      agent("m2", {MessagePart::text("thinking", true), MessagePart::text("")}),
  };
  // `messages` is a reference, so the three vectors above must stay alive for as long as the table
  // does.
  struct Case {
    const char* name;
    const std::vector<ChatMessage>& messages;
    std::optional<TurnStatus> status;
    std::vector<std::string> expected;
  };
  // The first two rows cross status and content on purpose: an active turn yields nothing even
  // after a reply, and a completed turn yields "p1" even with a message left streaming. A status
  // therefore outranks the messages, which are consulted only for unknown or a missing record.
  const std::vector<Case> cases = {
      {"an active turn", answered, TurnStatus::active, {}},
      {"a completed turn", streaming, TurnStatus::completed, {"p1"}},
      {"a cancelled turn", streaming, TurnStatus::cancelled, {"p1"}},
      {"unknown while streaming", streaming, TurnStatus::unknown, {}},
      {"no turn record while streaming", streaming, std::nullopt, {}},
      {"unknown after a reply", answered, TurnStatus::unknown, {"p1"}},
      {"unknown after thinking only", onlyThinking, TurnStatus::unknown, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.messages, c.status), c.expected) << c.name;
}

// Covers which calls give an id, the limits on the id itself, and the order of the result.
TEST(RecordedTurnFileEditRules, ToolIDsPutPatchesFirstAndKeepOnlySendableIDs) {
  // A failed shell call counts only with a non-zero exit code: 2 is kept, while 0 and no code are
  // dropped. A failed patch is dropped even with exit code 1. An id with a space or a non-ASCII
  // letter is refused, and the length limit is inclusive: 256 bytes pass, 257 do not. A running
  // call stays out although the turn is completed.
  std::vector<MessagePart> parts = {
      MessagePart::toolCall(call("shell-ok", "shell", ToolCallState::done, "ls")),
      MessagePart::toolCall(call("patch-1", "apply_patch", ToolCallState::done)),
      MessagePart::toolCall(call("patch-failed", "apply_patch", ToolCallState::failed, std::nullopt, 1)),
      MessagePart::toolCall(call("shell-2", "shell", ToolCallState::failed, "false", 2)),
      MessagePart::toolCall(call("shell-no-code", "shell", ToolCallState::failed, "false")),
      MessagePart::toolCall(call("shell-zero", "shell", ToolCallState::failed, "true", 0)),
      MessagePart::toolCall(call("read-1", "read", ToolCallState::done)),  // no shell command
      MessagePart::toolCall(call("patch-1", "apply_patch", ToolCallState::done)),  // seen
      MessagePart::toolCall(call("has space", "shell", ToolCallState::done, "ls")),
      MessagePart::toolCall(call("caf\xC3\xA9", "shell", ToolCallState::done, "ls")),
      MessagePart::toolCall(call(std::string(257, 'x'), "shell", ToolCallState::done, "ls")),
      MessagePart::toolCall(call(std::string(256, 'y'), "shell", ToolCallState::done, "ls")),
      MessagePart::toolCall(call("running", "apply_patch", ToolCallState::running)),
  };
  // A done patch call in turn "t0", which would head the list if the turn id were not compared.
  ChatMessage other = agent("m0", {MessagePart::toolCall(call("other-turn", "apply_patch", ToolCallState::done))},
                            MessageState::done, std::string("t0"));
  // This message carries turn "t1" and a done patch call, so the role set on the next line is the
  // only reason for leaving it out.
  ChatMessage user = agent("u", {MessagePart::toolCall(call("user", "apply_patch", ToolCallState::done))});
  user.role = MessageRole::user;
  const std::vector<ChatMessage> messages = {other, user, agent("m1", std::move(parts))};
  // "patch-1" comes second in the parts but first here, and once although it occurs twice. The
  // shell calls follow in their original order.
  EXPECT_EQ(ids(messages, TurnStatus::completed),
            (std::vector<std::string>{"patch-1", "shell-ok", "shell-2", std::string(256, 'y')}));
  const auto list = pointers(messages);
  // The same messages give opposite answers under the two statuses, so a patch call counts here
  // only once it is settled.
  EXPECT_TRUE(RecordedTurnFileEditRules::hasPatchTool(std::string("t1"), TurnStatus::completed, list));
  EXPECT_FALSE(RecordedTurnFileEditRules::hasPatchTool(std::string("t1"), TurnStatus::active, list));
}

// Thirty valid calls, c0 to c29, are cut to the first 24, so the last one kept is c23 and the
// newest six are lost.
TEST(RecordedTurnFileEditRules, AtMost24ToolIDs) {
  std::vector<MessagePart> parts;
  for (int i = 0; i < 30; ++i) {
    parts.push_back(MessagePart::toolCall(call("c" + std::to_string(i), "shell", ToolCallState::done, "ls")));
  }
  const std::vector<std::string> taken = ids({agent("m", std::move(parts))}, TurnStatus::completed);
  // ASSERT rather than EXPECT, since back() on an empty vector would be undefined.
  ASSERT_EQ(taken.size(), 24u);
  EXPECT_EQ(taken.back(), "c23");
}

// Archived files win over a call's own body. Without them a call gives an edit only when it is
// done, has a path in its args and carries a whole body in diff style.
TEST(RecordedTurnFileEditRules, ProjectTakesArchivedFilesElseWholeDiffBodies) {
  // The valid body from which the other two are copied, so each differs from it in one field and a
  // rejected case has a single cause.
  const ToolCallBody diff{ToolCallBody::Style::diff, "@@ -1 +1 @@\n-a\n+b\n", {}, {}, {}, {}, {}, false};
  ToolCallBody truncated = diff;
  truncated.truncated = true;
  ToolCallBody plain = diff;
  plain.style = ToolCallBody::Style::plain;
  // The last argument of each call is its args summary, which the rule uses as the file path.
  // "archived" has both a usable body and a path, so its absence from the body edits proves the
  // precedence.
  const std::vector<ChatMessage> messages = {agent(
      "m",
      {
          MessagePart::toolCall(call("archived", "apply_patch", ToolCallState::done, {}, {}, diff, "ignored.c")),
          MessagePart::toolCall(call("body", "edit", ToolCallState::done, {}, {}, diff, "src/a.c")),
          MessagePart::toolCall(call("cut", "edit", ToolCallState::done, {}, {}, truncated, "src/b.c")),
          MessagePart::toolCall(call("plain", "edit", ToolCallState::done, {}, {}, plain, "src/c.c")),
          MessagePart::toolCall(call("no-path", "edit", ToolCallState::done, {}, {}, diff, "")),
          MessagePart::toolCall(call("failed", "shell", ToolCallState::failed, "x", 1, diff, "src/d.c")),
      })};
  // Keyed by tool id. One call may have several archived files, and each becomes an edit of its
  // own.
  ArchivedToolFiles archived;
  archived["archived"] = {{"x.c", "px"}, {"y.c", "py"}};
  const auto list = pointers(messages);
  // Two edits come from the archive and one from "body". The truncated body, the plain one, the
  // empty path and the failed call give nothing. The failed shell call with exit code 1 would
  // still pass the tool id rule, so the two rules do not accept the same calls.
  EXPECT_EQ(RecordedTurnFileEditRules::project(std::string("t1"), TurnStatus::completed, list, archived),
            (std::vector<RecordedTurnFileEdit>{{"archived", "x.c", "px"}, {"archived", "y.c", "py"},
                                               {"body", "src/a.c", diff.text}}));
}

// The tool ids are the same for every anchor, so two lookups made here differ by the anchor alone.
TimelineTurnDiffLookup lookup(std::string anchor) { return {std::move(anchor), {"a", "b"}}; }

// A projection with one final file, which the cache treats as a real result, in contrast to the
// default-constructed projection and failed().
TimelineTurnDiffProjection result() { return {{{"f", {"p"}, 1, 0}}, {}, true, {}, false}; }

// Three kinds of entry are stored, a result, an empty answer and a failure, to show which of them
// outlive each change of scope or connection.
TEST(TimelineTurnDiffCache, ActivateDropsByConversationAndConnection) {
  const ConversationKey scope{"host", "agent"};
  const Uuid first = Uuid::random();
  TimelineTurnDiffCache cache;
  cache.activate(scope, first);
  cache.store(result(), lookup("r"), {});
  cache.store(TimelineTurnDiffProjection{}, lookup("none"), {});
  cache.store(TimelineTurnDiffProjection::failed(), lookup("failed"), {});
  EXPECT_EQ(cache.size(), 3u);

  // Activating the same scope and connection again must change nothing, so calling it repeatedly
  // costs no answers.
  cache.activate(scope, first);
  EXPECT_EQ(cache.size(), 3u);
  cache.activate(scope, Uuid::random());  // a new connection keeps results only
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.projection(scope, lookup("r")));
  // Losing the connection keeps the result as well: only the conversation decides whether a result
  // is still valid.
  cache.activate(scope, std::nullopt);
  EXPECT_EQ(cache.size(), 1u);
  // The host is unchanged and only the agent differs, which is enough to clear the cache, results
  // included.
  cache.activate(ConversationKey{"host", "other agent"}, std::nullopt);
  EXPECT_EQ(cache.size(), 0u);
  // Another scope never sees the projections.
  cache.store(result(), lookup("r"), {});
  // The entry was stored under "other agent", and `scope` is the earlier conversation. The lookup
  // is identical, so the scope check alone hides it.
  EXPECT_FALSE(cache.projection(scope, lookup("r")));
}

// A retry works by removing the stored failure, so that the lookup counts as unread again. The
// return value tells whether there was one to remove.
TEST(TimelineTurnDiffCache, RetryRemovesOnlyFailures) {
  const ConversationKey scope{"h", "a"};
  TimelineTurnDiffCache cache;
  EXPECT_FALSE(cache.retryFailure(scope, lookup("x")));  // no scope yet
  cache.activate(scope, Uuid::random());
  cache.store(result(), lookup("r"), {});
  cache.store(TimelineTurnDiffProjection::failed(), lookup("f"), {});
  EXPECT_FALSE(cache.retryFailure(scope, lookup("r")));
  EXPECT_TRUE(cache.projection(scope, lookup("r")));
  // A wrong scope refuses and leaves the failure in place, which is why the next call can still
  // remove it.
  EXPECT_FALSE(cache.retryFailure(ConversationKey{"h", "b"}, lookup("f")));
  EXPECT_TRUE(cache.retryFailure(scope, lookup("f")));
  EXPECT_FALSE(cache.projection(scope, lookup("f")));
  // The failure is already gone, so a second retry reports false.
  EXPECT_FALSE(cache.retryFailure(scope, lookup("f")));
}

// The cache aims at 16 entries but never drops a lookup that is on screen, so it may grow past
// that number.
TEST(TimelineTurnDiffCache, StoreEvictsOneInvisibleLookupWhenFull) {
  const ConversationKey scope{"h", "a"};
  std::vector<TimelineTurnDiffLookup> all;
  // Sixteen lookups fill the cache exactly, and the next store is the first that has to evict.
  for (int i = 0; i < 16; ++i) all.push_back(lookup(std::to_string(i)));

  TimelineTurnDiffCache everyVisible;
  everyVisible.activate(scope, std::nullopt);
  for (const auto& l : all) everyVisible.store(result(), l, all);
  // All sixteen stored lookups are visible, so there is no candidate to evict and the size becomes
  // 17.
  everyVisible.store(result(), lookup("new"), all);
  EXPECT_EQ(everyVisible.size(), 17u);

  TimelineTurnDiffCache oneHidden;
  oneHidden.activate(scope, std::nullopt);
  // An empty visible list makes every entry a candidate, yet nothing is evicted while fewer than
  // 16 are stored.
  for (const auto& l : all) oneHidden.store(result(), l, {});
  std::vector<TimelineTurnDiffLookup> visible(all.begin(), all.end());
  // Lookup "5" is now the only stored one not visible, so the test can name the victim without
  // relying on the order of eviction: 16 - 1 + 1 = 16.
  visible.erase(visible.begin() + 5);
  oneHidden.store(result(), lookup("new"), visible);
  EXPECT_EQ(oneHidden.size(), 16u);
  EXPECT_FALSE(oneHidden.projection(scope, lookup("5")));
  EXPECT_TRUE(oneHidden.projection(scope, lookup("new")));

  // Replacing a stored lookup in a full cache still evicts first.
  TimelineTurnDiffCache replacing;
  replacing.activate(scope, std::nullopt);
  for (const auto& l : all) replacing.store(result(), l, {});
  // The visible list protects "0", the entry being replaced. Eviction takes one of the others and
  // the store adds no new key, so 16 becomes 15.
  replacing.store(TimelineTurnDiffProjection::failed(), lookup("0"), {lookup("0")});
  EXPECT_EQ(replacing.size(), 15u);  // "1" went, "0" was replaced in place
  EXPECT_TRUE(replacing.projection(scope, lookup("0"))->readFailed);
}

// The order of the tool ids is part of the key: the same ids in another order are another lookup.
TEST(TimelineTurnDiffLookup, EqualityAndHashFollowTheIDsInOrder) {
  const TimelineTurnDiffLookup a{"m", {"x", "y"}};
  const TimelineTurnDiffLookup b{"m", {"y", "x"}};
  EXPECT_NE(a, b);
  EXPECT_EQ(a, (TimelineTurnDiffLookup{"m", {"x", "y"}}));
  // Equal lookups must hash alike for a hash container to find them. Nothing is asserted for
  // unequal ones, since collisions are allowed.
  EXPECT_EQ(std::hash<TimelineTurnDiffLookup>{}(a), std::hash<TimelineTurnDiffLookup>{}({"m", {"x", "y"}}));
  const TimelineTurnDiffSource::Identity one{{"h", "a"}, std::nullopt};
  EXPECT_EQ(one, (TimelineTurnDiffSource::Identity{{"h", "a"}, std::nullopt}));
  // Same scope, but with a connection instead of none: the connection takes part in the identity
  // too.
  EXPECT_NE(one, (TimelineTurnDiffSource::Identity{{"h", "a"}, Uuid::random()}));
}

// Follows one turn through unread, failed, answered and sourceless, calling forSection again after
// each store because the facts are a snapshot and do not follow the cache.
TEST(TimelineTurnDiffRowFacts, ProjectsTheCachedAnswerOntoTheTurn) {
  const ToolCallBody diff{ToolCallBody::Style::diff, "@@ -1 +1 @@\n-a\n+b\n", {}, {}, {}, {}, {}, false};
  const std::vector<ChatMessage> messages = {agent(
      "m", {MessagePart::toolCall(call("p1", "apply_patch", ToolCallState::done, {}, {}, diff, "src/a.c"))})};
  const auto list = pointers(messages);
  const TimelineTurnDiffSource::Identity source{{"h", "a"}, Uuid::random()};
  TimelineTurnDiffCache cache;
  // The cache must be active for the same scope as the source, otherwise the projections stored
  // below would not be found.
  cache.activate(source.scope, source.connection);

  // Nothing read yet: the lookup and the transcript's own edit.
  TimelineTurnDiffRowFacts facts =
      TimelineTurnDiffRowFacts::forSection(source, cache, "anchor", std::string("t1"), TurnStatus::completed, list);
  // ASSERT guards the dereferences of facts.lookup here and in the stores further down.
  ASSERT_TRUE(facts.lookup);
  EXPECT_EQ(*facts.lookup, (TimelineTurnDiffLookup{"anchor", {"p1"}}));
  EXPECT_EQ(facts.recordedEdits, (std::vector<RecordedTurnFileEdit>{{"p1", "src/a.c", diff.text}}));
  EXPECT_TRUE(facts.showsTurnChanges());
  EXPECT_FALSE(facts.showsTurnDiffRetry);

  // A failed read offers the retry, since the turn has a done patch call.
  cache.store(TimelineTurnDiffProjection::failed(), *facts.lookup, {});
  facts = TimelineTurnDiffRowFacts::forSection(source, cache, "anchor", std::string("t1"), TurnStatus::completed, list);
  EXPECT_TRUE(facts.showsTurnDiffRetry);

  // An answer's archived files replace the body; its final files show.
  TimelineTurnDiffProjection answer = result();
  // The path equals the one in the call's args, so only the patch text shows whether the archive
  // or the body was used.
  answer.toolFiles["p1"] = {{"src/a.c", "archived patch"}};
  answer.commandKinds["p1"] = "read";
  // Overwrites the failure under the same lookup.
  cache.store(answer, *facts.lookup, {});
  facts = TimelineTurnDiffRowFacts::forSection(source, cache, "anchor", std::string("t1"), TurnStatus::completed, list);
  EXPECT_EQ(facts.finalFiles, answer.finalFiles);
  EXPECT_EQ(facts.archivedCommandKinds, answer.commandKinds);
  EXPECT_EQ(facts.recordedEdits, (std::vector<RecordedTurnFileEdit>{{"p1", "src/a.c", "archived patch"}}));

  // Without a source nothing is projected.
  facts = TimelineTurnDiffRowFacts::forSection(std::nullopt, cache, "anchor", std::string("t1"), TurnStatus::completed,
                                               list);
  EXPECT_TRUE(facts.finalFiles.empty());
  EXPECT_EQ(facts.recordedEdits.size(), 1u);
}

// A card takes the archived kind as its name only if it is a settled "shell" call and the kind is
// "read" or "search".
TEST(ApplyingArchivedCommandKinds, RenamesSettledShellCardsThatRead) {
  using varn::renderer::DisplayMessage;
  using varn::renderer::RenderNode;
  using varn::renderer::ToolCardModel;
  // Builds the card from a real part through ToolCardModel::make, so the rule sees the model it
  // would get from a message.
  const auto card = [](ToolCallPart part) { return RenderNode(varn::renderer::node::ToolCard{ToolCardModel::make(part)}); };
  const DisplayMessage message(
      "m", MessageRole::agent,
      {card(call("read", "shell", ToolCallState::done, "cat a")),
       card(call("search", "shell", ToolCallState::failed, "rg x", 1)),
       card(call("running", "shell", ToolCallState::running, "cat b")),
       card(call("failed-zero", "shell", ToolCallState::failed, "cat c", 0)),
       card(call("other-kind", "shell", ToolCallState::done, "make")),
       card(call("not-shell", "exec_command", ToolCallState::done, "cat d")),
       RenderNode(varn::renderer::node::TextBlock{"text", false})},
      false, std::nullopt, MessageState::done, {});
  // Every tool card has an entry here, so a card that keeps its name was refused by the rule and
  // not merely absent from the map.
  varn::domain::TextMap<std::string> kinds{{"read", "read"},     {"search", "search"},    {"running", "read"},
                                           {"failed-zero", "read"}, {"other-kind", "build"}, {"not-shell", "read"}};
  const DisplayMessage applied = applyingArchivedCommandKinds(message, kinds);
  std::vector<std::string> names;
  for (const RenderNode& node : applied.nodes) {
    // The text block gives null from asToolCard, so seven nodes yield six names.
    if (const auto* tool = node.asToolCard()) names.push_back(tool->model->name);
  }
  // "running" is not settled, "failed-zero" failed with exit code 0, "other-kind" maps to "build",
  // and "not-shell" is named exec_command, so these four keep their names. "search" shows that a
  // failure with exit code 1 is still renamed.
  EXPECT_EQ(names, (std::vector<std::string>{"read", "search", "shell", "shell", "shell", "exec_command"}));
  EXPECT_EQ(applied.nodes.back(), message.nodes.back());
  EXPECT_EQ(applyingArchivedCommandKinds(message, {}), message);
}

}  // namespace turn_diff_test
