/*
 * Checks the readers of fork context, plan toggle, subagent page and timeline page replies against
 * arbitrary bytes. decodeBridgeInput picks a checker by the first byte, and bytes outside the four
 * selectors go to the TCP table check. A checker runs its reader, compares the answer with the raw
 * JSON members, and asks again with a changed question to see that the reply is refused. Refusals
 * are ordinary outcomes as long as they are of the expected kinds; a broken property is reported
 * through require. Reading twice must give equal results, so the reading time is one fixed
 * constant.
 */
#include "bridges/paseo/bridge/fuzz/control_replies.h"
#include "support/json_library.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/paseo/bridge/fuzz/tcp_table_fuzz.h"
#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/sync/paseo_sync_model.h"
#include "domain/paseo_row_id.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_raw_json.h"
#include "bridges/paseo/wire/paseo_text.h"
#include "bridges/paseo/wire/paseo_wire_codec.h"
#include "domain/approval_mode.h"
#include "domain/history_page.h"
#include "domain/paseo_plan_exit.h"
#include "domain/transcript_vocabulary.h"
#include "support/error.h"
#include "support/tests/fuzz_property.h"

namespace varn::paseo::fuzzing {

namespace {

using support::testing::require;

// The same object after a trip through its plain JSON form.
PaseoJsonObject reread(const PaseoJsonObject& object) {
  // Comparing an answer with that of the reread object shows that a reader depends on nothing the
  // plain form would lose.
  return PaseoRawJSON::membersFromJson(PaseoRawJSON::plainObject(object));
}

// Both members are empty when the reader refused with unsupportedPayload, so an empty syncError
// alone does not mean success; test context for that.
struct ForkAnswer {
  std::optional<domain::PaseoForkContext> context;
  std::optional<domain::TranscriptSyncError> syncError;  // the refusal, when it is one of these
};

// The agent "a1" and epoch "e1" are fixed, so a question varies only by request id and sequence
// number. The checker relies on this to build questions the same reply must not answer.
ForkAnswer forkAnswer(const PaseoJsonObject& reply, const std::string& requestID, std::int64_t seq) {
  try {
    return {PaseoForkContextReply::decode(reply, requestID, "a1", domain::TranscriptCoordinate{"e1", seq}), {}};
  } catch (const support::Error& e) {
    const auto sync = e.as<domain::TranscriptSyncError>();
    const auto bridge = e.as<PaseoBridgeError>();
    // Two refusal families are accepted: a TranscriptSyncError of any value, or exactly
    // unsupportedPayload. Adding another refusal to the reader means extending this condition.
    require(sync || (bridge && *bridge == PaseoBridgeError::unsupportedPayload), "a fork context refusal of another kind");
    return {{}, sync};
  }
}

// Identity comes before content: a reply that names another request or agent must be an identity
// conflict even if its payload is also unusable.
void forkContextReply(const PaseoJsonObject& reply) {
  const ForkAnswer answer = forkAnswer(reply, "r1", 7);
  const ForkAnswer again = forkAnswer(reread(reply), "r1", 7);
  require(answer.context == again.context && answer.syncError == again.syncError,
          "a fork context reply reads differently from its own plain JSON");
  const std::string* request = PaseoRawJSON::stringAt(reply, "requestId");
  const std::string* agent = PaseoRawJSON::stringAt(reply, "agentId");
  // A missing or non-string id counts as a mismatch, just like a wrong one.
  if (!request || *request != "r1" || !agent || *agent != "a1") {
    require(answer.syncError == domain::TranscriptSyncError::identityConflict,
            "a reply to another question is not refused as an identity conflict");
  }
  // This also covers replies refused as unsupportedPayload, since they too passed the identity
  // check.
  if (answer.syncError != domain::TranscriptSyncError::identityConflict) {
    // The reply answers this question, so no other.
    for (const auto& [otherRequest, otherSeq] : {std::pair<std::string, std::int64_t>{"r2", 7}, {"r1", 8}}) {
      // One question differs in the request id, the other in the sequence number alone, 8 instead
      // of 7. The second proves that the reader compares the position as well as the ids.
      require(forkAnswer(reply, otherRequest, otherSeq).syncError == domain::TranscriptSyncError::identityConflict,
              "a fork context reply answers another question");
    }
  }
  if (!answer.context) return;
  // The members are looked up again in the raw reply, so the expected values do not come from the
  // reader under test.
  const PaseoJsonObject* attachment = PaseoRawJSON::objectAt(reply, "attachment");
  const std::string* text = attachment ? PaseoRawJSON::stringAt(*attachment, "text") : nullptr;
  const PaseoRawJSON* count = PaseoRawJSON::memberAt(reply, "itemCount");
  const auto items = count ? count->integral() : std::nullopt;
  require(text && *text == answer.context->text && !text->empty(), "the fork context text is not the reply's");
  // The count must be a whole number above zero; a context of no items is not a valid answer.
  require(items && *items == answer.context->itemCount && *items > 0, "the item count is not the reply's");
}

// enabled and state are two views of one agent record. A state implies a toggle, but a toggle may
// exist without a state, so the later checks stop early when there is none.
void dodivPlanReply(const PaseoJsonObject& agent) {
  const std::optional<bool> enabled = PaseoDodivPlanReply::enabled(agent);
  const std::optional<domain::PaseoDodivPlanState> state = PaseoDodivPlanReply::state(agent);
  const PaseoJsonObject same = reread(agent);
  require(PaseoDodivPlanReply::enabled(same) == enabled && PaseoDodivPlanReply::state(same) == state,
          "an agent record reads differently from its own plain JSON");
  if (enabled) {
    const PaseoJsonObject* runtime = PaseoRawJSON::objectAt(agent, "runtimeInfo");
    const std::string* provider = runtime ? PaseoRawJSON::stringAt(*runtime, "provider") : nullptr;
    // The top-level provider is consulted only when the runtime gives none. A record with runtime
    // provider "x" and top-level "dodiv" therefore must not have a toggle.
    if (!provider) provider = PaseoRawJSON::stringAt(agent, "provider");
    require(provider && *provider == "dodiv", "a plan toggle of an agent that is not Dodiv's");
  }
  if (!state) return;
  const std::string* mode = PaseoRawJSON::stringAt(agent, "currentModeId");
  // The test of enabled has to come first, because it guards the dereference after it.
  require(enabled && state->enabled == *enabled, "the plan state is not the toggle");
  // The mode must both match the raw record and be a known approval mode id; an unknown one must
  // leave the state empty.
  require(mode && state->approvalModeID == *mode && domain::ApprovalMode::isValidID(*mode),
          "the plan state's mode is not the agent's");
}

// --- subagent pages ---

// Every page is read at one instant, so that two readings of one reply can
// be compared whole (a row without a timestamp of its own is dated by it).
constexpr support::Date kReadAt{800000000};

// Unlike a fork answer, a refusal here always has a TranscriptSyncError, since subagentAnswer
// accepts no other kind.
struct SubagentAnswer {
  std::optional<domain::HistoryPage> page;
  std::optional<domain::TranscriptSyncError> refusal;
};

// The request names the subagent, not its parent, as the agent; the parent travels as a separate
// argument. Without a cursor it asks for the newest rows, with one for older rows.
domain::HistoryRequest subagentRequest(const std::optional<std::string>& cursor, const std::string& subagent = "s1") {
  domain::HistoryRequest request;
  request.agentID = subagent;
  request.remoteCursor = cursor;
  request.limit = 20;
  return request;
}

SubagentAnswer subagentAnswer(const PaseoJsonObject& reply, const std::string& parent,
                              const domain::HistoryRequest& request, const std::string& requestID) {
  try {
    return {PaseoHistoryReply::subagentPage(reply, parent, request, requestID, kReadAt), {}};
  } catch (const support::Error& e) {
    const auto sync = e.as<domain::TranscriptSyncError>();
    // Just these two values may come out. Any other support::Error is reported even if it is a
    // TranscriptSyncError.
    require(sync && (*sync == domain::TranscriptSyncError::orderUnavailable ||
                     *sync == domain::TranscriptSyncError::invalidCursor),
            "a subagent page refusal of another kind");
    return {{}, sync};
  }
}

// The epoch and bound of a subagent cursor, cut at its last colon.
std::optional<std::pair<std::string, std::int64_t>> subagentBound(const std::string& cursor) {
  // Cutting at the last colon lets an epoch contain colons itself: "a:b:10" gives epoch "a:b" and
  // bound 10.
  const std::size_t colon = cursor.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view seqText = std::string_view(cursor).substr(colon + 1);
  const auto seq = parseDecimal(seqText);
  // "E:" and "E:-1" both give nothing, so a bound is always a non-negative number.
  if (seqText.empty() || !seq || *seq < 0) return std::nullopt;
  return std::pair{cursor.substr(0, colon), *seq};
}

// The checks run from the envelope inwards: round trip, echoed ids, other questions, then rows,
// messages and finally the way to older history. Later steps use values established by earlier
// ones, such as the epoch and the row positions.
void subagentPageReply(const PaseoJsonObject& reply, const std::optional<std::string>& cursor) {
  using domain::TranscriptSyncError;
  const domain::HistoryRequest asked = subagentRequest(cursor);
  const SubagentAnswer answer = subagentAnswer(reply, "p1", asked, "r1");
  const SubagentAnswer again = subagentAnswer(reread(reply), "p1", asked, "r1");
  require(answer.page == again.page && answer.refusal == again.refusal,
          "a subagent reply reads differently from its own plain JSON");
  const auto echoes = [&](std::string_view key, const char* expected) {
    const std::string* value = PaseoRawJSON::stringAt(reply, key);
    return value && *value == expected;
  };
  // All three ids must be echoed as strings. One missing id is enough to require the refusal.
  if (!echoes("requestId", "r1") || !echoes("parentAgentId", "p1") || !echoes("subagentId", "s1")) {
    require(answer.refusal == TranscriptSyncError::orderUnavailable,
            "a subagent reply to another question is not refused as out of order");
  }
  if (!answer.page) return;

  // The reply answers this question, so no other: not another request,
  // parent or subagent, nor the same read in the other direction.
  const std::optional<std::string> otherDirection =
      cursor ? std::nullopt : std::optional<std::string>(std::string("E:10"));
  // Each variant changes one thing. For the direction, a read with a cursor is retried without
  // one, and a read without is retried with "E:10".
  for (const SubagentAnswer& other :
       {subagentAnswer(reply, "p1", asked, "r2"), subagentAnswer(reply, "p2", asked, "r1"),
        subagentAnswer(reply, "p1", subagentRequest(cursor, "s2"), "r1"),
        subagentAnswer(reply, "p1", subagentRequest(otherDirection), "r1")}) {
    // The refusal must be orderUnavailable exactly; invalidCursor would not do here, although
    // subagentAnswer lets it through.
    require(other.refusal == TranscriptSyncError::orderUnavailable, "a subagent reply answers another question");
  }

  const domain::HistoryPage& page = *answer.page;
  const std::string* epoch = PaseoRawJSON::stringAt(reply, "epoch");
  const PaseoRawJSON::Array* rows = PaseoRawJSON::arrayAt(reply, "rows");
  require(epoch && !epoch->empty() && rows, "a subagent page without an epoch or rows");
  // Kept in row order, so that front() is the oldest row and back() the newest for the cursor
  // checks below.
  std::vector<std::int64_t> seqs;
  std::set<std::int64_t> positions;  // where a message of the rows may sit
  for (const PaseoRawJSON& element : *rows) {
    const PaseoJsonObject* row = element.objectValue();
    const PaseoRawJSON* seq = row ? PaseoRawJSON::memberAt(*row, "seq") : nullptr;
    const auto value = seq ? seq->integral() : std::nullopt;
    // One row without a usable position spoils the whole page: the reader must refuse it, not skip
    // the row.
    require(value && *value >= 0, "a subagent page of a row without a position");
    // Strictly rising, so 4, 4 fails just as 5, 4 does.
    require(seqs.empty() || *value > seqs.back(), "a subagent page of rows out of order");
    seqs.push_back(*value);
    positions.insert(*value);
    // A row may stand for a span, and its message may be placed at the start of that span instead
    // of at "seq". Both are allowed positions.
    if (const auto start = PaseoRawJSON::integralAt(*row, "seqStart")) positions.insert(*start);
  }
  // Rows can merge or yield nothing, so fewer messages than rows is fine, but a row never gives
  // two.
  require(page.messages.size() <= seqs.size(), "a subagent page holds more messages than rows");
  const std::string idPrefix = domain::PaseoRowID::prefix("s1", *epoch);
  for (const domain::ChatMessage& message : page.messages) {
    require(message.agentID == "s1", "a subagent page message of another agent");
    // The id prefix is built from subagent and epoch, which keeps ids of different subagents or
    // epochs apart.
    require(message.id.compare(0, idPrefix.size(), idPrefix) == 0, "a subagent page message id of another scope");
    require(message.position && message.position->scope == *epoch && positions.count(message.position->value) == 1,
            "a subagent page message at a position no row gives");
  }
  if (cursor) {
    const auto bound = subagentBound(*cursor);
    require(bound && bound->first == *epoch, "an older subagent page of another epoch than its cursor's");
    // The bound is exclusive: for cursor "E:10" the newest row may be 9 at most, otherwise joining
    // pages would repeat row 10.
    require(seqs.empty() || seqs.back() < bound->second, "an older subagent page reaches its cursor");
  }
  require(!page.issue && !page.nextOlder, "a subagent page with an issue or a producer cursor");
  const auto hasOlder = PaseoRawJSON::boolAt(reply, "hasOlder");
  if (const auto* more = std::get_if<domain::availability::More>(&page.availability)) {
    // An empty page cannot offer more, since the next cursor is made from its first row. This
    // check also makes the front() calls below valid.
    require(hasOlder == true && !seqs.empty(), "more subagent history where the reply promises none");
    // For epoch "E" and rows 4 and 7 the next cursor is "E:4", which the next read treats as an
    // exclusive bound.
    require(more->remoteCursor == *epoch + ":" + std::to_string(seqs.front()),
            "the next subagent cursor is not the epoch and first row");
    // Asking with the same cursor again would fetch the same page and never end.
    require(more->remoteCursor != cursor, "the next subagent cursor is the one asked with");
    const auto next = subagentBound(more->remoteCursor);
    require(next && next->first == *epoch && next->second == seqs.front(),
            "the next subagent cursor does not read back as the epoch and first row");
  } else {
    // The comparison with false needs an explicit boolean: a reply without "hasOlder" satisfies
    // neither branch and so must not produce a page.
    require(hasOlder == false && std::holds_alternative<domain::availability::Exhausted>(page.availability),
            "subagent history ends where the reply promises more");
  }
}

// --- timeline pages ---

void timelinePageReply(const PaseoInboundSession& session, const std::optional<std::string>& before) {
  const auto* timeline = session.as<inbound::TimelineResponse>();
  // The freshly parsed reply has no projected messages yet, and the reader must not serve it as a
  // page in that state.
  require(!PaseoHistoryReply::timelinePage(session, "a1"), "a timeline page of a reply the sync state did not project");
  // The projection goes into a copy, so the session passed in stays as it was parsed.
  PaseoInboundSession projected = session;
  if (timeline) {
    inbound::TimelineResponse reply = *timeline;
    // Does the projection the sync state would otherwise supply, dated with the fixed instant.
    reply.projectedMessages = PaseoSyncModel::timelineMessages(reply.agentId, reply.entries, reply.epoch, kReadAt);
    projected = PaseoInboundSession(std::move(reply));
  }
  const std::optional<PaseoTimelinePage> page = PaseoHistoryReply::timelinePage(projected, "a1");
  // Holds in both directions: a timeline reply for "a1" must give a page, and anything else must
  // not.
  require(page.has_value() == (timeline && timeline->agentId == "a1"),
          "a timeline page exactly for a timeline reply of the agent asked about");
  if (!page) return;
  require(!PaseoHistoryReply::timelinePage(projected, "a2"), "a timeline reply answers a read of another agent");
  // The dereference relies on the check above: a page exists only if the session is a timeline
  // response.
  const auto& reply = *projected.as<inbound::TimelineResponse>();
  require(page->entries == reply.entries && page->messages == *reply.projectedMessages &&
              page->epoch == reply.epoch && page->hasNewer == reply.hasNewer && page->paging == reply.paging,
          "a timeline page is not its reply's");

  const domain::HistoryPage served = PaseoHistoryReply::historyPage(page->messages, *page);
  require(served == PaseoHistoryReply::historyPage(page->messages, *page), "a history page reads differently twice");
  const auto* more = std::get_if<domain::availability::More>(&served.availability);
  // Three outcomes follow: nothing older means exhausted; older rows without a usable start or
  // without messages mean unavailable with an issue; otherwise a cursor leads on. The messages
  // pass through unchanged in each.
  if (!page->paging.hasOlder) {
    require(std::holds_alternative<domain::availability::Exhausted>(served.availability) && !served.issue &&
                !served.nextOlder && served.messages == page->messages,
            "the last history page is not its messages, exhausted");
  } else if (!more) {
    require(served.availability == domain::HistoryAvailability(domain::availability::Unavailable{
                                       domain::TranscriptSyncError::orderUnavailable}) &&
                served.issue == domain::TranscriptSyncError::orderUnavailable && served.messages == page->messages &&
                !served.nextOlder && (page->messages.empty() || !page->paging.startSeq),
            "a history page without a way on is not its messages, out of order");
  } else {
    require(page->paging.startSeq && !page->messages.empty() && served.messages == page->messages && !served.issue,
            "a history page goes on without a start or messages");
    // The cursor is given twice, as nextOlder and inside the availability, and the two must agree.
    // Epoch "E" with start 4 gives "E:4".
    require(served.nextOlder == domain::TimelineCursor{more->remoteCursor} &&
                more->remoteCursor == page->epoch + ":" + std::to_string(*page->paging.startSeq),
            "the next history cursor is not the epoch and start");
    // The next read sends the cursor as this epoch and start.
    if (!page->epoch.empty() && page->epoch.find(':') == std::string::npos) {
      // The condition above limits this to non-empty epochs without a colon, where the split
      // between epoch and number is unambiguous.
      require(parseTimelineCursor(more->remoteCursor) == std::pair{page->epoch, *page->paging.startSeq},
              "the next history cursor does not read back as the epoch and start");
    }
    // A page never continues from its own next cursor: that read would not move.
    require(!PaseoHistoryReply::hasContinuousHistoryCursor(*page, more->remoteCursor),
            "a history page continues from its own next cursor");
  }

  // Asked without a cursor, the question is whether the page is gapless in itself; the result is
  // reused below for the bounded question.
  const bool unbounded = PaseoHistoryReply::hasContinuousHistoryCursor(*page, std::nullopt);
  if (unbounded) {
    require(page->paging.provesCursorContinuity && !page->entries.empty() && page->paging.startSeq,
            "a continuous history page without its proof");
    // The smallest start is searched for over the entries because their order is not assumed:
    // starts 9, 4 and 6 must match a page start of 4.
    std::int64_t smallest = page->entries.front().seqStart;
    for (const PaseoTimelineEntry& entry : page->entries) smallest = std::min(smallest, entry.seqStart);
    require(smallest == *page->paging.startSeq, "a continuous history page that does not start at its start");
  }
  if (before && PaseoHistoryReply::hasContinuousHistoryCursor(*page, before)) {
    // A bound can only add a condition, so a page that fails without one must fail with one.
    require(unbounded, "a history page continuous below a cursor but not at all");
    const auto bound = parseTimelineCursor(*before);
    require(bound && bound->first == page->epoch, "a history page continues a cursor of another epoch");
    for (const PaseoTimelineEntry& entry : page->entries) {
      // Again exclusive: with a bound of 10, an entry starting at 10 would overlap what the reader
      // already has.
      require(entry.seqStart < bound->second, "a history page continues a cursor it reaches");
    }
  }
}

// The first line of `text` (the cursor asked with, none when empty) and
// the rest; none without a line break.
std::optional<std::pair<std::optional<std::string>, std::string_view>> cursorAndReply(std::string_view text) {
  // "E:10", a line break and a reply give that cursor and the rest; a leading line break gives no
  // cursor. Only the first break counts, so the reply may contain more. The returned view points
  // into the caller's text and must not outlive it.
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  std::optional<std::string> cursor;
  if (newline > 0) cursor = std::string(text.substr(0, newline));
  return std::pair{std::move(cursor), text.substr(newline + 1)};
}

}  // namespace

// The selector is one byte, and 0x03 and 0x04 are followed by a cursor line before the JSON. Saved
// inputs depend on this layout, so changing a selector's meaning changes what they exercise.
void decodeBridgeInput(support::ByteView input) {
  // Empty input becomes selector 0 and goes to the TCP table check, which also guarantees that
  // size() - 1 below cannot wrap.
  const std::uint8_t selector = input.empty() ? 0 : input[0];
  if (selector < 0x01 || selector > 0x04) {
    // The table check receives the whole input, first byte included, because that byte is not a
    // selector here.
    checkTcpTable(input);
    return;
  }
  std::string_view text(reinterpret_cast<const char*>(input.data()) + 1, input.size() - 1);
  std::optional<std::string> cursor;
  if (selector == 0x03 || selector == 0x04) {
    auto split = cursorAndReply(text);
    if (!split) return;  // no cursor line: not an input of these readers
    cursor = std::move(split->first);
    text = split->second;
  }
  const std::optional<PaseoRawJSON> value = PaseoRawJSON::parse(text, kDaemonText);
  if (selector == 0x04) {
    // This reader takes the parsed value before the object test below, so arrays and plain values
    // reach the session parser too.
    if (value) timelinePageReply(PaseoInboundSession::parse(*value), cursor);
    return;
  }
  const PaseoJsonObject* object = value ? value->objectValue() : nullptr;
  // Text that does not parse and JSON that is not an object both end here quietly, since these
  // three readers take an object's members.
  if (!object) return;  // not a reply at all
  if (selector == 0x01) {
    forkContextReply(*object);
  } else if (selector == 0x02) {
    dodivPlanReply(*object);
  } else {
    // The range test at the top leaves 0x03 as the remaining selector, so this branch always has
    // the split cursor.
    subagentPageReply(*object, cursor);
  }
}

}  // namespace varn::paseo::fuzzing
