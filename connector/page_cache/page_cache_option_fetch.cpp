// The plain reads of the option pages: the open decision answered
// (`finishOption`), the deciding of the task that answers a page (a running
// fetch joined, a follower of a running authority attempt, what the page
// holds, a refusal, or a new fetch), the fetch task itself, and the one
// fetch through an options permit that stores a probe's answer in its page.

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "connector/page_cache/page_cache_core.h"
#include "support/real_path.h"
#include "support/task.h"

namespace varn::connector {

namespace {

using OptionsList = creation_options_payload::Options;
using OptionsUnavailable = creation_options_payload::Unavailable;

// The serve, start, refresh and admit records of one model page share this key, so they can be
// matched. The line breaks keep the fields apart: "ab" with "c" and "a" with "bc" give different
// text.
std::string modelLogKey(const std::string& eco, const ModelKey& key) {
  return digest8(eco + "\n" + key.provider + "\n" + key.path);
}

// A domain that names no process instance counts as absent. storeProbeLocked then turns the answer
// away unless its authority is unknown.
bool domainPresent(const CreationOptionsProbeDomain& domain) { return !domain.processInstance.empty(); }

}  // namespace

// --- serving ----------------------------------------------------------------------------

support::Task<CreationOptionsPayload> OptionPages::serveProviders(std::string eco,
                                                                    std::optional<std::uint64_t> optionsEpoch,
                                                                    std::optional<support::Instant> readCutoff) {
  if (eco == "opencode") co_return OptionsUnavailable{"opencode-deferred"};
  OptionOpen open;
  {
    std::lock_guard guard(lock);
    // This decides only how to answer. The lock is released before a miss starts its fetch, so the
    // start function below takes it again and ensureProvidersTaskLocked looks at the page anew,
    // possibly finding an answer or a running task.
    open = providerOpenLocked(eco, optionsEpoch);
  }
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  std::function<support::TaskHandle<CreationOptionsPayload>(std::uint64_t)> start =
      [self = shared_from_this(), executor, eco, readCutoff](std::uint64_t epoch) {
        OptionPlan plan;
        {
          std::lock_guard guard(self->lock);
          plan = self->ensureProvidersTaskLocked(executor, eco, epoch, readCutoff);
        }
        // A launched fetch waits for this signal. A joined plan carries the gate of the existing
        // slot, so a reader also sets free a background fetch that was being held back.
        plan.gate.signal();
        return plan.task;
      };
  std::string kind = "providers";
  std::string key = digest8(eco);
  co_return co_await finishOption(std::move(open), eco, std::move(kind), std::move(key), std::move(start));
}

support::Task<CreationOptionsPayload> OptionPages::serveModels(std::string eco, std::string provider,
                                                                 std::string directory,
                                                                 std::optional<std::uint64_t> optionsEpoch,
                                                                 std::optional<support::Instant> readCutoff) {
  if (eco == "opencode") co_return OptionsUnavailable{"opencode-deferred"};
  // The directory is made canonical before it becomes part of the key, so two spellings of one
  // directory share a page and can match the canonical directories that prefetch uses. This
  // happens before the lock is taken.
  const ModelKey modelKey{std::move(provider), support::canonicalPath(directory)};
  OptionOpen open;
  {
    std::lock_guard guard(lock);
    open = modelOpenLocked(eco, modelKey, optionsEpoch);
  }
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  std::function<support::TaskHandle<CreationOptionsPayload>(std::uint64_t)> start =
      [self = shared_from_this(), executor, eco, modelKey, readCutoff](std::uint64_t epoch) {
        OptionPlan plan;
        {
          std::lock_guard guard(self->lock);
          // The reader counts as foreground, so if there is no room for another model page it is
          // answered "busy" and not cancelled.
          plan = self->ensureModelTaskLocked(executor, eco, modelKey, "cold", epoch, true, readCutoff);
        }
        if (plan.log) self->emit({*plan.log});
        plan.gate.signal();
        return plan.task;
      };
  std::string kind = "models";
  std::string key = modelLogKey(eco, modelKey);
  co_return co_await finishOption(std::move(open), eco, std::move(kind), std::move(key), std::move(start));
}

// Turns the open decision into an answer. A stale epoch ends as cancellation, an unknown directory
// as a refusal, and a stored page or stored failure as a hit. Only a miss calls start, with the
// epoch from the decision, so a fetch belongs to the state the reader saw.
support::Task<CreationOptionsPayload> OptionPages::finishOption(
    OptionOpen open, std::string eco, std::string kind, std::string key,
    std::function<support::TaskHandle<CreationOptionsPayload>(std::uint64_t epoch)> start) {
  if (open.kind == OptionOpen::Kind::stale) support::throwCancellation();
  if (open.kind == OptionOpen::Kind::reject) co_return OptionsUnavailable{"directory-not-in-catalog"};
  HostCacheLog entry{.phase = "serve", .kind = kind, .eco = eco, .key = key};
  if (open.kind == OptionOpen::Kind::stored) {
    entry.outcome = "hit";
    emit({entry});
    co_return std::move(*open.payload);
  }
  // A stored failure is served as a hit with its reason. The plain read does not ask the source
  // again for it.
  if (open.kind == OptionOpen::Kind::failed) {
    entry.outcome = "hit";
    entry.reason = open.reason;
    emit({entry});
    co_return OptionsUnavailable{*open.reason};
  }
  const support::TaskHandle<CreationOptionsPayload> task = start(open.epoch);
  entry.outcome = "miss";
  emit({entry});
  co_return co_await task.value();
}

// --- deciding the task of a page ----------------------------------------------------------

namespace {

// A task answering a value fixed when it was made.
support::Task<CreationOptionsPayload> answerWith(CreationOptionsPayload payload) { co_return payload; }

// The co_return after the throw makes this a coroutine. The cancellation is therefore raised
// inside the task and reaches whoever awaits it, where a plain function would throw at the call.
support::Task<CreationOptionsPayload> refuseAsCancelled() {
  support::throwCancellation();
  co_return CreationOptionsPayload{};
}

}  // namespace

// Wraps a known outcome in a real tracked task, so callers signal the gate and await the task in
// the same way whether or not a fetch was needed. No payload means the task ends as cancelled.
OptionPlan OptionPages::fixedOptionPlanLocked(const support::Executor& taskExecutor,
                                                std::optional<CreationOptionsPayload> payload, support::Go gate) {
  OptionPlan plan;
  plan.gate = std::move(gate);
  if (payload) {
    plan.task = spawnTrackedLocked(taskExecutor, [payload = *payload]() { return answerWith(payload); });
  } else {
    plan.task = spawnTrackedLocked(taskExecutor, []() { return refuseAsCancelled(); });
  }
  return plan;
}

// Finds the box for an epoch, or null when the cache is closed or the epoch has moved on; callers
// turn null into cancellation. An unknown ecosystem gets a new box only for epoch 0, as any other
// epoch refers to a box that is gone.
EcoBox* OptionPages::optionBoxLocked(const std::string& eco, std::uint64_t epoch) {
  if (closed) return nullptr;
  auto it = ecos.find(eco);
  if (it == ecos.end()) {
    if (epoch != 0) return nullptr;
    it = ecos.try_emplace(eco).first;
  }
  return it->second.options.optionsEpoch == epoch ? &it->second : nullptr;
}

std::optional<OptionPlan> OptionPages::joinOptionWorkLocked(const support::Executor& taskExecutor,
                                                              const std::shared_ptr<OptionSlot>& slot,
                                                              std::optional<support::Instant> readCutoff) {
  if (!slot) return std::nullopt;
  // A running fetch is shared, and its cutoff is adjusted for the new reader. The attach fails
  // when that fetch is about to answer "timeout" and this reader still has time left, in which
  // case the fetch is not joined.
  if (slot->task && attachOptionsCutoffLocked(*slot, readCutoff) && slot->task) {
    return OptionPlan{*slot->task, slot->go, std::nullopt};
  }
  const std::shared_ptr<AuthorityAttempt> attempt = slot->authority;
  // An authority attempt can stand in for a fetch while it runs, unless it is a plain one that has
  // been told to cancel.
  if (!attempt || !attempt->running || !attempt->task || (!attempt->rich && attempt->cancelFlag->isSet()) ||
      !attachOptionsCutoffLocked(*slot, readCutoff)) {
    return std::nullopt;
  }
  // A plain attempt counts its readers, so the follower registers here and leaves again in
  // followAuthority. A rich attempt gets no consumer, and 0 stands in for the id.
  const std::uint64_t consumer = attempt->rich ? 0 : attempt->addConsumer(CreationOptionsRead::cacheAllowed);
  auto task = spawnTrackedLocked(taskExecutor, [self = shared_from_this(), attempt, consumer,
                                                attemptTask = *attempt->task, slot]() {
    return self->followAuthority(attempt, consumer, attemptTask, slot);
  });
  return OptionPlan{task, slot->go, std::nullopt};
}

// Picks the cheapest source of an answer in a fixed order: running work, the stored list, the
// stored failure, then a new fetch. Running work comes first, so a read during a refresh waits for
// the newer list and does not take the stored one.
OptionPlan OptionPages::ensureProvidersTaskLocked(const support::Executor& taskExecutor, const std::string& eco,
                                                    std::uint64_t epoch, std::optional<support::Instant> readCutoff) {
  EcoBox* box = optionBoxLocked(eco, epoch);
  if (!box) return fixedOptionPlanLocked(taskExecutor, std::nullopt, support::Go{});
  std::shared_ptr<OptionSlot> slot = box->options.providers;
  if (std::optional<OptionPlan> joined = joinOptionWorkLocked(taskExecutor, slot, readCutoff)) return *joined;
  if (slot && slot->payload) return fixedOptionPlanLocked(taskExecutor, slot->payload, slot->go);
  if (slot && slot->failedReason) {
    return fixedOptionPlanLocked(taskExecutor, OptionsUnavailable{*slot->failedReason}, slot->go);
  }
  // The slot is put in the box before the fetch starts, because the fetch checks that the box
  // still holds this very slot before it stores anything.
  if (!slot) {
    slot = std::make_shared<OptionSlot>();
    box->options.providers = slot;
  }
  auto task = launchOptionFetchLocked(taskExecutor, eco, *box, slot, std::nullopt, "cold", epoch, readCutoff);
  return OptionPlan{task, slot->go, std::nullopt};
}

// Decides how a model page is answered, for readers and for prefetch. The order matters: staleness
// and directory checks come first, then running work and stored answers, which need no new place,
// and last the admission of a new page.
OptionPlan OptionPages::ensureModelTaskLocked(const support::Executor& taskExecutor, const std::string& eco,
                                                const ModelKey& key, const std::string& reason, std::uint64_t epoch,
                                                bool foreground, std::optional<support::Instant> readCutoff,
                                                const std::optional<ModelPrefetch>& prefetch) {
  if (prefetch) {
    // A staged prefetch runs only for the box it was staged in.
    auto staged = ecos.find(eco);
    // An empty active prefetch means it was retired. The generation and both source ids must match
    // as well, since after a drop or a change of source the staged page belongs to pages that no
    // longer exist.
    if (!activeModelPrefetch_ || staged == ecos.end() || staged->second.generation != prefetch->generation ||
        staged->second.activeSourceID != prefetch->sourceID ||
        staged->second.directorySourceID != prefetch->sourceID) {
      return fixedOptionPlanLocked(taskExecutor, std::nullopt, support::Go{});
    }
  }
  EcoBox* box = optionBoxLocked(eco, epoch);
  if (!box) return fixedOptionPlanLocked(taskExecutor, std::nullopt, support::Go{});
  // The path must be absolute and listed in the box's directory page, so no model page is opened
  // for a directory the cache does not know.
  if (key.path.empty() || key.path.front() != '/' || !DirectoryPages::containsLocked(*box, key.path)) {
    return fixedOptionPlanLocked(taskExecutor, OptionsUnavailable{"directory-not-in-catalog"}, support::Go{});
  }
  auto found = box->options.models.find(key);
  std::shared_ptr<OptionSlot> slot = found == box->options.models.end() ? nullptr : found->second;
  if (std::optional<OptionPlan> joined = joinOptionWorkLocked(taskExecutor, slot, readCutoff)) return *joined;
  if (slot && (slot->payload || slot->failedReason)) {
    touchModelQueryLocked(*slot);
    if (slot->payload) return fixedOptionPlanLocked(taskExecutor, slot->payload, slot->go);
    return fixedOptionPlanLocked(taskExecutor, OptionsUnavailable{*slot->failedReason}, slot->go);
  }
  // A retained slot already has its place, and any other must reserve one. A prefetch reserves as
  // background work even if the caller passed foreground.
  const bool admitted =
      (slot && modelSlotRetained(*slot)) || reserveModelQueryLocked(*box, key, foreground && !prefetch);
  if (!admitted) {
    // A foreground reader is told; a background one just stops.
    const std::optional<CreationOptionsPayload> busy =
        foreground ? std::optional<CreationOptionsPayload>(OptionsUnavailable{"busy"}) : std::nullopt;
    return fixedOptionPlanLocked(taskExecutor, busy, support::Go{});
  }
  if (!slot) {
    slot = std::make_shared<OptionSlot>();
    box->options.models[key] = slot;
  }
  auto task = launchOptionFetchLocked(taskExecutor, eco, *box, slot, key, reason, epoch, readCutoff);
  touchModelQueryLocked(*slot);
  std::optional<HostCacheLog> materialized;
  if (prefetch) {
    // Set only here, after a fetch was launched. The drain clears it when the fetch is over, which
    // pairs this "admit" record with one "terminal" record.
    materializedModelPrefetch_ = prefetch;
    materialized = HostCacheLog{.phase = "admit",
                            .kind = "model-prefetch",
                            .eco = eco,
                            .outcome = "materialized",
                            .reason = reason,
                            .key = modelLogKey(eco, key),
                            .pendingCount = static_cast<std::int64_t>(pendingModelPrefetch_.size()),
                            .materializedCount = 1};
  }
  return OptionPlan{task, slot->go, std::move(materialized)};
}

// Creates the fetch task for a slot and records what it was begun for. The slot must already be in
// the box. The task does not touch the source until the slot's gate is signalled.
support::TaskHandle<CreationOptionsPayload> OptionPages::launchOptionFetchLocked(
    const support::Executor& taskExecutor, const std::string& eco, EcoBox& box, std::shared_ptr<OptionSlot> slot,
    std::optional<ModelKey> key, std::string reason, std::uint64_t epoch, std::optional<support::Instant> readCutoff) {
  // Both values may be left from an earlier fetch. The new one starts with the deadline of the
  // reader that caused it; without a cutoff it has none.
  slot->readLaunchRefused = false;
  slot->readCutoff = readCutoff;
  // Counted before the task exists, so the cache is not taken for idle while the fetch waits at
  // its gate. runOptionFetch takes the count down once, however it ends.
  ++optionsBusy_;
  // The id tells this fetch from a later one on the same slot, so a late finisher does not clear
  // its successor's task.
  const std::uint64_t id = ++nextAuthorityID_;
  slot->legacyTaskID = id;
  // Each fetch gets its own finish signal. The task holds a copy, so it signals the right one even
  // after the slot has moved on to another fetch.
  slot->legacyFinished = support::Go{};
  slot->legacyBegunRevision = slot->readRevision;
  slot->legacyGeneration = box.generation;
  slot->legacySourceID = box.activeSourceID;
  slot->legacyEpoch = epoch;
  slot->resolverEntered = false;
  auto task = spawnTrackedLocked(
      taskExecutor, [self = shared_from_this(), eco, slot, key = std::move(key), reason = std::move(reason), id,
                     finished = slot->legacyFinished, generation = box.generation, epoch,
                     revision = slot->readRevision]() {
        return self->runOptionFetch(eco, slot, key, reason, id, finished, generation, epoch, revision);
      });
  // The task is stored so that later readers can join it through joinOptionWorkLocked.
  slot->task = task;
  return task;
}

// --- the fetch task and the follower ------------------------------------------------------

support::Task<CreationOptionsPayload> OptionPages::runOptionFetch(std::string eco, std::shared_ptr<OptionSlot> slot,
                                                                    std::optional<ModelKey> key, std::string reason,
                                                                    std::uint64_t id, support::Go finished,
                                                                    std::int64_t generation, std::uint64_t epoch,
                                                                    std::uint64_t revision) {
  std::optional<CreationOptionsPayload> answer;
  std::exception_ptr failure;
  bool freshProviders = false;
  try {
    // The gate may stay closed for a long time. A wait that ends without the gate opening counts
    // as cancellation.
    const bool opened = co_await slot->go.waitCancellable();
    if (!opened) support::throwCancellation();
    bool current = false;
    {
      std::lock_guard guard(lock);
      // Much can change during that wait, such as a drop or a new epoch, so the slot is checked
      // again before a permit is asked for.
      current = optionSlotCurrentLocked(eco, *slot, key, generation, epoch, revision);
    }
    if (!current) support::throwCancellation();
    OptionProbeFetch fetch;
    std::string kind;
    std::string logKey;
    if (key) {
      kind = "models";
      logKey = modelLogKey(eco, *key);
      fetch = [self = shared_from_this(), eco, modelKey = *key, epoch](std::shared_ptr<CreationOptionsProbeTicket> t) {
        return self->takeModelProbe(eco, modelKey, epoch, std::move(t));
      };
    } else {
      kind = "providers";
      logKey = digest8(eco);
      fetch = [self = shared_from_this(), eco, epoch](std::shared_ptr<CreationOptionsProbeTicket> t) {
        return self->takeProviderProbe(eco, epoch, std::move(t));
      };
    }
    OptionLoad load =
        co_await fetchOptions(eco, std::move(kind), reason, std::move(logKey), slot, key, generation, epoch, revision,
                              std::move(fetch));
    answer = std::move(load.payload);
    freshProviders = !key && load.fresh;
  } catch (...) {
    // The failure is kept and thrown again at the end, so the bookkeeping below runs for success,
    // failure and cancellation alike.
    failure = std::current_exception();
  }
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    // The task is cleared only if this is still the slot's latest fetch and the box still holds
    // the slot. Otherwise a newer fetch would lose its entry and later readers could not join it.
    if (it != ecos.end() && slot->legacyTaskID == id) {
      EcoBox& box = it->second;
      if (key) {
        auto model = box.options.models.find(*key);
        if (model != box.options.models.end() && model->second == slot) slot->task.reset();
        evictIdleModelQueriesLocked(eco);
        dropEmptyModelShellLocked(eco, slot);
      } else if (box.options.providers == slot) {
        slot->task.reset();
      }
    }
    // This stands outside the id check because each launched fetch added one to the count,
    // including those that have been replaced.
    --optionsBusy_;
  }
  // A fresh provider list brings its models.
  if (freshProviders) prefetchMissingModels(eco, "cold", true);
  // Runs after the model prefetch above, so model fetches started there are already counted and
  // waiters for a fully idle cache stay parked.
  checkIdle();
  // Signalled after the bookkeeping, so whoever waits for this fetch finds the slot's task settled
  // and the busy count lowered.
  finished.signal();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*answer);
}

