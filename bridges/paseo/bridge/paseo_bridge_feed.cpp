// The Paseo bridge's reads: the host snapshot that bootstrap and resync
// load, single timeline pages, older history pages (with the sync state's
// file-denial repair across pages), the Dodiv tail, subagent pages and the
// debounced re-read of the agent list after project changes.

#include <boost/asio/this_coro.hpp>

#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_text.h"
#include "support/json_library.h"
#include "support/uuid.h"

namespace varn::paseo {

using domain::HistoryPage;
using domain::HistoryRequest;
using domain::TranscriptSyncError;
using support::Task;
namespace availability = domain::availability;

namespace {

// Entries asked for per agent in loadSnapshot, so a host with three agents leads to three tail
// requests of up to 50 each.
constexpr std::int64_t kSnapshotTimelineLimit = 50;
constexpr std::int64_t kDodivTailLimit = 50;
// Counts the extra pages after the first. history therefore makes at most four timeline requests
// for one call.
constexpr int kMaxFollowUpPages = 3;
constexpr auto kDirectoryRefetchDelay = std::chrono::milliseconds(800);

std::string freshRequestID() { return support::Uuid::random().text(); }

// Sets the reason in both places. history later tests issue to decide whether the page may feed
// the file-denial repair.
HistoryPage unavailablePage(TranscriptSyncError reason) {
  HistoryPage page;
  page.issue = reason;
  page.availability = availability::Unavailable{reason};
  return page;
}

[[noreturn]] void syncError(TranscriptSyncError code) { support::raise(code); }

}  // namespace

// --- snapshots -------------------------------------------------------------------------------

Task<domain::TolmSnapshot> PaseoBridge::bootstrap() { return loadSnapshot(true); }

// The cursor is ignored: a resync loads the whole snapshot again rather than the changes after a
// position.
Task<domain::TolmSnapshot> PaseoBridge::resync(std::optional<domain::SyncCursor> after) {
  (void)after;
  bool online = false;
  {
    std::lock_guard lock(mutex_);
    // Runs first and under the same lock as the state read below, so the online test sees whatever
    // state this leaves.
    superviseConnectionLocked();
    online = currentState_.get() == domain::ConnectionState::online;
  }
  if (!online) support::raise(PaseoBridgeError::notConnected);
  co_return co_await loadSnapshot(false);
}

// One agent list request, then one tail request per agent, one after another. A failed or
// unexpected agent list fails the whole snapshot, while a bad tail only leaves that agent's
// messages out.
Task<domain::TolmSnapshot> PaseoBridge::loadSnapshot(bool projectDirectory) {
  const PaseoOutboundSession agentsRequest(outbound::FetchAgents{freshRequestID()});
  const PaseoInboundSession reply = co_await request(agentsRequest, projectDirectory, nonCreateSessionTimeout);
  const auto* agents = reply.as<inbound::FetchAgentsResponse>();
  if (!agents) support::raise(PaseoBridgeError::rpcFailure, "unexpected bootstrap response");
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  domain::TextSet noCoverage;
  domain::TolmSnapshot snapshot = co_await state->buildSnapshot(agents->entries, std::move(noCoverage), false);
  // Messages are filled from the freshly fetched tails below, so anything buildSnapshot put there
  // must go first or it would stand beside them. Turns are cleared and stay empty.
  snapshot.messages.clear();
  snapshot.turns.clear();
  for (const PaseoAgentEntry& entry : agents->entries) {
    const PaseoOutboundSession tail(outbound::FetchTimeline{freshRequestID(), entry.id, "tail", std::nullopt,
                                                            kSnapshotTimelineLimit});
    std::optional<PaseoInboundSession> page;
    try {
      page = co_await request(tail, true, nonCreateSessionTimeout);
    } catch (const support::Error&) {
      continue;  // one agent's unreadable tail does not stop the others
    }
    const std::optional<PaseoTimelinePage> timeline = PaseoHistoryReply::timelinePage(*page, entry.id);
    // A reply for another agent, or one without projected messages, is skipped like a failed
    // request.
    if (!timeline) continue;
    snapshot.messages.insert(snapshot.messages.end(), timeline->messages.begin(), timeline->messages.end());
  }
  co_return snapshot;
}

Task<PaseoTimelinePage> PaseoBridge::fetchTimeline(std::string agentId, std::optional<std::string> cursorOpaque,
                                                   std::optional<std::int64_t> limit,
                                                   std::optional<PaseoTimelineDirection> direction) {
  // With no direction given, a cursor means "read forward from here" and no cursor means the tail.
  // Callers that page backwards must therefore pass before explicitly, as history does.
  const PaseoTimelineDirection chosen =
      direction ? *direction : (cursorOpaque ? PaseoTimelineDirection::after : PaseoTimelineDirection::tail);
  const PaseoOutboundSession outbound(
      outbound::FetchTimeline{freshRequestID(), agentId, std::string(rawValue(chosen)), cursorOpaque, limit});
  const PaseoInboundSession reply = co_await request(outbound, true, nonCreateSessionTimeout);
  std::optional<PaseoTimelinePage> page = PaseoHistoryReply::timelinePage(reply, agentId);
  // Unlike loadSnapshot, which skips such a reply, a single page read has nothing else to offer
  // and raises.
  if (!page) support::raise(PaseoBridgeError::rpcFailure, "unexpected timeline response");
  co_return std::move(*page);
}

std::optional<PaseoTimelinePage> PaseoHistoryReply::timelinePage(const PaseoInboundSession& reply,
                                                                 const std::string& agentId) {
  const auto* timeline = reply.as<inbound::TimelineResponse>();
  // The agent id check keeps another agent's timeline out. Missing projected messages are told
  // apart from an empty list, which is a valid page.
  if (!timeline || timeline->agentId != agentId || !timeline->projectedMessages) return std::nullopt;
  return PaseoTimelinePage{timeline->entries, *timeline->projectedMessages, timeline->hasNewer, timeline->epoch,
                           timeline->paging};
}

// --- history pages ------------------------------------------------------------------------------

HistoryPage PaseoHistoryReply::historyPage(std::vector<domain::ChatMessage> messages, const PaseoTimelinePage& page) {
  // Decided first: with nothing older, even an empty page is a complete answer and the history is
  // exhausted.
  if (!page.paging.hasOlder) {
    HistoryPage out;
    out.messages = std::move(messages);
    out.availability = availability::Exhausted{};
    return out;
  }
  // Older items are said to exist but this page shows none, so an empty list must not look like
  // the end of the history.
  if (messages.empty()) return unavailablePage(TranscriptSyncError::orderUnavailable);
  if (!page.paging.startSeq) {
    // Older items exist but cannot be reached: this page's messages still stand.
    HistoryPage out = unavailablePage(TranscriptSyncError::orderUnavailable);
    out.messages = std::move(messages);
    return out;
  }
  // The next cursor is the epoch and the page's oldest seq. For epoch "e1" and startSeq 41 it is
  // "e1:41", which the next call reads before.
  const std::string cursor = page.epoch + ":" + std::to_string(*page.paging.startSeq);
  HistoryPage out;
  out.messages = std::move(messages);
  out.nextOlder = domain::TimelineCursor{cursor};
  out.availability = availability::More{cursor};
  return out;
}

// Decides whether a page joins the one before it closely enough for the repair across pages. The
// paging range must be valid, the entries must start exactly at it, and with a cursor they must
// all lie below it in the same epoch.
bool PaseoHistoryReply::hasContinuousHistoryCursor(const PaseoTimelinePage& page,
                                                   const std::optional<std::string>& before) {
  const PaseoTimelinePaging& paging = page.paging;
  if (!paging.provesCursorContinuity || !paging.startSeq || *paging.startSeq < 0 || !paging.endSeq ||
      *paging.endSeq < *paging.startSeq || page.entries.empty()) {
    return false;
  }
  std::int64_t smallest = page.entries.front().seqStart;
  for (const PaseoTimelineEntry& entry : page.entries) smallest = std::min(smallest, entry.seqStart);
  // If startSeq says 41 but the oldest entry starts at 43, the range and the contents disagree and
  // the page proves nothing.
  if (smallest != *paging.startSeq) return false;
  // A tail read has no earlier page to join, so the range checks alone are enough.
  if (!before) return true;
  const std::vector<std::string_view> parts = splitOnceDroppingEmpty(*before, ":");
  if (parts.size() != 2 || parts[0] != page.epoch) return false;
  const auto bound = parseDecimal(parts[1]);
  if (!bound) return false;
  for (const PaseoTimelineEntry& entry : page.entries) {
    // The bound is exclusive: after a read before "e1:41" an entry starting at 40 fits, while one
    // at 41 would overlap the previous page.
    if (entry.seqStart >= *bound) return false;
  }
  return true;
}

// Picks a cursor, reads back over empty pages until there is something to show, then lets the sync
// state repair file denials. The repair is used only while the connection is the same and the page
// joins on; otherwise the answer keeps its messages as read.
Task<HistoryPage> PaseoBridge::history(HistoryRequest request) {
  std::int64_t connection = 0;
  {
    std::lock_guard lock(mutex_);
    // Taken before the first wait, and passed to the sync state so that its denial records are
    // tied to this connection.
    connection = connectionEpoch_;
  }
  std::optional<std::string> cursor;
  std::optional<std::string> expectedEpoch;
  std::optional<std::int64_t> positionBound;
  PaseoTimelineDirection direction = PaseoTimelineDirection::tail;
  if (request.remoteCursor) {
    cursor = request.remoteCursor;
    direction = PaseoTimelineDirection::before;
    const std::vector<std::string_view> parts = splitOnceDroppingEmpty(*request.remoteCursor, ":");
    // The epoch is kept apart so that a page from a newer epoch can be recognised as not belonging
    // to this cursor.
    if (!parts.empty()) expectedEpoch = std::string(parts.front());
  } else if (request.beforePosition && request.beforePosition->value > 0) {
    // Builds the same form of cursor from a position: scope "e1" and value 120 give "e1:120". The
    // bound is also kept to filter the first page.
    cursor = request.beforePosition->scope + ":" + std::to_string(request.beforePosition->value);
    direction = PaseoTimelineDirection::before;
    expectedEpoch = request.beforePosition->scope;
    positionBound = request.beforePosition->value;
  } else if (request.beforeMessageID) {
    // A message id alone gives no seq to read before, so no request is made.
    co_return unavailablePage(TranscriptSyncError::orderUnavailable);
  }
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  const auto linkUnchanged = [this, connection] {
    std::lock_guard lock(mutex_);
    return connectionEpoch_ == connection;
  };
  const auto invalidCursor = [&]() -> Task<HistoryPage> {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    // Denials gathered so far cannot be carried past a broken cursor. They are left alone if the
    // task was cancelled or the connection changed, since this call then no longer speaks for the
    // current one.
    if (!cancelled && linkUnchanged()) co_await state->discardHistoryFileDenials(request.agentID, connection);
    co_return unavailablePage(TranscriptSyncError::invalidCursor);
  };

  std::optional<std::string> readWith = cursor;
  PaseoTimelinePage page = co_await fetchTimeline(request.agentID, readWith, request.limit, direction);
  std::vector<domain::ChatMessage> messages;
  bool first = true;
  int followUps = 0;
  for (;;) {
    // Checked for each page, follow-ups included, so messages of two epochs are not joined into
    // one history.
    if (page.paging.staleCursor || page.paging.reset || (expectedEpoch && *expectedEpoch != page.epoch)) {
      co_return co_await invalidCursor();
    }
    messages = page.messages;
    if (first && positionBound) {
      // Removes messages at or after the asked position: with a bound of 120, 119 stays and 120
      // goes. Messages without a position are kept. This can empty the page, which then leads to a
      // follow-up read.
      std::erase_if(messages, [&](const domain::ChatMessage& message) {
        return message.position && message.position->value >= *positionBound;
      });
    }
    first = false;
    // Goes on only if the page is empty, older items exist and there is a startSeq to build the
    // next cursor from.
    if (!messages.empty() || !page.paging.hasOlder || !page.paging.startSeq) break;
    const std::string next = page.epoch + ":" + std::to_string(*page.paging.startSeq);
    if (readWith && next == *readWith) break;  // no progress: serve the empty page
    // Stops a long run of empty pages from holding the caller. The result is unavailable and not
    // exhausted, because older items do exist.
    if (followUps == kMaxFollowUpPages) co_return unavailablePage(TranscriptSyncError::orderUnavailable);
    ++followUps;
    readWith = next;
    page = co_await fetchTimeline(request.agentID, readWith, request.limit, PaseoTimelineDirection::before);
  }

  HistoryPage answer = PaseoHistoryReply::historyPage(messages, page);
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled || !linkUnchanged()) co_return answer;
  // readWith is the cursor of the last page read, not the caller's. After follow-ups the page has
  // to be tested against the cursor that actually fetched it.
  if (answer.issue || !PaseoHistoryReply::hasContinuousHistoryCursor(page, readWith)) {
    co_await state->discardHistoryFileDenials(request.agentID, connection);
    co_return answer;
  }
  // Set only when the caller's own cursor fetched this page. After a follow-up readWith has moved
  // on, so the page is not passed as a direct continuation.
  const std::optional<std::string> continued =
      request.remoteCursor && readWith == request.remoteCursor ? request.remoteCursor : std::nullopt;
  std::optional<std::string> nextCursor;
  if (const auto* more = std::get_if<availability::More>(&answer.availability)) nextCursor = more->remoteCursor;
  std::vector<domain::ChatMessage> repaired =
      co_await state->repairHistoryFileDenials(request.agentID, page, answer.messages, connection, continued, nextCursor);
  const bool cancelledAfter = support::isCancelled(co_await support::cancellationState);
  // The repair was another wait, so cancellation and connection are tested again. If either
  // changed, the unrepaired messages are returned.
  if (!cancelledAfter && linkUnchanged()) answer.messages = std::move(repaired);
  co_return answer;
}

