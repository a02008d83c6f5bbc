// Paseo timeline pages: entries become transcript messages (under the same
// ids as the live stream), a page becomes bounded history records and
// reveals the agent's still-streaming tail, and file denials are matched
// with their tool calls, within a page and across history pages.

#include <algorithm>
#include <charconv>

#include "bridges/paseo/sync/paseo_sync_helpers.h"
#include "bridges/paseo/sync/paseo_sync_model.h"
#include "bridges/paseo/wire/paseo_text.h"
#include "domain/transcript_ordering.h"
#include "markdown/context_fold.h"
#include "support/text.h"

namespace varn::paseo {

using domain::ChatMessage;
using domain::ChatTurn;
using domain::ClosedRange;
using domain::MessagePart;
using domain::MessageRole;
using domain::MessageState;
using domain::TextDelta;
using domain::ToolCallPart;
namespace se = domain::sync_event;
using namespace sync_detail;

namespace {

bool hasText(const std::optional<std::string>& text) { return nonEmptyTrimmed(text).has_value(); }

// The exactly-one range seq...seq.
bool isSingleRange(const std::optional<std::vector<ClosedRange>>& ranges, std::int64_t seq) {
  return ranges && ranges->size() == 1 && ranges->front().lower == seq && ranges->front().upper == seq;
}

// The repaired message of a denial entry: the call entry's summary and body,
// the position and running observation its proof gives.
ChatMessage repairedDenial(ChatMessage message, const PaseoTimelineEntry& call, const std::string& epoch,
                           std::optional<std::int64_t> observedThrough) {
  // A message whose first part is not a tool call comes back unchanged. Otherwise the parts are
  // rebuilt from that one tool call.
  const ToolCallPart* first = message.parts.empty() ? nullptr : message.parts.front().asToolCall();
  if (!first) return message;
  ToolCallPart tool = *first;
  // The denial's own summary and body win; the call entry only fills the ones that are absent.
  // This happens even when `observedThrough` is empty, so an unproven pair still gains readable
  // details but keeps its version and position.
  if (!tool.argsSummary) tool.argsSummary = call.toolSummary;
  if (!tool.body) tool.body = call.toolBody;
  if (observedThrough) {
    message.version = coordinate(epoch, *observedThrough);
    // A proven shell denial replaces the failed call, which timelineReply leaves out, so it moves
    // to where that call began. A patch denial keeps its own position and records the running
    // observation in its alias proof instead.
    if (tool.name == "shell") {
      message.position = coordinate(epoch, call.seqStart);
    } else if (tool.fileDenialAlias) {
      tool.fileDenialAlias->runningObservation = coordinate(epoch, *observedThrough);
    }
  }
  message.parts = {MessagePart::toolCall(std::move(tool))};
  return message;
}

// The table gives February 29 days, and the last step takes the 29th away outside leap years:
// 2000-02-29 passes, 1900-02-29 does not. Lower bounds on the time are not checked, because
// digits() yields no negative numbers. A second of 60 is refused.
bool validGregorian(int year, int month, int day, int hour, int minute, int second) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

bool terminalTurnIs(const std::map<std::string, std::string>& terminal, const std::string& agentID,
                    const std::string& turnID) {
  const auto found = terminal.find(agentID);
  return found != terminal.end() && found->second == turnID;
}

// Nine digits at most, so that a daemon's run of digits cannot overflow the int; no field of a
// date this reads is that long.
std::optional<int> digits(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// --- one entry ----------------------------------------------------------------------------------

std::optional<support::Date> PaseoSyncModel::providerDate(std::string_view timestamp) {
  // Nineteen characters are exactly yyyy-MM-ddTHH:mm:ss, so this check also makes the fixed-index
  // reads further down valid.
  if (timestamp.size() < 19) return std::nullopt;
  // The strict fields: six integers in the first 19 characters.
  std::vector<int> fields;
  std::size_t start = 0;
  const std::string_view head = timestamp.substr(0, 19);
  // The loop runs one step past the end so that the seconds, which have no separator after them,
  // are stored too. "2024-03-01T10:20:30" gives 2024, 3, 1, 10, 20, 30. An empty or non-numeric
  // piece is skipped, which leaves fewer than six fields and fails the count below. This pass
  // accepts a separator in any place; the positions are pinned afterwards.
  for (std::size_t i = 0; i <= head.size(); ++i) {
    if (i == head.size() || head[i] == '-' || head[i] == 'T' || head[i] == ':') {
      if (const auto value = digits(head.substr(start, i - start))) fields.push_back(*value);
      start = i + 1;
    }
  }
  if (fields.size() != 6 || !validGregorian(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5])) {
    return std::nullopt;
  }
  // The parse: yyyy-MM-ddTHH:mm:ss, an optional fraction, an optional zone.
  if (timestamp[4] != '-' || timestamp[7] != '-' || timestamp[10] != 'T' || timestamp[13] != ':' ||
      timestamp[16] != ':') {
    return std::nullopt;
  }
  std::size_t pos = 19;
  double fraction = 0;
  if (pos < timestamp.size() && timestamp[pos] == '.') {
    ++pos;
    double scale = 0.1;
    const std::size_t fractionStart = pos;
    while (pos < timestamp.size() && timestamp[pos] >= '0' && timestamp[pos] <= '9') {
      // Each digit weighs a tenth of the one before, so ".25" adds 0.2 and then 0.05. A dot with
      // no digit after it is refused.
      fraction += (timestamp[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == fractionStart) return std::nullopt;
  }
  // A timestamp that ends without a zone keeps the offset at zero and is therefore read as UTC.
  int offsetSeconds = 0;
  if (pos < timestamp.size()) {
    const std::string_view zone = timestamp.substr(pos);
    if (zone == "Z") {
      // GMT
    } else if (zone.front() == '+' || zone.front() == '-') {
      const std::string_view offset = zone.substr(1);
      std::vector<std::string_view> segments;
      std::size_t from = 0;
      for (;;) {
        const std::size_t colon = offset.find(':', from);
        segments.push_back(offset.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
      }
      // Without colons the offset may be +05, +0530 or +053015; with colons it needs two or three
      // segments of two characters each, such as +05:30. A lone sign or +5:30 is refused.
      if (segments.size() == 1) {
        const std::size_t length = segments.front().size();
        if (length != 2 && length != 4 && length != 6) return std::nullopt;
      } else if (segments.size() == 2 || segments.size() == 3) {
        for (const std::string_view segment : segments) {
          if (segment.size() != 2) return std::nullopt;
        }
      } else {
        return std::nullopt;
      }
      // Joining the segments removes the colons, so +05:30 and +0530 go through the same slicing.
      // Minutes and seconds that were not given count as zero.
      std::string packed;
      for (const std::string_view segment : segments) packed.append(segment);
      const auto hours = digits(packed.substr(0, 2));
      const auto minutes = packed.size() >= 4 ? digits(packed.substr(2, 2)) : std::optional<int>(0);
      const auto seconds = packed.size() >= 6 ? digits(packed.substr(4)) : std::optional<int>(0);
      if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds >= 60) return std::nullopt;
      offsetSeconds = (*hours * 3600 + *minutes * 60 + *seconds) * (zone.front() == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  support::UtcFields utc;
  utc.year = fields[0];
  utc.month = fields[1];
  utc.day = fields[2];
  utc.hour = fields[3];
  utc.minute = fields[4];
  utc.second = fields[5];
  const support::Date base = support::dateFromUtcFields(utc);
  // The fields are local to the stated zone, so the offset is subtracted to reach UTC: 10:00 at
  // +05:30 has an offset of 19800 seconds and becomes 04:30. A negative offset moves the time
  // later.
  return support::Date{base.secondsSince2001 + fraction - offsetSeconds};
}

namespace {

// The message of one timeline entry, or none (injected-context user messages).
std::optional<ChatMessage> entryMessage(const PaseoTimelineEntry& entry, const std::string& agentID,
                                        const std::string& epoch, support::Date now) {
  if (!entry.toolName && entry.itemType == "user_message" && entry.text &&
      markdown::ContextFold::isInjectionOnly(*entry.text)) {
    return std::nullopt;
  }
  // The placeholder scope serves only the position and version coordinates. Message ids below are
  // built from the raw epoch, even when it is empty.
  const std::string scope = epoch.empty() ? std::string("epoch-unknown") : epoch;
  std::optional<MessagePart> part;
  // The subagent test comes before the tool test, so an entry that qualifies as both becomes a
  // subagent part. A collaboration without a turn id falls through to the branches below.
  if (const auto ref = provenSubagent(entry.collab); ref && hasText(entry.turnID)) {
    part = MessagePart::subagent(*ref);
  } else if (entry.toolName) {
    // A tool call without an id gets one made from the agent id and sequence number: agent "a1" at
    // seq 12 gives "a1-tl-12". This id goes into the part only; the tool key for the message id
    // below still needs a call id from the entry.
    const std::string callID = entry.callID && !entry.callID->empty()
                                   ? *entry.callID
                                   : agentID + "-tl-" + std::to_string(entry.seq);
    part = MessagePart::toolCall(ToolCallPart(callID, *entry.toolName, *entry.toolName, entry.toolNote.value_or(""),
                                              entry.toolSummary, toolState(entry.toolStatus), entry.toolBody,
                                              entry.toolExitCode, entry.toolShellCommand, std::nullopt));
  } else {
    // An entry with no text shows its type in brackets, so the message still has something to
    // display.
    part = MessagePart::text(entry.text ? *entry.text : "[" + entry.itemType + "]", entry.itemType == "reasoning");
  }
  const MessageRole role = entry.itemType == "user_message" ? MessageRole::user : MessageRole::agent;
  // Reasoning without a message id is named after its first sequence number. Entries that start at
  // 4 and end at 6 or at 9 therefore share one id and position, and the version, taken from `seq`,
  // tells which one reaches further.
  const bool seqReasoning = entry.itemType == "reasoning" && !entry.messageId;
  std::int64_t positionValue = seqReasoning ? entry.seqStart : entry.seq;

  std::optional<std::string> toolKeyText;
  // A patch call is keyed by its call id only once it has completed and is not a denial. A running
  // patch and its denial can carry the same call id, and this keeps them from collapsing into one
  // message. Other tools use the key in any state, so a shell denial and its failed call share an
  // id when their call ids match.
  if (entry.toolName && (*entry.toolName != "apply_patch" ||
                         (entry.toolStatus == "completed" && !entry.rawFileDenialAliasID))) {
    if (!epoch.empty() && entry.callID) toolKeyText = nonEmptyTrimmed(entry.callID);
  }
  std::string id;
  if (toolKeyText) {
    id = PaseoIdentity::messageIdentity(agentID, epoch, "tool:" + *toolKeyText);
    // A keyed tool message stays where the call began, while its version follows the latest
    // sequence number. An entry covering 4 to 9 has position 4 and version 9.
    positionValue = entry.seqStart;
  } else if (entry.messageId) {
    id = PaseoIdentity::messageIdentity(agentID, epoch, *entry.messageId);
  } else {
    id = PaseoIdentity::seqIdentityPrefix(agentID, epoch) + std::to_string(positionValue);
  }
  // A missing or unreadable timestamp falls back to the `now` passed in, so one bad date does not
  // drop the message.
  ChatMessage message = transcriptMessage(
      id, agentID, role,
      entry.turnID ? std::optional(ChatTurn::scopedID("paseo", agentID, *entry.turnID)) : std::nullopt,
      std::move(*part), MessageState::done,
      entry.timestamp ? PaseoSyncModel::providerDate(*entry.timestamp).value_or(now) : now);
  if (role == MessageRole::user) {
    message.sourceMessageID = entry.messageId;
    message.clientMessageID = nonEmptyTrimmed(entry.clientMessageId);
  }
  message.position = coordinate(scope, positionValue);
  if (toolKeyText || seqReasoning) message.version = coordinate(scope, entry.seq);

  // The alias proof is attached only to a denial that stands for exactly one event: its start
  // equals its end and its source ranges hold just that number. A merged entry, or one without an
  // epoch or turn, stays a plain tool call.
  if (entry.rawFileDenialAliasID && !epoch.empty() && hasText(entry.turnID) && entry.seq >= 0 &&
      entry.seqStart == entry.seq && isSingleRange(entry.sourceSeqRanges, entry.seq)) {
    if (const ToolCallPart* tool = message.singleToolCall()) {
      ToolCallPart aliased = *tool;
      domain::FileDenialAliasProof proof;
      proof.canonicalCallID = aliased.callID;
      proof.legacyCallID = *entry.rawFileDenialAliasID;
      proof.sourcePosition = *message.position;
      // The proof lists both ids: the one this message has now and the tool-keyed one that the
      // alias call id would give.
      proof.legacyMessageIDs = {message.id,
                                PaseoIdentity::messageIdentity(agentID, epoch, "tool:" + *entry.rawFileDenialAliasID)};
      aliased.fileDenialAlias = std::move(proof);
      message.parts = {MessagePart::toolCall(std::move(aliased))};
    }
  }

  if (seqReasoning && !epoch.empty()) {
    std::optional<std::vector<ClosedRange>> ranges = entry.sourceSeqRanges;
    // Missing ranges can be filled in only when the entry covers a single sequence number. For a
    // longer span it is unknown which numbers belong to it, so no merge is offered.
    if (!ranges && entry.seqStart == entry.seq) ranges = std::vector<ClosedRange>{{entry.seqStart, entry.seqStart}};
    if (ranges) {
      domain::TranscriptIdentityMerge merge;
      merge.agentID = agentID;
      merge.canonicalMessageID = message.id;
      merge.canonicalPosition = *message.position;
      merge.sourceIDPrefix = PaseoIdentity::seqIdentityPrefix(agentID, epoch);
      merge.sourceRanges = std::move(*ranges);
      // The merge goes onto the message only if it validates against that same message, so id,
      // position and parts must be final before this point.
      if (merge.validatesCanonical(message)) message.identityMerge = std::move(merge);
    }
  }
  return message;
}

}  // namespace

std::vector<ChatMessage> PaseoSyncModel::timelineMessages(const std::string& agentID,
                                                          const std::vector<PaseoTimelineEntry>& entries,
                                                          const std::string& epoch, support::Date now) {
  std::vector<ChatMessage> messages;
  messages.reserve(entries.size());
  // Entries are walked from last to first, so the messages come out in the reverse of the entry
  // order. Entries without a message are skipped, which means indexes in the two lists need not
  // correspond.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (auto message = entryMessage(*entry, agentID, epoch, now)) messages.push_back(std::move(*message));
  }
  return messages;
}

// --- pages -----------------------------------------------------------------------------------------

std::vector<ChatMessage> PaseoSyncModel::historyMessages(const std::string& agentID,
                                                         const std::vector<PaseoTimelineEntry>& entries,
                                                         const std::string& epoch) const {
  // Starts from the plain translation and then overlays what the live stream knows about the
  // agent's open message. It only reads `openStreams_`, so a caller that wants the overlay must
  // have updated the stream first, as timelineReply does.
  std::vector<ChatMessage> messages = timelineMessages(agentID, entries, epoch, now());
  const auto open = openStreams_.find(agentID);
  if (open == openStreams_.end()) return messages;
  const OpenStream& stream = open->second;
  const PaseoTimelineEntry* latest = nullptr;
  // Several entries can belong to the open message, so the one with the highest sequence number
  // supplies the version. If none has the stream's source id, the page does not touch the open
  // message and nothing is changed.
  for (const PaseoTimelineEntry& entry : entries) {
    if (entry.itemType != "assistant_message" || entry.messageId != stream.sourceMessageID) continue;
    if (!latest || entry.seq > latest->seq) latest = &entry;
  }
  if (!latest) return messages;
  for (ChatMessage& message : messages) {
    if (message.id != stream.messageID) continue;
    // Position, creation time and turn come from the stream, so that the history copy agrees with
    // the live message. A stream with an unknown start clears the position rather than keeping the
    // entry's own.
    message.position = stream.startSeq ? std::optional(coordinate(epoch, *stream.startSeq)) : std::nullopt;
    message.version = coordinate(epoch, latest->seq);
    message.createdAt = stream.createdAt;
    message.state = MessageState::streaming;
    if (stream.turnID) message.turnID = liveTurnIdentity(agentID, *stream.turnID);
  }
  return messages;
}

// Brings the agent's live state up to date from the page first, then projects the entries, since
// both historyMessages and canonicalHistoryRecord read the open stream and reasoning set here. One
// reply has two outputs: the returned history records, and the projected messages handed to the
// request waiting under `requestId`.
PaseoSyncModel::Events PaseoSyncModel::timelineReply(const inbound::TimelineResponse& message) {
  const std::string& agentID = message.agentId;
  const std::string& epoch = message.epoch;
  setEpoch(agentID, epoch);
  seedOpenSubagents(agentID, epoch, message.entries);

  if (!message.entries.empty()) {
    // The newest entry is found by sequence number, so the page may list its entries in any order.
    const PaseoTimelineEntry* latest = &message.entries.front();
    for (const PaseoTimelineEntry& entry : message.entries) {
      if (entry.seq > latest->seq) latest = &entry;
    }
    // The turn tracked from live events takes precedence; the agent snapshot's active turn is used
    // only when none is tracked.
    std::optional<std::string> turn;
    if (const auto current = currentTurns_.find(agentID); current != currentTurns_.end()) {
      turn = current->second;
    } else if (const auto agent = latestAgents_.find(agentID); agent != latestAgents_.end()) {
      turn = agent->second.activeTurnID;
    }
    const auto lastSeq = lastSeqByAgent_.find(agentID);
    // A page that ends before what has already been seen must not reopen a stream. With a last
    // sequence number of 40, a page whose newest entry is 35 leaves the open state alone. An agent
    // with no number yet has a floor of 0.
    const std::int64_t seqFloor = lastSeq == lastSeqByAgent_.end() ? 0 : lastSeq->second;
    const bool belongsToTurn = latest->turnID && turn && *turn == *latest->turnID;
    const std::optional<std::string> sourceID = nonEmptyTrimmed(latest->messageId);
    // Only the newest entry can be a still-streaming tail, and only while its turn is the current
    // one and has not been recorded as ended. Without the terminal check, a late page could set a
    // finished message streaming again.
    if (latest->itemType == "assistant_message" && sourceID && belongsToTurn && !epoch.empty() &&
        !terminalTurnIs(lastTerminalTurns_, agentID, *latest->turnID) &&
        latest->seq >= seqFloor) {
      const auto open = openStreams_.find(agentID);
      const std::int64_t streamFloor = open != openStreams_.end() && open->second.lastSeq ? *open->second.lastSeq : 0;
      if (latest->seq >= streamFloor) {
        // When the page continues the stream already open, its start and creation time are kept,
        // so the message neither moves nor gets a new date. A different source starts afresh at
        // the newest entry.
        const bool sameSource = open != openStreams_.end() && open->second.sourceMessageID == *sourceID;
        OpenStream stream;
        stream.messageID = PaseoIdentity::messageIdentity(agentID, epoch, *sourceID);
        stream.sourceMessageID = *sourceID;
        stream.startSeq = sameSource ? open->second.startSeq.value_or(latest->seq) : latest->seq;
        stream.turnID = latest->turnID;
        stream.lastSeq = latest->seq;
        stream.createdAt = sameSource ? open->second.createdAt : now();
        stream.needsStreamingState = true;
        openStreams_[agentID] = std::move(stream);
      }
    }
    if (latest->itemType == "reasoning" && belongsToTurn && latest->seq >= seqFloor && !epoch.empty()) {
      const auto open = openReasoning_.find(agentID);
      const std::int64_t reasoningFloor = open != openReasoning_.end() ? open->second.lastSeq : 0;
      if (latest->seq >= reasoningFloor) {
        // The id is built in the same way as entryMessage builds it for reasoning without a
        // message id. The comparisons further down depend on the two matching.
        openReasoning_[agentID] = OpenReasoning{
            PaseoIdentity::seqIdentityPrefix(agentID, epoch) + std::to_string(latest->seqStart), latest->turnID,
            latest->seq, true};
      }
    }
  }

  const std::map<DenialCallKey, PaseoTimelineEntry> contexts = toolDenialContexts(message.entries, epoch);
  // Only shell denials with a complete proof go into this set. A pair that fails the proof keeps
  // both entries, so a failed call is not hidden on weak evidence.
  std::set<DenialCallKey> proven;
  for (const PaseoTimelineEntry& entry : message.entries) {
    if (!entry.rawFileDenialAliasID || entry.toolName != "shell") continue;
    const auto key = DenialCallKey::of(entry);
    if (!key) continue;
    const auto context = contexts.find(*key);
    if (context != contexts.end() && denialObservedThrough(entry, context->second)) proven.insert(*key);
  }

  Projection projection;
  for (auto entry = message.entries.rbegin(); entry != message.entries.rend(); ++entry) {
    const auto key = DenialCallKey::of(*entry);
    if (!proven.empty() && entry->toolName == "shell" && !entry->rawFileDenialAliasID && key && proven.contains(*key)) {
      continue;  // the failed call a proven denial stands for
    }
    // Entries are projected one at a time so that each message stays paired with its entry, which
    // the record builder needs for sequence numbers and text. An entry that yields no message
    // drops out of the projection.
    std::vector<ChatMessage> built = historyMessages(agentID, {*entry}, epoch);
    if (built.empty()) continue;
    ChatMessage projected = std::move(built.front());
    // Both the id and the last sequence number must match: an earlier entry with the same id is
    // not the tail and keeps its state.
    if (const auto reasoning = openReasoning_.find(agentID); reasoning != openReasoning_.end() &&
                                                             reasoning->second.messageID == projected.id &&
                                                             reasoning->second.lastSeq == entry->seq) {
      projected.state = MessageState::streaming;
    }
    if (entry->rawFileDenialAliasID && key) {
      const auto call = contexts.find(*key);
      if (call != contexts.end() && !projected.parts.empty() && projected.parts.front().asToolCall()) {
        // A context without a proof still reaches the repair, which then fills in only the missing
        // summary and body.
        projected = repairedDenial(std::move(projected), call->second, epoch, denialObservedThrough(*entry, call->second));
      }
    }
    if (!epoch.empty() && entry->isProviderSubagentTool && entry->callID && !entry->callID->empty()) {
      projected = providerSubagents_.bind(std::move(projected));
    }
    projection.emplace_back(*entry, std::move(projected));
  }

  Events events = canonicalHistoryRecord(agentID, epoch, projection);
  inbound::TimelineResponse reply = message;
  std::vector<ChatMessage> projected;
  projected.reserve(projection.size());
  for (const auto& pair : projection) projected.push_back(pair.second);
  reply.projectedMessages = std::move(projected);
  fulfill(message.requestId, PaseoInboundSession(std::move(reply)));
  return events;
}

PaseoSyncModel::Events PaseoSyncModel::canonicalHistoryRecord(const std::string& agentID, const std::string& epoch,
                                                              const Projection& projection) {
  const std::string prefix = "paseo-tl:" + PaseoIdentity::messageScope(agentID, epoch);
  // A page with nothing to show still produces one record with no events, so the caller gets a
  // record for each page.
  if (projection.empty()) return {se::Record{domain::SyncRecord{prefix + ":empty", {}, std::nullopt}}};
  Events records;
  Events batch;
  std::int64_t firstSeq = 0;
  std::int64_t lastSeq = 0;
  const auto emit = [&] {
    // The key names the first and last sequence number in append order plus the event count, so a
    // batch from 50 down to 41 with ten events ends in ":50-41:n10". Braced initializers are
    // evaluated left to right, so the size is read before the batch is moved out. The clear()
    // afterwards puts the moved-from vector back into a known state.
    records.push_back(se::Record{domain::SyncRecord{prefix + ":" + std::to_string(firstSeq) + "-" +
                                                        std::to_string(lastSeq) + ":n" + std::to_string(batch.size()),
                                                    std::move(batch), std::nullopt}});
    batch.clear();
  };
  const auto append = [&](const PaseoTimelineEntry& entry, domain::SyncEvent event) {
    if (batch.empty()) firstSeq = entry.seq;
    lastSeq = entry.seq;
    batch.push_back(std::move(event));
    // The batch is closed as soon as it reaches the limit, so with a limit of 100 the hundredth
    // event completes the record. A message and its following delta can therefore land in two
    // neighbouring records, in order.
    if (static_cast<std::int64_t>(batch.size()) >= maxRecordEvents_) emit();
  };
  const auto reasoning = openReasoning_.find(agentID);
  const auto stream = openStreams_.find(agentID);
  for (const auto& [entry, projected] : projection) {
    ChatMessage message = projected;
    // The merge proof is left out of the records only; the projected messages in the reply keep
    // theirs.
    message.identityMerge.reset();
    const bool reasoningTail = reasoning != openReasoning_.end() && reasoning->second.messageID == message.id &&
                               reasoning->second.lastSeq == entry.seq;
    const bool streamTail = stream != openStreams_.end() && stream->second.messageID == message.id &&
                            stream->second.lastSeq && *stream->second.lastSeq == entry.seq;
    if (reasoningTail || streamTail) message.state = MessageState::streaming;
    // Id and version are copied here because the message is moved into its event before the deltas
    // are built.
    const std::string id = message.id;
    const std::optional<domain::TranscriptCoordinate> version = message.version;
    append(entry, se::MessageAppended{std::move(message)});
    // The tail's delta replaces the whole text instead of adding to it, so applying it after the
    // message does not double the text.
    if (reasoningTail && entry.text) append(entry, se::MessageDelta{id, 0, TextDelta::replace(*entry.text), version});
    if (streamTail && entry.text) {
      append(entry, se::MessageDelta{id, 0, TextDelta::replace(*entry.text), coordinate(epoch, entry.seq)});
    }
  }
  if (!batch.empty()) emit();
  return records;
}

// --- file denials ------------------------------------------------------------------------------------

std::optional<PaseoSyncModel::DenialCallKey> PaseoSyncModel::DenialCallKey::of(const PaseoTimelineEntry& entry) {
  // Gives a key only to shell and patch calls with a usable turn and call id. The tool name is
  // part of the key, so a shell call and a patch with the same ids are not paired.
  if (entry.itemType != "tool_call" || !entry.toolName || (*entry.toolName != "apply_patch" && *entry.toolName != "shell")) {
    return std::nullopt;
  }
  if (!hasText(entry.turnID) || !hasText(entry.callID)) return std::nullopt;
  return DenialCallKey{*entry.turnID, *entry.callID, *entry.toolName};
}

std::map<PaseoSyncModel::DenialCallKey, std::vector<PaseoTimelineEntry>> PaseoSyncModel::denialCallEntriesByKey(
    const std::vector<PaseoTimelineEntry>& entries) {
  std::map<DenialCallKey, std::vector<PaseoTimelineEntry>> groups;
  for (const PaseoTimelineEntry& entry : entries) {
    if (const auto key = DenialCallKey::of(entry)) groups[*key].push_back(entry);
  }
  return groups;
}

std::map<PaseoSyncModel::DenialCallKey, PaseoTimelineEntry> PaseoSyncModel::toolDenialContexts(
    const std::vector<PaseoTimelineEntry>& entries, const std::string& epoch) {
  std::map<DenialCallKey, PaseoTimelineEntry> contexts;
  if (support::trimWhitespaceAndNewlines(epoch).empty()) return contexts;
  if (std::none_of(entries.begin(), entries.end(), [](const PaseoTimelineEntry& e) { return e.rawFileDenialAliasID; })) {
    return contexts;
  }
  for (const auto& [key, group] : denialCallEntriesByKey(entries)) {
    // A pair must be exactly one denial and one call. With three entries under one key it would be
    // unclear which call was denied, so the group is left out, as are two denials or two calls.
    if (group.size() != 2) continue;
    const bool firstDenies = group[0].rawFileDenialAliasID.has_value();
    if (firstDenies == group[1].rawFileDenialAliasID.has_value()) continue;
    const PaseoTimelineEntry& denial = firstDenies ? group[0] : group[1];
    const PaseoTimelineEntry& call = firstDenies ? group[1] : group[0];
    // A patch denial pairs with a call still shown as running. A shell denial needs a failed call
    // whose command is present and identical to its own, since the call is later dropped in its
    // favour.
    if (denial.toolName == "apply_patch") {
      if (call.toolStatus != "running") continue;
    } else {
      if (call.toolStatus != "failed" || !denial.toolShellCommand || denial.toolShellCommand->empty() ||
          denial.toolShellCommand != call.toolShellCommand) {
        continue;
      }
    }
    contexts.emplace(key, call);
  }
  return contexts;
}

std::optional<std::int64_t> PaseoSyncModel::denialObservedThrough(const PaseoTimelineEntry& denial,
                                                                  const PaseoTimelineEntry& call) {
  // Checks that the denial fell into a gap of the call's own events and that the call resumed
  // right after it. A call over 4 to 9 with ranges 4-5 and 7-9 and a denial at 6 gives 9; with 8-9
  // as the second range, number 7 is unaccounted for and there is no proof.
  if (call.seqStart < 0 || !(call.seqStart < denial.seq && denial.seq < call.seq) || denial.seqStart != denial.seq) {
    return std::nullopt;
  }
  if (!isSingleRange(denial.sourceSeqRanges, denial.seq)) return std::nullopt;
  if (!call.sourceSeqRanges || call.sourceSeqRanges->empty()) return std::nullopt;
  std::vector<ClosedRange> ranges = *call.sourceSeqRanges;
  std::sort(ranges.begin(), ranges.end(), [](const ClosedRange& a, const ClosedRange& b) { return a.lower < b.lower; });
  // Once sorted, the ranges must begin and end exactly where the call does, must not overlap, and
  // must not contain the denial.
  if (ranges.front().lower != call.seqStart || ranges.back().upper != call.seq) return std::nullopt;
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
    if (!(ranges[i].upper < ranges[i + 1].lower)) return std::nullopt;
  }
  for (const ClosedRange& range : ranges) {
    if (range.contains(denial.seq)) return std::nullopt;
  }
  // Only ranges after the denial must be contiguous; a gap before it is tolerated. As the last
  // range ends at `call.seq`, a successful result equals that number.
  std::int64_t reached = denial.seq;
  for (const ClosedRange& range : ranges) {
    if (range.lower <= denial.seq) continue;
    if (range.lower != reached + 1) return std::nullopt;
    reached = range.upper;
  }
  return reached;
}

std::vector<ChatMessage> PaseoSyncModel::repairHistoryFileDenials(const std::string& agentID,
                                                                  const PaseoTimelinePage& page,
                                                                  std::vector<ChatMessage> messages,
                                                                  std::int64_t connection,
                                                                  const std::optional<std::string>& continuedCursor,
                                                                  const std::optional<std::string>& nextCursor) {
  // Pages can split a patch denial from its running call. Denials left without a call are held in
  // a chain for the next page, and a call found there completes them. A page from an epoch other
  // than the agent's current one changes neither the messages nor the chain.
  const auto epoch = epochByAgent_.find(agentID);
  if (epoch == epochByAgent_.end() || epoch->second != page.epoch) return messages;
  const support::Instant now = clock_->monotonicNow();
  std::optional<HistoryFileDenialChain> carried;
  if (const auto chain = historyFileDenials_.find(agentID); chain != historyFileDenials_.end()) {
    // A chain held by a newer connection is left alone when an older connection's page arrives
    // late.
    if (chain->second.connection > connection) return messages;
    // The chain is taken out before it is checked, so one that does not fit this page is dropped.
    // To be used it must have the same connection and epoch, continue from the cursor it was
    // waiting for, and not have expired.
    HistoryFileDenialChain taken = std::move(chain->second);
    historyFileDenials_.erase(chain);
    if (taken.connection == connection && taken.epoch == page.epoch && continuedCursor &&
        *continuedCursor == taken.nextCursor && taken.expires > now) {
      carried = std::move(taken);
    }
  }
  const bool anyDenial = std::any_of(page.entries.begin(), page.entries.end(),
                                     [](const PaseoTimelineEntry& e) { return e.rawFileDenialAliasID.has_value(); });
  if (!carried && !anyDenial) return messages;

  const auto groups = denialCallEntriesByKey(page.entries);
  std::map<DenialCallKey, HistoryFileDenial> pending = carried ? carried->pending : std::map<DenialCallKey, HistoryFileDenial>{};
  bool repaired = false;
  for (auto it = pending.begin(); it != pending.end();) {
    const auto group = groups.find(it->first);
    if (group == groups.end()) {
      ++it;
      continue;
    }
    const std::vector<PaseoTimelineEntry>& calls = group->second;
    if (calls.size() == 1 && !calls.front().rawFileDenialAliasID && calls.front().toolStatus == "running") {
      if (const auto through = denialObservedThrough(it->second.entry, calls.front())) {
        messages.push_back(repairedDenial(it->second.message, calls.front(), page.epoch, through));
        repaired = true;
      }
    }
    // Once its key turns up on a page the denial is settled, whether or not the proof held. Only
    // denials whose key is absent here wait for another page.
    it = pending.erase(it);
  }

  std::optional<std::int64_t> remainingPages;
  // A new chain starts with the full page budget and each continued page spends one: 3 left
  // becomes 2, and 1 left ends the chain. Without a next cursor there is no page to wait for, so
  // nothing is stored.
  if (!carried && nextCursor) {
    remainingPages = kDenialChainPages;
  } else if (carried && nextCursor && carried->remainingPages - 1 > 0) {
    remainingPages = carried->remainingPages - 1;
  }
  if (remainingPages) {
    for (const PaseoTimelineEntry& entry : page.entries) {
      if (pending.size() >= kMaxPendingDenials) break;
      if (!entry.rawFileDenialAliasID || entry.toolName != "apply_patch" || entry.itemType != "tool_call") continue;
      const auto key = DenialCallKey::of(entry);
      if (!key || pending.contains(*key)) continue;
      const auto group = groups.find(*key);
      // A group of one is the denial itself, with its call absent from this page. A larger group
      // already has its other entries here and is not carried on.
      if (group == groups.end() || group->second.size() != 1) continue;
      if (entry.seq < 0 || entry.seqStart != entry.seq || !isSingleRange(entry.sourceSeqRanges, entry.seq)) continue;
      const std::string turnID = ChatTurn::scopedID("paseo", agentID, *entry.turnID);
      const ChatMessage* found = nullptr;
      int matches = 0;
      // The stored message must be identified beyond doubt: same agent, turn, position and call
      // id, a single failed patch part, and exactly one match. With none or several, the denial is
      // not carried forward.
      for (const ChatMessage& message : messages) {
        const ToolCallPart* tool = message.parts.size() == 1 ? message.parts.front().asToolCall() : nullptr;
        if (message.agentID != agentID || message.turnID != turnID || !message.position ||
            *message.position != coordinate(page.epoch, entry.seq) || !tool || tool->name != "apply_patch" ||
            tool->callID != entry.callID || tool->state != domain::ToolCallState::failed) {
          continue;
        }
        found = &message;
        ++matches;
      }
      if (matches == 1) pending.emplace(*key, HistoryFileDenial{entry, *found});
    }
  }

  // Expired chains of all agents are cleared before the capacity check, so stale ones do not take
  // the room of a new one.
  std::erase_if(historyFileDenials_, [&](const auto& chain) { return chain.second.expires <= now; });
  if (remainingPages && !pending.empty() && historyFileDenials_.size() <= kMaxDenialChains - 1) {
    HistoryFileDenialChain chain;
    chain.connection = connection;
    chain.epoch = page.epoch;
    chain.nextCursor = *nextCursor;
    // A continued chain keeps its first expiry, so fetching more pages does not prolong it.
    chain.expires = carried ? carried->expires : support::addSaturating(now, kDenialChainLifetime);
    chain.remainingPages = *remainingPages;
    chain.pending = std::move(pending);
    historyFileDenials_[agentID] = std::move(chain);
  }
  // Repaired denials were added at the end of the list, so it has to be sorted again. Without a
  // repair the incoming order is kept.
  if (repaired) return domain::TranscriptOrdering::sorted(std::move(messages));
  return messages;
}

// Drops the agent's chain only if the given connection owns it, so a late call for an old
// connection cannot remove the chain of a newer one.
void PaseoSyncModel::discardHistoryFileDenials(const std::string& agentID, std::int64_t connection) {
  const auto chain = historyFileDenials_.find(agentID);
  if (chain != historyFileDenials_.end() && chain->second.connection == connection) historyFileDenials_.erase(chain);
}

}  // namespace varn::paseo
