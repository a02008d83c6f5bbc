/*
 * Compares sync events and records by value and tells content events from those that steer the
 * feed. Equality of two events first matches their variant cases, then hands both payloads to the
 * overload of same for that case. Those overloads lean on the equality of the domain types they
 * carry, and on textEquals for single ids and positions. A record event leads back into record
 * equality, so events and records compare recursively.
 */
#include "domain/sync_event.h"

namespace varn::domain {
namespace {

// Payload equality of the event cases, field by field.
bool same(const sync_event::SnapshotReplaced& a, const sync_event::SnapshotReplaced& b) { return a.snapshot == b.snapshot; }
bool same(const sync_event::AgentChanged& a, const sync_event::AgentChanged& b) { return a.agent == b.agent; }
// Ids go through textEquals rather than ==, so canonically equivalent spellings of one id count as
// the same.
bool same(const sync_event::AgentRemoved& a, const sync_event::AgentRemoved& b) { return textEquals(a.id, b.id); }
bool same(const sync_event::DirectoryComplete& a, const sync_event::DirectoryComplete& b) {
  return valueEquals(a.agentIDs, b.agentIDs);
}
bool same(const sync_event::MessageAppended& a, const sync_event::MessageAppended& b) { return a.message == b.message; }
// All four fields count: the same text for the same part is still a different event when it
// belongs to another revision.
bool same(const sync_event::MessageDelta& a, const sync_event::MessageDelta& b) {
  return textEquals(a.messageID, b.messageID) && a.partIndex == b.partIndex && a.delta == b.delta &&
         valueEquals(a.version, b.version);
}
bool same(const sync_event::PartAppended& a, const sync_event::PartAppended& b) {
  return textEquals(a.messageID, b.messageID) && a.part == b.part;
}
bool same(const sync_event::PartStateChanged& a, const sync_event::PartStateChanged& b) {
  return textEquals(a.messageID, b.messageID) && a.partIndex == b.partIndex && a.toolState == b.toolState &&
         valueEquals(a.presentation, b.presentation);
}
bool same(const sync_event::SubagentRefChanged& a, const sync_event::SubagentRefChanged& b) {
  return textEquals(a.messageID, b.messageID) && a.partIndex == b.partIndex && a.ref == b.ref;
}
bool same(const sync_event::MessageStateChanged& a, const sync_event::MessageStateChanged& b) {
  return textEquals(a.messageID, b.messageID) && a.state == b.state;
}
bool same(const sync_event::TurnChanged& a, const sync_event::TurnChanged& b) { return a.turn == b.turn; }
bool same(const sync_event::StepChanged& a, const sync_event::StepChanged& b) { return a.group == b.group; }
bool same(const sync_event::AttentionFacts& a, const sync_event::AttentionFacts& b) {
  return valueEquals(a.facts, b.facts);
}
bool same(const sync_event::AttentionIssues& a, const sync_event::AttentionIssues& b) {
  return valueEquals(a.issues, b.issues);
}
bool same(const sync_event::PermissionAdded& a, const sync_event::PermissionAdded& b) { return a.request == b.request; }
bool same(const sync_event::PermissionResolved& a, const sync_event::PermissionResolved& b) {
  return textEquals(a.id, b.id);
}
bool same(const sync_event::ControlObserved& a, const sync_event::ControlObserved& b) {
  return textEquals(a.agentID, b.agentID) && a.state == b.state;
}
bool same(const sync_event::SequenceAdvanced& a, const sync_event::SequenceAdvanced& b) {
  return textEquals(a.opaque, b.opaque);
}
bool same(const sync_event::Record& a, const sync_event::Record& b) { return a.record == b.record; }
bool same(const sync_event::SynchronizationFailed& a, const sync_event::SynchronizationFailed& b) {
  return a.code == b.code;
}
// There are no fields to compare, so two events of this case are equal as soon as their cases
// match.
bool same(const sync_event::ResyncRequired&, const sync_event::ResyncRequired&) { return true; }
bool same(const sync_event::SequenceReset&, const sync_event::SequenceReset&) { return true; }

}  // namespace

// The vectors compare element by element, so the same events in another order make a different
// record, as does a different checkpoint under the same id.
bool operator==(const SyncRecord& a, const SyncRecord& b) {
  return textEquals(a.id, b.id) && a.events == b.events && valueEquals(a.checkpoint, b.checkpoint);
}

VARN_DOMAIN_DEFINE_RECORD(SyncEvent)

bool SyncEvent::isContent() const {
  // Reads the constant from the type of the held case, so a case added to the variant must declare
  // kContent or this stops compiling.
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::kContent; }, value);
}

bool operator==(const SyncEvent& a, const SyncEvent& b) {
  // Must come before the visit, since std::get throws when the other event holds a different case.
  // It also keeps apart cases of the same shape: AgentRemoved and PermissionResolved each hold
  // just an id, but sit at indexes 2 and 15.
  if (a.value.index() != b.value.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using Case = std::decay_t<decltype(left)>;
        // A new case also needs its own overload of same above, or this call does not compile.
        return same(left, std::get<Case>(b.value));
      },
      a.value);
}

}  // namespace varn::domain
