// What the user opened and closed: turn sections, tool cards, tool groups,
// thinking blocks and step groups, kept by stable ids so that it survives the
// rows being rebuilt. Every change raises the frame version; turn and tool
// changes also trace the messages they redraw.

#include <algorithm>

#include "timeline/timeline_model_state.h"

namespace varn::timeline {
namespace {

bool holds(const TurnSection& section, const std::string& messageID) {
  return std::find(section.messageIDs.begin(), section.messageIDs.end(), messageID) != section.messageIDs.end();
}

}  // namespace

void TimelineListModel::toggleCollapsed(const TurnSection& section) {
  State& s = *state_;
  // Live sections and sections without process content have nothing to fold.
  if (!header(section, s.clock->now()).isCollapsible) return;
  if (s.expandedTurns.erase(section.key()) == 0) s.expandedTurns.insert(section.key());
  notify(Member::expandedTurns);
  raiseFrameVersion();
  traceDisplay(section.messageIDs, {});
}

void TimelineListModel::expandTurn(const TurnSection& section) {
  State& s = *state_;
  if (!s.expandedTurns.insert(section.key()).second) return;
  notify(Member::expandedTurns);
  raiseFrameVersion();
  traceDisplay(section.messageIDs, {});
}

std::optional<bool> TimelineListModel::toolDisclosure(const std::string& messageID, const std::string& callID) const {
  const auto message = state_->toolDisclosures.find(messageID);
  if (message == state_->toolDisclosures.end()) return std::nullopt;
  const auto call = message->second.find(callID);
  if (call == message->second.end()) return std::nullopt;
  return call->second;
}

void TimelineListModel::setToolDisclosure(bool open, const std::string& messageID, const std::string& callID,
                                          const TurnSection& section) {
  State& s = *state_;
  if (!holds(section, messageID)) return;
  if (toolDisclosure(messageID, callID) == open) return;  // never set differs from both values
  s.toolDisclosures[messageID][callID] = open;
  notify(Member::toolDisclosures);
  if (open) {
    // Opening a card inside a folded turn unfolds the turn; closing it never
    // folds the turn again.
    s.lastOpenedToolMessageID = messageID;
    if (s.expandedTurns.insert(section.key()).second) notify(Member::expandedTurns);
  }
  raiseFrameVersion();
  traceDisplay({messageID}, {});
}

diff::ToolGroupDisclosure TimelineListModel::toolGroupDisclosure(const std::string& messageID,
                                                                 const std::string& firstCallID) const {
  const auto message = state_->toolGroupDisclosures.find(messageID);
  if (message == state_->toolGroupDisclosures.end()) return {};
  const auto group = message->second.find(firstCallID);
  if (group == message->second.end()) return {};
  return group->second;
}

void TimelineListModel::setToolGroupDisclosure(const diff::ToolGroupDisclosure& disclosure,
                                               const std::string& messageID, const std::string& firstCallID,
                                               const TurnSection& section) {
  State& s = *state_;
  if (!holds(section, messageID)) return;
  if (toolGroupDisclosure(messageID, firstCallID) == disclosure) return;
  s.toolGroupDisclosures[messageID][firstCallID] = disclosure;
  notify(Member::toolGroupDisclosures);
  if (disclosure.isExpanded && s.expandedTurns.insert(section.key()).second) notify(Member::expandedTurns);
  raiseFrameVersion();
  traceDisplay({messageID}, {});
}

bool TimelineListModel::isThinkingManuallyOpen(const std::string& messageID) const {
  return state_->manuallyOpenThinking.contains(messageID);
}

void TimelineListModel::setThinkingManuallyOpen(const std::string& messageID, bool open) {
  State& s = *state_;
  const bool changed = open ? s.manuallyOpenThinking.insert(messageID).second : s.manuallyOpenThinking.erase(messageID) > 0;
  if (!changed) return;
  notify(Member::manuallyOpenThinking);
  raiseFrameVersion();
}

void TimelineListModel::toggleStep(const std::string& stepGroupID) {
  State& s = *state_;
  if (s.expandedStepIDs.erase(stepGroupID) == 0) s.expandedStepIDs.insert(stepGroupID);
  notify(Member::expandedStepIDs);
  raiseFrameVersion();
}

bool TimelineListModel::isStepExpanded(const std::string& stepGroupID) const {
  return state_->expandedStepIDs.contains(stepGroupID);
}

const std::optional<std::string>& TimelineListModel::lastOpenedToolMessageID() const {
  return state_->lastOpenedToolMessageID;
}

}  // namespace varn::timeline
