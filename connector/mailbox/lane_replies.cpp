// The replies of the provider, options, projects and catalog lanes: provider
// status, creation options and thread catalogs for new threads, answered from
// the agent/model lane's reads and the host page cache within the read's
// budget (at most 7 s after the read arrived).
#include <algorithm>
#include <utility>
#include <variant>

#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_bindings.h"
#include "connector/lane/core/creation_options_reads.h"
#include "connector/mailbox/read_checks.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/model/creation_options_wire.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/model/provider_status_wire.h"
#include "observability/log_record.h"
#include "relay/relay_transport_error.h"
#include "support/error.h"

namespace varn::connector {

namespace {

using mailbox_detail::invalid;
using mailbox_detail::sameOperation;
using observability::LogLevel;
using observability::public_;
using Rejection = relay::RelayReadRejection::Code;
constexpr std::uint64_t budgetCapMilliseconds = 7'000;
// Compared with the encoded reply plus the sealing overhead, so the usable payload is smaller than
// this by relay::sealOverheadBytes.
constexpr std::size_t optionsReplyLimit = 262'144;



// Counts from the arrival of the read, not from now, so time already spent waiting is charged to
// the budget. A remaining time of 2,500 ms gives a cutoff 2.5 s after arrival, 9,500 ms is cut to
// 7 s, and 0 gives the arrival itself. Taking the minimum first also keeps a huge unsigned value
// out of the signed milliseconds.
support::Instant cutoffOf(support::Instant received, std::uint64_t remainingMs) {
  return support::addSaturating(received, std::chrono::milliseconds(std::min(remainingMs, budgetCapMilliseconds)));
}

}  // namespace

support::Task<std::optional<support::Bytes>> HTTPSReadMailbox::providerReply(const Read& read, support::ByteView body) {
  const ProviderStatusRequest asked = ProviderStatusWire::decodeUplink(body);
  // A body that names another operation, or gives no remaining time, gets no reply at all; the
  // other two lanes call invalid() for the same fault.
  if (!sameOperation(asked.requestID, read.claim.operation) || !asked.remainingMs) co_return std::nullopt;
  const support::Instant cutoff = cutoffOf(read.received, *asked.remainingMs);
  std::optional<ProviderStatusDownlink> answer = co_await engine_->creationOptions().providerDirectory(
      asked.eco, asked.read.value_or(CreationOptionsRead::cacheAllowed), cutoff, true, read.authorized);
  // The three conditions are sampled once, after the query, and used for both the decision and the
  // logged reason, so the two cannot disagree. An answer that arrives exactly at the cutoff
  // already counts as late.
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  const bool authorized = read.authorized();
  const bool inTime = engine_->logging().clock().monotonicNow() < cutoff;
  if (answer && !cancelled && authorized && inTime) {
    co_return ProviderStatusWire::encodeDownlink(asked.requestID, asked.eco, *answer);
  }
  // The first matching cause wins: a query both cancelled and past its cutoff is logged as
  // cancelled. queryDidNotReturn remains for the case where nothing else failed but the query gave
  // no answer.
  const std::string reason = cancelled     ? "cancelled"
                             : !authorized ? "authorizationLost"
                             : !inTime     ? "queryDeadline"
                                           : "queryDidNotReturn";
  engine_->logging().log(LogLevel::info, "relay.data", "Provider status query ended without a reply",
                         "providerQueryEnded",
                         {{"operation", public_(shortOperation(read.claim.operation))}, {"reason", public_(reason)}});
  co_return std::nullopt;
}

support::Task<support::Bytes> HTTPSReadMailbox::optionsReply(const Read& read, support::ByteView body) {
  const CreationOptionsRequest asked = CreationOptionsWire::decodeUplink(body);
  // The code below dereferences remainingMs without another test, so invalid() must not return.
  if (!sameOperation(asked.requestID, read.claim.operation) || !asked.provider || !asked.remainingMs) invalid();
  const support::Instant cutoff = cutoffOf(read.received, *asked.remainingMs);
  std::optional<ResolvedCreationOptions> resolved =
      co_await engine_->creationOptions().resolve(asked, true, std::nullopt, cutoff);
  // No result still becomes a proper downlink with a reason, so the device gets an answer to its
  // request instead of silence.
  if (!resolved) resolved = ResolvedCreationOptions{creation_options_payload::Unavailable{"source-unavailable"}, {}};
  support::Bytes reply = CreationOptionsWire::encodeDownlink(asked.requestID, asked.eco, resolved->payload,
                                                             resolved->life);
  // Measured with the overhead, since the reply grows by that much when sealed. An oversized
  // answer is replaced whole, never cut, by a short capacity-exceeded one that carries no life
  // value.
  if (reply.size() + relay::sealOverheadBytes > optionsReplyLimit) {
    reply = CreationOptionsWire::encodeDownlink(asked.requestID, asked.eco,
                                                creation_options_payload::Unavailable{"capacity-exceeded"},
                                                std::nullopt);
  }
  co_return reply;
}

support::Task<support::Bytes> HTTPSReadMailbox::catalogReply(const Read& read, support::ByteView body) {
  const DataPlaneCodec::DeviceRequest decoded = DataPlaneCodec::decodeDeviceRequest(body);
  const auto* asked = std::get_if<DataPlaneCodec::request::ThreadCatalog>(&decoded);
  // The decoder accepts several kinds of device request; get_if gives null for any but a thread
  // catalog, and that must be tested before the fields are read.
  if (!asked || !sameOperation(asked->requestID, read.claim.operation) || !asked->remainingMs) invalid();
  const support::Uuid operation = read.claim.operation;
  const support::Instant cutoff = cutoffOf(read.received, *asked->remainingMs);
  // Everything after this is judged against the sample: the binding may change during the waits,
  // so each path asks the engine again before it answers.
  std::optional<CreationSample> sample = co_await engine_->sampleWhenReady(asked->eco, false, cutoff);
  if (!sample) co_return encodeHTTPReadRejection(Rejection::unavailable, operation);
  // Stays in its default state when there is no source, which is what encodes as the empty
  // catalog.
  ThreadCatalogFactsWire facts;
  if (!sample->source) {
    // Bound without a source: an empty catalog, unless a source came meanwhile.
    if (!engine_->sourceAbsentStill(asked->eco, *sample)) co_return encodeHTTPReadRejection(Rejection::staleRead, operation);
  } else {
    std::exception_ptr failure;
    try {
      facts = co_await engine_->hostCache().serveDirectory(std::string(support::rawValue(asked->eco)), sample->id,
                                                           asked->force, cutoff);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Cancellation goes on to the caller as such; only real source failures are logged and
      // answered as unavailable.
      if (support::isCancellation(failure)) std::rethrow_exception(failure);
      engine_->logging().log(LogLevel::warning, "relay.data", "HTTPS catalog source unavailable",
                             "catalogHTTPUnavailable");
      co_return encodeHTTPReadRejection(Rejection::unavailable, operation);
    }
    // The directory was awaited, so the registration may have been replaced since the sample.
    // Facts from the earlier source are then refused as staleRead instead of being passed off as
    // current.
    if (!engine_->sourceServes(asked->eco, *sample)) co_return encodeHTTPReadRejection(Rejection::staleRead, operation);
    engine_->hostCache().releaseGates();
  }
  support::Bytes reply = DataPlaneCodec::encodeCatalog(facts, asked->requestID, asked->eco);
  // The limit is the relay's own for this lane and covers the sealed size. Too large a catalog is
  // rejected, not shortened, so the device never takes a partial list for the full one.
  if (reply.size() + relay::sealOverheadBytes > relay::maxReplyBytes(relay::RelayReadLane::catalog)) {
    co_return encodeHTTPReadRejection(Rejection::capacityExceeded, operation);
  }
  co_return reply;
}

}  // namespace varn::connector
