#pragma once
// Private to timeline/: the state of a TimelineListModel, which its source
// files (one per group of operations) share.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
#include "support/shared_text.h"
#include "support/slot_index.h"
#include "timeline/timeline_list_model.h"

namespace varn::timeline {

// The model's copy of its messages by id, with the two facts that would
// otherwise cost a walk over every message: which (agent, turn) pairs have an
// agent message (the typing row asks on every turn change), and which
// messages carry an identity merge (recollected whenever a merge changes).
//
// The messages stand in slots of one list, by id through an index: a whole
// new set of messages (a snapshot) is taken as its list, without moving each
// message again. A removed message's slot is reused by the next new one, so
// a pointer to a stored message lasts only until the next `put`.
//
// The index holds slot numbers and reads each id from its slot's message
// (support/slot_index.h).
class SourceMap {
 public:
  SourceMap() = default;
  // The index reads the slots of this map.
  SourceMap(const SourceMap&) = delete;
  SourceMap& operator=(const SourceMap&) = delete;

  const domain::ChatMessage* find(std::string_view id) const {
    const auto* slot = slotOf_.find(id);
    return slot ? &slots_[*slot] : nullptr;
  }
  bool contains(std::string_view id) const { return slotOf_.contains(id); }
  std::size_t size() const { return slotOf_.size(); }
  bool empty() const { return slotOf_.empty(); }
  // Calls `visit` with every stored message, in no particular order.
  template <class F>
  void forEach(F&& visit) const {
    for (const auto slot : slotOf_) visit(slots_[slot]);
  }

  void put(domain::ChatMessage message);
  bool erase(const std::string& id);
  // Takes `messages` as the whole new set: those that `keeps` accepts, one
  // slot per id, in the slot where the id first came, holding what it last
  // said. `first(message)` is called when an id first comes, in list order.
  // Returns whether an id came again: its slot then holds a later message
  // than `first` was shown.
  template <class Keeps, class First>
  bool adopt(std::vector<domain::ChatMessage> messages, Keeps&& keeps, First&& first);

  bool hasAgentMessage(const std::string& agentID, const std::string& turnID) const;
  const std::set<std::string>& mergeCarriers() const { return mergeCarriers_; }

 private:
  struct MessageID {
    std::string_view operator()(const domain::ChatMessage& message) const { return message.id; }
  };

  void index(const domain::ChatMessage& message) const;
  void unindex(const domain::ChatMessage& message);
  void indexTurn(const domain::ChatMessage& message) const;
  void freeSlot(std::size_t slot);

  std::vector<domain::ChatMessage> slots_;
  support::SlotIndex<domain::ChatMessage, MessageID> slotOf_{slots_};
  std::vector<std::size_t> freeSlots_;
  // By turn id, the agents with agent messages in it and how many (a turn
  // nearly always has one agent, so the list is short). Built on the first
  // question after a whole new set, then kept: a snapshot of a conversation
  // with no turn running never needs it.
  mutable std::unordered_map<std::string, std::vector<std::pair<std::string, std::size_t>>> agentMessagesPerTurn_;
  mutable bool turnsIndexed_ = true;
  std::set<std::string> mergeCarriers_;
};

template <class Keeps, class First>
bool SourceMap::adopt(std::vector<domain::ChatMessage> messages, Keeps&& keeps, First&& first) {
  agentMessagesPerTurn_.clear();
  turnsIndexed_ = false;
  freeSlots_.clear();
  mergeCarriers_.clear();
  slotOf_.clear();
  slots_ = std::move(messages);
  slotOf_.reserve(slots_.size());
  // One pass: the messages lie far apart in memory, and the caller takes what
  // it needs of each while it is at hand.
  bool again = false;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    domain::ChatMessage& message = slots_[i];
    if (!keeps(std::as_const(message))) {
      freeSlot(i);
      continue;
    }
    const auto [found, isNew] = slotOf_.insert(i);
    if (isNew) {
      if (message.identityMerge) mergeCarriers_.insert(message.id);
      first(std::as_const(message));
      continue;
    }
    domain::ChatMessage& kept = slots_[found];
    if (message.identityMerge) {
      mergeCarriers_.insert(message.id);
    } else {
      mergeCarriers_.erase(message.id);
    }
    kept = std::move(message);
    freeSlot(i);
    again = true;
  }
  return again;
}

// A streamed text part's search for a code fence: the text already searched
// and whether it holds one, so that a delta is searched alone instead of the
// whole reply on every delta.
struct FenceScan {
  support::SharedText scanned;
  bool found = false;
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
  // For each streaming message, by part: its search for a code fence.
  std::unordered_map<std::string, std::map<std::int64_t, FenceScan>> fenceScans;
  // The messages that came as a denied call's canonical row, some perhaps
  // gone or changed since: where an older page looks for the legacy rows
  // they stand for.
  std::unordered_set<std::string> aliasRowIDs;
  std::vector<std::string> messageIDs;
  std::int64_t syncedOrderWrites = 0;
  std::vector<TurnSection> turnSections;
  TurnSectionsWrite turnSectionsWrite;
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
  renderer::Observers<const std::string*> messageObservers;

  // Turns are written only through these, which keep `activeTurnIDs`.
  void putTurn(const domain::ChatTurn& turn);
  bool eraseTurn(const std::string& id);
};

// Whole seconds of a duration, truncated toward zero and held inside the
// 64-bit range; 0 for a duration that is not a number.
std::int64_t truncatedSeconds(double seconds);

}  // namespace varn::timeline
