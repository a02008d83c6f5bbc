#include "connector/lane/reads/catalog_reads.h"

#include <cmath>
#include <algorithm>
#include <utility>

#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/lane_engine.h"
#include "connector/ingress/creation_sources.h"
#include "connector/lane/core/lane_parking.h"
#include "connector/lane/core/lane_sections.h"
#include "connector/model/data_plane_replies.h"
#include "support/error_description.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using observability::public_;

std::int64_t millisecondsSince(const EngineLogging& log, support::Date start) {
  return static_cast<std::int64_t>(std::llround(log.now().secondsSince(start) * 1e6)) / 1000;
}

}  // namespace

CatalogReads::Faces catalogReadFaces(LaneEngine& engine, DeviceReplies& replies) {
  return CatalogReads::Faces{engine,
                             replies,
                             engine.deviceSessions(),
                             engine.creation(),
                             engine.hostCache(),
                             engine.sharedClock(),
                             laneSampling(engine.weakSelf())};
}

namespace CatalogReadBudget {
Decision decide(std::optional<std::uint64_t> remainingMs, bool negotiated, support::Instant now,
                support::Instant enqueuedAt) {
  return GitFactsWire::readBudgetDecision(remainingMs, negotiated, std::min(now, enqueuedAt));
}
}  // namespace CatalogReadBudget

support::Task<void> CatalogReads::handleCatalogRequest(RequestContext context,
                                                       DataPlaneCodec::request::ThreadCatalog request) const {
  CatalogRead read{request.eco,           request.requestID, request.force, request.remainingMs, context.connID,
                   context.generation,    context.enqueuedAt, context.started, nullptr,            context.binding};
  co_await handleCatalogRequest(std::move(read));
}

support::Task<void> CatalogReads::handleCatalogRequest(CatalogRead read) const {
  const Faces& engine = faces_;
  const std::string ecoName(support::rawValue(read.eco));
  const std::optional<bool> negotiated = engine.sessions.sessionReadBudget(read.connID, read.generation);
  if (!negotiated) co_return;

  const support::Instant now = engine.log.clock().monotonicNow();
  const CatalogReadBudget::Decision decision =
      CatalogReadBudget::decide(read.remainingMs, *negotiated, now, read.enqueuedAt);
  if (std::holds_alternative<CatalogReadBudget::Rejected>(decision)) {
    engine.replies.countBadFrame();
    engine.log.log(LogLevel::warning, "relay.data", "threadCatalog read budget rejected", "badFrame", {},
                   read.connID.text());
    co_return;
  }
  std::optional<support::Instant> deadline;
  if (const auto* accepted = std::get_if<CatalogReadBudget::Accepted>(&decision)) deadline = accepted->deadline;
  if (deadline && engine.log.clock().monotonicNow() >= *deadline) co_return;

  const std::optional<CreationSample> sample = co_await engine.sampleWhenReady(read.eco, false, deadline);
  if (!sample) co_return;
  if (deadline && engine.log.clock().monotonicNow() >= *deadline) co_return;

  // No answer after a sample: the completion record alone.
  const auto bridgeError = [&](std::optional<std::int64_t> sourceMs) {
    engine.replies.completeService(ServiceCompletion{"threadCatalog", "bridgeError", read.started, sourceMs, ecoName,
                                                     read.requestID, read.connID, LogLevel::error});
  };
  ServiceDelivery delivery{"threadCatalog",     std::nullopt, std::nullopt, read.started, std::nullopt,
                           read.eco,            read.requestID, read.connID, read.agentModelReply, deadline};
  ThreadCatalogFactsWire facts;
  if (sample->source) {
    const support::Date sourceStart = engine.log.now();
    const std::shared_ptr<HostPageCache>& cache = engine.cache;
    std::optional<ThreadCatalogFactsWire> served;
    std::exception_ptr failure;
    try {
      if (!cache) throw std::runtime_error("no host page cache");
      support::Task<ThreadCatalogFactsWire> serving = cache->serveDirectory(ecoName, sample->id, read.force, deadline);
      // The source's catalog call has no limit of its own: the serve is given
      // up at the read's deadline, as a cancelled one.
      served = co_await untilCutoff(engine.clock, deadline, std::move(serving));
      if (!served) support::throwCancellation();
    } catch (...) {
      failure = std::current_exception();
    }
    const std::int64_t sourceMs = millisecondsSince(engine.log, sourceStart);
    if (failure) {
      engine.log.log(LogLevel::error, "relay.data", "creation sourcing failed: " + support::describeError(failure),
                     "creationError", {{"eco", public_(ecoName)}, {"kind", public_("threadCatalog")}},
                     read.connID.text());
      bridgeError(sourceMs);
      co_return;
    }
    const bool current = engine.creation.catalogCurrent(read.eco, sample->id);
    if (!current) {
      bridgeError(sourceMs);
      co_return;
    }
    cache->releaseGates();
    facts = std::move(*served);
    delivery.outcome = "ok";
    delivery.level = LogLevel::info;
    delivery.sourceMs = sourceMs;
  } else {
    const bool absent =
        engine.creation.with([&](const CreationBox& box) { return sourceAbsentStill(box, read.eco, *sample); });
    if (!absent) {
      bridgeError(std::nullopt);
      co_return;
    }
    writeNoCreationSource(engine.log, read.eco, "threadCatalog", read.connID);
    delivery.outcome = "noSource";
    delivery.level = LogLevel::warning;
  }
  std::function<support::Bytes()> encode = [facts = std::move(facts), requestID = read.requestID, eco = read.eco] {
    return DataPlaneCodec::encodeCatalog(facts, requestID, eco);
  };
  co_await engine.replies.deliverService(read.binding, std::move(delivery), std::move(encode));
}

}  // namespace varn::connector
