/*
 * Feeds hand-built JSON envelopes one by one into a translator and checks both the domain events
 * returned by a feed and the state kept afterwards: turns, messages, the latest sequence,
 * attention facts and attention issues. Small helpers build the input and unwrap an expected event
 * type by index. The translator carries state from one feed to the next, so the order of feeds and
 * their sequence numbers matter, and later assertions in a test rest on what earlier feeds left
 * open. A fresh translator is made where a scenario needs a clean start.
 */
#include "bridges/happy/bridge/happy_transcript_translator.h"

#include <gtest/gtest.h>

#include "domain/file_part.h"
#include "domain/message_part.h"
#include "domain/subagent_ref.h"
#include "domain/tool_call_part.h"

namespace happy_transcript_translator_test {

using namespace varn;
using namespace varn::happy;
using domain::SyncEvent;
namespace se = domain::sync_event;

// Both dates are derived from the sequence number: sequence 4 with the default base gives 1004
// seconds. Building an envelope again with the same sequence therefore gives the same dates, which
// lets a test compare endedAt with a rebuilt envelope instead of a literal.
HappyEnvelope envelope(std::string id, std::int64_t seq, std::string json, double unixSeconds = 1000) {
  const support::Date at = support::Date::fromUnixSeconds(unixSeconds + static_cast<double>(seq));
  return HappyEnvelope{std::move(id), seq, at, at, support::toBytes(json)};
}

// The ev text is spliced in as raw JSON, so it must be a complete object, while turn lands between
// quotes and must need no escaping. With the default turn, {"t":"turn-start"} ends up as the ev
// member of a content object whose turn is A. The two closing braces end content and the root.
std::string agentEvent(std::string ev, std::string turn = "A") {
  return R"({"role":"agent","content":{"turn":")" + turn + R"(","ev":)" + ev + "}}";
}

const std::string kUser = R"({"role":"user","content":{"type":"text","text":"hello"}})";

// A bad index is recorded by EXPECT_LT, which does not stop the test; events.at then throws
// std::out_of_range. The result is a reference and not a copy, so callers keep the event vector in
// a named local while they use it.
template <class Case>
const Case& at(const std::vector<SyncEvent>& events, std::size_t i) {
  EXPECT_LT(i, events.size());
  const Case* c = events.at(i).as<Case>();
  EXPECT_NE(c, nullptr) << "event " << i;
  return *c;
}

TEST(HappyTranscriptTranslator, AWholeExchangeMakesTurnsMessagesAndOneCompletionFact) {
  HappyTranscriptTranslator translator("s1", "host-1");
  auto e1 = translator.feed(envelope("m1", 1, kUser), domain::AttentionFactOrigin::live);
  ASSERT_EQ(e1.size(), 2u);
  // The user envelope names no turn, so its own id, m1, becomes the last part of the turn id.
  // Agent events below take that part from their turn field, which gives A. The s1 in the middle
  // is the first constructor argument.
  EXPECT_EQ(at<se::TurnChanged>(e1, 0).turn.id, "h-turn:2:s1:m1");
  const auto& user = at<se::MessageAppended>(e1, 1).message;
  EXPECT_EQ(user.id, "hmsg-m1");
  EXPECT_EQ(user.role, domain::MessageRole::user);
  EXPECT_EQ(user.state, domain::MessageState::done);
  EXPECT_EQ(user.position, (domain::TranscriptCoordinate{"h-msg-seq", 1}));

  auto e2 = translator.feed(envelope("m2", 2, agentEvent(R"({"t":"turn-start"})")), domain::AttentionFactOrigin::live);
  // One turn-start yields two changes. The turn opened by the user message got no end event, so it
  // is closed first with status unknown, and then turn A opens.
  ASSERT_EQ(e2.size(), 2u);
  EXPECT_EQ(at<se::TurnChanged>(e2, 0).turn.status, domain::TurnStatus::unknown);
  EXPECT_EQ(at<se::TurnChanged>(e2, 1).turn.id, "h-turn:2:s1:A");
  EXPECT_EQ(at<se::TurnChanged>(e2, 1).turn.status, domain::TurnStatus::active);

  auto e3 = translator.feed(envelope("m3", 3, agentEvent(R"({"t":"text","text":"done it"})")),
                            domain::AttentionFactOrigin::live);
  // The first text of turn A brings a TurnChanged ahead of the message although the turn is
  // already open. The message stays streaming because it is not settled until the turn ends.
  ASSERT_EQ(e3.size(), 2u);
  EXPECT_EQ(at<se::TurnChanged>(e3, 0).turn.id, "h-turn:2:s1:A");
  EXPECT_EQ(at<se::MessageAppended>(e3, 1).message.state, domain::MessageState::streaming);

  auto e4 = translator.feed(envelope("m4", 4, agentEvent(R"({"t":"turn-end","status":"completed"})")),
                            domain::AttentionFactOrigin::live);
  // The order is fixed: the streaming message settles, then the turn completes and names that
  // message as its final reply, then the attention fact follows.
  ASSERT_EQ(e4.size(), 3u);
  EXPECT_EQ(at<se::MessageStateChanged>(e4, 0).messageID, "hmsg-m3");
  const auto& turn = at<se::TurnChanged>(e4, 1).turn;
  EXPECT_EQ(turn.status, domain::TurnStatus::completed);
  EXPECT_EQ(turn.finalReplyMessageID, "hmsg-m3");
  // A version is the sequence of the envelope that last changed the object, here the turn-end at
  // 4.
  EXPECT_EQ(turn.version, (domain::TranscriptCoordinate{"h-msg-seq", 4}));
  EXPECT_EQ(turn.endedAt, envelope("m4", 4, "").createdAt);
  const auto& facts = at<se::AttentionFacts>(e4, 2).facts;
  ASSERT_EQ(facts.size(), 1u);
  // The generation is the id of the envelope that started the turn, m2, and not that of the reply
  // (m3) or of the end (m4). The key pairs the host and session given to the constructor.
  EXPECT_EQ(facts[0].source.id.generation, "m2");
  EXPECT_EQ(facts[0].source.id.key, (domain::ConversationKey{"host-1", "s1"}));
  EXPECT_TRUE(facts[0].isNewOccurrence);
  EXPECT_EQ(facts[0].validity, domain::AttentionFactValidity::current);
  // Two turns come from m1 and A, and two messages from m1 and m3. The turn-start and turn-end
  // envelopes leave no message behind.
  EXPECT_EQ(translator.turns().size(), 2u);
  EXPECT_EQ(translator.messages().size(), 2u);
}

TEST(HappyTranscriptTranslator, SequenceRepeatsConflictsAndUnreadablePayloads) {
  HappyTranscriptTranslator translator("s1", std::nullopt);
  EXPECT_EQ(translator.feed(envelope("m5", 5, kUser), domain::AttentionFactOrigin::live).size(), 2u);
  // Same id, sequence and body count as a redelivery and give nothing. The same sequence with
  // another body is a conflict and gives a SequenceReset.
  EXPECT_TRUE(translator.feed(envelope("m5", 5, kUser), domain::AttentionFactOrigin::live).empty());
  const auto other = translator.feed(envelope("m5", 5, R"({"x":1})"), domain::AttentionFactOrigin::live);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(other[0].as<se::SequenceReset>(), nullptr);
  // Sequence 3 after 5 runs backwards. The reset is the sole event, so the late text is not turned
  // into a message.
  const auto late = translator.feed(envelope("m3", 3, kUser), domain::AttentionFactOrigin::live);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_NE(late[0].as<se::SequenceReset>(), nullptr);
  // The first payload is valid JSON but no object, the second does not parse at all; both end in
  // the same error code.
  for (const std::string bad : {"42", "not json"}) {
    // Taking the number from the translator puts the envelope next in line, so the failure stems
    // from the payload and not from a sequence conflict.
    const std::int64_t seq = translator.sequence().latest + 1;
    const auto events = translator.feed(envelope("b", seq, bad), domain::AttentionFactOrigin::live);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(at<se::SynchronizationFailed>(events, 0).code, domain::TranscriptSyncError::identityConflict);
    // An unreadable envelope is remembered like a readable one: its redelivery is silent, so the
    // failure is not reported twice.
    EXPECT_TRUE(translator.feed(envelope("b", seq, bad), domain::AttentionFactOrigin::live).empty());
  }
  EXPECT_EQ(translator.messages().size(), 1u);
}

TEST(HappyTranscriptTranslator, AgentPartsGatherInOneMessageAndSomeEventsAreDropped) {
  HappyTranscriptTranslator translator("s1", std::nullopt);
  // The text [ready] is dropped while turn A has no message yet. The same text at sequence 4, once
  // a message is open, becomes an ordinary part.
  auto ready = translator.feed(envelope("r", 1, agentEvent(R"({"t":"text","text":"[ready]"})")),
                               domain::AttentionFactOrigin::live);
  EXPECT_TRUE(ready.empty());
  // The content here has a data object and no turn, and it yields nothing even though its ev is a
  // text event.
  EXPECT_TRUE(translator.feed(envelope("d", 2, R"({"content":{"data":{},"ev":{"t":"text","text":"x"}}})"),
                              domain::AttentionFactOrigin::live)
                  .empty());
  auto first = translator.feed(envelope("a", 3, agentEvent(R"({"t":"text","text":"one","thinking":true})")),
                               domain::AttentionFactOrigin::live);
  ASSERT_EQ(first.size(), 2u);
  auto second = translator.feed(envelope("b", 4, agentEvent(R"({"t":"text","text":"[ready]"})")),
                                domain::AttentionFactOrigin::live);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(at<se::PartAppended>(second, 0).messageID, "hmsg-a");
  auto file = translator.feed(envelope("c", 5, agentEvent(R"({"t":"file","ref":"sessions/s1/attachments/x"})")),
                              domain::AttentionFactOrigin::live);
  // The file joins the open message as a part instead of starting a new one. The event carries no
  // name, so the part is called "file".
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(at<se::PartAppended>(file, 0).part.asFile()->name, "file");
  // An empty service text adds no part, which is why the message version checked below is 5 and
  // not 6.
  EXPECT_TRUE(translator.feed(envelope("e", 6, agentEvent(R"({"t":"service","text":""})")),
                              domain::AttentionFactOrigin::live)
                  .empty());
  ASSERT_EQ(translator.messages().size(), 1u);
  // The three parts are the thinking text, the second [ready] and the file. Position stays at 3,
  // where the message was created, while version moves to 5 with the last part added.
  EXPECT_EQ(translator.messages()[0].parts.size(), 3u);
  EXPECT_EQ(translator.messages()[0].version, (domain::TranscriptCoordinate{"h-msg-seq", 5}));
  EXPECT_EQ(translator.messages()[0].position, (domain::TranscriptCoordinate{"h-msg-seq", 3}));

  // The spelling with one l is accepted here; the table of turn ends further down uses the one
  // with two. The open message is cancelled along with its turn.
  translator.feed(envelope("f", 7, agentEvent(R"({"t":"turn-end","status":"canceled"})")),
                  domain::AttentionFactOrigin::live);
  EXPECT_EQ(translator.messages()[0].state, domain::MessageState::cancelled);
  EXPECT_EQ(translator.turns().back().status, domain::TurnStatus::cancelled);
  // With the turn over, a late service text neither reopens it nor starts a message.
  EXPECT_TRUE(translator.feed(envelope("g", 8, agentEvent(R"({"t":"service","text":"later"})")),
                              domain::AttentionFactOrigin::live)
                  .empty());
}

TEST(HappyTranscriptTranslator, TurnStartsTurnEndsWithoutATurnUsageAndFlush) {
  HappyTranscriptTranslator translator("s1", std::nullopt);
  translator.feed(envelope("m1", 1, agentEvent(R"({"t":"turn-start"})")), domain::AttentionFactOrigin::live);
  translator.feed(envelope("m2", 2, agentEvent(R"({"t":"text","text":"x"})")), domain::AttentionFactOrigin::live);
  auto same = translator.feed(envelope("m3", 3, agentEvent(R"({"t":"turn-start"})")), domain::AttentionFactOrigin::live);
  // A second turn-start for the turn already open does not open it again. Its one effect is to
  // settle the message that m2 left streaming.
  ASSERT_EQ(same.size(), 1u);
  EXPECT_NE(same[0].as<se::MessageStateChanged>(), nullptr);
  auto other = translator.feed(envelope("m4", 4, agentEvent(R"({"t":"turn-start"})", "B")),
                               domain::AttentionFactOrigin::live);
  // Turn A had no end event, so B's start closes it as unknown before opening B. No message event
  // appears because m3 already settled the message.
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(at<se::TurnChanged>(other, 0).turn.status, domain::TurnStatus::unknown);
  EXPECT_EQ(at<se::TurnChanged>(other, 1).turn.id, "h-turn:2:s1:B");

  auto usage = translator.feed(
      envelope("m5", 5, R"({"content":{"turn":"B","ev":{"t":"token-count"}},"usage":{"input_tokens":7,"model":"m"}})"),
      domain::AttentionFactOrigin::live);
  // Usage sits at the envelope root beside content and is attached to turn B. A missing output
  // count reads as 0, and the model comes from inside the usage object.
  ASSERT_EQ(usage.size(), 1u);
  const auto& sample = at<se::TurnChanged>(usage, 0).turn.usage;
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->inputTokens, 7);
  EXPECT_EQ(sample->outputTokens, 0);
  EXPECT_EQ(sample->modelID, "m");

