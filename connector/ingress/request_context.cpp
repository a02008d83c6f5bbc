#include "connector/ingress/request_context.h"

namespace varn::connector {

RequestContext RequestContext::routed(const pairing::RelayFrameHeader& header, const support::Uuid& generation,
                                      std::uint64_t legGeneration, pairing::SeqGapEvent gap,
                                      support::Instant enqueuedAt, support::Date started,
                                      std::optional<support::Uuid> workID) {
  RequestContext context;
  context.binding.ticket = IngressTicket{legGeneration, generation, header.connID};
  context.binding.workID = workID;
  context.connID = header.connID;
  context.generation = generation;
  context.legGeneration = legGeneration;
  context.seq = header.seq;
  context.gap = gap;
  context.enqueuedAt = enqueuedAt;
  context.started = started;
  return context;
}

bool operator==(const RequestContext&, const RequestContext&) = default;

}  // namespace varn::connector
