// The scripted turns: a sent message plays one of four plans chosen by
// markers in its text (a streamed reply, an approval question, an abortable
// stream, a fixed answer), emitting what a real agent's turn would.
#include <chrono>
#include <cstdio>

#include "bridges/happy/agent-socket/agent_projector.h"
#include "bridges/happy/scripted-daemon/happy_mock_core.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::happy::testing {

using support::Task;

namespace HappyMockScenarios {

namespace {

// True when the scalar at `at` does not continue a word: the end of the text,
// or neither a letter nor a number.
bool endsWord(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const auto scalar = support::decodeUtf8Scalar(text, at);
  // Bytes that do not decode count as a word's end. "HAPPY-ABORTED" does not end after
  // "HAPPY-ABORT", but "HAPPY-ABORT-now" does.
  return !scalar || !support::isAlphanumeric(scalar->scalar);
}

}  // namespace

// Only the end of the marker is checked, so "xHAPPY-ABORT" matches as well. A match that runs on
// into a longer word is skipped and the search continues behind it.
bool hasMarker(std::string_view marker, std::string_view text) {
  std::size_t from = 0;
  // An empty marker would be found at the same position forever, so it is ruled out here.
  while (!marker.empty() && from <= text.size()) {
    const std::size_t at = text.find(marker, from);
    if (at == std::string_view::npos) return false;
    if (endsWord(text, at + marker.size())) return true;
    from = at + marker.size();
  }
  return false;
}

// Returns the first number that is both readable and ends a word: "HAPPY-TURN-7a HAPPY-TURN-12"
// gives 12, because the "a" spoils the 7.
std::optional<std::int64_t> turnIndex(std::string_view text) {
  static constexpr std::string_view kPrefix = "HAPPY-TURN-";
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t at = text.find(kPrefix, from);
    if (at == std::string_view::npos) return std::nullopt;
    // A run of decimal digits (of any script), as a regular expression's \d+ takes it.
    std::size_t end = at + kPrefix.size();
    while (end < text.size()) {
      const auto scalar = support::decodeUtf8Scalar(text, end);
      if (!scalar || !support::isDecimalDigit(scalar->scalar)) break;
      end += scalar->length;
    }
    if (end == at + kPrefix.size()) {
      from = at + 1;
      continue;
    }
    // Set before the checks below, so a rejected run of digits is skipped whole and the loop
    // always advances.
    from = end;
    if (!endsWord(text, end)) continue;
    const std::string_view digits = text.substr(at + kPrefix.size(), end - at - kPrefix.size());
    std::int64_t value = 0;
    bool readable = true;
    for (const char c : digits) {
      // The run may hold digits of other scripts, but only ASCII ones are converted. Such a run,
      // or one beyond INT64_MAX, is passed over and the search goes on.
      if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10) {
        readable = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (readable) return value;
  }
  return std::nullopt;
}

std::string turnReply(std::int64_t n) {
  // The text mixes character widths: the emoji is one grapheme but two UTF-16 units, so positions
  // in the reply depend on the unit counted.
  return "HAPPY-REPLY-OK: " + std::to_string(n) + " deterministic reply with 中文与 🎯 emoji";
}

}  // namespace HappyMockScenarios

