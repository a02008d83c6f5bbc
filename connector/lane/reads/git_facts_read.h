#pragma once
// One git facts read as any of its three roads hands it over: the main leg
// (a binding, no lane reply), the agent/model lane (the lane's reply
// operation, its cutoff and the notice order its admission drew) and the git
// facts operation (a capture of the answer and what the operation knew of
// the session when it accepted it).

#include <cstdint>
#include <optional>

#include "connector/model/agent_model_reply.h"
#include "connector/scheduling/ingress_binding.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/uuid.h"

namespace varn::connector {

// What a git facts operation knew of its session when it accepted the
// operation; stands in for a session that is no longer registered.
struct GitDetachedAuthorization {
  bool force = false;
  bool readBudget = false;
  friend bool operator==(const GitDetachedAuthorization&, const GitDetachedAuthorization&) = default;
};

struct GitFactsRead {
  support::Bytes payload;  // the request's plaintext, a "gitFacts" JSON object
  support::Uuid connID;
  support::Uuid generation;
  AgentModelReply agentModelReply;  // the lane's or the operation's capture; empty on the main leg
  std::optional<support::Instant> laneCutoff;
  std::optional<std::uint64_t> ingressNoticeOrder;
  std::optional<GitDetachedAuthorization> detachedAuthorization;
  IngressBinding binding;  // the main leg's request binding
};

}  // namespace varn::connector
