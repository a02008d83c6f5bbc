#pragma once
// Private to timeline/: the state of a TimelineListModel, which its source
// files (one per group of operations) share.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diff/tool_group_disclosure.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/step_group.h"
#include "renderer/display_store.h"
#include "renderer/observers.h"
#include "renderer/reveal_buffer.h"
#include "renderer/scroll_state.h"
#include "renderer/typing_indicator.h"
#include "support/clock.h"
#include "timeline/timeline_list_model.h"

namespace varn::timeline {

// The model's copy of its messages by id, with the two facts that would
// otherwise cost a walk over every message: which (agent, turn) pairs have an
// agent message (the typing row asks on every turn change), and which
// messages carry an identity merge (recollected whenever a merge changes).
class SourceMap {
 public:
  const domain::ChatMessage* find(const std::string& id) const {
    const auto found = byID_.find(id);
    return found == byID_.end() ? nullptr : &found->second;
  }
  bool contains(const std::string& id) const { return byID_.contains(id); }
  std::size_t size() const { return byID_.size(); }
  bool empty() const { return byID_.empty(); }
  const std::unordered_map<std::string, domain::ChatMessage>& all() const { return byID_; }

  void put(domain::ChatMessage message);
  bool erase(const std::string& id);
  void assign(std::vector<domain::ChatMessage> messages);

  bool hasAgentMessage(const std::string& agentID, const std::string& turnID) const;
  const std::set<std::string>& mergeCarriers() const { return mergeCarriers_; }

 private:
  static std::string turnKey(const std::string& agentID, const std::string& turnID);
  void index(const domain::ChatMessage& message);
  void unindex(const domain::ChatMessage& message);

  std::unordered_map<std::string, domain::ChatMessage> byID_;
  std::unordered_map<std::string, std::size_t> agentMessagesPerTurn_;
  std::set<std::string> mergeCarriers_;
};

struct TimelineListModel::State {
  std::optional<std::string> agentID;
  bool followsProseInput = false;
  std::function<void(const DisplayAppliedTrace&)> onDisplayApplied;
  std::shared_ptr<const support::Clock> clock;
  TextLookup texts;

  std::int64_t frameVersion = 0;
  std::optional<renderer::TypingIndicator> typing;
  double measuredDistanceFromBottom = 0;
  renderer::ScrollState scrollPresentation{renderer::ScrollState::FollowBottom{}};
  std::shared_ptr<renderer::DisplayStore> display;
  std::shared_ptr<renderer::RevealBuffer> revealBuffer;
  SourceMap sources;
  std::unordered_set<std::string> streamingIDs;
  std::vector<domain::TranscriptIdentityMerge> identityMerges;
  std::unordered_map<std::string, std::map<std::int64_t, std::int64_t>> appliedTraceCutoffs;
  std::vector<std::string> messageIDs;
  std::int64_t syncedOrderWrites = 0;
  std::vector<TurnSection> turnSections;
  std::unordered_map<std::string, domain::ChatTurn> turns;
  std::unordered_set<std::string> activeTurnIDs;
  std::map<std::string, std::vector<domain::StepGroup>> nativeStepGroups;
  std::set<std::string> expandedStepIDs;
  std::set<std::string> expandedTurns;
  std::set<std::string> manuallyOpenThinking;
  std::unordered_map<std::string, std::map<std::string, bool>> toolDisclosures;
  std::unordered_map<std::string, std::map<std::string, diff::ToolGroupDisclosure>> toolGroupDisclosures;
  std::optional<std::string> lastOpenedToolMessageID;
  std::optional<std::int64_t> idleHeartbeatSecond;
  renderer::Observers<Member> observers;

  // Turns are written only through these, which keep `activeTurnIDs`.
  void putTurn(const domain::ChatTurn& turn);
  bool eraseTurn(const std::string& id);
};

// Whole seconds of a duration, truncated toward zero and held inside the
// 64-bit range; 0 for a duration that is not a number.
std::int64_t truncatedSeconds(double seconds);

}  // namespace varn::timeline