// The plans, each on the core's strand (friend of the core).
struct HappyMockTurns {
  // Keeps the low 32 bits as eight digits: 26 gives "0000001a" and -1 gives "ffffffff". Ids built
  // from it repeat once the counter passes 32 bits.
  static std::string hex8(std::int64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu));
    return text;
  }
  static std::string jsonString(std::string_view text) { return "\"" + jsonEscaped(text) + "\""; }

  // Without a run id the payload says null, as for the user's own message, which is sent before
  // its run starts.
  static std::string messagePayload(const std::string& agentID, const std::optional<std::string>& runID,
                                    const std::string& messageID, std::string_view role, std::int64_t time,
                                    const std::string& text) {
    return "{\"agentId\":" + jsonString(agentID) + ",\"runId\":" + (runID ? jsonString(*runID) : "null") +
           ",\"message\":{\"id\":" + jsonString(messageID) + ",\"role\":" + jsonString(role) +
           ",\"createdAt\":" + std::to_string(time) + ",\"content\":[{\"type\":\"text\",\"text\":" + jsonString(text) +
           "}]}}";
  }

  static std::string runFinishedPayload(const std::string& agentID, const std::string& runID, std::string_view status,
                                        std::int64_t time) {
    return "{\"agentId\":" + jsonString(agentID) + ",\"run\":{\"id\":" + jsonString(runID) + ",\"status\":" + jsonString(status) +
           ",\"endedAt\":" + std::to_string(time) + ",\"usage\":{\"inputTokens\":10,\"outputTokens\":20}}}";
  }

  // `offset` is where the fragment begins in the reply, counted in UTF-16 units.
  static std::string deltaPayload(const std::string& agentID, const std::string& replyID, std::int64_t offset,
                                  std::string_view fragment) {
    return "{\"agentId\":" + jsonString(agentID) + ",\"messageId\":" + jsonString(replyID) +
           ",\"blockIndex\":0,\"offset\":" + std::to_string(offset) + ",\"append\":" + jsonString(fragment) + "}";
  }

  // The message is created empty, filled by deltas, then sent whole before the run finishes. The
  // string parameters are references into runTurn's frame, which stays alive because runTurn
  // awaits this plan.
  static Task<void> turnPlan(HappyMockCore& core, const std::string& agentID, const std::string& runID,
                             std::int64_t n, double delaySeconds) {
    const std::string reply = HappyMockScenarios::turnReply(n);
    const std::string replyID = "mockmsg" + hex8(core.nextCounter());
    core.emitOnStrand("message.created", messagePayload(agentID, runID, replyID, "assistant", core.liveTimeMs(), ""));
    // The pieces are views into `reply`, which must stay unchanged while they are used. Cutting
    // between graphemes never splits an emoji across two deltas.
    const std::vector<std::string_view> characters = support::graphemes(reply);
    const std::size_t count = characters.size();
    // For n = 7 the reply has 54 graphemes, so length is 18 and three deltas start at 0, 18 and
    // 36. For n = 42 it has 55, and a fourth delta carries the last one. The fallback of 1 keeps
    // the loop's step above zero.
    const std::size_t length = count > 2 ? count / 3 : 1;
    std::int64_t offset = 0;
    for (std::size_t start = 0; start < count; start += length) {
      // The first piece goes out at once; the delay falls only between pieces.
      if (start > 0 && delaySeconds > 0) {
        const auto pause = std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(delaySeconds));
        (void)co_await core.clock_->reached(pause);
      }
      std::string fragment;
      for (std::size_t i = start; i < std::min(count, start + length); ++i) fragment += characters[i];
      core.emitOnStrand("message.delta", deltaPayload(agentID, replyID, offset, fragment));
      // Advances by UTF-16 units while `start` counts graphemes, so the two can drift apart once a
      // wide character has been sent.
      offset += static_cast<std::int64_t>(support::utf16Length(fragment));
    }
    core.emitOnStrand("message.updated", messagePayload(agentID, runID, replyID, "assistant", core.liveTimeMs(), reply));
    core.emitOnStrand("run.finished", runFinishedPayload(agentID, runID, "completed", core.liveTimeMs()));
  }

  static Task<void> approvalPlan(HappyMockCore& core, const std::string& agentID, const std::string& runID) {
    const std::string questionID = "q" + hex8(core.nextCounter());
    const std::string question = "{\"id\":" + jsonString(questionID) + ",\"agentId\":" + jsonString(agentID) +
                                 ",\"status\":\"pending\",\"createdAt\":" + std::to_string(core.liveTimeMs()) +
                                 ",\"questions\":[{\"id\":" + jsonString(questionID + "-1") +
                                 ",\"header\":\"Allow tool: bash\",\"question\":\"Command: mock-echo allow-me\"}]}";
    // The question is stored here and on the agent before the event goes out, so the state already
    // shows it when clients hear of it.
    core.pendingQuestionJSON_.insert_or_assign(agentID, question);
    if (auto agent = core.agents_.find(agentID); agent != core.agents_.end()) agent->second.pendingQuestionId = questionID;
    core.emitOnStrand("question.created", "{\"question\":" + question + "}");
    auto [answers, waiter] = support::makeAsyncStream<std::string>();
    // Nothing suspends between the event above and this line, so on the core's strand no answer
    // can be handled before its waiter is registered.
    core.pendingAnswers_.insert_or_assign(questionID, waiter);
    std::optional<std::string> answered = co_await answers.next();
    // A stream that ends without a value counts as an empty answer, which contains no "deny" and
    // so reads as approved.
    const std::string answer = answered.value_or("");
    core.pendingQuestionJSON_.erase(agentID);
    // The agent is looked up again because the map may have changed during the wait; an iterator
    // from before it could be invalid.
    if (auto agent = core.agents_.find(agentID); agent != core.agents_.end()) agent->second.pendingQuestionId.reset();
    core.emitOnStrand("question.updated",
                      "{\"questionId\":" + jsonString(questionID) + ",\"changes\":{\"status\":\"answered\"}}");
    // "deny" counts anywhere in the answer and in any case, so "Deny once" is a refusal.
    // Everything else approves.
    const bool denied = support::toLowercase(answer).find("deny") != std::string::npos;
    const std::string replyID = "mockmsg" + hex8(core.nextCounter());
    core.emitOnStrand("message.created",
                      messagePayload(agentID, runID, replyID, "assistant", core.liveTimeMs(),
                                     std::string("HAPPY-APPROVAL-RESULT: ") + (denied ? "denied" : "approved")));
    // The run ends as completed after a refusal too; only the message text tells the two apart.
    core.emitOnStrand("run.finished", runFinishedPayload(agentID, runID, "completed", core.liveTimeMs()));
  }

  static Task<void> abortablePlan(HappyMockCore& core, const std::string& agentID, const std::string& runID) {
    const std::string replyID = "mockmsg" + hex8(core.nextCounter());
    core.emitOnStrand("message.created", messagePayload(agentID, runID, replyID, "assistant", core.liveTimeMs(), ""));
    // The limit is 60 s on the core's clock, so a manual clock must be moved to reach it.
    const support::Date deadline = core.clock_->now().addingSeconds(60);
    std::int64_t offset = 0;
    // The abort is noticed only between waits. One that arrives during the 100 ms pause is
    // followed by one more delta before the run ends.
    while (core.clock_->now() < deadline && !core.aborted_.contains(agentID)) {
      (void)co_await core.clock_->reached(std::chrono::milliseconds(100));
      core.emitOnStrand("message.delta", deltaPayload(agentID, replyID, offset, "x"));
      // The fragment "x" is one UTF-16 unit, so adding one keeps the offset exact.
      ++offset;
    }
    // Reaching the deadline is reported as aborted as well, and no final message.updated is sent.
    core.emitOnStrand("run.finished", runFinishedPayload(agentID, runID, "aborted", core.liveTimeMs()));
  }

  // Needs no task because it never waits: the whole text is in the created message, without
  // deltas.
  static void fixedPlan(HappyMockCore& core, const std::string& agentID, const std::string& runID) {
    const std::string replyID = "mockmsg" + hex8(core.nextCounter());
    core.emitOnStrand("message.created", messagePayload(agentID, runID, replyID, "assistant", core.liveTimeMs(),
                                                        "MOCK-HAPPY-DEFAULT deterministic reply"));
    core.emitOnStrand("run.finished", runFinishedPayload(agentID, runID, "completed", core.liveTimeMs()));
  }
};