// Leaves cursor and direction empty, which fetchTimeline turns into a tail read. A page without a
// Dodiv thread id or epoch gives nullopt, since the messages could not be tied to a thread.
Task<std::optional<domain::PaseoDodivHistoryTail>> PaseoBridge::dodivHistoryTail(std::string agentID) {
  if (isReplay() || state() != domain::ConnectionState::online) co_return std::nullopt;
  std::optional<std::string> noCursor;
  std::optional<std::int64_t> limit = kDodivTailLimit;
  std::optional<PaseoTimelineDirection> tail;
  const PaseoTimelinePage page = co_await fetchTimeline(agentID, std::move(noCursor), limit, tail);
  if (!page.paging.dodivThreadID || page.epoch.empty()) co_return std::nullopt;
  co_return domain::PaseoDodivHistoryTail{*page.paging.dodivThreadID, page.epoch, page.messages};
}

// --- subagent pages ------------------------------------------------------------------------------

namespace {

struct SubagentCursor {
  std::string epoch;
  std::int64_t seq = 0;
};

// epoch ":" seq, cut at the last colon (which may not be the first
// character); seq a decimal integer of at least 0.
std::optional<SubagentCursor> subagentCursor(const std::string& text) {
  // Cutting at the last colon lets the epoch hold colons itself: "a:b:7" gives epoch "a:b" and seq
  // 7. Both ":7" and "a:" are rejected.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string_view seqText = std::string_view(text).substr(colon + 1);
  const auto seq = parseDecimal(seqText);
  if (seqText.empty() || !seq || *seq < 0) return std::nullopt;
  return SubagentCursor{text.substr(0, colon), *seq};
}

}  // namespace

