// The host page cache's wiring at construction: its configuration, and the
// fetches, sinks and probes bound into it. Every function holds the engine
// weakly; a fetch whose engine is gone, whose ecosystem text is unknown, or
// whose registration changed during the call fails with the cancellation
// error, so the cache never stores a stale answer.

#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/creation_options_service.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_lifecycle.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_queries.h"
#include "connector/engine/engine_state.h"
#include "observability/log_store.h"
#include "support/error.h"
#include "support/uuid.h"

namespace varn::connector {

namespace {

constexpr support::Duration coalescingWindow = std::chrono::milliseconds(300);
constexpr support::Duration gitFreshness = std::chrono::seconds(30);

std::optional<std::int64_t> atLeastZero(const std::optional<std::int64_t>& value) {
  if (!value) return std::nullopt;
  return *value < 0 ? 0 : *value;
}

struct Fetch {
  std::shared_ptr<EngineCore> engine;
  Ecosystem eco;
};

// The engine and the ecosystem of a fetch; the cancellation error otherwise.
Fetch beginFetch(const std::weak_ptr<EngineCore>& weak, std::string_view eco) {
  auto engine = weak.lock();
  const auto ecosystem = ecosystemFromRaw(eco);
  if (!engine || !ecosystem) support::throwCancellation();
  return Fetch{std::move(engine), *ecosystem};
}

// The ready creation source of that id (cancellation error without one).
std::shared_ptr<CreationSourcing> readySource(EngineCore& engine, Ecosystem eco, std::uint64_t sourceID) {
  auto source = engine.creation().readyCreationSource(eco, sourceID);
  if (!source) support::throwCancellation();
  return source;
}

void requireStillReady(EngineCore& engine, Ecosystem eco, std::uint64_t sourceID) {
  (void)readySource(engine, eco, sourceID);
}

ResolverCapture requireResolver(EngineCore& engine, Ecosystem eco, std::uint64_t epoch) {
  auto capture = engine.creation().captureResolver(eco, epoch);
  if (!capture) support::throwCancellation();
  return *capture;
}

bool stillResolves(EngineCore& engine, Ecosystem eco, std::uint64_t id, std::uint64_t epoch) {
  return engine.creation().resolverStill(eco, id, epoch);
}

CreationOptionsProbeDomain probeDomain(const std::string& process, std::uint64_t id, std::uint64_t epoch) {
  return CreationOptionsProbeDomain{process, id, epoch};
}


// The fetch and probe bodies: coroutine functions whose parameters live in
// their frames (a coroutine lambda stored in a std::function would leave its
// captures behind when the caller drops the function object).
support::Task<void> coalesceTask(std::weak_ptr<EngineCore> weak) {
  auto engine = weak.lock();
  if (!engine) co_return;
  std::shared_ptr<support::Clock> clock = engine->sharedClock();
  engine.reset();
  try {
    co_await clock->sleep(coalescingWindow);
  } catch (const std::exception& e) {
    if (!support::isCancellation(e)) throw;
    // A cancelled wait ends early and still returns normally.
  }
}

support::Task<ThreadCatalogFactsWire> fetchDirectoryTask(std::weak_ptr<EngineCore> weak, std::string eco,
                                                         std::uint64_t sourceID) {
  Fetch fetch = beginFetch(weak, eco);
  auto source = readySource(*fetch.engine, fetch.eco, sourceID);
  ThreadCatalogFactsWire catalog = co_await source->catalog();
  requireStillReady(*fetch.engine, fetch.eco, sourceID);
  co_return catalog;
}

support::Task<git::GitFactsFacts> fetchGitTask(std::weak_ptr<EngineCore> weak, std::string eco, std::string path,
                                              std::uint64_t sourceID) {
  Fetch fetch = beginFetch(weak, eco);
  (void)readySource(*fetch.engine, fetch.eco, sourceID);
  git::GitFactsFacts facts = co_await fetch.engine->notices().probeHostGit(eco, path);
  requireStillReady(*fetch.engine, fetch.eco, sourceID);
  co_return facts;
}

support::Task<ProviderStatusProbe> fetchProviderStatusTask(std::weak_ptr<EngineCore> weak, std::string process,
                                                           std::string eco, std::uint64_t epoch,
                                                           ProviderStatusIntent intent,
                                                           AuthorityAttemptBudget budget,
                                                           std::shared_ptr<CreationOptionsProbeTicket> ticket) {
  if (eco != "paseo") support::throwCancellation();
  Fetch fetch = beginFetch(weak, eco);
  const ResolverCapture capture = requireResolver(*fetch.engine, fetch.eco, epoch);
  auto* status = dynamic_cast<ProviderStatusResolving*>(capture.resolver.get());
  if (!status) support::throwCancellation();
  const auto cancelled = [&budget] { return budget.isCancelled && budget.isCancelled(); };
  if (cancelled() || !stillResolves(*fetch.engine, fetch.eco, capture.id, epoch)) support::throwCancellation();
  ticket->markEntered();
  ProviderStatusSource source = co_await status->providerStatus(intent, budget);
  if (cancelled() || !stillResolves(*fetch.engine, fetch.eco, capture.id, epoch)) support::throwCancellation();
  co_return ProviderStatusProbe{std::move(source.entries), source.refreshAcknowledged,
                                probeDomain(process, capture.id, epoch), source.refreshReadStartedAt};
}

support::Task<CreationOptionsProbe> fetchProviderProbeTask(std::weak_ptr<EngineCore> weak, std::string process,
                                                           std::string eco, std::uint64_t epoch,
                                                           std::shared_ptr<CreationOptionsProbeTicket> ticket) {
  Fetch fetch = beginFetch(weak, eco);
  const ResolverCapture capture = requireResolver(*fetch.engine, fetch.eco, epoch);
  ticket->markEntered();
  CreationOptionsProbe probe;
  probe.authority = CreationOptionsAuthority::unknown;
  if (fetch.eco == Ecosystem::opencode) {
    probe.payload = creation_options_payload::Unavailable{"opencode-deferred"};
  } else {
    std::exception_ptr failure;
    try {
      if (auto* authoritative = dynamic_cast<CreationOptionsAuthorityResolving*>(capture.resolver.get())) {
        CreationOptionsAuthoritySnapshot snapshot = co_await authoritative->providerAuthority();
        probe.payload = creation_options_payload::Options{std::move(snapshot.rows)};
        probe.authority = snapshot.authority;
      } else {
        std::vector<CreationOption> rows = co_await capture.resolver->providers();
        probe.payload = creation_options_payload::Options{std::move(rows)};
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (support::isCancellation(failure)) std::rethrow_exception(failure);
      probe.payload = creation_options_payload::Unavailable{CreationOptionsService::unavailableReason(failure)};
      probe.authority = CreationOptionsAuthority::unknown;
    }
  }
  probe.domain = probeDomain(process, capture.id, epoch);
  if (!stillResolves(*fetch.engine, fetch.eco, capture.id, epoch)) support::throwCancellation();
  co_return probe;
}

support::Task<CreationOptionsProbe> fetchModelProbeTask(std::weak_ptr<EngineCore> weak, std::string process,
                                                        std::string eco, std::string provider, std::string directory,
                                                        std::uint64_t epoch,
                                                        std::shared_ptr<CreationOptionsProbeTicket> ticket) {
  Fetch fetch = beginFetch(weak, eco);
  const ResolverCapture capture = requireResolver(*fetch.engine, fetch.eco, epoch);
  const Ecosystem ecosystem = fetch.eco;
  const std::uint64_t id = capture.id;
  // A scoped budget: the ticket's deadline, cancelled with the ticket's
  // budget, the engine or the registration.
  std::optional<AuthorityAttemptBudget> budget;
  const bool scoped = ticket->modelRefreshBudget &&
                      dynamic_cast<ScopedModelRefreshResolving*>(capture.resolver.get()) != nullptr;
  if (scoped) {
    const AuthorityAttemptBudget outer = *ticket->modelRefreshBudget;
    budget = AuthorityAttemptBudget{outer.deadline, [outer, weak, ecosystem, id, epoch] {
                                      if (outer.isCancelled && outer.isCancelled()) return true;
                                      auto engine = weak.lock();
                                      return !engine || !stillResolves(*engine, ecosystem, id, epoch);
                                    }};
  } else {
    ticket->markEntered();
  }
  // The service answers the captured resolver for this ecosystem only, and
  // admits exactly the directory the read names.
  CreationOptionsService service;
  const std::shared_ptr<CreationOptionsResolving> resolver = capture.resolver;
  service.resolver = [raw = eco, resolver](std::string_view name) -> std::shared_ptr<CreationOptionsResolving> {
    return name == raw ? resolver : nullptr;
  };
  service.directoryGate = [directory](std::string_view) { return std::set<std::string>{directory}; };
  std::optional<std::string> named = directory;
  std::optional<std::string> providerName = provider;
  CreationOptionsService::AuthorityAnswer answer = co_await service.authority(eco, providerName, named, budget);
  if (budget && budget->isCancelled()) support::throwCancellation();
  if (!stillResolves(*fetch.engine, ecosystem, id, epoch)) support::throwCancellation();
  CreationOptionsProbe probe;
  probe.payload = std::move(answer.payload);
  probe.authority = answer.authority ? answer.authority->authority : CreationOptionsAuthority::unknown;
  if (budget && probe.authority == CreationOptionsAuthority::authoritative) ticket->markEntered();
  probe.domain = probeDomain(process, id, epoch);
  co_return probe;
}

}  // namespace

HostPageCacheConfig EngineLifecycle::hostPageCacheConfig(EngineCore& core) {
  const EngineConfig& config = core.config();
  std::weak_ptr<EngineCore> weak = core.weak_from_this();
  HostPageCacheConfig out;
  out.coalesce = [weak] { return coalesceTask(weak); };
  out.log = [weak](const HostCacheLog& entry) {
    if (auto engine = weak.lock()) EngineQueries::writeHostCache(*engine->logSink(), engine->now(), entry);
  };
  out.gitFreshness = gitFreshness;
  out.modelPrefetchCapacity = config.modelPrefetchTrialCapacity;
  out.gitQueueTrialCapacity = atLeastZero(config.gitQueueTrialCapacity);
  out.gitQueryIdleTrialCapacity = atLeastZero(config.gitQueryIdleTrialCapacity);
  out.gitQueryTotalTrialCapacity = atLeastZero(config.gitQueryTotalTrialCapacity);
  out.modelQueryIdleTrialCapacity = atLeastZero(config.modelQueryIdleTrialCapacity);
  out.modelQueryTotalTrialCapacity = atLeastZero(config.modelQueryTotalTrialCapacity);
  return out;
}

void EngineLifecycle::wireHostPageCache(EngineCore& core, HostPageCache& cache) {
  std::weak_ptr<EngineCore> weak = core.weak_from_this();

  // 2. The directory and git fetches.
  HostPageCacheFetches fetches;
  fetches.fetchDirectory = [weak](std::string eco, std::uint64_t sourceID) {
    return fetchDirectoryTask(weak, std::move(eco), sourceID);
  };
  fetches.fetchGit = [weak](std::string eco, std::string path, std::uint64_t sourceID) {
    return fetchGitTask(weak, std::move(eco), std::move(path), sourceID);
  };
  cache.bind(std::move(fetches));

  // 3. The change sinks.
  HostPageCacheSinks sinks;
  sinks.gitChangeSink = [weak](std::string eco, std::string path, std::uint64_t sourceID, std::uint64_t revision,
                               HostPageCacheSinks::IsCurrent isCurrent) {
    auto engine = weak.lock();
    const auto ecosystem = ecosystemFromRaw(eco);
    if (!engine || !ecosystem) return;
    engine->notices().sendGitNotice(*ecosystem, std::move(path), sourceID, revision, std::move(isCurrent));
  };
  sinks.directoryChangeSink = [weak](std::string eco, std::uint64_t sourceID, bool initial,
                                     ThreadCatalogFactsWire catalog, HostPageCacheSinks::IsCurrent isCurrent) {
    auto engine = weak.lock();
    if (!engine) return;
    const auto ecosystem = ecosystemFromRaw(eco);
    if (!ecosystem) return;
    if (*ecosystem != Ecosystem::paseo && (!engine->usesCloudRelay() || initial)) return;
    std::lock_guard transition(engine->creation().transitionLock());
    if (isCurrent && !isCurrent()) return;
    const bool ready =
        engine->creation().catalogCurrent(*ecosystem, sourceID);
    if (!ready || *ecosystem == Ecosystem::herdr) return;
    std::optional<DirectoryNotice> notice = engine->withState(
        [&](EngineBox& box) {
          return engine->creation().with([&](CreationBox& creation) {
            return EngineNotices::lifecycleStep(creation, box, *ecosystem, std::nullopt, false, true);
          });
        });
    if (notice) {
      engine->notices().startDirectoryPublish(*ecosystem, std::move(*notice), isCurrent, std::move(catalog),
                                              initial && engine->usesCloudRelay());
    }
  };
  cache.bindSinks(std::move(sinks));

  // 4. The probes, and the process instance every probe's domain names:
  // upper-case UUID text, one per engine (the cache is wired once).
  HostPageCacheProbes probes;
  const std::string process = support::Uuid::random().text();
  if (core.providerStatusRouteEnabled()) {
    probes.fetchProviderStatus = [weak, process](std::string eco, std::uint64_t epoch, ProviderStatusIntent intent,
                                                 AuthorityAttemptBudget budget,
                                                 std::shared_ptr<CreationOptionsProbeTicket> ticket) {
      return fetchProviderStatusTask(weak, process, std::move(eco), epoch, intent, std::move(budget),
                                     std::move(ticket));
    };
  }
  probes.fetchProviderProbe = [weak, process](std::string eco, std::uint64_t epoch,
                                              std::shared_ptr<CreationOptionsProbeTicket> ticket) {
    return fetchProviderProbeTask(weak, process, std::move(eco), epoch, std::move(ticket));
  };
  probes.fetchModelProbe = [weak, process](std::string eco, std::string provider, std::string directory,
                                           std::uint64_t epoch, std::shared_ptr<CreationOptionsProbeTicket> ticket) {
    return fetchModelProbeTask(weak, process, std::move(eco), std::move(provider), std::move(directory), epoch,
                               std::move(ticket));
  };
  probes.providerStatusAttemptLimit = core.providerStatusLimit();
  probes.modelRefreshAttemptLimit =
      core.config().modelRefreshAttemptLimit ? core.config().modelRefreshAttemptLimit : core.providerStatusLimit();
  probes.processInstance = process;
  cache.bindProbes(std::move(probes));
}

}  // namespace varn::connector