// Lets a plain reader wait for a running authority attempt without a fetch of its own. It awaits
// the attempt, then answers from the slot: the payload if there is one, else the stored reason,
// else "probe-failed".
support::Task<CreationOptionsPayload> OptionPages::followAuthority(std::shared_ptr<AuthorityAttempt> attempt,
                                                                     std::uint64_t consumerID,
                                                                     support::TaskHandle<void> attemptTask,
                                                                     std::shared_ptr<OptionSlot> slot) {
  try {
    co_await attemptTask.value();
  } catch (...) {
    // How the attempt ended shows in the page it leaves behind.
  }
  CreationOptionsPayload answer;
  std::optional<std::uint64_t> queued;
  {
    std::lock_guard guard(lock);
    if (slot->payload) {
      answer = *slot->payload;
    } else {
      answer = OptionsUnavailable{slot->failedReason.value_or("probe-failed")};
    }
    // Leaving may give back the id of a queued permit. That permit is failed after unlocking.
    queued = leaveOptionConsumerLocked(*attempt, consumerID);
  }
  if (queued) failQueuedPermit(*queued, false, nullptr);
  // The catch above also swallows this task's own cancellation. Testing for it here, after the
  // consumer has left, ends a cancelled follower properly without leaving its registration behind.
  co_await support::checkCancellation();
  co_return answer;
}

