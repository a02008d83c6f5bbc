// What is rebuilt from the model's messages: the whole display from a list of
// messages, the typing row, the turn sections and the display traces.

#include <unordered_map>

#include "support/utf8.h"
#include "timeline/timeline_model_state.h"

namespace varn::timeline {

void TimelineListModel::replaceDisplay(std::vector<domain::ChatMessage> messages) {
  State& s = *state_;
  // One row per id: the row stands where the id first came and shows what
  // it last said, so the display is never handed an id twice.
  std::vector<domain::ChatMessage> kept;
  kept.reserve(messages.size());
  std::unordered_map<std::string, std::size_t> at;
  at.reserve(messages.size());
  for (domain::ChatMessage& message : messages) {
    if (!matchesAgent(message.agentID)) continue;
    const auto [found, isNew] = at.emplace(message.id, kept.size());
    if (isNew) {
      kept.push_back(std::move(message));
    } else {
      kept[found->second] = std::move(message);
    }
  }

  // Legacy rows of a denied call whose canonical row is listed too.
  std::vector<bool> dropped(kept.size(), false);
  std::size_t droppedCount = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto proof = kept[i].fileDenialAlias();
    if (!proof) continue;
    for (const std::string& legacy : proof->legacyMessageIDs) {
      const auto found = at.find(legacy);
      if (found == at.end() || found->second == i || dropped[found->second]) continue;
      if (proof->represents(kept[found->second], kept[i])) {
        dropped[found->second] = true;
        ++droppedCount;
      }
    }
  }
  if (droppedCount > 0) {
    std::vector<domain::ChatMessage> rest;
    rest.reserve(kept.size() - droppedCount);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!dropped[i]) rest.push_back(std::move(kept[i]));
    }
    kept = std::move(rest);
  }

  std::unordered_set<std::string> streaming;
  for (const auto& message : kept) {
    if (message.state == domain::MessageState::streaming) streaming.insert(message.id);
  }
  s.display->replace(kept);
  s.sources.assign(std::move(kept));
  notify(Member::sources);
  refreshIdentityMerges();
  if (streaming != s.streamingIDs) {
    s.streamingIDs = std::move(streaming);
    notify(Member::streamingIDs);
  }
  if (!s.appliedTraceCutoffs.empty()) {
    s.appliedTraceCutoffs.clear();
    notify(Member::appliedTraceCutoffs);
  }
  syncMessageIDs();
  rebuildTurnSections();
  refreshTyping();
  raiseFrameVersion();
  traceDisplay(s.messageIDs, {});
}

void TimelineListModel::refreshTyping() {
  State& s = *state_;
  const domain::ChatTurn* latest = nullptr;
  for (const std::string& id : s.activeTurnIDs) {
    const domain::ChatTurn& turn = s.turns.at(id);
    // Of two turns that started at once either may be chosen; the smaller
    // id is, so that the choice does not depend on how the set iterates.
    if (!latest || turn.startedAt > latest->startedAt ||
        (turn.startedAt == latest->startedAt && turn.id < latest->id)) {
      latest = &turn;
    }
  }
  if (!latest || s.sources.hasAgentMessage(latest->agentID, latest->id)) {
    setTyping(std::nullopt);
    return;
  }
  setTyping(renderer::TypingIndicator{renderer::TypingIndicator::Phase::awaitingFirstToken, latest->startedAt});
}

void TimelineListModel::rebuildTurnSections() {
  State& s = *state_;
  std::vector<TurnSection> sections;
  std::optional<TurnSection> open;
  for (const std::string& id : s.display->order()) {
    const domain::ChatMessage* message = s.sources.find(id);
    const bool isUser = message && message->role == domain::MessageRole::user;
    const std::optional<std::string> turnID = message ? message->turnID : std::nullopt;
    if (!isUser && open && (!turnID || !open->turnID || *open->turnID == *turnID)) {
      open->messageIDs.push_back(id);
      if (turnID && !open->turnID) open->turnID = turnID;
      continue;
    }
    if (open) sections.push_back(std::move(*open));
    open = TurnSection{turnID, id, {id}};
  }
  if (open) sections.push_back(std::move(*open));
  if (sections == s.turnSections) return;
  s.turnSections = std::move(sections);
  notify(Member::turnSections);
}

void TimelineListModel::traceDisplay(const std::vector<std::string>& messageIDs,
                                     const std::vector<domain::ChatTurn>& changedTurns) {
  State& s = *state_;
  if (!s.onDisplayApplied) return;
  DisplayAppliedTrace trace;
  trace.frameVersion = s.frameVersion;
  trace.messageIDs = messageIDs;
  trace.turns = changedTurns;
  trace.messages.reserve(messageIDs.size());
  for (const std::string& id : messageIDs) {
    const domain::ChatMessage* message = s.sources.find(id);
    if (!message) continue;
    domain::ChatMessage shown = *message;
    if (const auto cut = s.appliedTraceCutoffs.find(id); cut != s.appliedTraceCutoffs.end()) {
      for (const auto& [index, bytes] : cut->second) {
        if (index < 0 || static_cast<std::size_t>(index) >= shown.parts.size()) continue;
        domain::TextPart* text = shown.parts[static_cast<std::size_t>(index)].asText();
        if (!text || bytes < 0 || static_cast<std::size_t>(bytes) >= text->content.size()) continue;
        text->content = support::sanitizeUtf8(std::string_view(text->content).substr(0, static_cast<std::size_t>(bytes)));
      }
    }
    trace.messages.push_back(std::move(shown));
  }
  s.onDisplayApplied(trace);
}

}  // namespace varn::timeline