  // A flush closes the open turn as completed, unlike a displaced turn, which becomes unknown. The
  // second flush finds nothing open and returns nothing.
  const auto flushed = translator.flush(support::Date{5});
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(at<se::TurnChanged>(flushed, 0).turn.status, domain::TurnStatus::completed);
  EXPECT_TRUE(translator.flush(support::Date{6}).empty());

  HappyTranscriptTranslator bare("s1", std::nullopt);
  auto ended = bare.feed(envelope("m9", 1, agentEvent(R"({"t":"turn-end"})")), domain::AttentionFactOrigin::live);
  // An end with no open turn still records a turn, with equal start and end times. Its id is built
  // from the envelope id m9, not from the turn field A, and the missing status becomes unknown.
  ASSERT_EQ(ended.size(), 1u);
  const auto& turn = at<se::TurnChanged>(ended, 0).turn;
  EXPECT_EQ(turn.id, "h-turn:2:s1:m9");
  EXPECT_EQ(turn.startedAt, turn.endedAt);
  EXPECT_EQ(turn.status, domain::TurnStatus::unknown);
  // There is no open turn and the envelope names none, so the usage has nothing to attach to.
  EXPECT_TRUE(bare.feed(envelope("u", 2, R"({"ev":{"t":"x"},"usage":{"output_tokens":1}})"),
                        domain::AttentionFactOrigin::live)
                  .empty());