// The cursor is parsed before anything is sent, so a malformed one raises invalidCursor without a
// round trip. The reply is checked and turned into a page by subagentPage.
Task<HistoryPage> PaseoBridge::subagentHistory(std::string parentID, HistoryRequest request) {
  const std::string requestID = freshRequestID();
  support::Json message = {{"type", "agent.provider_subagents.timeline.get.request"},
                           {"requestId", requestID},
                           {"parentAgentId", parentID},
                           {"subagentId", request.agentID},
                           {"limit", request.limit},
                           {"direction", request.remoteCursor ? "before" : "tail"}};
  if (request.remoteCursor) {
    const auto cursor = subagentCursor(*request.remoteCursor);
    if (!cursor) syncError(TranscriptSyncError::invalidCursor);
    message["cursor"] = support::Json{{"epoch", cursor->epoch}, {"seq", cursor->seq}};
  }
  const support::Json reply = co_await sendSessionPayload(std::move(message));
  co_return PaseoHistoryReply::subagentPage(PaseoRawJSON::membersFromJson(reply), parentID, request, requestID,
                                            clock_->now());
}

// Raises orderUnavailable when the reply is not a usable answer to this request, and invalidCursor
// when it is one but does not continue from the cursor. It does not return a partial page.
HistoryPage PaseoHistoryReply::subagentPage(const PaseoJsonObject& reply, const std::string& parentID,
                                            const HistoryRequest& request, const std::string& requestID,
                                            support::Date now) {
  const auto equals = [&](std::string_view key, const std::string& expected) {
    const std::string* value = PaseoRawJSON::stringAt(reply, key);
    return value && *value == expected;
  };
  const std::string direction = request.remoteCursor ? "before" : "tail";
  const std::string* epoch = PaseoRawJSON::stringAt(reply, "epoch");
  const PaseoRawJSON::Array* rows = PaseoRawJSON::arrayAt(reply, "rows");
  const auto hasOlder = PaseoRawJSON::boolAt(reply, "hasOlder");
  if (!equals("requestId", requestID) || !equals("parentAgentId", parentID) || !equals("subagentId", request.agentID) ||
      !PaseoRawJSON::isNullAt(reply, "error") || !equals("direction", direction) || !epoch || epoch->empty() || !rows ||
      !hasOlder) {
    syncError(TranscriptSyncError::orderUnavailable);
  }
  for (const std::string_view key : {std::string_view("staleCursor"), std::string_view("reset"), std::string_view("gap")}) {
    // A missing flag is as bad as a true one: an empty optional differs from false, so each of the
    // three must be present and false.
    if (PaseoRawJSON::boolAt(reply, key) != false) syncError(TranscriptSyncError::invalidCursor);
  }
  std::vector<PaseoTimelineEntry> entries;
  std::optional<std::int64_t> previous;
  std::optional<std::int64_t> firstSeq;
  for (const PaseoRawJSON& element : *rows) {
    const PaseoJsonObject* row = element.objectValue();
    const PaseoRawJSON* seqValue = row ? PaseoRawJSON::memberAt(*row, "seq") : nullptr;
    const auto seq = seqValue ? seqValue->integral() : std::nullopt;
    if (!row || row->empty() || !seq || *seq < 0 || !PaseoRawJSON::objectAt(*row, "item")) {
      syncError(TranscriptSyncError::orderUnavailable);
    }
    // Rows must rise strictly by seq. A repeat or a step back would make the order and the next
    // cursor meaningless.
    if (previous && *seq <= *previous) syncError(TranscriptSyncError::invalidCursor);
    PaseoTimelineEntry entry = PaseoTimelineEntry::read(*row, *seq);
    bool folded = false;
    if (previous && !entries.empty()) {
      PaseoTimelineEntry& last = entries.back();
      // Joins streamed pieces of one reasoning or assistant message. Rows 4 "Hel" and 5 "lo" of
      // the same turn become one entry "Hello"; a row 7 after them starts a new entry because 6 is
      // missing. A piece without a message id may join, one with a different id may not.
      folded = last.text && *seq == *previous + 1 && last.turnID == entry.turnID && last.itemType == entry.itemType &&
               (entry.itemType == "reasoning" || entry.itemType == "assistant_message") &&
               (!entry.messageId || last.messageId == entry.messageId) && entry.text;
      if (folded) *last.text += *entry.text;
    }
    if (!folded) entries.push_back(std::move(entry));
    if (!firstSeq) firstSeq = seq;
    // Follows each row, folded or not, so a third piece at seq 6 still joins the entry that began
    // at 4.
    previous = seq;
  }
  if (request.remoteCursor) {
    const std::size_t colon = request.remoteCursor->rfind(':');
    if (colon == std::string::npos) syncError(TranscriptSyncError::invalidCursor);
    const std::string_view seqText = std::string_view(*request.remoteCursor).substr(colon + 1);
    const auto bound = parseDecimal(seqText);
    // The reply must be in the cursor's epoch and end below its seq. For a cursor of "e1:40" a
    // newest row of 39 passes and 40 is refused as overlapping.
    if (request.remoteCursor->substr(0, colon) != *epoch || seqText.empty() || !bound || *bound < 0 ||
        (previous && *previous >= *bound)) {
      syncError(TranscriptSyncError::invalidCursor);
    }
  }
  // Rows arrive oldest first, so the entries are reversed here before they are handed on.
  std::vector<PaseoTimelineEntry> newestFirst(entries.rbegin(), entries.rend());
  HistoryPage page;
  page.messages = PaseoSyncModel::timelineMessages(request.agentID, newestFirst, *epoch, now);
  if (!*hasOlder) {
    page.availability = availability::Exhausted{};
    return page;
  }
  // Older rows are claimed but none came, so there is no seq to continue from.
  if (!firstSeq) syncError(TranscriptSyncError::invalidCursor);
  // Uses the first row's seq, the oldest on the page, so the next read before it joins on without
  // a gap.
  const std::string next = *epoch + ":" + std::to_string(*firstSeq);
  if (request.remoteCursor && next == *request.remoteCursor) syncError(TranscriptSyncError::invalidCursor);
  page.availability = availability::More{next};
  return page;
}

