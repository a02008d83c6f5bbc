#pragma once
// Plan-mode requests on a device session ("paseoPlanMode"): a read is
// answered at once; a write passes a per-session admission (the session has
// the plan-mode capability, remembers at most 256 write ids and ignores a
// repeated one) and runs on the engine's one relay write task, which answers
// when the change is done. The reply is the bare "paseoPlanModeResponse"
// document on the session's send order; no completion record. Never throws.

#include "connector/ingress/request_context.h"
#include "connector/requests/paseo_plan_modes.h"
#include "domain/paseo_plan_mode_wire.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector {

class EngineReplying;
class PairingBook;
class PaseoPlanWrites;

class PaseoPlanRequests {
 public:
  static constexpr std::size_t maximumWriteIDs = 256;

  // What the requests use of the engine beside the modes' faces; the
  // engine's, outliving the requests.
  struct Faces {
    PaseoPlanModes::Faces modes;
    EngineReplying& replying;
    // A task the engine's stop neither tracks nor waits for.
    std::function<support::TaskHandle<void>(std::function<support::Task<void>()>)> launch;
  };

  PaseoPlanRequests(Faces faces, PaseoPlanWrites& writes, PairingBook& book)
      : engine_(std::move(faces)), writes_(writes), modes_(engine_.modes, writes, &book) {}

  support::Task<void> dispatchPaseoPlanMode(RequestContext context, domain::PaseoPlanModeWire::Request request) const;

 private:
  // `ticket`: the request's own, so the reply goes to the leg and session
  // generation the write came from.
  support::Task<void> runPaseoPlanWrite(domain::PaseoPlanModeWire::Request request, support::Uuid connID,
                                        support::Uuid generation, std::optional<IngressTicket> ticket) const;
  void sendPaseoPlanMode(const IngressBinding& binding, const domain::PaseoPlanModeWire::Response& response,
                         const support::Uuid& connID, const support::Uuid& generation) const;

  Faces engine_;
  PaseoPlanWrites& writes_;
  PaseoPlanModes modes_;
};

}  // namespace varn::connector
