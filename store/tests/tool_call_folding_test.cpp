/*
 * Pins down how a later copy of a tool call is folded into the message already stored for that
 * call, and when it must be left alone. The fixtures build one stored running call and one
 * finished copy, and the tests vary a single property at a time. Whole-message cases go through
 * `fold`, which runs the three forms of `foldWireTool` against the same list and requires equal
 * answers. The later tests call the narrower steps directly: whether one tool part may refresh
 * another, how a denial's proof survives a refresh, which local messages an echo matches, and
 * which message owns a merged id.
 */
#include "store/tool_call_folding.h"

#include <gtest/gtest.h>

#include <functional>

#include "store/tests/store_rule_builders.h"

namespace varn::store {
namespace tool_call_folding_test {

using namespace testing;
using namespace TolmRules;

// The stored copy of call "c1": running, placeholder title, no body, in a done message.
ChatMessage storedRunning() {
  ChatMessage m = toolAt("m1", "c1", "shell", ToolCallState::running, at("p", 1), at("v", 1));
  // The "tool:" prefix marks this title as replaceable. With an ordinary title that differs from
  // the copy's "shell", the refresh would be refused, as the "other title" case below shows.
  m.parts.front().asToolCall()->title = "tool:shell";
  // Differs from the 2000 of the finished copy, so a test can tell whose creation time survived
  // the fold.
  m.createdAt = support::Date{1000};
  return m;
}

// A later copy of the call under another id: finished, with arguments and output.
ChatMessage finishedCopy(std::int64_t version = 2) {
  // Same call id "c1" and same position p/1 as the stored message, which is what makes this a
  // continuation despite the other message id. The default version 2 lies above the stored 1.
  ChatMessage m = toolAt("m2", "c1", "shell", ToolCallState::done, at("p", 1), at("v", version));
  ToolCallPart* call = m.parts.front().asToolCall();
  call->title = "shell";
  call->argsSummary = "ls -la";
  // The body is optional, so it has to be created before its text can be set.
  call->body = ToolCallBody{};
  call->body->text = "total 0";
  m.createdAt = support::Date{2000};
  return m;
}

SubagentRef subagent(std::string id) {
  SubagentRef ref;
  ref.id = std::move(id);
  return ref;
}

// Folds through every form and checks that they agree (the one handed the
// message leaves it as it was when it finds nothing to fold into).
WireToolFold fold(const ChatMessage& message, const MessageList& messages) {
  LocalMessageIndex index;
  // The indexed forms look messages up through this index, so it must be built from the very list
  // they are given.
  index.rebuild(messages);
  const WireToolFold scanned = foldWireTool(message, messages);
  EXPECT_EQ(scanned, foldWireTool(message, messages, index)) << message.id;
  // The form taking an rvalue may move parts out of its argument. It gets its own copy so that
  // `message` stays intact as the reference for the comparison below.
  ChatMessage handed = message;
  EXPECT_EQ(scanned, foldWireTool(std::move(handed), messages, index)) << message.id;
  // Only this outcome promises an untouched argument; after the others `handed` may have been
  // consumed and is not inspected.
  if (std::holds_alternative<wire_tool_fold::NotTool>(scanned)) {
    EXPECT_EQ(handed, message) << message.id;
  }
  return scanned;
}

// Each variant changes one property of a copy that would otherwise fold: a second part, an empty
// call id, or a timeline call id. These three have no wire call id at all, while the agent and
// scope variants further down are checked through the fold alone.
TEST(ToolCallFolding, WhatIsNotAWireToolMessage) {
  ChatMessage twoParts = finishedCopy();
  twoParts.parts.push_back(MessagePart::text("and text"));
  ChatMessage emptyCall = finishedCopy();
  emptyCall.parts.front().asToolCall()->callID = "";
  ChatMessage timeline = finishedCopy();
  timeline.parts.front().asToolCall()->callID = "a1-tl-12";
  for (const auto& m : {twoParts, emptyCall, timeline}) {
    EXPECT_EQ(wireToolCallID(m), nullptr);
    EXPECT_EQ(fold(m, {storedRunning()}), WireToolFold{wire_tool_fold::NotTool{}});
  }
  // Another agent's call, or a position in another scope, is not a continuation.
  ChatMessage otherAgent = finishedCopy();
  otherAgent.agentID = "a2";
  ChatMessage otherScope = finishedCopy();
  otherScope.position = at("q", 1);
  EXPECT_EQ(fold(otherAgent, {storedRunning()}), WireToolFold{wire_tool_fold::NotTool{}});
  EXPECT_EQ(fold(otherScope, {storedRunning()}), WireToolFold{wire_tool_fold::NotTool{}});
}

TEST(ToolCallFolding, ANewerCopyFillsTheStoredCall) {
  // An unrelated message comes first, so the stored call has to be found at offset 1 rather than
  // taken from the front. The result keeps the stored id and creation time, and takes version,
  // state, title, arguments and body from the copy.
  const WireToolFold result = fold(finishedCopy(), {agentMessage("x"), storedRunning()});
  const auto* update = std::get_if<wire_tool_fold::Update>(&result);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->message.id, "m1");
  EXPECT_EQ(update->message.createdAt, support::Date{1000});
  EXPECT_EQ(update->message.version, at("v", 2));
  const ToolCallPart* call = update->message.singleToolCall();
  EXPECT_EQ(call->state, ToolCallState::done);
  EXPECT_EQ(call->title, "shell");
  EXPECT_EQ(call->argsSummary, "ls -la");
  ASSERT_TRUE(call->body);
  EXPECT_EQ(call->body->text, "total 0");
}

TEST(ToolCallFolding, CopiesThatBringNothingKeepTheStoredMessage) {
  const ChatMessage stored = storedRunning();
  // Carries the complete stored message, so the comparison also fails if a refused copy leaks its
  // title, arguments or body into the result.
  const WireToolFold keep = wire_tool_fold::KeepExisting{stored};
  struct Case {
    const char* name;
    std::function<void(ChatMessage&)> change;
  };
  // Versions compare only within one scope: v/0 is below the stored v/1, and w/9 does not count as
  // newer although 9 is greater than 1.
  const Case cases[] = {
      {"message state differs", [](ChatMessage& m) { m.state = MessageState::streaming; }},
      {"lower version", [](ChatMessage& m) { m.version = at("v", 0); }},
      {"version of another scope", [](ChatMessage& m) { m.version = at("w", 9); }},
      {"identical", [&](ChatMessage& m) { m = stored; }},
  };
  for (const auto& c : cases) {
    ChatMessage m = finishedCopy();
    c.change(m);
    EXPECT_EQ(fold(m, {stored}), keep) << c.name;
  }
}

TEST(ToolCallFolding, AnOlderCopyStillBringsItsSubagents) {
  const ChatMessage stored = storedRunning();
  ChatMessage older = stored;
  // Version 0 is below the stored 1, so the copy's content is out of date. The update therefore
  // keeps version 1 and gains just the subagent.
  older.version = at("v", 0);
  older.parts.front().asToolCall()->mergeSpawnedSubagents(std::vector<SubagentRef>{subagent("sub1")});
  const WireToolFold result = fold(older, {stored});
  const auto* update = std::get_if<wire_tool_fold::Update>(&result);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->message.version, at("v", 1));
  ASSERT_TRUE(update->message.singleToolCall()->spawnedSubagents());
  EXPECT_EQ(update->message.singleToolCall()->spawnedSubagents()->size(), 1u);
  // Under another message id the subagents are not taken.
  older.id = "m9";
  EXPECT_EQ(fold(older, {stored}), WireToolFold{wire_tool_fold::KeepExisting{stored}});
}

