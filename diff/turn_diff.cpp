/*
 * Turns the messages of one turn section into the facts its rows draw from, with or without an
 * answer from the host. settledTools is the base of the rules: toolIDs, hasPatchTool and project
 * each filter its list, so a change there moves the request key, the retry offer and the recorded
 * edits together. forSection joins them with the cache: it makes a lookup from the tool ids,
 * fetches the projection stored under it and hands the archived files to project. The cache
 * answers for one conversation at a time, so activate has to name that conversation before a
 * projection can be found.
 */
#include "diff/turn_diff.h"

#include <algorithm>

#include "domain/chat_message.h"
#include "domain/message_part.h"
#include "domain/tool_call_part.h"
#include "renderer/display_message.h"
#include "support/text.h"

namespace varn::diff {

namespace {

using domain::ToolCallPart;
using domain::ToolCallState;

constexpr std::string_view kPatchTool = "apply_patch";

bool isPatchTool(const ToolCallPart& call) { return domain::textEquals(call.name, kPatchTool); }

// An absent id matches only another absent id, so messages without a turn id belong to the section
// that has none.
bool sameTurn(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || domain::textEquals(*a, *b);
}

// The last message is done and says something that is not thinking.
bool endsWithReply(const domain::ChatMessage& message) {
  if (message.state != domain::MessageState::done) return false;
  // One such part is enough, wherever it stands in the message; tool calls and thinking alone do
  // not count as a reply.
  return std::any_of(message.parts.begin(), message.parts.end(), [](const domain::MessagePart& part) {
    const domain::TextPart* text = part.asText();
    return text && !text->thinking && !text->content.empty();
  });
}

// A failed shell call still counts when it reports a non-zero exit code: exit code 1 is settled,
// while a failure with no exit code, or with 0, is not.
bool isSettled(const ToolCallPart& call) {
  if (call.state == ToolCallState::done) return true;
  return call.state == ToolCallState::failed && call.shellCommand() && call.exitCode && *call.exitCode != 0;
}

// 1 to 256 bytes of 0x21 to 0x7E: what a turn-diff read accepts.
bool isSendableToolID(std::string_view id) {
  if (id.empty() || id.size() > RecordedTurnFileEditRules::maxToolIDBytes) return false;
  // A space (0x20) and the bytes of a non-ASCII UTF-8 character fall outside the range, and one
  // such byte rejects the whole id.
  return std::all_of(id.begin(), id.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x21 && byte <= 0x7E;
  });
}

bool isVisible(const TimelineTurnDiffLookup& lookup, const std::vector<TimelineTurnDiffLookup>& visible) {
  return std::find(visible.begin(), visible.end(), lookup) != visible.end();
}

}  // namespace

bool operator==(const TimelineTurnDiff::FilePatch& a, const TimelineTurnDiff::FilePatch& b) {
  return domain::fieldsEqual(a, b);
}
bool operator==(const TimelineTurnDiff& a, const TimelineTurnDiff& b) { return domain::fieldsEqual(a, b); }
bool operator==(const TimelineTurnDiffSource::Identity& a, const TimelineTurnDiffSource::Identity& b) {
  return domain::fieldsEqual(a, b);
}
// This is the cache's hit test. The tool ids count as well as the anchor, so a section whose id
// list grows from two to three gets a new key and misses its earlier entry.
bool operator==(const TimelineTurnDiffLookup& a, const TimelineTurnDiffLookup& b) { return domain::fieldsEqual(a, b); }
bool operator==(const TimelineTurnDiffProjection& a, const TimelineTurnDiffProjection& b) {
  return domain::fieldsEqual(a, b);
}
bool operator==(const TimelineTurnDiffBatch& a, const TimelineTurnDiffBatch& b) { return domain::fieldsEqual(a, b); }

// --- cache ------------------------------------------------------------------

void TimelineTurnDiffCache::activate(const std::optional<domain::ConversationKey>& scope,
                                     const std::optional<support::Uuid>& connection) {
  if (scope != scope_) {
    projections_.clear();
  } else if (connection != connection_) {
    // Results survive a change of connection within the same conversation; the two shapes without
    // a result go.
    std::erase_if(projections_, [](const auto& entry) { return !entry.second.hasResult; });
  }
  scope_ = scope;
  connection_ = connection;
}

// The pointer goes into the cache's own vector: use it before the next activate, retryFailure or
// store, which can move or erase the entry.
const TimelineTurnDiffProjection* TimelineTurnDiffCache::projection(const domain::ConversationKey& scope,
                                                                    const TimelineTurnDiffLookup& lookup) const {
  if (!scope_ || !(*scope_ == scope)) return nullptr;
  for (const auto& [key, value] : projections_) {
    if (key == lookup) return &value;
  }
  return nullptr;
}