// Asks the source for the provider list, preferring the probe over the plain fetch. The callbacks
// are copied under the lock and called outside it, so a slow source does not block the cache and
// rebinding them does not disturb this call.
support::Task<CreationOptionsProbe> OptionPages::takeProviderProbe(
    std::string eco, std::uint64_t epoch, std::shared_ptr<CreationOptionsProbeTicket> ticket) {
  HostPageCacheProbes::FetchProviderProbe probe;
  HostPageCacheFetches::FetchProviders plain;
  {
    std::lock_guard guard(lock);
    probe = probes.fetchProviderProbe;
    plain = fetches.fetchProviders;
  }
  if (probe) co_return co_await probe(eco, epoch, ticket);
  if (!plain) support::throwCancellation();
  // The plain fetch knows nothing of the ticket, so it is marked here just before the call. A
  // probe is handed the ticket instead.
  ticket->markEntered();
  CreationOptionsProbe answer;
  // Only the payload is filled in. Domain and authority keep their defaults, and storeProbeLocked
  // judges the answer by those.
  answer.payload = co_await plain(eco, epoch);
  co_return answer;
}

// Works like takeProviderProbe for one provider and directory. With neither callback bound, the
// fetch ends as cancelled and no failure is stored in the page.
support::Task<CreationOptionsProbe> OptionPages::takeModelProbe(std::string eco, ModelKey key, std::uint64_t epoch,
                                                                  std::shared_ptr<CreationOptionsProbeTicket> ticket) {
  HostPageCacheProbes::FetchModelProbe probe;
  HostPageCacheFetches::FetchModels plain;
  {
    std::lock_guard guard(lock);
    probe = probes.fetchModelProbe;
    plain = fetches.fetchModels;
  }
  if (probe) co_return co_await probe(eco, key.provider, key.path, epoch, ticket);
  if (!plain) support::throwCancellation();
  ticket->markEntered();
  CreationOptionsProbe answer;
  answer.payload = co_await plain(eco, key.provider, key.path, epoch);
  co_return answer;
}