// A copy as new as the stored one that cannot refresh it (its message is
// still streaming) brings its subagents all the same.
TEST(ToolCallFolding, ACopyThatCannotRefreshStillBringsItsSubagents) {
  const ChatMessage stored = storedRunning();
  ChatMessage streaming = stored;
  streaming.state = MessageState::streaming;
  streaming.parts.front().asToolCall()->mergeSpawnedSubagents(std::vector<SubagentRef>{subagent("sub2")});
  const WireToolFold result = fold(streaming, {stored});
  const auto* update = std::get_if<wire_tool_fold::Update>(&result);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->message.state, stored.state);
  ASSERT_TRUE(update->message.singleToolCall()->spawnedSubagents());
  EXPECT_EQ(update->message.singleToolCall()->spawnedSubagents()->size(), 1u);
}

// At equal versions (2 and 2) the stored `done` stands; the same failed copy at version 3 turns it
// into `failed`.
TEST(ToolCallFolding, FinishedCallsChangeStateOnlyWithANewerVersion) {
  ChatMessage done = finishedCopy(2);
  ChatMessage failedSame = finishedCopy(2);
  failedSame.parts.front().asToolCall()->state = ToolCallState::failed;
  EXPECT_EQ(fold(failedSame, {done}), WireToolFold{wire_tool_fold::KeepExisting{done}});
  ChatMessage failedNewer = failedSame;
  failedNewer.version = at("v", 3);
  const WireToolFold result = fold(failedNewer, {done});
  ASSERT_TRUE(std::holds_alternative<wire_tool_fold::Update>(result));
  EXPECT_EQ(std::get<wire_tool_fold::Update>(result).message.singleToolCall()->state, ToolCallState::failed);
}

