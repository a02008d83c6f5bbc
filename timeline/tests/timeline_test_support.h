/*
 * Builds domain values with fixed defaults, agent "a1" and time 100, so that a test spells out
 * just the fields it is about. The fixture's model defaults to the same agent, which matters
 * because a model bound to one agent drops messages of another. A test passes a built message to
 * upsertLive() or to the model itself, then reads the model's state or the two vectors its
 * callbacks fill. The fixture doesn't clear those vectors, so the effect of one step shows as a
 * difference in counts before and after it.
 */
#pragma once
// Builders for the timeline's tests: messages, turns and step groups, a text
// lookup that writes keys and arguments out, and a model on a manual clock
// that records its traces and its observers' calls.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/step_group.h"
#include "domain/tolm_change.h"
#include "domain/transcript_identity_merge.h"
#include "support/clock.h"
#include "timeline/timeline_list_model.h"

namespace varn::timeline::test_support {

using domain::ChatMessage;
using domain::ChatTurn;
using domain::MessagePart;
using domain::MessageRole;
using domain::MessageState;
using domain::StepGroup;
using domain::ToolCallState;
using domain::TurnStatus;

inline MessagePart text(std::string content) { return MessagePart::text(std::move(content), false); }
// Differs from text() in the flag alone; the model treats such a part differently, for example by
// not letting it follow the input.
inline MessagePart thinking(std::string content) { return MessagePart::text(std::move(content), true); }
// The last argument, the proof that ties a denied call to its legacy row, stays empty here; a test
// that needs one constructs the part directly.
inline domain::ToolCallPart call(std::string callID, std::string name, ToolCallState state = ToolCallState::done,
                                 std::optional<std::string> argsSummary = std::nullopt) {
  return domain::ToolCallPart(std::move(callID), std::move(name), "", "", std::move(argsSummary), state, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt);
}
inline MessagePart tool(std::string callID, std::string name, ToolCallState state = ToolCallState::done) {
  return MessagePart::toolCall(call(std::move(callID), std::move(name), state));
}

inline ChatMessage agentMessage(std::string id, std::vector<MessagePart> parts = {},
                                std::optional<std::string> turnID = std::nullopt,
                                MessageState state = MessageState::done, std::string agentID = "a1") {
  ChatMessage m;
  m.id = std::move(id);
  m.agentID = std::move(agentID);
  m.role = MessageRole::agent;
  m.turnID = std::move(turnID);
  m.parts = std::move(parts);
  m.state = state;
  m.createdAt = support::Date{100};
  return m;
}

inline ChatMessage userMessage(std::string id, std::string content = "prompt",
                               std::optional<std::string> turnID = std::nullopt, std::string agentID = "a1") {
  ChatMessage m = agentMessage(std::move(id), {text(std::move(content))}, std::move(turnID), MessageState::done,
                               std::move(agentID));
  // Must follow the agentMessage() call, which sets the agent role.
  m.role = MessageRole::user;
  return m;
}

// A live stream folded into one canonical message: "live:1" carries the
// merge of "live:1" to "live:3".
inline domain::TranscriptIdentityMerge liveMerge() {
  domain::TranscriptIdentityMerge merge;
  merge.agentID = "a1";
  merge.canonicalMessageID = "live:1";
  merge.canonicalPosition = domain::TranscriptCoordinate{"s", 1};
  merge.sourceIDPrefix = "live:";
  // Closed at both ends, so "live:3" is folded in while "live:4" stays a row of its own.
  merge.sourceRanges = {domain::ClosedRange{1, 3}};
  return merge;
}

// Takes and returns the message by value, so it can wrap a builder call. The version is left
// alone; a test that needs one assigns it separately.
inline ChatMessage at(ChatMessage m, std::string scope, std::int64_t value) {
  m.position = domain::TranscriptCoordinate{std::move(scope), value};
  return m;
}

inline ChatTurn turn(std::string id, TurnStatus status, double startedAt = 100,
                     std::optional<double> endedAt = std::nullopt, std::string agentID = "a1") {
  ChatTurn t;
  t.id = std::move(id);
  t.agentID = std::move(agentID);
  t.status = status;
  t.startedAt = support::Date{startedAt};
  // With no end time given, the turn keeps its default endedAt, even when the status is a finished
  // one.
  if (endedAt) t.endedAt = support::Date{*endedAt};
  return t;
}

inline StepGroup stepGroup(std::string id, std::optional<std::string> turnID, double startedAt,
                           std::optional<std::string> anchorMessageID = std::nullopt,
                           std::optional<std::int64_t> anchorPartIndex = std::nullopt, std::string agentID = "a1") {
  StepGroup g;
  g.id = std::move(id);
  g.agentID = std::move(agentID);
  g.turnID = std::move(turnID);
  g.startedAt = support::Date{startedAt};
  g.anchorMessageID = std::move(anchorMessageID);
  g.anchorPartIndex = anchorPartIndex;
  return g;
}

inline domain::TolmChange upserted(std::vector<ChatMessage> messages,
                                   domain::MessageSource source = domain::MessageSource::live) {
  return domain::change::MessagesUpserted{std::move(messages), source};
}

// "key" for a key alone, "key(a,1)" with arguments: what a step header's
// summary was made of, readable in an expectation.
inline std::string spellOut(std::string_view key, const std::vector<TextArgument>& arguments) {
  std::string out(key);
  if (arguments.empty()) return out;
  out += '(';
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out += ',';
    if (const auto* n = std::get_if<std::int64_t>(&arguments[i])) {
      out += std::to_string(*n);
    } else {
      // An argument that is not an integer has to be a string, or std::get throws. Commas inside
      // it are not escaped: the single argument "a,b" reads the same as "a" and "b".
      out += std::get<std::string>(arguments[i]);
    }
  }
  out += ')';
  return out;
}