bool TimelineTurnDiffCache::retryFailure(const domain::ConversationKey& scope, const TimelineTurnDiffLookup& lookup) {
  if (!scope_ || !(*scope_ == scope)) return false;
  const auto it = std::find_if(projections_.begin(), projections_.end(),
                               [&](const auto& entry) { return entry.first == lookup; });
  // A stored result or a no-diff entry is left in place and answers false, as does a lookup that
  // was never stored.
  if (it == projections_.end() || !it->second.readFailed) return false;
  projections_.erase(it);
  return true;
}

void TimelineTurnDiffCache::store(TimelineTurnDiffProjection projection, const TimelineTurnDiffLookup& lookup,
                                  const std::vector<TimelineTurnDiffLookup>& visible) {
  if (projections_.size() >= capacity) {
    // The search runs from the oldest entry: with 16 stored and the first two visible, the third
    // goes. When all are visible nothing is evicted and the vector grows past the capacity.
    const auto evicted = std::find_if(projections_.begin(), projections_.end(),
                                      [&](const auto& entry) { return !isVisible(entry.first, visible); });
    if (evicted != projections_.end()) projections_.erase(evicted);
  }
  for (auto& [key, value] : projections_) {
    if (key == lookup) {
      // A replaced entry keeps its place, and with it its turn for eviction.
      value = std::move(projection);
      return;
    }
  }
  projections_.emplace_back(lookup, std::move(projection));
}

// --- rules of a turn section ----------------------------------------------------

std::vector<const ToolCallPart*> RecordedTurnFileEditRules::settledTools(const std::optional<std::string>& turnID,
                                                                         std::optional<domain::TurnStatus> status,
                                                                         Messages messages) {
  if (status == domain::TurnStatus::active) return {};
  std::vector<const domain::ChatMessage*> turn;
  for (const domain::ChatMessage* message : messages) {
    if (message->role == domain::MessageRole::agent && sameTurn(message->turnID, turnID)) turn.push_back(message);
  }
  // A status that says the turn ended is enough by itself. Otherwise, as when there is no turn
  // record, the last agent message has to show that the turn is over.
  const bool ended = status == domain::TurnStatus::completed || status == domain::TurnStatus::failed ||
                     status == domain::TurnStatus::cancelled;
  if (!ended && (turn.empty() || !endsWithReply(*turn.back()))) return {};

  std::vector<const ToolCallPart*> settled;
  domain::TextSet seen;
  for (const domain::ChatMessage* message : turn) {
    for (const domain::MessagePart& part : message->parts) {
      const ToolCallPart* call = part.asToolCall();
      if (!call || !isSettled(*call)) continue;
      // The id is marked as seen only after the settled test, so an unsettled part does not hide a
      // later settled part with the same call id.
      if (!seen.insert(call->callID).second) continue;
      settled.push_back(call);
    }
  }
  return settled;
}

std::vector<std::string> RecordedTurnFileEditRules::toolIDs(const std::optional<std::string>& turnID,
                                                            std::optional<domain::TurnStatus> status,
                                                            Messages messages) {
  const std::vector<const ToolCallPart*> settled = settledTools(turnID, status, messages);
  std::vector<std::string> ids;
  // Patch calls go first so that the cut below reaches them last: with 5 patch calls and 30 shell
  // calls, all 5 stay and 19 shell calls follow.
  for (const ToolCallPart* call : settled) {
    if (isPatchTool(*call) && call->state == ToolCallState::done) ids.push_back(call->callID);
  }
  for (const ToolCallPart* call : settled) {
    // A patch call that is settled but not done enters neither loop.
    if (!isPatchTool(*call) && call->shellCommand()) ids.push_back(call->callID);
  }
  // Filtering comes before the cut, so an id that cannot be sent does not use up one of the 24
  // places.
  std::erase_if(ids, [](const std::string& id) { return !isSendableToolID(id); });
  if (ids.size() > maxToolIDs) ids.resize(maxToolIDs);
  return ids;
}

// Looks at the calls, not at the ids sent: a done patch call counts here even if toolIDs dropped
// its id.
bool RecordedTurnFileEditRules::hasPatchTool(const std::optional<std::string>& turnID,
                                             std::optional<domain::TurnStatus> status, Messages messages) {
  const std::vector<const ToolCallPart*> settled = settledTools(turnID, status, messages);
  return std::any_of(settled.begin(), settled.end(), [](const ToolCallPart* call) {
    return isPatchTool(*call) && call->state == ToolCallState::done;
  });
}