// --- one fetch through a permit ------------------------------------------------------------

support::Task<OptionLoad> OptionPages::fetchOptions(std::string eco, std::string kind, std::string reason,
                                                      std::string key, std::shared_ptr<OptionSlot> slot,
                                                      std::optional<ModelKey> modelKey, std::int64_t generation,
                                                      std::uint64_t epoch, std::uint64_t revision,
                                                      OptionProbeFetch fetch) {
  LegacyPermitScope scope;
  scope.eco = eco;
  scope.generation = generation;
  scope.slot = slot;
  scope.modelKey = modelKey;
  if (modelKey) scope.path = modelKey->path;
  scope.optionsEpoch = epoch;
  scope.readRevision = revision;
  // The scope describes the page exactly as the fetch began with it. A refused permit was not
  // taken, so this path must not release one.
  const bool permitted = co_await acquireOptionsPermit(std::move(scope));
  if (!permitted) support::throwCancellation();

  enum class Launch { stale, refused, go };
  Launch launch = Launch::go;
  CacheDiagnostic loading;
  {
    std::lock_guard guard(lock);
    // Waiting for the permit may take long, so the page is checked once more. The cutoff is read
    // in the same section, which settles whether a reader joining now still extends it or comes
    // too late.
    if (!optionSlotCurrentLocked(eco, *slot, modelKey, generation, epoch, revision)) {
      launch = Launch::stale;
    } else if (slot->readCutoff && clock.monotonicNow() >= *slot->readCutoff) {
      // Every reader gave up by now: the source is not asked.
      slot->readLaunchRefused = true;
      launch = Launch::refused;
    } else {
      loading = optionLoadingDiagnosticLocked(*slot, false);
    }
  }
  if (launch != Launch::go) {
    // The permit is held by now, so both paths that skip the source must give it back or later
    // fetches would wait for it.
    releaseOptionsPermit();
    if (launch == Launch::stale) support::throwCancellation();
    // The timeout goes to the waiting readers but is not stored in the slot, so a later read can
    // start a new fetch.
    co_return OptionLoad{OptionsUnavailable{"timeout"}, false};
  }
  emit({HostCacheLog{.phase = "start",
                     .kind = kind,
                     .eco = eco,
                     .reason = reason,
                     .key = key,
                     .state = loading.state,
                     .entryCount = loading.count,
                     .ageMs = loading.ageMs,
                     .generation = generation,
                     .resolverEpoch = epoch}});

  // Taken after the permit wait, so the logged duration covers the source's work and not the time
  // in the queue.
  const support::Instant started = clock.monotonicNow();
  // The ticket outlives a fetch that throws, so it still shows whether the source was reached.
  auto ticket = std::make_shared<CreationOptionsProbeTicket>();
  std::optional<CreationOptionsProbe> probe;
  std::exception_ptr failure;
  try {
    probe = co_await fetch(ticket);
  } catch (...) {
    failure = std::current_exception();
  }
  // Every path from here notes whether the resolver was reached and gives the
  // permit back.
  const bool entered = ticket->hasEntered();
  // The slot is marked before the permit is released, so the next holder of the permit already
  // finds the mark.
  const auto settle = [&] {
    {
      std::lock_guard guard(lock);
      if (entered) slot->resolverEntered = true;
    }
    releaseOptionsPermit();
  };
  // Cancellation says nothing about the source. The page keeps what it had, and no refresh record
  // is written.
  if (failure && support::isCancellation(failure)) {
    settle();
    std::rethrow_exception(failure);
  }
  const std::int64_t durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - started).count();
  std::optional<OptionLoad> load;
  CacheDiagnostic stored;
  {
    std::lock_guard guard(lock);
    // The page may have been dropped or revised while the source worked. The answer is then
    // discarded: load stays empty and the fetch ends as cancelled after the permit is returned.
    if (optionSlotCurrentLocked(eco, *slot, modelKey, generation, epoch, revision)) {
      if (failure) {
        load = storeSourceFailureLocked(*slot, &stored);
      } else {
        load = storeProbeLocked(eco, *slot, modelKey, generation, epoch, revision, *probe, &stored);
      }
    }
  }
  // Comes after the storing, so the next fetch to get the permit sees this result in the page.
  settle();
  if (!load) support::throwCancellation();
  // "failed" here means not fresh. Besides errors and refusals it covers an answer of unknown
  // authority that did not replace an accepted list.
  emit({HostCacheLog{.phase = "refresh",
                     .kind = kind,
                     .eco = eco,
                     .outcome = load->fresh ? "ok" : "failed",
                     .reason = reason,
                     .key = key,
                     .level = load->fresh ? "info" : "warning",
                     .durationMs = durationMs,
                     .state = stored.state,
                     .entryCount = stored.count,
                     .ageMs = stored.ageMs,
                     .generation = generation,
                     .resolverEpoch = epoch}});
  co_return std::move(*load);
}