TEST(ToolCallFolding, ToolPartCanRefresh) {
  const ToolCallPart base = toolCall("c1", "shell", ToolCallState::running);
  struct Case {
    const char* name;
    std::function<void(ToolCallPart& existing, ToolCallPart& incoming)> change;
    // Passed on as the last argument: whether the incoming part counts as newer than the existing
    // one.
    bool newer;
    bool refreshes;
  };
  // In the changes, `e` is the stored part and `i` the arriving one. Being newer permits replacing
  // a visible body or going from `done` or `interrupted` to another final state, but a `failed`
  // call does not become `done` even then.
  const Case cases[] = {
      {"same", [](ToolCallPart&, ToolCallPart&) {}, false, true},
      {"prefixed name", [](ToolCallPart& e, ToolCallPart&) { e.name = " Tool: shell"; }, false, true},
      {"other name", [](ToolCallPart&, ToolCallPart& i) { i.name = "read"; }, false, false},
      {"timeline call id", [](ToolCallPart& e, ToolCallPart&) { e.callID = "a1-tl-3"; }, false, true},
      {"other call id", [](ToolCallPart& e, ToolCallPart&) { e.callID = "c2"; }, false, false},
      {"placeholder title",
       [](ToolCallPart& e, ToolCallPart& i) {
         // Upper case shows that the placeholder prefix is recognised regardless of case.
         e.title = "TOOL:shell";
         i.title = "shell";
       },
       false, true},
      {"other title", [](ToolCallPart&, ToolCallPart& i) { i.title = "Something"; }, false, false},
      {"empties a description",
       [](ToolCallPart& e, ToolCallPart&) { e.description = "Lists files"; }, false, false},
      {"proven shell denial may empty it",
       [](ToolCallPart& e, ToolCallPart& i) {
         // The arriving part has no description, so refreshing would erase this one. That is
         // refused unless the part carries a denial proof.
         e.description = "Lists files";
         i.fileDenialAlias = denialProof();
       },
       false, true},
      {"replaces a visible body",
       [](ToolCallPart& e, ToolCallPart& i) {
         e.body = ToolCallBody{};
         e.body->text = "old";
         i.body = ToolCallBody{};
         i.body->text = "new";
       },
       false, false},
      {"replaces a visible body, newer",
       [](ToolCallPart& e, ToolCallPart& i) {
         e.body = ToolCallBody{};
         e.body->text = "old";
         i.body = ToolCallBody{};
         i.body->text = "new";
       },
       true, true},
      {"other exit code", [](ToolCallPart& e, ToolCallPart& i) { e.exitCode = 0, i.exitCode = 1; }, false, false},
      {"done to failed",
       [](ToolCallPart& e, ToolCallPart& i) { e.state = ToolCallState::done, i.state = ToolCallState::failed; }, false,
       false},
      {"done to failed, newer",
       [](ToolCallPart& e, ToolCallPart& i) { e.state = ToolCallState::done, i.state = ToolCallState::failed; }, true,
       true},
      {"failed to done, newer",
       [](ToolCallPart& e, ToolCallPart& i) { e.state = ToolCallState::failed, i.state = ToolCallState::done; }, true,
       false},
      {"interrupted to done, newer",
       [](ToolCallPart& e, ToolCallPart& i) { e.state = ToolCallState::interrupted, i.state = ToolCallState::done; },
       true, true},
  };
  for (const auto& c : cases) {
    // Both sides start out equal, so a refusal can come only from the case's own change.
    ToolCallPart existing = base;
    ToolCallPart incoming = base;
    c.change(existing, incoming);
    EXPECT_EQ(toolPartCanRefresh(existing, incoming, "a1", c.newer), c.refreshes) << c.name;
  }
}

