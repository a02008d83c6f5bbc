// The entry points through which the model follows its conversation: the
// store's changes and whole host snapshots.

#include <algorithm>

#include "domain/history_replacement.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "support/visit.h"
#include "timeline/timeline_model_state.h"

namespace varn::timeline {

// Dispatches on the kind of change. The visitor has no catch-all, so a new kind does not compile
// until it is handled or joins the ignored ones at the end. The handlers for history, turns, step
// groups and retractions drop what names another agent before they touch the state.
void TimelineListModel::apply(const domain::TolmChange& change) {
  namespace c = domain::change;
  State& s = *state_;
  std::visit(
      support::Overloaded{
          [&](const c::MessagesUpserted& upserted) {
            // Older pages enter through the conversation's window, never
            // here, so a late page cannot move what the reader sees.
            if (upserted.source == domain::MessageSource::historyPage) return;
            const bool live = upserted.source == domain::MessageSource::live;
            for (const domain::ChatMessage& message : upserted.messages) {
              bool countsAsUnread = false;
              if (live) {
                // Decided before upsert, while the tail is still the one known without this
                // message. A message merged as a provider replay does not count as unread,
                // wherever it stands.
                const bool replayed = message.identityMerge && message.identityMerge->providerReplay;
                countsAsUnread = !replayed && isBeyondKnownTail(message);
              }
              upsert(message, countsAsUnread, live);
            }
          },
          [&](const c::HistoryReplaced& replaced) {
            const domain::TranscriptHistoryReplacement& replacement = replaced.replacement;
            if (!matchesAgent(replacement.agentID)) return;
            // Holds pointers into the sources, in display order; rows without a source are left
            // out. The pointers are read again when next is built, so nothing in between may erase
            // or move a source.
            std::vector<const domain::ChatMessage*> current;
            current.reserve(s.display->order().size());
            for (const std::string& id : s.display->order()) {
              if (const domain::ChatMessage* message = s.sources.find(id)) current.push_back(message);
            }
            std::set<std::string> retiredMessages;
            for (const domain::ChatMessage* message : current) {
              if (replacement.retires(*message)) retiredMessages.insert(message->id);
            }
            for (const std::string& id : retiredMessages) {
              if (s.toolDisclosures.erase(id) > 0) notify(Member::toolDisclosures);
              if (s.toolGroupDisclosures.erase(id) > 0) notify(Member::toolGroupDisclosures);
              s.revealBuffer->finish(id);
            }
            // The IDs are collected first because erasing inside this loop would invalidate its
            // iterator. New turns are stored after the retired ones are gone, so a turn that comes
            // back under a retired ID survives.
            std::set<std::string> retiredTurns;
            for (const auto& [id, turn] : s.turns) {
              if (replacement.retires(turn)) retiredTurns.insert(id);
            }
            for (const std::string& id : retiredTurns) s.eraseTurn(id);
            for (const domain::ChatTurn& turn : replacement.turns) s.putTurn(turn);
            if (!retiredTurns.empty() || !replacement.turns.empty()) notify(Member::turns);
            bool groupsChanged = false;
            for (auto& [key, groups] : s.nativeStepGroups) {
              const std::size_t before = groups.size();
              // A group goes with its turn or with its anchor message, while groups of another
              // agent in the same list stay. Groups of a turn ID that was retired and then stored
              // anew go as well, since the ID is still in retiredTurns.
              std::erase_if(groups, [&](const domain::StepGroup& group) {
                if (group.agentID != replacement.agentID) return false;
                return (group.turnID && retiredTurns.contains(*group.turnID)) ||
                       (group.anchorMessageID && retiredMessages.contains(*group.anchorMessageID));
              });
              groupsChanged = groupsChanged || groups.size() != before;
            }
            if (groupsChanged) notify(Member::nativeStepGroups);
            std::vector<domain::ChatMessage> next;
            next.reserve(current.size() + replacement.messages.size());
            // Survivors keep their order and the replacement follows: a, b, c with b retired and
            // b2, d arriving gives a, c, b2, d.
            for (const domain::ChatMessage* message : current) {
              if (!retiredMessages.contains(message->id)) next.push_back(*message);
            }
            for (const domain::ChatMessage& message : replacement.messages) next.push_back(timelineMessage(message));
            replaceDisplay(std::move(next));
          },
          [&](const c::TurnChanged& changed) { applyTurnChanged(changed.turn); },
          [&](const c::StepGroupsChanged& changed) { applyStepGroups(changed.groups); },
          [&](const c::LocalMessageRetracted& retracted) {
            // Ids are unique only within a thread, and the store publishes the
            // changes of every thread of its host: a retraction that names
            // another thread is not about this one's row of the same id.
            if (retracted.agentID && !matchesAgent(*retracted.agentID)) return;
            const std::string& id = retracted.messageID;
            // Erasing the source is also what removes the row further down, where rest takes in
            // just the rows that still have one.
            const bool stored = s.sources.erase(id);
            if (stored) notify(Member::sources);
            tellMessage(&id);
            // An ID in neither the sources nor the display needs no cleanup. A displayed row whose
            // source is already absent still goes through it.
            if (!stored && !s.display->entry(id)) return;
            if (s.streamingIDs.erase(id) > 0) notify(Member::streamingIDs);
            if (s.appliedTraceCutoffs.erase(id) > 0) notify(Member::appliedTraceCutoffs);
            s.fenceScans.erase(id);
            if (s.toolDisclosures.erase(id) > 0) notify(Member::toolDisclosures);
            if (s.toolGroupDisclosures.erase(id) > 0) notify(Member::toolGroupDisclosures);
            s.revealBuffer->finish(id);
            std::vector<domain::ChatMessage> rest;
            rest.reserve(s.display->order().size());
            for (const std::string& shown : s.display->order()) {
              if (const domain::ChatMessage* message = s.sources.find(shown)) rest.push_back(*message);
            }
            s.display->replace(rest);
            tellMessage(nullptr);
            syncMessageIDs();
            rebuildTurnSections();
            raiseFrameVersion();
          },
          // Nothing of these reaches the timeline's rows.
          [](const c::AttentionFactsChanged&) {},
          [](const c::AttentionIssuesChanged&) {},
          [](const c::PermissionsAdded&) {},
          [](const c::PermissionsResolved&) {},
          [](const c::AgentsChanged&) {},
          [](const c::DirectoryChanged&) {},
          [](const c::WireDirectorySnapshot&) {},
          [](const c::CursorAdvanced&) {},
          [](const c::ConnectionChanged&) {},
          [](const c::SyncIssuesChanged&) {},
          [](const c::ControlChanged&) {},
      },
      change.value);
}

void TimelineListModel::applyTurnChanged(const domain::ChatTurn& turn) {
  State& s = *state_;
  if (!matchesAgent(turn.agentID)) return;
  const auto found = s.turns.find(turn.id);
  // Compared before putTurn stores the new value. An equal turn is still stored and announced, and
  // typing is refreshed, but the frame version stays as it is.
  const bool changed = found == s.turns.end() || !(found->second == turn);
  s.putTurn(turn);
  notify(Member::turns);
  refreshTyping();
  if (changed) {
    raiseFrameVersion();
    traceDisplay({}, {turn});
  }
}

void TimelineListModel::applyStepGroups(const std::vector<domain::StepGroup>& groups) {
  State& s = *state_;
  bool any = false;
  for (const domain::StepGroup& group : groups) {
    if (!matchesAgent(group.agentID)) continue;
    // Groups without a turn share the list under the empty key. The ID is looked up within this
    // one list: a match is replaced in place, otherwise the group is appended.
    std::vector<domain::StepGroup>& list = s.nativeStepGroups[group.turnID.value_or("")];
    const auto same = std::find_if(list.begin(), list.end(), [&](const domain::StepGroup& g) { return g.id == group.id; });
    if (same != list.end()) {
      *same = group;
    } else {
      list.push_back(group);
    }
    any = true;
  }
  // Sorts each list once the whole batch is in. The sort is stable: starts of 5, 3, 5 become 3, 5,
  // 5, with the two fives in their former order.
  for (auto& [key, list] : s.nativeStepGroups) {
    std::stable_sort(list.begin(), list.end(),
                     [](const domain::StepGroup& a, const domain::StepGroup& b) { return a.startedAt < b.startedAt; });
  }
  if (any) notify(Member::nativeStepGroups);
}

// Shared by both snapshot overloads, which call it before they replace the rows. With
// preservingStepGroups the held groups stay and those of the snapshot are merged in by ID; without
// it, a snapshot that carries no stepGroups leaves none.
void TimelineListModel::applySnapshotTurnsAndGroups(const domain::TolmSnapshot& snapshot, bool preservingStepGroups) {
  State& s = *state_;
  // The active IDs are cleared together with the turns, so none refers to a turn that is gone.
  // With the map empty, applyTurnChanged sees a turn as changed at its first occurrence and raises
  // the frame version for it.
  if (!s.turns.empty()) {
    s.turns.clear();
    s.activeTurnIDs.clear();
    notify(Member::turns);
  }
  for (const domain::ChatTurn& turn : snapshot.turns) applyTurnChanged(turn);
  if (!preservingStepGroups && !s.nativeStepGroups.empty()) {
    s.nativeStepGroups.clear();
    notify(Member::nativeStepGroups);
  }
  if (snapshot.stepGroups) applyStepGroups(*snapshot.stepGroups);
}

void TimelineListModel::apply(const domain::TolmSnapshot& snapshot, bool preservingStepGroups) {
  applySnapshotTurnsAndGroups(snapshot, preservingStepGroups);
  std::vector<domain::ChatMessage> messages;
  messages.reserve(snapshot.messages.size());
  for (const domain::ChatMessage& message : snapshot.messages) messages.push_back(timelineMessage(message));
  replaceDisplay(std::move(messages));
}

// Takes over the message vector and normalises it in place, where the overload above builds a
// second vector message by message. The caller's snapshot.messages is left moved-from. Both
// overloads run the same sequence, so a new step belongs in both.
void TimelineListModel::apply(domain::TolmSnapshot&& snapshot, bool preservingStepGroups) {
  applySnapshotTurnsAndGroups(snapshot, preservingStepGroups);
  std::vector<domain::ChatMessage> messages = std::move(snapshot.messages);
  for (domain::ChatMessage& message : messages) normaliseInPlace(message);
  replaceDisplay(std::move(messages));
}

// Values compare only within one scope: with the tail at 7, a message at 8 is beyond it and one at
// 7 or 6 is not. Another scope gives false, while a position absent on either side gives true. An
// empty display or a tail without a source gives false, so the first message to reach an empty
// timeline is not counted as unread.
bool TimelineListModel::isBeyondKnownTail(const domain::ChatMessage& message) const {
  const State& s = *state_;
  const std::vector<std::string>& order = s.display->order();
  if (order.empty()) return false;
  const domain::ChatMessage* tail = s.sources.find(order.back());
  if (!tail) return false;
  if (!message.position || !tail->position) return true;
  if (tail->position->scope != message.position->scope) return false;
  return tail->position->value < message.position->value;
}

}  // namespace varn::timeline
