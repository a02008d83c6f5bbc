// The model's state, its observable accessors and the scroll state.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "timeline/timeline_model_state.h"

namespace varn::timeline {

// Keeps the state behind a timeline and tells observers when it changes. Messages live in reusable
// slots, with a count per turn of each agent's messages built on first need and kept in step by
// every put and erase. Model writes go into one shared state object, and most compare first, so an
// equal value notifies nobody. Scroll writes are split: the distance is stored silently, the rest
// is compared and announced. The id list copies the display store's order, with a write counter
// telling when it is out of date.
bool operator==(const DisplayAppliedTrace&, const DisplayAppliedTrace&) = default;

// Drops the fraction toward zero, so 12.9 gives 12 and -1.5 gives -1. NaN gives 0 and values
// beyond the limit are clamped, because casting a double outside the integer's range is undefined
// behaviour.
std::int64_t truncatedSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  constexpr double kLimit = 9.2e18;  // inside the 64-bit range, where every double is whole
  if (seconds >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (seconds <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(seconds));
}

// --- SourceMap ---

void SourceMap::indexTurn(const domain::ChatMessage& message) const {
  if (message.role != domain::MessageRole::agent || !message.turnID) return;
  // Creates the turn's list at its first agent message. Each pair holds an agent id and how many
  // of the turn's messages it has, so removing one of two does not lose the agent.
  auto& agents = agentMessagesPerTurn_[*message.turnID];
  const auto agent =
      std::find_if(agents.begin(), agents.end(), [&](const auto& counted) { return counted.first == message.agentID; });
  if (agent != agents.end()) {
    ++agent->second;
  } else {
    agents.emplace_back(message.agentID, 1);
  }
}

// Does nothing until hasAgentMessage has first built the counts; that build passes over all stored
// messages, so nothing skipped here is lost.
void SourceMap::index(const domain::ChatMessage& message) const {
  if (turnsIndexed_) indexTurn(message);
}

// Undoes what storing this message recorded, so it must be given the stored form, before that is
// overwritten or cleared. The merge entry goes even while the turn counts are not built yet.
void SourceMap::unindex(const domain::ChatMessage& message) {
  if (message.identityMerge) mergeCarriers_.erase(message.id);
  if (!turnsIndexed_ || message.role != domain::MessageRole::agent || !message.turnID) return;
  const auto turn = agentMessagesPerTurn_.find(*message.turnID);
  if (turn == agentMessagesPerTurn_.end()) return;
  auto& agents = turn->second;
  const auto agent =
      std::find_if(agents.begin(), agents.end(), [&](const auto& counted) { return counted.first == message.agentID; });
  // A count of 2 drops to 1 and stays; a count of 1 drops to 0 and its pair goes.
  if (agent != agents.end() && --agent->second == 0) agents.erase(agent);
  if (agents.empty()) agentMessagesPerTurn_.erase(turn);
}

void SourceMap::put(domain::ChatMessage message) {
  if (const auto* found = slotOf_.find(message.id)) {
    domain::ChatMessage& stored = slots_[*found];
    // The old form leaves the indexes before the new one enters. Both share one id, so the other
    // order would erase the merge entry just inserted for a message that still carries a merge.
    unindex(stored);
    index(message);
    if (message.identityMerge) mergeCarriers_.insert(message.id);
    stored = std::move(message);
    return;
  }
  // Indexed before the move into the slot below, which leaves this parameter's strings
  // unspecified.
  index(message);
  if (message.identityMerge) mergeCarriers_.insert(message.id);
  std::size_t slot = slots_.size();
  if (!freeSlots_.empty()) {
    // The slot freed last is reused first; storage grows only when none is free.
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slots_.emplace_back();
  }
  // In its slot first: the index reads the id there.
  slots_[slot] = std::move(message);
  slotOf_.insert(slot);
}

bool SourceMap::erase(const std::string& id) {
  const auto slot = slotOf_.erase(id);
  if (!slot) return false;
  // Reads the message's turn, agent and id, so it has to run before freeSlot resets the slot.
  unindex(slots_[*slot]);
  freeSlot(*slot);
  return true;
}

void SourceMap::freeSlot(std::size_t slot) {
  slots_[slot] = domain::ChatMessage{};
  freeSlots_.push_back(slot);
}

bool SourceMap::hasAgentMessage(const std::string& agentID, const std::string& turnID) const {
  // The first question pays for one pass over the messages; from then on put and erase keep the
  // counts current. The flag and counts change inside a const method because they are only a
  // cache.
  if (!turnsIndexed_) {
    turnsIndexed_ = true;
    forEach([this](const domain::ChatMessage& message) { indexTurn(message); });
  }
  const auto turn = agentMessagesPerTurn_.find(turnID);
  if (turn == agentMessagesPerTurn_.end()) return false;
  return std::any_of(turn->second.begin(), turn->second.end(),
                     [&](const auto& counted) { return counted.first == agentID; });
}

// --- State ---

void TimelineListModel::State::putTurn(const domain::ChatTurn& turn) {
  // Keeps the active set equal to the stored turns whose status is active. advanceFrame reads it
  // to decide whether an idle frame still beats once a second.
  if (turn.status == domain::TurnStatus::active) {
    activeTurnIDs.insert(turn.id);
  } else {
    activeTurnIDs.erase(turn.id);
  }
  turns.insert_or_assign(turn.id, turn);
}

bool TimelineListModel::State::eraseTurn(const std::string& id) {
  activeTurnIDs.erase(id);
  return turns.erase(id) > 0;
}

// --- the model ---

TimelineListModel::TimelineListModel(Options options) : state_(std::make_unique<State>()) {
  if (!options.clock) throw std::invalid_argument("a timeline list model needs a clock");
  if (!options.texts) throw std::invalid_argument("a timeline list model needs a text lookup");
  State& s = *state_;
  s.agentID = std::move(options.agentID);
  s.followsProseInput = options.followsProseInput;
  s.onDisplayApplied = std::move(options.onDisplayApplied);
  s.clock = std::move(options.clock);
  s.texts = std::move(options.texts);
  // Built from the state's clock, since the one in the options has been moved from by now.
  s.display = std::make_shared<renderer::DisplayStore>(s.clock);
  s.revealBuffer = std::make_shared<renderer::RevealBuffer>(renderer::RevealPolicy{120.0, 512, 2.0});
  // Starts level with the display's counter, so syncMessageIDs returns at once until the order is
  // written.
  s.syncedOrderWrites = s.display->orderWrites();
}

// Defined here, where State is complete, as destroying the unique_ptr requires.
TimelineListModel::~TimelineListModel() = default;

TimelineListModel::Token TimelineListModel::observe(Observer observer) {
  return state_->observers.add(std::move(observer));
}

void TimelineListModel::unobserve(Token token) { state_->observers.remove(token); }

void TimelineListModel::notify(Member member) { state_->observers.notify(member); }

TimelineListModel::Token TimelineListModel::observeMessages(MessageObserver observer) {
  return state_->messageObservers.add(std::move(observer));
}

void TimelineListModel::unobserveMessages(Token token) { state_->messageObservers.remove(token); }

void TimelineListModel::tellMessage(const std::string* messageID) { state_->messageObservers.notify(messageID); }

void TimelineListModel::raiseFrameVersion() {
  // Raised before the notification, so an observer reading the version sees the new one.
  ++state_->frameVersion;
  notify(Member::frameVersion);
}

std::int64_t TimelineListModel::frameVersion() const { return state_->frameVersion; }

const std::optional<renderer::TypingIndicator>& TimelineListModel::typing() const { return state_->typing; }

void TimelineListModel::setTyping(std::optional<renderer::TypingIndicator> typing) {
  if (typing == state_->typing) return;
  state_->typing = std::move(typing);
  notify(Member::typing);
}

renderer::ScrollState TimelineListModel::scroll() const {
  renderer::ScrollState state = state_->scrollPresentation;
  state.distanceFromBottom = state_->measuredDistanceFromBottom;
  return state;
}

void TimelineListModel::setScroll(const renderer::ScrollState& state) {
  // The distance changes on every scroll frame; it is kept outside the
  // observable presentation so that scrolling redraws nothing that reads it.
  state_->measuredDistanceFromBottom = state.distanceFromBottom;
  renderer::ScrollState presentation = state;
  // Zeroed so that the comparison in writeScrollPresentation ignores distance: going from 300 to
  // 310 points with the same mode and count notifies nobody.
  presentation.distanceFromBottom = 0;
  // Compares with the mode still stored, so it must precede the write. Anchored with 3 new below
  // becomes follow-bottom with 0; a write that was already following keeps the count it brings.
  if (std::holds_alternative<renderer::ScrollState::FollowBottom>(presentation.mode) &&
      std::holds_alternative<renderer::ScrollState::Anchored>(state_->scrollPresentation.mode)) {
    presentation.newBelowCount = 0;
  }
  writeScrollPresentation(presentation);
}

void TimelineListModel::modifyScroll(const std::function<void(renderer::ScrollState&)>& change) {
  // Starts from the combined state, so a change that leaves the distance alone writes the measured
  // one back, not zero.
  renderer::ScrollState state = scroll();
  change(state);
  setScroll(state);
}

void TimelineListModel::writeScrollPresentation(const renderer::ScrollState& state) {
  if (state == state_->scrollPresentation) return;
  state_->scrollPresentation = state;
  notify(Member::scroll);
}

renderer::DisplayStore& TimelineListModel::display() const { return *state_->display; }

const std::shared_ptr<renderer::DisplayStore>& TimelineListModel::displayStore() const { return state_->display; }

const std::shared_ptr<renderer::RevealBuffer>& TimelineListModel::revealBuffer() const {
  return state_->revealBuffer;
}

const std::vector<domain::TranscriptIdentityMerge>& TimelineListModel::identityMerges() const {
  return state_->identityMerges;
}

const std::vector<std::string>& TimelineListModel::messageIDs() const { return state_->messageIDs; }

const std::vector<TurnSection>& TimelineListModel::turnSections() const { return state_->turnSections; }

const TimelineListModel::TurnSectionsWrite& TimelineListModel::lastTurnSectionsWrite() const {
  return state_->turnSectionsWrite;
}

void TimelineListModel::wroteTurnSections(bool prepended, std::size_t made, std::size_t replaced) {
  TurnSectionsWrite& write = state_->turnSectionsWrite;
  // The right side is built from the old count before it is assigned. An ordinary write passes the
  // defaults and so clears what an earlier prepend recorded.
  write = TurnSectionsWrite{write.count + 1, prepended, made, replaced};
  notify(Member::turnSections);
}

const std::unordered_map<std::string, domain::ChatTurn>& TimelineListModel::turns() const { return state_->turns; }

const std::map<std::string, std::vector<domain::StepGroup>>& TimelineListModel::nativeStepGroups() const {
  return state_->nativeStepGroups;
}

bool TimelineListModel::matchesAgent(const std::string& agentID) const {
  return !state_->agentID || *state_->agentID == agentID;
}

void TimelineListModel::syncMessageIDs(const std::string* appendedID) {
  State& s = *state_;
  const std::int64_t writes = s.display->orderWrites();
  if (writes == s.syncedOrderWrites) return;
  const std::vector<std::string>& order = s.display->order();
  // A row appended by the last write is appended here too, so that a new row
  // costs the same for any transcript length.
  if (appendedID && writes == s.syncedOrderWrites + 1 && order.size() == s.messageIDs.size() + 1 &&
      order.back() == *appendedID) {
    s.messageIDs.push_back(*appendedID);
    // Recorded before notifying, so an observer that leads back here finds nothing to do.
    s.syncedOrderWrites = writes;
    notify(Member::messageIDs);
    return;
  }
  // Recorded even when the order proves equal, which spares the next call the same comparison.
  s.syncedOrderWrites = writes;
  if (order == s.messageIDs) return;
  s.messageIDs = order;
  notify(Member::messageIDs);
}

const domain::ChatMessage* TimelineListModel::sourceMessage(const std::string& messageID) const {
  return state_->sources.find(messageID);
}

std::shared_ptr<renderer::DisplayEntry> TimelineListModel::entry(const std::string& messageID) const {
  return state_->display->entry(messageID);
}

bool TimelineListModel::isStreamingTail(const std::string& messageID) const {
  return state_->streamingIDs.contains(messageID);
}

std::vector<const domain::ChatMessage*> TimelineListModel::messagesOf(const std::vector<std::string>& ids) const {
  std::vector<const domain::ChatMessage*> messages;
  messages.reserve(ids.size());
  for (const auto& id : ids) {
    // An id without a stored message is skipped, so the result can be shorter than the ids and
    // positions need not match.
    if (const domain::ChatMessage* message = state_->sources.find(id)) messages.push_back(message);
  }
  return messages;
}

}  // namespace varn::timeline
