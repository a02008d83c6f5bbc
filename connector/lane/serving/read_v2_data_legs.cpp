// Read relay v2 data legs: from an announced ticket to a served leg, each way
// out logged once with the ticket.

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/lane_engine.h"
#include "connector/lane/serving/agent_model_lane.h"
#include "connector/transport/read_relay_v2.h"
#include "connector/transport/relay_connection_observation.h"
#include "support/error.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using observability::public_;

// substr clamps the length, so a shorter text comes back whole and an empty one stays empty.
std::string firstTwelve(std::string_view text) { return std::string(text.substr(0, 12)); }

}  // namespace

void AgentModelLane::logReadV2Ticket(const ReadRelayV2Ticket& ticket, std::string event, std::string outcome,
                                     std::optional<std::string> noticeID) {
  // Taken from the monotonic clock, so the difference between two records is elapsed time even if
  // the wall clock is changed.
  const auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(
      engine_.clock().monotonicNow().time_since_epoch());
  observability::LogFields fields{{"deviceLeg", public_(firstTwelve(ticket.deviceLeg))},
                                  {"controlLeg", public_(firstTwelve(ticket.controlLeg))},
                                  {"outcome", public_(std::move(outcome))},
                                  {"uptimeMs", public_(std::to_string(uptime.count()))}};
  if (noticeID) fields.insert_or_assign("noticeID", public_(std::move(*noticeID)));
  engine_.log(LogLevel::info, "relay.connection", "read-v2 data connection lifecycle", std::move(event),
              std::move(fields), firstTwelve(ticket.connID.text()));
}

// Checks the session, dials, confirms the ticket, then serves the leg. The parameters are taken by
// value so that the coroutine frame owns them across every suspension.
support::Task<void> AgentModelLane::connectReadRelayV2Data(ReadRelayV2Ticket ticket,
                                                           std::shared_ptr<RelayTransporting> transport,
                                                           std::shared_ptr<ReadRelayV2Connections> connections,
                                                           std::optional<std::string> noticeID) {
  const auto unavailable = [&](std::string outcome) {
    logReadV2Ticket(ticket, "readRelayV2DataUnavailable", std::move(outcome), noticeID);
  };
  const bool cancelledAtStart = support::isCancelled(co_await support::cancellationState);
  if (cancelledAtStart) {
    unavailable("taskCancelled");
    co_return;
  }
  // A missing session and one that does not read over v2 both give false, so neither causes a
  // dial.
  const bool readsOverV2 = engine_.sessions().withSession(ticket.connID, std::nullopt, [](SessionSection& section) {
    const Session* session = section.session();
    return session && session->agentModelReadV2;
  });
  if (!readsOverV2) {
    unavailable("primarySessionUnavailable");
    co_return;
  }

  logReadV2Ticket(ticket, "readRelayV2DataDial", "started", noticeID);
  std::shared_ptr<RelayLeg> leg;
  std::exception_ptr failure;
  try {
    leg = co_await transport->readRelayV2Leg(ticket);
    // A null leg is turned into an error here so that it takes the same exit as a dial that threw.
    if (!leg) support::raise(RelayTransportError::legUnavailable, "no read relay data leg");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    unavailable(RelayConnectionObservation::errorCode(failure));
    co_return;
  }

  // A ticket replaced or withdrawn while dialling: the leg is not served.
  bool confirmed = false;
  // co_await is not allowed in a catch handler, so a cancellation is only noted here and the leg
  // is closed further down. Other exceptions go on to the caller.
  bool cancelled = false;
  try {
    confirmed = co_await connections->confirmAttachment(ticket);
  } catch (const std::exception& e) {
    if (!support::isCancellation(e)) throw;
    cancelled = true;
  }
  // A cancelled confirmation leaves `confirmed` false, so it is also logged as "ticketRetired".
  if (!confirmed) {
    unavailable("ticketRetired");
    // In Asio, a coroutine that has been cancelled throws at its next co_await by default.
    // Clearing the state first lets the close below run.
    if (cancelled) co_await boost::asio::this_coro::reset_cancellation_state();
    co_await leg->close();
    co_return;
  }
  logReadV2Ticket(ticket, "readRelayV2DataAttached", "attached", noticeID);
  // Awaited rather than spawned, so this coroutine lasts as long as the leg is served.
  co_await engine_.transports().serveAgentModelLeg(leg, ticket.connID);
}

}  // namespace varn::connector
