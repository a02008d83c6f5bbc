// What is rebuilt from the model's messages: the whole display from a list of
// messages, the typing row, the turn sections and the display traces.

#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "support/utf8.h"
#include "timeline/timeline_model_state.h"

namespace varn::timeline {

void TimelineListModel::replaceDisplay(std::vector<domain::ChatMessage> messages) {
  State& s = *state_;
  // One row per id: the row stands where the id first came and shows what
  // it last said, so the display is never handed an id twice. The messages
  // stay where they are, in the list the source map keeps as its slots.
  //
  // The source map's one pass over the rows hands each row's message over
  // while it is at hand, and the list takes what it needs of it: the
  // messages lie far apart in memory, and each further pass would fetch every
  // one of them again. An id that comes again rewrites its row, so then the
  // rows are read once more.
  std::vector<const domain::ChatMessage*> shown;
  shown.reserve(messages.size());
  std::unordered_set<std::string> streaming;
  std::vector<const domain::ChatMessage*> aliasRows;  // calls that may stand for legacy rows
  const auto take = [&](const domain::ChatMessage& message) {
    shown.push_back(&message);
    if (message.state == domain::MessageState::streaming) streaming.insert(message.id);
    const domain::ToolCallPart* call = message.singleToolCall();
    if (call && call->fileDenialAlias) aliasRows.push_back(&message);
  };
  const bool rewritten = s.sources.adopt(
      std::move(messages), [&](const domain::ChatMessage& message) { return matchesAgent(message.agentID); }, take);
  if (rewritten) {
    std::vector<const domain::ChatMessage*> rows = std::move(shown);
    shown.clear();
    streaming.clear();
    aliasRows.clear();
    for (const domain::ChatMessage* row : rows) take(*row);
  }
  s.aliasRowIDs.clear();
  for (const domain::ChatMessage* canonical : aliasRows) s.aliasRowIDs.insert(canonical->id);
  // Legacy rows of a denied call whose canonical row is listed too.
  std::unordered_set<std::string> dropped;
  for (const domain::ChatMessage* canonical : aliasRows) {
    const auto proof = canonical->fileDenialAlias();
    if (!proof) continue;
    for (const std::string& legacy : proof->legacyMessageIDs) {
      const domain::ChatMessage* found = s.sources.find(legacy);
      if (!found || found == canonical || dropped.contains(legacy)) continue;
      if (proof->represents(*found, *canonical)) dropped.insert(legacy);
    }
  }
  if (!dropped.empty()) {
    std::erase_if(shown, [&](const domain::ChatMessage* message) { return dropped.contains(message->id); });
    for (const std::string& id : dropped) {
      streaming.erase(id);
      s.sources.erase(id);
    }
  }

  s.display->replaceListed(shown);
  notify(Member::sources);
  tellMessage(nullptr);
  refreshIdentityMerges();
  if (streaming != s.streamingIDs) {
    s.streamingIDs = std::move(streaming);
    notify(Member::streamingIDs);
  }
  if (!s.appliedTraceCutoffs.empty()) {
    s.appliedTraceCutoffs.clear();
    notify(Member::appliedTraceCutoffs);
  }
  s.fenceScans.clear();
  syncMessageIDs();
  rebuildTurnSections(shown);
  refreshTyping();
  raiseFrameVersion();
  traceDisplay(s.messageIDs, {});
}

void TimelineListModel::prepend(std::vector<domain::ChatMessage> page) {
  std::erase_if(page, [&](const domain::ChatMessage& message) { return !matchesAgent(message.agentID); });
  if (page.empty()) return;
  for (domain::ChatMessage& message : page) normaliseInPlace(message);
  if (prependPlainPage(page)) return;
  State& s = *state_;
  std::vector<domain::ChatMessage> window = std::move(page);
  window.reserve(window.size() + s.display->order().size());
  for (const std::string& id : s.display->order()) {
    if (const domain::ChatMessage* message = s.sources.find(id)) window.push_back(*message);
  }
  replaceDisplay(std::move(window));
}

bool TimelineListModel::prependPlainPage(std::vector<domain::ChatMessage>& page) {
  State& s = *state_;
  std::unordered_set<std::string_view> ids;
  ids.reserve(page.size());
  for (const domain::ChatMessage& message : page) {
    if (!ids.insert(message.id).second || s.sources.contains(message.id) || message.fileDenialAlias()) return false;
  }
  for (const std::string& id : s.aliasRowIDs) {
    const domain::ChatMessage* canonical = s.sources.find(id);
    const auto proof = canonical ? canonical->fileDenialAlias() : std::nullopt;
    if (!proof) continue;
    for (const std::string& legacy : proof->legacyMessageIDs) {
      if (ids.contains(legacy)) return false;
    }
  }
  std::vector<const domain::ChatMessage*> listed;
  listed.reserve(page.size());
  for (const domain::ChatMessage& message : page) listed.push_back(&message);
  const bool synced = s.syncedOrderWrites == s.display->orderWrites();
  // An id the order holds without its message: the whole window.
  if (!s.display->prependListed(listed)) return false;
  std::vector<std::string> pageIDs;
  pageIDs.reserve(page.size());
  bool streams = false;
  for (domain::ChatMessage& message : page) {
    pageIDs.push_back(message.id);
    if (message.state == domain::MessageState::streaming) streams = s.streamingIDs.insert(message.id).second || streams;
    s.sources.put(std::move(message));
  }
  notify(Member::sources);
  for (const std::string& id : pageIDs) tellMessage(&id);
  refreshIdentityMerges();
  if (streams) notify(Member::streamingIDs);
  if (synced) {
    s.messageIDs.insert(s.messageIDs.begin(), pageIDs.begin(), pageIDs.end());
    s.syncedOrderWrites = s.display->orderWrites();
    notify(Member::messageIDs);
  } else {
    syncMessageIDs();
  }
  prependTurnSections(pageIDs.size());
  refreshTyping();
  raiseFrameVersion();
  traceDisplay(pageIDs, {});
  return true;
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
  std::vector<const domain::ChatMessage*> ordered;
  ordered.reserve(s.display->order().size());
  for (const std::string& id : s.display->order()) ordered.push_back(s.sources.find(id));
  rebuildTurnSections(ordered);
}

namespace {

// A run of the display order that makes one turn section: a user message
// opens one, and so does a message that names another turn than the first
// the run names; every other message joins the run before it.
struct SectionRun {
  std::size_t begin = 0;
  const std::optional<std::string>* turnID = nullptr;  // the first known turn id of the run
};

// Whether `message` (null for an id without one), at `at` in the order,
// opens a run after `runs`; else it joins the last one.
bool opensRun(std::vector<SectionRun>& runs, const domain::ChatMessage* message, std::size_t at) {
  const bool isUser = message && message->role == domain::MessageRole::user;
  const std::optional<std::string>* turnID = message && message->turnID ? &message->turnID : nullptr;
  if (!isUser && !runs.empty() && (!turnID || !runs.back().turnID || **runs.back().turnID == **turnID)) {
    if (turnID && !runs.back().turnID) runs.back().turnID = turnID;
    return false;
  }
  runs.push_back(SectionRun{at, turnID});
  return true;
}

// The sections of `runs`, the last one ending at `end` of `order`; each
// section's ids copied once into a list of their final size.
std::vector<TurnSection> sectionsOf(const std::vector<SectionRun>& runs, const std::vector<std::string>& order,
                                    std::size_t end) {
  std::vector<TurnSection> sections;
  sections.reserve(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t begin = runs[r].begin;
    const std::size_t stop = r + 1 < runs.size() ? runs[r + 1].begin : end;
    TurnSection section;
    if (runs[r].turnID) section.turnID = *runs[r].turnID;
    section.anchorMessageID = order[begin];
    section.messageIDs.assign(order.begin() + static_cast<std::ptrdiff_t>(begin),
                              order.begin() + static_cast<std::ptrdiff_t>(stop));
    sections.push_back(std::move(section));
  }
  return sections;
}

}  // namespace

// `ordered` is the display order, each id's message or null for an id
// without one. The runs are found first, so that each section's ids are
// copied once into a list of their final size.
void TimelineListModel::rebuildTurnSections(const std::vector<const domain::ChatMessage*>& ordered) {
  State& s = *state_;
  const std::vector<std::string>& order = s.display->order();
  std::vector<SectionRun> runs;
  for (std::size_t i = 0; i < order.size(); ++i) opensRun(runs, ordered[i], i);
  std::vector<TurnSection> sections = sectionsOf(runs, order, order.size());
  if (sections == s.turnSections) return;
  s.turnSections = std::move(sections);
  wroteTurnSections();
}

// The order's first `pageSize` ids came ahead of those the sections held.
// The runs are found again from the page's start until one opens where a
// section held opens: from there on each run is what it was, since a run
// reads nothing before its start, and those sections stay as they are.
void TimelineListModel::prependTurnSections(std::size_t pageSize) {
  State& s = *state_;
  const std::vector<std::string>& order = s.display->order();
  std::size_t held = 0;
  for (const TurnSection& section : s.turnSections) held += section.messageIDs.size();
  if (pageSize + held != order.size()) {
    rebuildTurnSections();
    return;
  }
  std::vector<SectionRun> runs;
  std::size_t at = 0;
  for (; at < pageSize; ++at) opensRun(runs, s.sources.find(order[at]), at);
  std::size_t keptFrom = s.turnSections.size();
  for (std::size_t k = 0; k < s.turnSections.size() && keptFrom == s.turnSections.size(); ++k) {
    const std::size_t count = s.turnSections[k].messageIDs.size();
    for (std::size_t j = 0; j < count; ++j, ++at) {
      if (opensRun(runs, s.sources.find(order[at]), at) && j == 0) {
        runs.pop_back();
        keptFrom = k;
        break;
      }
    }
  }
  std::vector<TurnSection> sections = sectionsOf(runs, order, at);
  const std::size_t made = sections.size();
  sections.reserve(sections.size() + s.turnSections.size() - keptFrom);
  std::move(s.turnSections.begin() + static_cast<std::ptrdiff_t>(keptFrom), s.turnSections.end(),
            std::back_inserter(sections));
  s.turnSections = std::move(sections);
  wroteTurnSections(true, made, keptFrom);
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
