#pragma once
// What the handler of one admitted device request is given: the request's
// identity and timing, and the binding that travels with every reply it
// writes.
//
// Request routing makes one `RequestContext` per routed request and hands it
// to the handler it calls (connector/ingress/device_request_handlers.h). A
// handler passes `binding` unchanged to every reply it sends (the response
// send and the service delivery, connector/ingress/response_send.h), and
// copies the whole context into each child task it starts for the request: C++
// has no task-local values, so the copy is how a child's replies are still
// counted against the request's work item. A plain value.

#include <cstdint>
#include <optional>

#include "connector/scheduling/box_nonce.h"
#include "connector/scheduling/ingress_binding.h"
#include "pairing/relay_frame.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/uuid.h"

namespace varn::connector {

struct RequestContext {
  // The request's ticket (always set by routing: leg generation, session
  // generation, connID), the scheduler work item whose body serves it, and
  // whether a late reply may still pass (only the timeout answers set it).
  IngressBinding binding;
  support::Uuid connID;             // the frame header's connection id
  support::Uuid generation;         // the session generation the request was admitted under
  std::uint64_t legGeneration = 0;  // the relay leg that carried the frame
  std::uint32_t seq = 0;            // the frame header's sequence number
  pairing::SeqGapEvent gap;         // the frame's sequence verdict
  support::Instant enqueuedAt;      // when the frame was read off the leg (monotonic)
  support::Date started;            // the handler start, from the engine clock
  // The nonce of the sealed box the request came in (none when unknown): a
  // replay of the box has the same one, a request sent again a new one.
  BoxNonce boxNonce;

  // The context routing makes for a request: the ticket is bound from the
  // request's own identity; `workID` is the scheduler's work item, if any.
  static RequestContext routed(const pairing::RelayFrameHeader& header, const support::Uuid& generation,
                               std::uint64_t legGeneration, pairing::SeqGapEvent gap, support::Instant enqueuedAt,
                               support::Date started, std::optional<support::Uuid> workID);

  friend bool operator==(const RequestContext&, const RequestContext&);
};

}  // namespace varn::connector