Task<void> HappyMockCore::runTurn(std::string agentID, std::string text, std::string messageID) {
  // Clears an abort left by an earlier turn; otherwise an abortable turn would end before its
  // first delta.
  aborted_.erase(agentID);
  const double delay = nextTurnDeltaDelaySeconds_;
  // The delay is used up by whichever turn comes next, even one whose plan ignores it. It is taken
  // before anything suspends, so a delay set during this turn is kept for the following one.
  nextTurnDeltaDelaySeconds_ = 0;
  const std::string runID = "run" + HappyMockTurns::hex8(nextCounter());
  emitOnStrand("message.created",
               HappyMockTurns::messagePayload(agentID, std::nullopt, messageID, "user", liveTimeMs(), text));
  emitOnStrand("run.started", "{\"agentId\":" + HappyMockTurns::jsonString(agentID) + ",\"run\":{\"id\":" +
                                  HappyMockTurns::jsonString(runID) + ",\"status\":\"running\",\"startedAt\":" +
                                  std::to_string(liveTimeMs()) + "},\"acceptedMessageIds\":[" +
                                  HappyMockTurns::jsonString(messageID) + "]}");
  // The order decides when a text holds several markers: approval wins over abort, and abort over
  // a turn number, so "HAPPY-TURN-5 HAPPY-ABORT" plays the abortable stream.
  if (HappyMockScenarios::hasMarker("HAPPY-APPROVAL-REQUEST", text)) {
    co_await HappyMockTurns::approvalPlan(*this, agentID, runID);
  } else if (HappyMockScenarios::hasMarker("HAPPY-ABORT", text)) {
    co_await HappyMockTurns::abortablePlan(*this, agentID, runID);
  } else if (const std::optional<std::int64_t> n = HappyMockScenarios::turnIndex(text)) {
    co_await HappyMockTurns::turnPlan(*this, agentID, runID, *n, delay);
  } else {
    HappyMockTurns::fixedPlan(*this, agentID, runID);
  }
}

}  // namespace varn::happy::testing
