#include "connector/requests/paseo_plan_requests.h"

#include <utility>

#include "connector/engine/engine_service.h"
#include "connector/ingress/response_send.h"
#include "connector/requests/paseo_plan_writes.h"
#include "connector/requests/requests_internal.h"
#include "support/json_codec.h"

namespace varn::connector {

namespace {

namespace wire = domain::PaseoPlanModeWire;

// The session is still the one that asked, has the capability, and Paseo is on.
PaseoPlanModes::Admitted sessionAdmission(support::Uuid connID, support::Uuid generation) {
  return PaseoPlanModes::Admitted{connID, generation, [](SessionSection& section) {
                                    const Session* session = section.session();
                                    if (!session || !session->paseoPlanMode) return false;
                                    if (section.tombstoned()) return false;
                                    return section.switchedOn(Ecosystem::paseo);
                                  }};
}

}  // namespace

support::Task<void> PaseoPlanRequests::dispatchPaseoPlanMode(RequestContext context, wire::Request request) const {
  const Faces& core = engine_;
  const support::Uuid connID = context.connID;
  const support::Uuid generation = context.generation;
  if (!request.modeID) {
    std::optional<wire::Response> response;
    try {
      response = co_await modes_.paseoPlanModeResponse(request, sessionAdmission(connID, generation), nullptr, false);
    } catch (...) {
      // Only a cancellation of the request's task leaves the routine.
    }
    if (response) sendPaseoPlanMode(context.binding, *response, connID, generation);
    co_return;
  }

  const PaseoPlanRequests* self = this;
  const PaseoPlanModes::Admitted admitted = sessionAdmission(connID, generation);
  PaseoPlanWrites& writes = writes_;
  // The session's write ids and the one write task in one step: the writes'
  // lock inside the state lock, in their ranks' order.
  const auto admitWrite = [&](SessionSection& section) -> std::optional<wire::Outcome> {
    if (!admitted.holds(section)) return wire::Outcome::unsupported;
    std::set<support::Uuid>& writeIDs = section.session()->paseoPlanWriteIDs;
    if (writeIDs.contains(request.requestID)) return std::nullopt;  // a repeat: no reply
    if (writeIDs.size() >= maximumWriteIDs) return wire::Outcome::rejected;
    writeIDs.insert(request.requestID);
    return writes.with([&](PaseoPlanWriteState& state) -> std::optional<wire::Outcome> {
      if (state.writeTask) return wire::Outcome::rejected;
      // Its first step is posted, so it cannot clear the field before it is set.
      support::TaskHandle<void> task =
          core.launch([self, request, connID, generation, ticket = context.binding.ticket]() -> support::Task<void> {
            return self->runPaseoPlanWrite(request, connID, generation, ticket);
          });
      state.writeTask = PaseoPlanWriteTask{request.requestID, std::move(task)};
      return std::nullopt;
    });
  };
  const std::optional<wire::Outcome> immediate = core.modes.sessions.withSession(connID, generation, admitWrite);
  if (immediate) sendPaseoPlanMode(context.binding, wire::Response(request, *immediate), connID, generation);
}

support::Task<void> PaseoPlanRequests::runPaseoPlanWrite(wire::Request request, support::Uuid connID,
                                                         support::Uuid generation,
                                                         std::optional<IngressTicket> ticket) const {
  const support::Uuid requestID = request.requestID;
  std::optional<wire::Response> response;
  try {
    response = co_await modes_.paseoPlanModeResponse(request, sessionAdmission(connID, generation), nullptr, false);
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) response.reset();
  } catch (...) {
    response.reset();  // cancelled: the engine stopped
  }
  // Not bound to the ingress work item that delivered the write: that one
  // finished long ago, and its expiry must not hold this answer back.
  if (response) sendPaseoPlanMode(IngressBinding{ticket, std::nullopt, false}, *response, connID, generation);
  writes_.with([&](PaseoPlanWriteState& state) {
    if (state.writeTask && state.writeTask->id == requestID) state.writeTask.reset();
  });
}

void PaseoPlanRequests::sendPaseoPlanMode(const IngressBinding& binding, const wire::Response& response,
                                          const support::Uuid& connID, const support::Uuid& generation) const {
  support::Bytes bytes;
  try {
    const std::string text = support::encodeJsonText(response);
    bytes.assign(text.begin(), text.end());
  } catch (...) {
    recordEncodeFailure(engine_.replying, connID, "paseo", requests_detail::errorDescription(std::current_exception()));
    return;
  }
  // The reply goes to the generation the request came with.
  IngressBinding bound = binding;
  bound.ticket = IngressTicket{binding.ticket ? binding.ticket->legGeneration : 0, generation, connID};
  sendResponse(engine_.replying, bound, connID, std::move(bytes));
}

}  // namespace varn::connector