  HappyTranscriptTranslator model("s1", std::nullopt);
  auto empty = model.feed(envelope("m1", 1, R"({"role":"user","content":{"type":"text","text":""},"meta":{"model":"x"}})"),
                          domain::AttentionFactOrigin::live);
  // An empty user text still opens a turn, but no message is appended for it.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_NE(empty[0].as<se::TurnChanged>(), nullptr);
  EXPECT_TRUE(model.messages().empty());
}

TEST(HappyTranscriptTranslator, ToolCallsFileEditsAndSubagents) {
  HappyTranscriptTranslator translator("s1", std::nullopt);
  auto bash1 = translator.feed(envelope("t1", 1, agentEvent(R"({"t":"tool-call-start","name":"Bash"})")),
                               domain::AttentionFactOrigin::live);
  ASSERT_EQ(bash1.size(), 2u);
  // The event has no call id, so one is made from the envelope id: t1 gives tc-t1.
  EXPECT_EQ(at<se::MessageAppended>(bash1, 1).message.parts[0].asToolCall()->callID, "tc-t1");
  translator.feed(envelope("t2", 2, agentEvent(R"({"t":"tool-call-start","name":"Bash"})")),
                  domain::AttentionFactOrigin::live);
  auto ended = translator.feed(envelope("t3", 3, agentEvent(R"({"t":"tool-call-end","name":"Bash"})")),
                               domain::AttentionFactOrigin::live);
  ASSERT_EQ(ended.size(), 1u);
  // Two Bash calls are open and the end carries just the name, so the most recent match is ended
  // first: index 1, not 0.
  EXPECT_EQ(at<se::PartStateChanged>(ended, 0).partIndex, 1);
  auto anyName = translator.feed(envelope("t4", 4, agentEvent(R"({"t":"tool-call-end"})")),
                                 domain::AttentionFactOrigin::live);
  // Without a name the end takes the call that is still open, index 0. The next end finds none
  // left and gives nothing.
  EXPECT_EQ(at<se::PartStateChanged>(anyName, 0).partIndex, 0);
  EXPECT_TRUE(translator.feed(envelope("t5", 5, agentEvent(R"({"t":"tool-call-end"})")),
                              domain::AttentionFactOrigin::live)
                  .empty());

  auto noName = translator.feed(envelope("t6", 6, agentEvent(R"({"t":"tool-call-start"})")),
                                domain::AttentionFactOrigin::live);
  EXPECT_EQ(at<se::PartAppended>(noName, 0).part.asToolCall()->name, "?");

  // The edits field is the number of file edit parts expected after the event for the tool call
  // itself, so a feed returns 1 + edits events. An Edit without file_path gives none, and a
  // MultiEdit gives one per entry, including the empty one, hence 3.
  struct EditCase {
    std::string event;
    std::size_t edits;
  };
  const std::vector<EditCase> cases = {
      {R"({"t":"tool-call-start","name":"Edit","args":{"file_path":"a","old_string":"x","new_string":"y"}})", 1},
      {R"({"t":"tool-call-start","name":"Edit","args":{"old_string":"x"}})", 0},
      {R"({"t":"tool-call-start","name":"MultiEdit","args":{"file_path":"a","edits":[{"old_string":"1"},{},{"new_string":"3"}]}})",
       3},
      {R"({"t":"tool-call-start","name":"Write","args":{"file_path":"a","content":"c"}})", 1},
      {R"({"t":"tool-call-start","name":"Read","args":{"file_path":"a"}})", 0},
  };
  // Jumping from 6 to 10 leaves a gap in the sequence. It adds no event of its own, or the counts
  // checked in the loop would be off.
  std::int64_t seq = 10;
  for (const EditCase& c : cases) {
    const std::string id = "e" + std::to_string(seq);
    auto events = translator.feed(envelope(id, seq++, agentEvent(c.event)), domain::AttentionFactOrigin::live);
    ASSERT_EQ(events.size(), 1 + c.edits) << c.event;
    for (std::size_t i = 1; i < events.size(); ++i) {
      const domain::FileEditPart* edit = at<se::PartAppended>(events, i).part.asFileEdit();
      ASSERT_NE(edit, nullptr);
      // File edits share the call id of the tool call they came from, which ties the parts
      // together.
      EXPECT_EQ(edit->callID, "tc-" + id);
      // A Write supplies new content but no old text, so before stays unset.
      if (c.event.find("Write") != std::string::npos) {
        EXPECT_FALSE(edit->before.has_value());
      }
    }
  }

  // The subagent is described but spawnSucceeded is absent, so the start stays a plain tool call.
  const std::string failed = R"({"content":{"turn":"A","subagent":{"id":"k","nickname":"Kit"},"ev":{"t":"tool-call-start","name":"Task"}}})";
  auto plain = translator.feed(envelope("s1", seq++, failed), domain::AttentionFactOrigin::live);
  EXPECT_NE(at<se::PartAppended>(plain, 0).part.asToolCall(), nullptr);
  const std::string spawned =
      R"({"content":{"turn":"A","subagent":{"id":"k","nickname":"Kit","spawnSucceeded":true},"ev":{"t":"tool-call-start"}}})";
  auto ref = translator.feed(envelope("s2", seq++, spawned), domain::AttentionFactOrigin::live);
  // With spawnSucceeded true the start becomes a subagent part in place of a tool call, not in
  // addition to it.
  ASSERT_EQ(ref.size(), 1u);
  ASSERT_NE(at<se::PartAppended>(ref, 0).part.asSubagent(), nullptr);
  const std::string completed =
      R"({"content":{"turn":"A","subagent":{"id":"k","spawnSucceeded":true,"nickname":"Kit","terminal":"completed"},"ev":{"t":"tool-call-start"}}})";
  auto changed = translator.feed(envelope("s3", seq++, completed), domain::AttentionFactOrigin::live);
  // The id k is already known, so its part is updated where it stands and none is appended. That
  // part was the last one added, hence the index of size - 1.
  ASSERT_EQ(changed.size(), 1u);
  const auto& refChange = at<se::SubagentRefChanged>(changed, 0);
  EXPECT_EQ(refChange.ref.terminal, domain::SubagentTerminal::completed);
  EXPECT_EQ(static_cast<std::size_t>(refChange.partIndex), translator.messages()[0].parts.size() - 1);
}