// Tells whether a fetch may still write to its slot. Generation, epoch and revision must be those
// it began with, and the box must hold the same slot object, since an equal key may by now lead to
// a new slot.
bool OptionPages::optionSlotCurrentLocked(const std::string& eco, const OptionSlot& slot,
                                            const std::optional<ModelKey>& modelKey, std::int64_t generation,
                                            std::uint64_t epoch, std::uint64_t revision) const {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return false;
  const EcoBox& box = it->second;
  if (box.generation != generation || box.options.optionsEpoch != epoch || slot.readRevision != revision) return false;
  if (!modelKey) return box.options.providers.get() == &slot;
  auto model = box.options.models.find(*modelKey);
  // A model page also needs its directory to be listed still. If the directory has left the page,
  // a late answer for it is dropped.
  return model != box.options.models.end() && model->second.get() == &slot && DirectoryPages::containsLocked(box, modelKey->path);
}

// An answer with authority must come from this very cache instance, the current epoch and the
// ecosystem's active source. The process instance is a random id made at construction, so an
// answer from another instance does not match.
bool OptionPages::domainMatchesLocked(const std::string& eco, const std::optional<CreationOptionsProbeDomain>& domain,
                                        std::uint64_t epoch) const {
  if (!domain || domain->processInstance != processInstance || domain->resolverEpoch != epoch) return false;
  auto it = ecos.find(eco);
  return it != ecos.end() && it->second.activeSourceID == domain->sourceID;
}