// A model on a manual clock (wall time 100 s after 2001) that keeps every
// trace it delivers and counts its observers' calls by member.
struct ModelFixture {
  // Passing std::nullopt as agentID gives a model that takes messages of every agent.
  explicit ModelFixture(std::optional<std::string> agentID = std::string("a1"), bool traces = true,
                        bool followsProseInput = false)
      : clock(std::make_shared<support::ManualClock>(support::Date{100})) {
    TimelineListModel::Options options;
    options.agentID = std::move(agentID);
    options.followsProseInput = followsProseInput;
    // Both callbacks capture this, so the fixture must stay at the address where it was
    // constructed. The trace is copied, which keeps it readable after the call returns.
    if (traces) options.onDisplayApplied = [this](const DisplayAppliedTrace& trace) { delivered.push_back(trace); };
    options.clock = clock;
    options.texts = spellOut;
    model = std::make_unique<TimelineListModel>(std::move(options));
    // Registered once the model exists, so told holds nothing from its construction.
    model->observe([this](TimelineListModel::Member member) { told.push_back(member); });
  }

  std::size_t toldOf(TimelineListModel::Member member) const {
    return static_cast<std::size_t>(std::count(told.begin(), told.end(), member));
  }
  // The section holding the message.
  const TurnSection& sectionOf(const std::string& id) const {
    for (const TurnSection& section : model->turnSections()) {
      if (std::find(section.messageIDs.begin(), section.messageIDs.end(), id) != section.messageIDs.end()) return section;
    }
    // Throwing ends the test at the lookup, since there is no section to return a reference to.
    throw std::logic_error("no section holds " + id);
  }
  // The first flag lets a new row count as unread, the second marks it for a live refresh; history
  // is upserted with both false.
  void upsertLive(const ChatMessage& m) { model->upsert(m, true, true); }

  // Shared with the model, so a test can change the time the model sees after construction.
  std::shared_ptr<support::ManualClock> clock;
  std::vector<DisplayAppliedTrace> delivered;
  std::vector<TimelineListModel::Member> told;
  // Declared last and so destroyed first: the vectors its callbacks write to outlive it.
  std::unique_ptr<TimelineListModel> model;
};

}  // namespace varn::timeline::test_support