TEST(HappyTranscriptTranslator, EveryTurnEndGivesAFactOrAnIssue) {
  // One run of documents, fed as m1, m2 and so on with matching sequences, all under one origin.
  // The kind is compared just for cases that expect an issue.
  struct Case {
    std::string label;
    std::vector<std::string> documents;
    domain::AttentionFactOrigin origin;
    bool fact;
    domain::AttentionKind kind;
  };
  const std::string start = agentEvent(R"({"t":"turn-start"})");
  const std::string reply = agentEvent(R"({"t":"text","text":"answer"})");
  // A reply text is what separates a fact from an issue on completion: thinking and a tool call
  // alone give an issue of kind completed. Failed and cancelled turns give an issue in spite of
  // their reply, and the cancelled one is filed under completed.
  const std::vector<Case> cases = {
      {"thinking only", {start, agentEvent(R"({"t":"text","text":"hm","thinking":true})"),
                         agentEvent(R"({"t":"tool-call-start","name":"Bash"})"),
                         agentEvent(R"({"t":"turn-end","status":"completed"})")},
       domain::AttentionFactOrigin::live, false, domain::AttentionKind::completed},
      {"failed", {start, reply, agentEvent(R"({"t":"turn-end","status":"failed"})")}, domain::AttentionFactOrigin::live,
       false, domain::AttentionKind::failure},
      {"cancelled", {start, reply, agentEvent(R"({"t":"turn-end","status":"cancelled"})")},
       domain::AttentionFactOrigin::live, false, domain::AttentionKind::completed},
      {"history", {start, reply, agentEvent(R"({"t":"turn-end","status":"completed"})")},
       domain::AttentionFactOrigin::history, true, domain::AttentionKind::completed},
  };
  for (const Case& c : cases) {
    HappyTranscriptTranslator translator("s1", "h");
    for (std::size_t i = 0; i < c.documents.size(); ++i) {
      translator.feed(envelope("m" + std::to_string(i + 1), static_cast<std::int64_t>(i + 1), c.documents[i]),
                      c.origin);
    }
    if (c.fact) {
      ASSERT_EQ(translator.attentionFacts().size(), 1u) << c.label;
      // The same exchange fed live gives a current fact that is a new occurrence, as the first
      // test shows. From history it is marked historical and not new.
      EXPECT_EQ(translator.attentionFacts()[0].validity, domain::AttentionFactValidity::historical);
      EXPECT_FALSE(translator.attentionFacts()[0].isNewOccurrence);
    } else {
      ASSERT_EQ(translator.attentionIssues().size(), 1u) << c.label;
      EXPECT_EQ(translator.attentionIssues()[0].kind, c.kind) << c.label;
      EXPECT_EQ(translator.attentionIssues()[0].code, domain::AttentionIssueCode::sourceUnavailable);
    }
  }
  // A gap before the turn's end: seen from the middle, no fact.
  HappyTranscriptTranslator gap("s1", "h");
  gap.feed(envelope("m1", 1, start), domain::AttentionFactOrigin::live);
  // Sequence 2 is left out. The documents are those of the history case above, so the missing
  // number is what turns the fact into an issue.
  gap.feed(envelope("m3", 3, reply), domain::AttentionFactOrigin::live);
  gap.feed(envelope("m4", 4, agentEvent(R"({"t":"turn-end","status":"completed"})")), domain::AttentionFactOrigin::live);
  EXPECT_TRUE(gap.attentionFacts().empty());
  EXPECT_EQ(gap.attentionIssues().size(), 1u);

  // A fact's key needs the host as well as the session. Without a host even a failed turn, which
  // otherwise gives an issue, leaves both lists empty.
  HappyTranscriptTranslator noHost("s1", std::nullopt);
  noHost.feed(envelope("m1", 1, start), domain::AttentionFactOrigin::live);
  noHost.feed(envelope("m2", 2, agentEvent(R"({"t":"turn-end","status":"failed"})")), domain::AttentionFactOrigin::live);
  EXPECT_TRUE(noHost.attentionIssues().empty());
  EXPECT_TRUE(noHost.attentionFacts().empty());
}

}  // namespace happy_transcript_translator_test
