#pragma once
// Thread catalog reads: the machines, project directories and directory
// entries of one ecosystem, served from the host page cache once the
// ecosystem's creation binding is ready, within the device's read budget,
// answered "threadCatalogResponse" through the service delivery (on the main
// leg, or through the lane's reply operation).
//
// A read ends silently when its session is gone or replaced, or when its
// deadline passes before the cache was asked; a rejected budget is counted
// and logged; a binding that changed while the cache served drops the facts
// ("bridgeError", no answer), and so does a serve the source did not finish
// by the deadline. Never throws.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "connector/engine/creation_bindings.h"
#include "connector/lane/core/lane_sampling.h"
#include "connector/ingress/request_context.h"
#include "connector/ingress/response_send.h"
#include "connector/model/device_request.h"
#include "connector/model/git_facts_wire.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

class LaneEngine;
class EngineLogging;
class EngineSessions;
class HostPageCache;

// The git facts reads' budget decision, counted from the request's enqueue
// instant when that came first.
namespace CatalogReadBudget {
using GitFactsWire::budget::Accepted;
using GitFactsWire::budget::Legacy;
using GitFactsWire::budget::Rejected;
using Decision = GitFactsWire::GitReadBudgetDecision;

// No budget: legacy. A positive budget of a session that negotiated read
// budgets: accepted until the earlier of `now` and `enqueuedAt`, advanced by
// the budget (a budget past the largest signed 64-bit millisecond count
// counts as that). Anything else: rejected.
Decision decide(std::optional<std::uint64_t> remainingMs, bool negotiated, support::Instant now,
                support::Instant enqueuedAt);
}  // namespace CatalogReadBudget

// One catalog read, from either road.
struct CatalogRead {
  Ecosystem eco = Ecosystem::happy;
  std::string requestID;
  bool force = false;
  std::optional<std::uint64_t> remainingMs;
  support::Uuid connID;
  support::Uuid generation;
  support::Instant enqueuedAt;
  support::Date started;
  AgentModelReply agentModelReply;  // empty on the main leg
  IngressBinding binding;           // the main leg's request binding
};

class CatalogReads {
 public:
  // What the reads use of the engine: the references are the engine's and
  // outlive the reads; `cache` is none without a host page cache.
  struct Faces {
    EngineLogging& log;
    DeviceReplies& replies;
    EngineSessions& sessions;
    CreationBindings& creation;
    std::shared_ptr<HostPageCache> cache;
    std::shared_ptr<support::Clock> clock;
    LaneSampling sampleWhenReady;
  };

  explicit CatalogReads(Faces faces) : faces_(std::move(faces)) {}

  support::Task<void> handleCatalogRequest(CatalogRead read) const;
  // The main leg's entry.
  support::Task<void> handleCatalogRequest(RequestContext context,
                                           DataPlaneCodec::request::ThreadCatalog request) const;

 private:
  Faces faces_;
};

// The faces of the reads over the engine, answering through `replies`.
CatalogReads::Faces catalogReadFaces(LaneEngine& engine, DeviceReplies& replies);

}  // namespace varn::connector