// Stores a source's answer and returns what readers should get, marked fresh only if it was taken
// into the page. Nothing returned means the answer belongs to another state; the slot is left
// unchanged and fetchOptions ends as cancelled.
std::optional<OptionLoad> OptionPages::storeProbeLocked(const std::string& eco, OptionSlot& slot,
                                                          const std::optional<ModelKey>& modelKey,
                                                          std::int64_t generation, std::uint64_t epoch,
                                                          std::uint64_t revision, const CreationOptionsProbe& probe,
                                                          CacheDiagnostic* diagnostic) {
  if (!optionSlotCurrentLocked(eco, slot, modelKey, generation, epoch, revision)) return std::nullopt;
  CacheDiagnostic ignored;
  CacheDiagnostic& out = diagnostic ? *diagnostic : ignored;
  if (const auto* refused = std::get_if<OptionsUnavailable>(&probe.payload)) {
    // A refusal does not wipe out good data: the accepted rows are served again, marked as stale.
    if (slot.accepted) {
      out = {"staleError", static_cast<std::int64_t>(slot.accepted->rows.size()), optionAgeMs(slot.accepted->acceptedAt)};
      return OptionLoad{OptionsList{slot.accepted->rows}, false};
    }
    if (!slot.payload) {
      // Stored only when the page has nothing to show. Later reads then get this reason as a hit.
      slot.failedReason = refused->reason;
      out = {"failed", std::nullopt, std::nullopt};
      return OptionLoad{*refused, false};
    }
    // The page shows a list that was not accepted. It stays in place and is reported without an
    // age, as there is no time of acceptance to count from.
    if (const auto* list = std::get_if<OptionsList>(&*slot.payload)) {
      out = {"staleError", static_cast<std::int64_t>(list->options.size()), std::nullopt};
    } else {
      out = {"failed", std::nullopt, std::nullopt};
    }
    return OptionLoad{*slot.payload, false};
  }
  const std::vector<CreationOption>& rows = std::get<OptionsList>(probe.payload).options;
  const auto count = static_cast<std::int64_t>(rows.size());
  const std::optional<CreationOptionsProbeDomain> domain =
      domainPresent(probe.domain) ? std::optional(probe.domain) : std::nullopt;
  if (probe.authority == CreationOptionsAuthority::unknown) {
    out = {"unknown", count, std::nullopt};
    // An answer of unknown authority never replaces an accepted one.
    if (slot.accepted) return OptionLoad{probe.payload, false};
    // With nothing accepted, a list of unknown authority is better than none. It also replaces an
    // earlier one of the same kind and clears a stored failure.
    slot.payload = probe.payload;
    slot.failedReason.reset();
    slot.displayDomain = domain;
    return OptionLoad{probe.payload, true};
  }
  if (!domainMatchesLocked(eco, domain, epoch)) return std::nullopt;
  // Must come before the diagnostic below, which reads the acceptance time from the slot.
  noteAcceptedLocked(slot, rows, *domain);
  slot.payload = probe.payload;
  slot.failedReason.reset();
  slot.displayDomain = domain;
  // An empty list from a matching source is a real answer. It is stored as fresh with the state
  // "empty" and a count of 0.
  out = {rows.empty() ? "empty" : "ready", count, optionAgeMs(slot.accepted->acceptedAt)};
  return OptionLoad{probe.payload, true};
}