TEST(ToolCallFolding, RefreshKeepsTheProofOfAFailedCanonicalDenial) {
  const ChatMessage current = canonicalDenial(denialProof({"L1"}));
  ChatMessage candidate = current;
  ToolCallPart* call = candidate.parts.front().asToolCall();
  call->argsSummary = "patch";
  call->fileDenialAlias = denialProof({"L2"}, at("s", 7));
  // Passing false for newer still refreshes here. The two proofs are joined rather than replaced:
  // ids L1 and L2 are both kept, and the running observation s/7 comes from the candidate.
  const auto refreshed = toolPresentationRefresh(current, candidate, false);
  ASSERT_TRUE(refreshed);
  const auto& proof = refreshed->singleToolCall()->fileDenialAlias;
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->legacyMessageIDs, (TextSet{"L1", "L2"}));
  EXPECT_EQ(proof->runningObservation, at("s", 7));
  // Gates: another source message id, another position, or another part count.
  ChatMessage sourced = candidate;
  sourced.sourceMessageID = "src";
  ChatMessage moved = candidate;
  moved.position = at("s", 7);
  ChatMessage longer = candidate;
  longer.parts.push_back(MessagePart::text("x"));
  // Called with true for newer, so each refusal is due to the mismatch and not to the version.
  for (const auto& bad : {sourced, moved, longer}) EXPECT_FALSE(toolPresentationRefresh(current, bad, true));
}

TEST(ToolCallFolding, InlineEchoMatches) {
  auto local = [](std::string id) {
    ChatMessage m = message(std::move(id), "a1", MessageRole::user);
    FilePart file;
    file.name = "photo.jpg";
    file.presentation = FilePresentation::inlineSquare;
    m.parts.push_back(MessagePart::file(file));
    return m;
  };
  ChatMessage echo = message("e1", "a1", MessageRole::user);
  // An echo names the local message it answers through this id. Of the stored messages only offset
  // 0 has the id "l1"; it also carries an inline image.
  echo.clientMessageID = "l1";
  const MessageList stored = {local("l1"), message("l2", "a1", MessageRole::user), local("l3")};
  EXPECT_EQ(inlineEchoMatches(echo, stored), std::vector<std::size_t>{0});
  // Restricts the search to the given offsets. The match sits at offset 0, so nothing is found.
  const std::vector<std::size_t> only = {2};
  EXPECT_TRUE(inlineEchoMatches(echo, stored, &only).empty());

  ChatMessage agentEcho = echo;
  agentEcho.role = MessageRole::agent;
  ChatMessage anonymous = echo;
  anonymous.clientMessageID = "";
  EXPECT_TRUE(inlineEchoMatches(agentEcho, stored).empty());
  EXPECT_TRUE(inlineEchoMatches(anonymous, stored).empty());

  // Shared source ids match every local copy; the search stops at two.
  MessageList copies = {local("l1"), local("l2"), local("l3")};
  for (auto& m : copies) m.sourceMessageID = "src";
  ChatMessage sourced = message("e2", "a1", MessageRole::user);
  sourced.sourceMessageID = "src";
  EXPECT_EQ(inlineEchoMatches(sourced, copies), (std::vector<std::size_t>{0, 1}));
}

TEST(ToolCallFolding, AliasOwnerFindsTheCanonicalMessage) {
  const MessageList messages = {agentMessage("x"), mergedReasoning(3, 6), mergedReasoning(10, 12)};
  LocalMessageIndex index;
  index.rebuild(messages);
  // The merges are read out of the index, so this has to follow the rebuild.
  const auto merges = index.identityMerges();
  struct Case {
    const char* id;
    std::optional<std::size_t> owner;
  };
  // Ids after a range's first one resolve to the merged message: seg-4 and seg-6 to offset 1,
  // seg-11 to offset 2. The first id of a range (seg-3), an id between the ranges (seg-7) and an
  // ordinary message id have no alias owner.
  const Case cases[] = {{"seg-4", 1}, {"seg-6", 1}, {"seg-3", std::nullopt}, {"seg-11", 2},
                        {"seg-7", std::nullopt}, {"x", std::nullopt}};
  for (const auto& c : cases) {
    // One form is handed the list of merges, the other works from the index alone; both must name
    // the same owner, or none.
    const auto listed = aliasOwner(c.id, merges, index, messages);
    const auto indexed = aliasOwner(c.id, index, messages);
    EXPECT_EQ(listed, indexed) << c.id;
    EXPECT_EQ(listed ? std::optional(listed->offset) : std::nullopt, c.owner) << c.id;
  }
}

}  // namespace tool_call_folding_test
}  // namespace varn::store
