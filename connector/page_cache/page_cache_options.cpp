// The option pages' locked steps: the options epoch and read revisions, the
// open decision of a plain read, and the capacities of the model pages
// (last-use order, reservation of a new page, eviction of idle ones).

#include <algorithm>
#include <mutex>
#include <utility>

#include "connector/page_cache/page_cache_core.h"

namespace varn::connector {

namespace {

bool modelSlotBusy(const OptionSlot& slot) {
  return slot.task || (slot.authority && slot.authority->running) || slot.modelQueryReaders > 0;
}

std::optional<std::uint64_t> boxEpoch(const std::map<std::string, EcoBox>& ecos, const std::string& eco,
                                      std::optional<std::uint64_t> optionsEpoch) {
  if (optionsEpoch) return optionsEpoch;
  auto it = ecos.find(eco);
  return it == ecos.end() ? 0 : it->second.optionsEpoch;
}

OptionOpen pageDecision(const std::shared_ptr<OptionSlot>& slot, std::uint64_t epoch) {
  if (!slot || (!slot->payload && !slot->failedReason)) return {OptionOpen::Kind::miss, {}, {}, epoch};
  if (slot->payload) return {OptionOpen::Kind::stored, slot->payload, {}, epoch};
  return {OptionOpen::Kind::failed, {}, slot->failedReason, epoch};
}

}  // namespace

OptionsInvalidation PageCacheCore::takeOptionPagesLocked(EcoBox& box, bool providerFirst) {
  OptionsInvalidation dropped;
  dropped.generation = box.generation;
  const auto collect = [&](const std::shared_ptr<OptionSlot>& slot) {
    dropped.gates.push_back(slot->go);
    if (slot->task) dropped.fetchTasks.push_back(*slot->task);
    if (slot->authority && slot->authority->task) dropped.authorityTasks.push_back(*slot->authority->task);
  };
  if (box.providers && providerFirst) collect(box.providers);
  for (const auto& [key, slot] : box.models) collect(slot);
  if (box.providers && !providerFirst) collect(box.providers);
  dropped.provider = box.providers != nullptr;
  dropped.models = static_cast<std::int64_t>(box.models.size());
  dropped.pages = dropped.models + (dropped.provider ? 1 : 0);
  box.providers.reset();
  box.models.clear();
  box.modelPrefetchCursor = {0, 0};
  return dropped;
}

OptionsInvalidation PageCacheCore::invalidateOptionsLocked(const std::string& eco, std::uint64_t epoch) {
  EcoBox& box = ecos[eco];
  if (box.optionsEpoch >= epoch) return {};
  box.optionsEpoch = epoch;
  std::optional<HostCacheLog> retired = retireModelPrefetchLocked(eco, "epoch");
  OptionsInvalidation dropped = takeOptionPagesLocked(box, true);
  dropped.retiredPrefetch = std::move(retired);
  return dropped;
}

void PageCacheCore::cancelDroppedOptionWork(const OptionsInvalidation& dropped) {
  for (const support::Go& gate : dropped.gates) gate.signal();
  for (const auto& task : dropped.fetchTasks) task.cancel();
  for (const auto& task : dropped.authorityTasks) task.cancel();
}

void PageCacheCore::finishInvalidation(const std::string& eco, std::uint64_t epoch, OptionsInvalidation dropped) {
  if (dropped.retiredPrefetch) emit({*dropped.retiredPrefetch});
  cancelDroppedOptionWork(dropped);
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

void PageCacheCore::bumpOptionReadLocked(const std::string& eco, const std::optional<std::string>& provider,
                                         const std::optional<std::string>& canonicalDirectory) {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return;
  EcoBox& box = it->second;
  if (!provider) {
    if (box.providers) ++box.providers->readRevision;
    return;
  }
  if (!canonicalDirectory) return;
  auto model = box.models.find(ModelKey{*provider, *canonicalDirectory});
  if (model != box.models.end()) ++model->second->readRevision;
}

OptionOpen PageCacheCore::providerOpenLocked(const std::string& eco, std::optional<std::uint64_t> optionsEpoch) {
  const std::uint64_t epoch = *boxEpoch(ecos, eco, optionsEpoch);
  auto it = ecos.find(eco);
  if (it == ecos.end()) return epoch == 0 ? OptionOpen{OptionOpen::Kind::miss, {}, {}, 0} : OptionOpen{};
  if (it->second.optionsEpoch != epoch) return {};
  return pageDecision(it->second.providers, epoch);
}

OptionOpen PageCacheCore::modelOpenLocked(const std::string& eco, const ModelKey& key,
                                          std::optional<std::uint64_t> optionsEpoch) {
  const std::uint64_t epoch = *boxEpoch(ecos, eco, optionsEpoch);
  auto it = ecos.find(eco);
  if (it == ecos.end()) return epoch == 0 ? OptionOpen{OptionOpen::Kind::miss, {}, {}, 0} : OptionOpen{};
  EcoBox& box = it->second;
  if (box.optionsEpoch != epoch) return {};
  if (key.path.empty() || key.path.front() != '/' || !containsLocked(box, key.path)) {
    return {OptionOpen::Kind::reject, {}, {}, epoch};
  }
  auto model = box.models.find(key);
  const std::shared_ptr<OptionSlot> slot = model == box.models.end() ? nullptr : model->second;
  OptionOpen decision = pageDecision(slot, epoch);
  if (decision.kind != OptionOpen::Kind::miss) touchModelQueryLocked(*slot);
  return decision;
}

bool PageCacheCore::modelCapSet() const { return modelQueryIdleTrialCapacity || modelQueryTotalTrialCapacity; }

void PageCacheCore::touchModelQueryLocked(OptionSlot& slot) {
  if (!modelCapSet()) return;
  nextModelQueryOrder = nextModelQueryOrder == 0 || nextModelQueryOrder == UINT64_MAX ? 1 : nextModelQueryOrder + 1;
  slot.modelQueryOrder = nextModelQueryOrder;
}

bool PageCacheCore::modelSlotRetained(const OptionSlot& slot) {
  return slot.payload || slot.failedReason || modelSlotBusy(slot);
}

bool PageCacheCore::modelSlotIdle(const OptionSlot& slot) {
  return (slot.payload || slot.failedReason) && !modelSlotBusy(slot);
}

std::int64_t PageCacheCore::retainedModelCount(const EcoBox& box) {
  return std::count_if(box.models.begin(), box.models.end(),
                       [](const auto& entry) { return modelSlotRetained(*entry.second); });
}

bool PageCacheCore::evictOldestIdleModelQueryLocked(EcoBox& box) {
  auto oldest = box.models.end();
  // The map is ordered by provider, then path: the first of equal orders wins.
  for (auto it = box.models.begin(); it != box.models.end(); ++it) {
    if (!modelSlotIdle(*it->second)) continue;
    if (oldest == box.models.end() || it->second->modelQueryOrder < oldest->second->modelQueryOrder) oldest = it;
  }
  if (oldest == box.models.end()) return false;
  box.models.erase(oldest);
  return true;
}

bool PageCacheCore::reserveModelQueryLocked(EcoBox& box, const ModelKey& key, bool foreground) {
  if (!modelCapSet()) return true;
  auto existing = box.models.find(key);
  if (existing != box.models.end() && modelSlotRetained(*existing->second)) return true;
  if (!modelQueryTotalTrialCapacity) return true;
  const std::int64_t capacity = *modelQueryTotalTrialCapacity;
  if (!foreground) return retainedModelCount(box) < capacity;
  while (retainedModelCount(box) >= capacity && evictOldestIdleModelQueryLocked(box)) {
  }
  return retainedModelCount(box) < capacity;
}

void PageCacheCore::evictIdleModelQueriesLocked(const std::string& eco) {
  if (!modelCapSet()) return;
  auto it = ecos.find(eco);
  if (it == ecos.end()) return;
  EcoBox& box = it->second;
  for (;;) {
    const auto idle = std::count_if(box.models.begin(), box.models.end(),
                                    [](const auto& entry) { return modelSlotIdle(*entry.second); });
    const bool overIdle = modelQueryIdleTrialCapacity && idle > *modelQueryIdleTrialCapacity;
    const bool overTotal = modelQueryTotalTrialCapacity && retainedModelCount(box) > *modelQueryTotalTrialCapacity;
    if (!overIdle && !overTotal) return;
    if (!evictOldestIdleModelQueryLocked(box)) return;
  }
}

void PageCacheCore::dropEmptyModelShellLocked(const std::string& eco, const std::shared_ptr<OptionSlot>& slot) {
  if (!modelCapSet() || !slot) return;
  auto it = ecos.find(eco);
  if (it == ecos.end()) return;
  if (slot->payload || slot->failedReason || modelSlotBusy(*slot)) return;
  auto& models = it->second.models;
  for (auto model = models.begin(); model != models.end(); ++model) {
    if (model->second == slot) {
      models.erase(model);
      return;
    }
  }
}

std::optional<std::uint64_t> PageCacheCore::leaveOptionConsumerLocked(AuthorityAttempt& attempt,
                                                                     std::uint64_t consumerID) {
  if (consumerID != 0) attempt.consumers.erase(consumerID);
  if (attempt.rich || !attempt.consumers.empty() || !attempt.running || attempt.permitGranted) return std::nullopt;
  // Nobody waits for an attempt still queued for its permit: it stops.
  attempt.cancelFlag->set();
  return attempt.permitNodeID;
}

void PageCacheCore::noteAcceptedLocked(OptionSlot& slot, const std::vector<CreationOption>& rows,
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
  accepted.refresh = rows.empty() ? "authoritativeEmpty" : "fresh";
  slot.accepted = std::move(accepted);
}

}  // namespace varn::connector