// Handles a source that threw, with the same preference as a refusal: accepted rows, then the
// shown payload, then the failure itself. The exception's text is not kept; the reason is
// "probe-failed".
OptionLoad OptionPages::storeSourceFailureLocked(OptionSlot& slot, CacheDiagnostic* diagnostic) {
  CacheDiagnostic ignored;
  CacheDiagnostic& out = diagnostic ? *diagnostic : ignored;
  if (slot.accepted) {
    out = {"staleError", static_cast<std::int64_t>(slot.accepted->rows.size()), optionAgeMs(slot.accepted->acceptedAt)};
    return OptionLoad{OptionsList{slot.accepted->rows}, false};
  }
  if (!slot.payload) {
    slot.failedReason = "probe-failed";
    out = {"failed", std::nullopt, std::nullopt};
    return OptionLoad{OptionsUnavailable{"probe-failed"}, false};
  }
  if (const auto* list = std::get_if<OptionsList>(&*slot.payload)) {
    out = {"staleError", static_cast<std::int64_t>(list->options.size()), std::nullopt};
  } else {
    out = {"failed", std::nullopt, std::nullopt};
  }
  return OptionLoad{*slot.payload, false};
}

// Describes the page for the "start" record. It reads "refreshing" with the row count when a list
// is already there, and "loading" without one. An age is given only where the time of acceptance
// is known.
CacheDiagnostic OptionPages::optionLoadingDiagnosticLocked(const OptionSlot& slot, bool rich) const {
  if (rich && slot.rich) {
    CacheDiagnostic out{"refreshing", static_cast<std::int64_t>(slot.rich->entries.size()), std::nullopt};
    if (slot.rich->proof) out.ageMs = optionAgeMs(slot.rich->proof->acceptedAt);
    return out;
  }
  if (slot.accepted) {
    return {"refreshing", static_cast<std::int64_t>(slot.accepted->rows.size()), optionAgeMs(slot.accepted->acceptedAt)};
  }
  if (slot.payload) {
    if (const auto* list = std::get_if<OptionsList>(&*slot.payload)) {
      return {"refreshing", static_cast<std::int64_t>(list->options.size()), std::nullopt};
    }
  }
  return {"loading", std::nullopt, std::nullopt};
}

// The age stays within 0 and the largest 64-bit value. A start at or after the current time gives
// 0, and 1500 microseconds give 1. Since elapsed is positive by then, a negative result can only
// come from overflow and becomes the maximum.
std::int64_t OptionPages::optionAgeMs(support::Instant since) const {
  const auto elapsed = clock.monotonicNow() - since;
  if (elapsed <= support::Duration::zero()) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(ms);
}

// Fits a new reader to the running work and returns false if it cannot share the outcome. The
// latest cutoff wins, and a reader without one removes the limit. Cutoffs of 10 and 15 seconds
// give 15; a reader with none clears it, and a later 20 leaves it cleared, because an empty value
// means someone waits without limit.
bool OptionPages::attachOptionsCutoffLocked(OptionSlot& slot, std::optional<support::Instant> cutoff) {
  if (slot.readLaunchRefused) {
    // The running fetch answers "timeout": only a reader past its own cutoff
    // may take that answer.
    return cutoff && clock.monotonicNow() >= *cutoff;
  }
  if (slot.readCutoff && cutoff) {
    slot.readCutoff = std::max(*slot.readCutoff, *cutoff);
  } else {
    slot.readCutoff.reset();
  }
  return true;
}

}  // namespace varn::connector
