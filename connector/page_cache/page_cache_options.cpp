// The option pages' locked steps: the options epoch and read revisions, the
// open decision of a plain read, and the capacities of the model pages
// (last-use order, reservation of a new page, eviction of idle ones).

#include <algorithm>
#include <mutex>
#include <utility>

#include "connector/page_cache/page_cache_core.h"

namespace varn::connector {

namespace {

// A busy slot still has a fetch task, a running authority attempt or model query readers. Busy
// slots count towards the total capacity but can't be evicted.
bool modelSlotBusy(const OptionSlot& slot) {
  return slot.task || (slot.authority && slot.authority->running) || slot.modelQueryReaders > 0;
}

// A payload wins over a failure: a slot holding both is answered as stored. A null slot, or one
// with neither, is a miss, so any other kind implies a non-null slot, which modelOpenLocked relies
// on.
OptionOpen pageDecision(const std::shared_ptr<OptionSlot>& slot, std::uint64_t epoch) {
  if (!slot || (!slot->payload && !slot->failedReason)) return {OptionOpen::Kind::miss, {}, {}, epoch};
  if (slot->payload) return {OptionOpen::Kind::stored, slot->payload, {}, epoch};
  return {OptionOpen::Kind::failed, {}, slot->failedReason, epoch};
}

}  // namespace

// An epoch passed by the caller wins over the stored one. The lookup uses find, so a read of an
// unknown eco yields 0 without creating a box.
std::uint64_t OptionPages::readEpochLocked(const std::string& eco, std::optional<std::uint64_t> optionsEpoch) const {
  if (optionsEpoch) return *optionsEpoch;
  auto it = ecos.find(eco);
  return it == ecos.end() ? 0 : it->second.options.optionsEpoch;
}

// Empties the option pages but only collects their gates and tasks; signalling and cancelling are
// left to the caller. providerFirst changes nothing but the order in which they are collected.
OptionsInvalidation OptionPages::takeOptionPagesLocked(EcoBox& box, bool providerFirst) {
  OptionsInvalidation dropped;
  dropped.generation = box.generation;
  const auto collect = [&](const std::shared_ptr<OptionSlot>& slot) {
    dropped.gates.push_back(slot->go);
    if (slot->task) dropped.fetchTasks.push_back(*slot->task);
    if (slot->authority && slot->authority->task) dropped.authorityTasks.push_back(*slot->authority->task);
  };
  if (box.options.providers && providerFirst) collect(box.options.providers);
  for (const auto& [key, slot] : box.options.models) collect(slot);
  if (box.options.providers && !providerFirst) collect(box.options.providers);
  // The counts must be taken before the reset and clear below. A provider page with three model
  // pages gives models 3 and pages 4.
  dropped.provider = box.options.providers != nullptr;
  dropped.models = static_cast<std::int64_t>(box.options.models.size());
  dropped.pages = dropped.models + (dropped.provider ? 1 : 0);
  box.options.providers.reset();
  box.options.models.clear();
  box.options.modelPrefetchCursor = {0, 0};
  return dropped;
}

// The epoch only moves forward. With 5 stored, a call with 5 or 4 changes nothing, while 6 drops
// the pages. An unknown eco gets a box here, so its epoch is remembered for later reads.
OptionsInvalidation OptionPages::invalidateOptionsLocked(const std::string& eco, std::uint64_t epoch) {
  EcoBox& box = ecos[eco];
  if (box.options.optionsEpoch >= epoch) return {};
  box.options.optionsEpoch = epoch;
  std::optional<HostCacheLog> retired = retireModelPrefetchLocked(eco, "epoch");
  OptionsInvalidation dropped = takeOptionPagesLocked(box, true);
  dropped.retiredPrefetch = std::move(retired);
  return dropped;
}

// Works solely from the handles copied into the invalidation, so the slots may already be gone
// from the box.
void OptionPages::cancelDroppedOptionWork(const OptionsInvalidation& dropped) {
  for (const support::Go& gate : dropped.gates) gate.signal();
  for (const auto& task : dropped.fetchTasks) task.cancel();
  for (const auto& task : dropped.authorityTasks) task.cancel();
}

void OptionPages::finishInvalidation(const std::string& eco, std::uint64_t epoch, OptionsInvalidation dropped) {
  if (dropped.retiredPrefetch) emit({*dropped.retiredPrefetch});
  cancelDroppedOptionWork(dropped);
  // The prefetch entry and the cancellations come before this check, because a prefetch can be
  // retired when no page was held.
  if (dropped.pages == 0) return;
  HostCacheLog entry;
  entry.phase = "drop";
  entry.kind = "options";
  entry.eco = eco;
  entry.reason = "resolver-epoch";
  entry.state = "invalidated";
  entry.entryCount = dropped.pages;
  entry.generation = dropped.generation;
  entry.resolverEpoch = epoch;
  emit({entry});
}

// Without a provider the provider page's revision is raised; with a provider and a directory, that
// one model page's. A provider alone matches neither, and a page that isn't there is not created.
void OptionPages::bumpOptionReadLocked(const std::string& eco, const std::optional<std::string>& provider,
                                         const std::optional<std::string>& canonicalDirectory) {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return;
  EcoBox& box = it->second;
  if (!provider) {
    if (box.options.providers) ++box.options.providers->readRevision;
    return;
  }
  if (!canonicalDirectory) return;
  auto model = box.options.models.find(ModelKey{*provider, *canonicalDirectory});
  if (model != box.options.models.end()) ++model->second->readRevision;
}

OptionOpen OptionPages::providerOpenLocked(const std::string& eco, std::optional<std::uint64_t> optionsEpoch) {
  const std::uint64_t epoch = readEpochLocked(eco, optionsEpoch);
  auto it = ecos.find(eco);
  if (it == ecos.end()) return epoch == 0 ? OptionOpen{OptionOpen::Kind::miss, {}, {}, 0} : OptionOpen{};
  // With the box at epoch 7, a caller asking for 6 gets a default OptionOpen instead of a page
  // from another epoch. A caller that names no epoch reads 7 above and so matches.
  if (it->second.options.optionsEpoch != epoch) return {};
  return pageDecision(it->second.options.providers, epoch);
}

OptionOpen OptionPages::modelOpenLocked(const std::string& eco, const ModelKey& key,
                                          std::optional<std::uint64_t> optionsEpoch) {
  const std::uint64_t epoch = readEpochLocked(eco, optionsEpoch);
  auto it = ecos.find(eco);
  if (it == ecos.end()) return epoch == 0 ? OptionOpen{OptionOpen::Kind::miss, {}, {}, 0} : OptionOpen{};
  EcoBox& box = it->second;
  if (box.options.optionsEpoch != epoch) return {};
  // The empty test must come first, since front() on an empty string is undefined. The path must
  // also be absolute and held by the box's directory pages, or even a stored page is not served.
  if (key.path.empty() || key.path.front() != '/' || !DirectoryPages::containsLocked(box, key.path)) {
    return {OptionOpen::Kind::reject, {}, {}, epoch};
  }
  auto model = box.options.models.find(key);
  const std::shared_ptr<OptionSlot> slot = model == box.options.models.end() ? nullptr : model->second;
  OptionOpen decision = pageDecision(slot, epoch);
  // Only a stored or failed answer counts as a use. A miss leaves the order alone, and its slot
  // may be null.
  if (decision.kind != OptionOpen::Kind::miss) touchModelQueryLocked(*slot);
  return decision;
}

// With neither capacity set, use order, reservation limits and eviction are all switched off.
bool OptionPages::modelCapSet() const { return modelQueryIdleTrialCapacity_ || modelQueryTotalTrialCapacity_; }

void OptionPages::touchModelQueryLocked(OptionSlot& slot) {
  if (!modelCapSet()) return;
  // Orders run from 1 to UINT64_MAX and then restart at 1, so 0 is never handed out.
  nextModelQueryOrder_ = nextModelQueryOrder_ == 0 || nextModelQueryOrder_ == UINT64_MAX ? 1 : nextModelQueryOrder_ + 1;
  slot.modelQueryOrder = nextModelQueryOrder_;
}

// Includes slots still being filled, so work in flight takes up capacity before it has a result.
bool OptionPages::modelSlotRetained(const OptionSlot& slot) {
  return slot.payload || slot.failedReason || modelSlotBusy(slot);
}

bool OptionPages::modelSlotIdle(const OptionSlot& slot) {
  return (slot.payload || slot.failedReason) && !modelSlotBusy(slot);
}

// Empty shells are left out. Two stored, one failed, one in flight and one empty slot count as 4.
std::int64_t OptionPages::retainedModelCount(const EcoBox& box) {
  return std::count_if(box.options.models.begin(), box.options.models.end(),
                       [](const auto& entry) { return modelSlotRetained(*entry.second); });
}

// Returns false when no slot is idle, which is what ends the loops of both callers.
bool OptionPages::evictOldestIdleModelQueryLocked(EcoBox& box) {
  auto oldest = box.options.models.end();
  // The map is ordered by provider, then path: the first of equal orders wins.
  for (auto it = box.options.models.begin(); it != box.options.models.end(); ++it) {
    if (!modelSlotIdle(*it->second)) continue;
    if (oldest == box.options.models.end() || it->second->modelQueryOrder < oldest->second->modelQueryOrder) oldest = it;
  }
  if (oldest == box.options.models.end()) return false;
  box.options.models.erase(oldest);
  return true;
}

// Only decides whether the key may take a place; it inserts nothing. A key already retained passes
// at once because it would not raise the count.
bool OptionPages::reserveModelQueryLocked(EcoBox& box, const ModelKey& key, bool foreground) {
  if (!modelCapSet()) return true;
  auto existing = box.options.models.find(key);
  if (existing != box.options.models.end() && modelSlotRetained(*existing->second)) return true;
  if (!modelQueryTotalTrialCapacity_) return true;
  const std::int64_t capacity = *modelQueryTotalTrialCapacity_;
  // Background work may use free room only and never pushes out a stored page.
  if (!foreground) return retainedModelCount(box) < capacity;
  // The eviction happens in the condition, and only while the count is at capacity. With capacity
  // 3 and three retained pages, one of them idle, that one goes and 2 < 3 succeeds; if all three
  // are busy, the reservation fails.
  while (retainedModelCount(box) >= capacity && evictOldestIdleModelQueryLocked(box)) {
  }
  return retainedModelCount(box) < capacity;
}

void OptionPages::evictIdleModelQueriesLocked(const std::string& eco) {
  if (!modelCapSet()) return;
  auto it = ecos.find(eco);
  if (it == ecos.end()) return;
  EcoBox& box = it->second;
  for (;;) {
    // Both counts are taken afresh on each pass because an eviction lowers them. With an idle
    // limit of 2, a total limit of 5, four idle and two busy pages, two evictions leave 2 idle and
    // 4 retained, and the loop stops.
    const auto idle = std::count_if(box.options.models.begin(), box.options.models.end(),
                                    [](const auto& entry) { return modelSlotIdle(*entry.second); });
    const bool overIdle = modelQueryIdleTrialCapacity_ && idle > *modelQueryIdleTrialCapacity_;
    const bool overTotal = modelQueryTotalTrialCapacity_ && retainedModelCount(box) > *modelQueryTotalTrialCapacity_;
    if (!overIdle && !overTotal) return;
    // When the pages left are all busy the total may stay above its limit; without this return the
    // loop would never end.
    if (!evictOldestIdleModelQueryLocked(box)) return;
  }
}

void OptionPages::dropEmptyModelShellLocked(const std::string& eco, const std::shared_ptr<OptionSlot>& slot) {
  if (!modelCapSet() || !slot) return;
  auto it = ecos.find(eco);
  if (it == ecos.end()) return;
  if (slot->payload || slot->failedReason || modelSlotBusy(*slot)) return;
  auto& models = it->second.options.models;
  for (auto model = models.begin(); model != models.end(); ++model) {
    // Matching by pointer instead of key protects a newer slot that has since taken the same key.
    if (model->second == slot) {
      models.erase(model);
      return;
    }
  }
}

// Returns the permit node ID only if the attempt was stopped here. Rich attempts, those with
// consumers left, and those already granted a permit carry on. A consumerID of 0 removes nobody
// but still runs the check.
std::optional<std::uint64_t> OptionPages::leaveOptionConsumerLocked(AuthorityAttempt& attempt,
                                                                     std::uint64_t consumerID) {
  if (consumerID != 0) attempt.consumers.erase(consumerID);
  if (attempt.rich || !attempt.consumers.empty() || !attempt.running || attempt.permitGranted) return std::nullopt;
  // Nobody waits for an attempt still queued for its permit: it stops.
  attempt.cancelFlag->set();
  return attempt.permitNodeID;
}

// The same rows in the same order from the same domain renew the record; anything else replaces
// it. From successVersion 3 and verification 2, a renewal gives 3 and 3, while changed rows give 4
// and 1.
void OptionPages::noteAcceptedLocked(OptionSlot& slot, const std::vector<CreationOption>& rows,
                                       const CreationOptionsProbeDomain& domain) {
  const support::Instant now = clock.monotonicNow();
  if (slot.accepted && slot.accepted->rows == rows && slot.accepted->processInstance == domain.processInstance &&
      slot.accepted->sourceID == domain.sourceID && slot.accepted->resolverEpoch == domain.resolverEpoch) {
    ++slot.accepted->verification;
    slot.accepted->acceptedAt = now;
    slot.accepted->refresh = "renewed";
    return;
  }
  AcceptedSuccess accepted;
  accepted.rows = rows;
  accepted.processInstance = domain.processInstance;
  accepted.sourceID = domain.sourceID;
  accepted.resolverEpoch = domain.resolverEpoch;
  accepted.successVersion = slot.accepted ? slot.accepted->successVersion + 1 : 1;
  accepted.verification = 1;
  accepted.acceptedAt = now;
  // An empty list is marked only when first accepted; an identical repeat becomes "renewed" above.
  accepted.refresh = rows.empty() ? "authoritativeEmpty" : "fresh";
  slot.accepted = std::move(accepted);
}

// --- probes, the directory and the life cycle -------------------------------------------------

bool OptionPages::bindProbesLocked(const HostPageCacheProbes& bound) {
  // The first binding wins; a later call leaves both limits as they are.
  if (probesBound_) return false;
  probesBound_ = true;
  providerStatusAttemptLimit_ = bound.providerStatusAttemptLimit;
  modelRefreshAttemptLimit_ = bound.modelRefreshAttemptLimit;
  return true;
}

// Drops the model pages of every provider whose path is in the set. Paths match exactly, so a
// subdirectory goes only if it is listed itself. The provider page and the epoch stay.
OptionsInvalidation OptionPages::forgetPathsLocked(EcoBox& box, const std::set<std::string>& removed) {
  OptionsInvalidation forgotten;
  for (auto model = box.options.models.begin(); model != box.options.models.end();) {
    if (removed.count(model->first.path) == 0) {
      ++model;
      continue;
    }
    // This reference points into the map entry, so everything needed from the slot is copied out
    // before the erase below.
    const std::shared_ptr<OptionSlot>& slot = model->second;
    ++forgotten.models;
    forgotten.gates.push_back(slot->go);
    if (slot->task) forgotten.fetchTasks.push_back(*slot->task);
    if (slot->authority && slot->authority->task) forgotten.authorityTasks.push_back(*slot->authority->task);
    model = box.options.models.erase(model);
  }
  return forgotten;
}

// Unlike an epoch invalidation, this leaves optionsEpoch unchanged. Clearing the released flag
// means releaseLocked has to set it again.
OptionsInvalidation OptionPages::dropLocked(EcoBox& box, const std::string& eco) {
  OptionsInvalidation dropped = takeOptionPagesLocked(box, false);
  dropped.retiredPrefetch = retireModelPrefetchLocked(eco, "disconnect");
  box.options.modelPrefetchReleased = false;
  return dropped;
}

void OptionPages::releaseLocked(const std::string& eco, EcoBox& box, bool directoryStored,
                                std::vector<support::Go>& gates) {
  // The gates are handed over even if the directory was not stored; only the prefetch release
  // depends on that.
  gatesLocked(box, gates);
  if (!directoryStored) return;
  box.options.modelPrefetchReleased = true;
  // The pending list is shared between ecos, so only this eco's entries are released.
  for (ModelPrefetch& prefetch : pendingModelPrefetch_) {
    if (prefetch.eco == eco) prefetch.released = true;
  }
}

void OptionPages::gatesLocked(const EcoBox& box, std::vector<support::Go>& gates) {
  if (box.options.providers) gates.push_back(box.options.providers->go);
  for (const auto& [key, slot] : box.options.models) gates.push_back(slot->go);
}

void OptionPages::closeLocked(std::vector<support::detail::PendingHandler<void(bool)>>& grants) {
  // Settled grants are collected for the caller, not run here. A node whose settle() yields
  // nothing is skipped, and the list is then cleared so no node is settled twice.
  for (auto& node : optionsWaiters_) {
    if (auto grant = node->settle()) grants.push_back(std::move(grant));
  }
  optionsWaiters_.clear();
}

}  // namespace varn::connector
