#pragma once
// A conversation on the fake host for the listener's tests against the
// connector engine itself (connector/peer/tests/peer_road.h builds the
// engine with its production peer operations and the Paseo tunnel): agent
// "a1" with a message "m1" and a pending tool permission "p1", agent "a2"
// idle.

#include <memory>
#include <string>

#include "connector/peer/tests/peer_road.h"

namespace varn::peer_listener::testing {

inline domain::ChatMessage agentMessage(std::string id) {
  domain::ChatMessage m;
  m.id = std::move(id);
  m.agentID = "a1";
  m.role = domain::MessageRole::agent;
  m.parts.push_back(domain::MessagePart::text("text of " + m.id));
  return m;
}

// The attention source of "p1".
inline domain::AttentionSourceReference pendingSource() {
  domain::AttentionSourceReference source;
  source.id.key = {"host-1", "a1"};
  source.id.kind = domain::AttentionKind::approval;
  source.id.objectID = "p1";
  source.id.generation = "g1";
  source.version = domain::TranscriptCoordinate{"v", 1};
  return source;
}

inline domain::TolmSnapshot hostConversation() {
  domain::TolmSnapshot s = peer_road::snapshotOf({peer_road::agent("a1", "claude"), peer_road::agent("a2", "claude")});
  domain::PermissionRequest p;
  p.id = "p1";
  p.agentID = "a1";
  p.title = "Allow?";
  p.kind = domain::PermissionKind::tool;
  p.actions = {{"allow", "Allow", domain::PermissionActionStyle::approve},
               {"deny", "Deny", domain::PermissionActionStyle::deny}};
  s.permissions = {p};
  domain::AttentionFact fact;
  fact.source = pendingSource();
  fact.target = domain::AttentionTargetPermission{};
  fact.eventAt = support::Date{5};
  s.attentionFacts = std::vector<domain::AttentionFact>{fact};
  s.messages = {agentMessage("m1")};
  return s;
}

// The harness owns its engine; the listener's engine borrows it.
inline std::shared_ptr<connector::ConnectorEngine> borrowedEngine(engine_fakes::Harness& h) {
  return std::shared_ptr<connector::ConnectorEngine>(std::shared_ptr<void>(), h.engine.get());
}

}  // namespace varn::peer_listener::testing
