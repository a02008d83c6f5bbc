// How one message enters or changes the timeline: normalised, checked against
// what is stored (older projections, duplicates of denied calls, rows an
// identity merge or a denial alias proves to be one), stored, shown (streamed
// text through the reveal buffer), placed in transcript order and in its turn
// section, counted as unread while the reader is away from the bottom, marked
// for a live refresh and traced.

#include <algorithm>

#include "domain/paseo_row_id.h"
#include "domain/transcript_ordering.h"
#include "support/shared_text.h"
#include "timeline/timeline_model_state.h"

namespace varn::timeline {
namespace {

constexpr std::string_view kAnswerSeparator = "\n\n---\n\n";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Whether `content` goes on from what the reveal has shown. The reveal's
// text ends in U+FFFD when its cursor stands inside a multi-byte character;
// that is a cut, not a rewrite, so the text still goes on when it holds a
// multi-byte character at that place.
bool continuesReveal(const support::SharedText& content, const support::SharedText& revealed) {
  // Within one buffer the shorter text is the longer one's prefix.
  if (revealed.isPrefixOf(content)) return true;
  if (!revealed.view().ends_with(kReplacementCharacter)) return false;
  const std::string_view shown = revealed.view().substr(0, revealed.size() - kReplacementCharacter.size());
  if (!content.view().starts_with(shown) || content.size() <= shown.size()) return false;
  const auto lead = static_cast<unsigned char>(content.view()[shown.size()]);
  return lead >= 0xC2 && lead <= 0xF4;
}

bool hasCodeFence(std::string_view text) {
  return text.find("```") != std::string_view::npos || text.find("~~~") != std::string_view::npos;
}

// Whether `content` holds a code fence, searching only what it adds to the
// text `scan` last saw; a text that does not go on from it is searched
// whole. A fence marker is three bytes, so the search starts two bytes
// before the added ones: a marker split across deltas is still found.
bool holdsCodeFence(FenceScan& scan, const support::SharedText& content) {
  constexpr std::size_t kMarkerOverlap = 2;
  if (!scan.scanned.isPrefixOf(content)) scan = {};
  if (!scan.found) {
    const std::size_t from = scan.scanned.size() > kMarkerOverlap ? scan.scanned.size() - kMarkerOverlap : 0;
    scan.found = hasCodeFence(content.view().substr(from));
  }
  scan.scanned = content;
  return scan.found;
}

}  // namespace

namespace {

// Whether the message is a provider message row whose answer its host
// prefixed with a rule: the rule parts it from the commentary the host folded
// into the same message.
bool startsWithAnswerRule(const domain::ChatMessage& message) {
  if (message.role != domain::MessageRole::agent || message.parts.empty()) return false;
  const domain::TextPart* first = message.parts.front().asText();
  if (!first || first->thinking || !std::string_view(first->content).starts_with(kAnswerSeparator)) return false;
  const std::optional<domain::TranscriptCoordinate>& coordinate = message.position ? message.position : message.version;
  if (!coordinate) return false;
  return std::string_view(message.id).starts_with(domain::PaseoRowID::messagePrefix(message.agentID, coordinate->scope));
}

void dropAnswerRule(domain::ChatMessage& message) {
  support::SharedText& content = message.parts.front().asText()->content;
  content = support::SharedText(content.view().substr(kAnswerSeparator.size()));
}

}  // namespace

domain::ChatMessage TimelineListModel::timelineMessage(const domain::ChatMessage& message) {
  if (!startsWithAnswerRule(message)) return message;
  domain::ChatMessage normalised = message;
  dropAnswerRule(normalised);
  return normalised;
}

void TimelineListModel::normaliseInPlace(domain::ChatMessage& message) {
  if (startsWithAnswerRule(message)) dropAnswerRule(message);
}

bool TimelineListModel::representedByStoredMerge(const domain::ChatMessage& message) const {
  const State& s = *state_;
  // A message that is a canonical row itself is left to its own merge.
  if (message.identityMerge && message.identityMerge->validatesCanonical(message)) return false;
  for (const domain::TranscriptIdentityMerge& merge : s.identityMerges) {
    if (merge.canonicalMessageID == message.id || !merge.represents(message)) continue;
    const domain::ChatMessage* canonical = s.sources.find(merge.canonicalMessageID);
    if (canonical && canonical->identityMerge == merge && merge.validatesCanonical(*canonical)) return true;
  }
  return false;
}

void TimelineListModel::upsert(const domain::ChatMessage& incoming, bool countsAsUnread, bool refreshLiveRow) {
  State& s = *state_;
  domain::ChatMessage message = timelineMessage(incoming);
  if (!matchesAgent(message.agentID)) return;

  const domain::ChatMessage* existing = s.sources.find(message.id);
  // A tool row's projection is never replaced by an older one.
  if (existing && message.isOlderToolProjection(*existing)) return;

  // The legacy row of a denied call that a stored canonical row already
  // shows. Every tool a denial proof covers counts, not only "apply_patch":
  // a denied shell call's legacy row would otherwise stand twice.
  if (const domain::ToolCallPart* call = message.singleToolCall();
      call && call->state == domain::ToolCallState::failed && std::string_view(call->callID).starts_with("permission-")) {
    bool shownAlready = false;
    s.sources.forEach([&](const domain::ChatMessage& stored) {
      shownAlready = shownAlready || (stored.singleToolCall() && stored.supersedesFileDenialAlias(message));
    });
    if (shownAlready) return;
  }
  // A source row that a stored canonical row's identity merge already folds
  // in (it arrived after its canonical row) would stand twice.
  if (!existing && representedByStoredMerge(message)) return;

  const std::optional<domain::TranscriptIdentityMerge> noMerge;
  const std::optional<domain::TranscriptIdentityMerge>& storedMerge = existing ? existing->identityMerge : noMerge;
  const bool mergeUnchanged = storedMerge == message.identityMerge;
  std::set<std::string> superseded;
  if (!mergeUnchanged && message.identityMerge && message.identityMerge->validatesCanonical(message)) {
    s.sources.forEach([&](const domain::ChatMessage& stored) {
      if (stored.id != message.id && message.identityMerge->represents(stored)) superseded.insert(stored.id);
    });
  }
  if (message.fileDenialAlias()) {
    s.aliasRowIDs.insert(message.id);
    s.sources.forEach([&](const domain::ChatMessage& stored) {
      if (message.retiresFileDenialAlias(stored)) superseded.insert(stored.id);
    });
  }

  // What step 16 compares against: the message as it was stored.
  const bool wasAbsent = existing == nullptr;
  const bool stateChanged = existing && existing->state != message.state;
  const bool partsChanged = existing && message.state != domain::MessageState::streaming &&
                            refreshLiveRow && existing->parts != message.parts;

  for (const std::string& id : superseded) {
    s.sources.erase(id);
    s.streamingIDs.erase(id);
    s.appliedTraceCutoffs.erase(id);
    s.fenceScans.erase(id);
    s.revealBuffer->finish(id);
  }
  if (!superseded.empty()) {
    notify(Member::sources);
    for (const std::string& id : superseded) tellMessage(&id);
    notify(Member::streamingIDs);
    if (s.onDisplayApplied) notify(Member::appliedTraceCutoffs);
  }
  s.display->remove(superseded);

  std::optional<renderer::DisplayMessage> shownBefore;
  if (s.onDisplayApplied) {
    if (const auto shown = s.display->entry(message.id)) shownBefore = shown->display();
  }
  const std::int64_t frameBefore = s.frameVersion;

  const domain::ChatMessage* stored = s.sources.find(message.id);
  const std::optional<std::string> storedTurn = stored ? stored->turnID : std::nullopt;
  const bool movedTurn = storedTurn != message.turnID && s.display->entry(message.id) != nullptr;

  s.sources.put(message);
  notify(Member::sources);
  tellMessage(&message.id);

  if (!mergeUnchanged || !superseded.empty()) refreshIdentityMerges();
  if (!superseded.empty()) {
    syncMessageIDs();
    rebuildTurnSections();
    raiseFrameVersion();
  }
  if (s.typing && message.role == domain::MessageRole::agent) refreshTyping();
  if (movedTurn) {
    rebuildTurnSections();
    raiseFrameVersion();
  }

  if (message.state != domain::MessageState::streaming) {
    const bool wasStreaming = s.streamingIDs.erase(message.id) > 0;
    if (wasStreaming) notify(Member::streamingIDs);
    s.fenceScans.erase(message.id);
    s.revealBuffer->finish(message.id);
    const bool hadEntry = s.display->entry(message.id) != nullptr;
    s.display->upsert(message, {});
    if (s.appliedTraceCutoffs.erase(message.id) > 0) notify(Member::appliedTraceCutoffs);
    if (!hadEntry) {
      placeNewMessage(message);
      if (countsAsUnread) countNewBelow();
      raiseFrameVersion();
    } else if (wasStreaming) {
      raiseFrameVersion();
    }
  } else {
    if (s.streamingIDs.insert(message.id).second) notify(Member::streamingIDs);
    setTyping(std::nullopt);
    const double now = s.clock->now().secondsSince2001;
    for (std::size_t i = 0; i < message.parts.size(); ++i) {
      const domain::TextPart* text = message.parts[i].asText();
      if (!text) continue;
      const auto index = static_cast<std::int64_t>(i);
      const support::SharedText revealed = s.revealBuffer->revealedText(message.id, index);
      const bool replace = !continuesReveal(text->content, revealed) && !revealed.empty();
      const bool followsInput = s.followsProseInput && message.role == domain::MessageRole::agent &&
                                !text->thinking && !holdsCodeFence(s.fenceScans[message.id][index], text->content);
      s.revealBuffer->updateShared(message.id, index, text->content, true, replace, followsInput, now);
    }
    const bool hadEntry = s.display->entry(message.id) != nullptr;
    const std::map<std::int64_t, std::int64_t> cutoffs = currentCutoffs(message);
    s.display->upsert(message, cutoffs);
    if (s.onDisplayApplied) {
      s.appliedTraceCutoffs[message.id] = cutoffs;
      notify(Member::appliedTraceCutoffs);
    }
    if (!hadEntry) {
      placeNewMessage(message);
      if (countsAsUnread) countNewBelow();
    }
  }

  if (refreshLiveRow && (wasAbsent || stateChanged || partsChanged)) {
    if (const auto shown = s.display->entry(message.id)) shown->markLiveRefresh();
  }

  if (s.onDisplayApplied) {
    std::optional<renderer::DisplayMessage> shownAfter;
    if (const auto shown = s.display->entry(message.id)) shownAfter = shown->display();
    if (shownAfter != shownBefore || s.frameVersion != frameBefore) traceDisplay({message.id}, {});
  }
}

void TimelineListModel::countNewBelow() {
  State& s = *state_;
  if (!std::holds_alternative<renderer::ScrollState::Anchored>(s.scrollPresentation.mode)) return;
  if (!(s.measuredDistanceFromBottom > kNewBelowThreshold)) return;
  renderer::ScrollState counted = s.scrollPresentation;
  counted.distanceFromBottom = s.measuredDistanceFromBottom;
  counted.newBelowCount += 1;
  setScroll(counted);
}

void TimelineListModel::placeNewMessage(const domain::ChatMessage& message) {
  State& s = *state_;
  if (message.position) {
    const std::vector<std::string>& order = s.display->order();
    std::vector<const domain::ChatMessage*> listed;
    listed.reserve(order.size());
    for (const auto& id : order) {
      if (const domain::ChatMessage* found = s.sources.find(id)) listed.push_back(found);
    }
    const std::vector<std::size_t> placed = domain::TranscriptOrdering::sortedIndices(listed);
    bool same = placed.size() == order.size();
    for (std::size_t i = 0; same && i < placed.size(); ++i) same = listed[placed[i]]->id == order[i];
    if (!same) {
      std::vector<std::string> sorted;
      sorted.reserve(placed.size());
      for (const std::size_t index : placed) sorted.push_back(listed[index]->id);
      s.display->reorder(sorted);
      syncMessageIDs();
      rebuildTurnSections();
      return;
    }
  }
  syncMessageIDs(&message.id);
  groupAppendedMessage(message);
}

void TimelineListModel::groupAppendedMessage(const domain::ChatMessage& message) {
  State& s = *state_;
  if (!s.turnSections.empty() && message.role != domain::MessageRole::user) {
    TurnSection& last = s.turnSections.back();
    if (!message.turnID || !last.turnID || *last.turnID == *message.turnID) {
      last.messageIDs.push_back(message.id);
      if (message.turnID && !last.turnID) last.turnID = message.turnID;
      wroteTurnSections();
      return;
    }
  }
  s.turnSections.push_back(TurnSection{message.turnID, message.id, {message.id}});
  wroteTurnSections();
}

void TimelineListModel::refreshIdentityMerges() {
  State& s = *state_;
  struct Carried {
    const std::string* canonicalID;
    const std::string* carrierID;
    const domain::TranscriptIdentityMerge* merge;
  };
  std::vector<Carried> carried;
  for (const std::string& id : s.sources.mergeCarriers()) {
    const domain::ChatMessage* message = s.sources.find(id);
    carried.push_back(Carried{&message->identityMerge->canonicalMessageID, &message->id, &*message->identityMerge});
  }
  // By canonical id; merges of one canonical id keep the order of their
  // carriers' ids, so the list does not depend on how the map iterates.
  std::stable_sort(carried.begin(), carried.end(),
                   [](const Carried& a, const Carried& b) { return *a.canonicalID < *b.canonicalID; });
  std::vector<domain::TranscriptIdentityMerge> merges;
  merges.reserve(carried.size());
  for (const Carried& c : carried) merges.push_back(*c.merge);
  if (merges == s.identityMerges) return;
  s.identityMerges = std::move(merges);
  notify(Member::identityMerges);
}

std::map<std::int64_t, std::int64_t> TimelineListModel::currentCutoffs(const domain::ChatMessage& message) const {
  std::map<std::int64_t, std::int64_t> cutoffs;
  if (message.state != domain::MessageState::streaming) return cutoffs;
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    const domain::TextPart* text = message.parts[i].asText();
    if (!text) continue;
    const auto index = static_cast<std::int64_t>(i);
    const support::SharedText revealed = state_->revealBuffer->revealedText(message.id, index);
    if (revealed.size() < text->content.size()) cutoffs[index] = static_cast<std::int64_t>(revealed.size());
  }
  return cutoffs;
}

}  // namespace varn::timeline