// --- directory refetch ------------------------------------------------------------------------------

void PaseoBridge::scheduleDirectoryRefetch() {
  {
    std::lock_guard lock(mutex_);
    // Merges bursts: the first call starts the timer, and further calls do nothing until that
    // refetch has ended. The delay is not restarted by them.
    if (directoryRefetchPending_) return;
    directoryRefetchPending_ = true;
  }
  startTimer(kDirectoryRefetchDelay, [](PaseoBridge& bridge) {
    // The task holds its own reference to the bridge, so the bridge outlives the request even if
    // other owners let go.
    support::spawn(bridge.executor_, [self = bridge.shared_from_this()]() -> Task<void> {
    // Tested when the timer fires, not when it was set, because the link may have dropped during
    // the delay.
    if (!self->isReplay() && self->state() == domain::ConnectionState::online) {
      try {
        const PaseoOutboundSession refetch(outbound::FetchAgents{"project-refetch-" + freshRequestID()});
        co_await self->request(refetch, true, nonCreateSessionTimeout);
      } catch (const std::exception&) {
        // the reply takes effect through the inbound dispatch; failures are
        // silent, and nothing holds this task to cancel it
      }
    }
    std::lock_guard lock(self->mutex_);
    // Reached after a reply, after a caught failure and when the request was skipped. If the flag
    // stayed set, later project changes would no longer start a refetch.
    self->directoryRefetchPending_ = false;
    });
  });
}

}  // namespace varn::paseo