std::vector<RecordedTurnFileEdit> RecordedTurnFileEditRules::project(const std::optional<std::string>& turnID,
                                                                     std::optional<domain::TurnStatus> status,
                                                                     Messages messages,
                                                                     const ArchivedToolFiles& archivedTools) {
  std::vector<RecordedTurnFileEdit> edits;
  for (const ToolCallPart* call : settledTools(turnID, status, messages)) {
    // Failed shell calls are settled, and their ids are sent, but they add no recorded edit.
    if (call->state != ToolCallState::done) continue;
    // Being present in the map is what counts: an entry with an empty file list adds no edits and
    // still keeps the call's own diff body from being used.
    if (const auto archived = archivedTools.find(call->callID); archived != archivedTools.end()) {
      for (const TimelineTurnDiff::FilePatch& file : archived->second) {
        edits.push_back(RecordedTurnFileEdit{call->callID, file.path, file.patch});
      }
      continue;
    }
    // A truncated body would give an incomplete patch, so it is not used at all.
    const bool wholeDiff =
        call->body && call->body->style == domain::ToolCallBody::Style::diff && !call->body->truncated;
    // The arguments summary serves as the file's path, so a diff without one is left out.
    if (wholeDiff && call->argsSummary && !call->argsSummary->empty()) {
      edits.push_back(RecordedTurnFileEdit{call->callID, *call->argsSummary, call->body->text});
    }
  }
  return edits;
}

renderer::DisplayMessage applyingArchivedCommandKinds(const renderer::DisplayMessage& message,
                                                      const domain::TextMap<std::string>& commandKinds) {
  renderer::DisplayMessage out = message;
  if (commandKinds.empty()) return out;
  for (renderer::RenderNode& node : out.nodes) {
    auto* card = std::get_if<renderer::node::ToolCard>(&node.value);
    if (!card) continue;
    renderer::ToolCardModel& model = *card->model;
    if (!domain::textEquals(model.name, "shell")) continue;
    const auto kind = commandKinds.find(model.callID);
    // Other kinds leave the card named "shell".
    if (kind == commandKinds.end() || !(kind->second == "read" || kind->second == "search")) continue;
    // The same rule as isSettled, applied to the card's model; a running command keeps its name
    // until it settles.
    const bool settled = model.state == ToolCallState::done ||
                         (model.state == ToolCallState::failed && model.exitCode && *model.exitCode != 0);
    if (settled) model.name = kind->second;
  }
  return out;
}

TimelineTurnDiffRowFacts TimelineTurnDiffRowFacts::forSection(
    const std::optional<TimelineTurnDiffSource::Identity>& source, const TimelineTurnDiffCache& cache,
    std::string anchorMessageID, const std::optional<std::string>& turnID, std::optional<domain::TurnStatus> status,
    RecordedTurnFileEditRules::Messages messages) {
  TimelineTurnDiffRowFacts facts;
  std::vector<std::string> ids = RecordedTurnFileEditRules::toolIDs(turnID, status, messages);
  const TimelineTurnDiffProjection* projection = nullptr;
  // The lookup depends on the ids alone and is set with or without a source; the source is needed
  // only to find the projection.
  if (!ids.empty()) {
    facts.lookup = TimelineTurnDiffLookup{std::move(anchorMessageID), std::move(ids)};
    if (source) projection = cache.projection(source->scope, *facts.lookup);
  }
  // A failed or no-diff projection passes through here too. Its maps and lists are empty, so the
  // facts then rest on the transcript, and only readFailed can add the retry offer.
  if (projection) {
    facts.archivedTools = projection->toolFiles;
    facts.archivedCommandKinds = projection->commandKinds;
    facts.finalFiles = projection->finalFiles;
    facts.showsTurnDiffRetry =
        projection->readFailed && RecordedTurnFileEditRules::hasPatchTool(turnID, status, messages);
  }
  // Has to follow the block above: project reads archivedTools, and run earlier it would fall back
  // to the calls' own diff bodies.
  facts.recordedEdits = RecordedTurnFileEditRules::project(turnID, status, messages, facts.archivedTools);
  return facts;
}

}  // namespace varn::diff

VARN_DOMAIN_DEFINE_HASH(varn::diff::TimelineTurnDiffSource::Identity)
VARN_DOMAIN_DEFINE_HASH(varn::diff::TimelineTurnDiffLookup)
