// Model page prefetch: the cache loads model pages ahead of any request, so
// a device's new-thread form has models to show straight away. Without a prefetch
// capacity the missing pages start at once; with one, a cursor walks the
// grid of providers and directories, stages at most the capacity, holds the
// staged pages back until background work is released, and one drain task
// fetches them one at a time through the ordinary model fetch.

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "connector/page_cache/page_cache_core.h"
#include "support/task.h"

namespace varn::connector {

namespace {

using OptionsList = creation_options_payload::Options;

// The fields and their order match modelLogKey in the option fetch code, so the "admit" and
// "terminal" records of one prefetch carry the same key.
std::string prefetchKey(const ModelPrefetch& prefetch) {
  return digest8(prefetch.eco + "\n" + prefetch.key.provider + "\n" + prefetch.key.path);
}

bool sameTarget(const ModelPrefetch& a, const std::string& eco, const ModelKey& key) {
  return a.eco == eco && a.key == key;
}

}  // namespace

// Models need a provider list to be asked for. With an empty provider page this starts the
// provider fetch and stops; runOptionFetch calls prefetchMissingModels when that list arrives.
// Otherwise it goes straight to the models.
void OptionPages::prefetchOptions(const std::string& eco, const std::string& reason, bool release) {
  if (eco == "opencode") return;
  std::optional<OptionPlan> plan;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    const bool bound = probes.fetchProviderProbe || fetches.fetchProviders;
    if (bound && it != ecos.end()) {
      const std::shared_ptr<OptionSlot>& providers = it->second.options.providers;
      const bool listed = providers && providers->payload && std::holds_alternative<OptionsList>(*providers->payload);
      // A page that failed or is being fetched does not count as empty, so this path neither
      // retries a failure nor starts a second fetch.
      const bool empty = !providers || (!providers->payload && !providers->failedReason && !providers->task);
      // The models follow once the provider list comes back fresh.
      if (!listed && empty) plan = ensureProvidersTaskLocked(executor, eco, it->second.options.optionsEpoch, std::nullopt);
    }
  }
  if (plan) {
    // The fetch task waits on this gate before it does anything. Without release it stays parked
    // until something else signals the gate, such as a reader that joins it.
    if (release) plan->gate.signal();
    return;
  }
  prefetchMissingModels(eco, reason, release);
}

// Starts a background fetch for each provider and directory pair with no answer, failure or task:
// 3 providers and 2 directories with nothing stored give 6 fetches. With a capacity set it stages
// pages instead and ignores release, as staged pages take their release state from the box.
void OptionPages::prefetchMissingModels(const std::string& eco, const std::string& reason, bool release) {
  if (eco == "opencode") return;
  std::vector<ModelKey> missing;
  std::uint64_t epoch = 0;
  {
    std::lock_guard guard(lock);
    if (modelPrefetchCapacity_) {
      stageModelPrefetchLocked(eco, reason, std::nullopt);
      return;
    }
    auto it = ecos.find(eco);
    if (!(probes.fetchModelProbe || fetches.fetchModels) || it == ecos.end()) return;
    const EcoBox& box = it->second;
    if (!box.options.providers || !box.options.providers->payload) return;
    const auto* providers = std::get_if<OptionsList>(&*box.options.providers->payload);
    const DirectoryPage* stored = DirectoryPages::storedLocked(box);
    if (!providers || !stored) return;
    // The epoch is noted here because the lock is dropped before the fetches start. If it moves on
    // meanwhile, ensureModelTaskLocked hands back a plan that ends as cancelled.
    epoch = box.options.optionsEpoch;
    // The snapshot keeps the canonical forms of its directories.
    for (const std::string& path : stored->canonicalDirectories) {
      if (path.empty() || path.front() != '/') continue;
      for (const CreationOption& provider : providers->options) {
        auto model = box.options.models.find(ModelKey{provider.id, path});
        if (model == box.options.models.end() ||
            (!model->second->payload && !model->second->failedReason && !model->second->task)) {
          missing.push_back(ModelKey{provider.id, path});
        }
      }
    }
  }
  for (const ModelKey& key : missing) {
    OptionPlan plan;
    {
      std::lock_guard guard(lock);
      // Each page is decided in its own section so the log can be written unlocked in between. The
      // call looks at the slot again, so a page that gained an answer or a task since the scan is
      // not fetched twice.
      plan = ensureModelTaskLocked(executor, eco, key, reason, epoch, false, std::nullopt);
    }
    if (plan.log) emit({*plan.log});
    if (release) plan.gate.signal();
  }
}

void OptionPages::stageModelPrefetchLocked(const std::string& eco, const std::string& reason,
                                             const std::optional<std::vector<ProviderStatusEntry>>& statusEntries) {
  if (!modelPrefetchCapacity_ || *modelPrefetchCapacity_ <= 0) return;
  if (!probes.fetchModelProbe && !fetches.fetchModels) return;
  auto it = ecos.find(eco);
  if (it == ecos.end()) return;
  EcoBox& box = it->second;
  const DirectoryPage* stored = DirectoryPages::storedLocked(box);
  // The directory page must belong to the active source, or the grid would pair the current
  // providers with another source's directories.
  if (box.directorySourceID != box.activeSourceID || !stored || stored->canonicalDirectories.empty()) return;
  const std::vector<std::string>& directories = stored->canonicalDirectories;
  // The candidates, with whether each may be staged.
  std::vector<std::pair<std::string, bool>> candidates;
  // Fresh status entries win over the stored list. Entries that are disabled or not ready keep
  // their column in the grid, so they use up a step but are not staged.
  if (statusEntries) {
    for (const ProviderStatusEntry& entry : *statusEntries) {
      candidates.emplace_back(entry.id, entry.enabled && entry.status == "ready");
    }
  } else if (box.options.providers && box.options.providers->payload) {
    if (const auto* list = std::get_if<OptionsList>(&*box.options.providers->payload)) {
      for (const CreationOption& option : list->options) candidates.emplace_back(option.id, true);
    }
  }
  if (candidates.empty()) return;
  const std::int64_t capacity = *modelPrefetchCapacity_;
  // Pages staged before the release still carry the old flag and would be passed over by the
  // drain.
  if (box.options.modelPrefetchReleased) {
    for (ModelPrefetch& prefetch : pendingModelPrefetch_) {
      if (prefetch.eco == eco) prefetch.released = true;
    }
  }
  const auto providerCount = static_cast<std::int64_t>(candidates.size());
  const auto pathCount = static_cast<std::int64_t>(directories.size());
  // These are references into the box, so the walk resumes where the last call stopped. The lists
  // may have shrunk since: a provider index of 5 with 3 providers becomes 2.
  auto& [pathIndex, providerIndex] = box.options.modelPrefetchCursor;
  providerIndex %= providerCount;
  pathIndex %= pathCount;
  const std::pair<std::int64_t, std::int64_t> start = box.options.modelPrefetchCursor;
  std::set<ModelKey> seen;
  for (const ModelPrefetch& prefetch : pendingModelPrefetch_) {
    if (prefetch.eco == eco) seen.insert(prefetch.key);
  }
  // The capacity limits the cells looked at as well as the pages staged. With capacity 2, three
  // providers and two directories, a walk from (0,0) visits providers 0 and 1 of the first
  // directory; the next visits provider 2 and then provider 0 of the second.
  for (std::int64_t step = 0; step < capacity; ++step) {
    // The queue is shared by all ecosystems, so pages staged for one leave less room for another.
    if (static_cast<std::int64_t>(pendingModelPrefetch_.size()) >= capacity) break;
    // Being back at the start means the grid has been covered. Step 0 is exempt because the cursor
    // begins there.
    if (step > 0 && box.options.modelPrefetchCursor == start) break;
    // The position is copied before the cursor moves on, so a cell skipped by a check below does
    // not hold up the next call.
    const auto [path, provider] = std::pair{pathIndex, providerIndex};
    if (++providerIndex == providerCount) {
      providerIndex = 0;
      pathIndex = (pathIndex + 1) % pathCount;
    }
    if (!candidates[provider].second) continue;
    const std::string& canonical = directories[path];
    if (canonical.empty() || canonical.front() != '/') continue;
    const ModelKey key{candidates[provider].first, canonical};
    auto model = box.options.models.find(key);
    if (model != box.options.models.end()) {
      const OptionSlot& slot = *model->second;
      if (slot.payload || slot.failedReason || slot.task || (slot.authority && slot.authority->running)) continue;
    }
    // The page the drain is working on has left the queue, so the set of seen keys does not cover
    // it.
    if (activeModelPrefetch_ && sameTarget(*activeModelPrefetch_, eco, key)) continue;
    if (modelQueryTotalTrialCapacity_) {
      const bool retained = model != box.options.models.end() && modelSlotRetained(*model->second);
      if (!retained && retainedModelCount(box) >= *modelQueryTotalTrialCapacity_) continue;
    }
    if (!seen.insert(key).second) continue;
    // Generation, source id and epoch are kept with the page so that its launch can refuse it if
    // the box has changed while it waited.
    pendingModelPrefetch_.push_back(ModelPrefetch{eco, key, reason, box.generation, box.activeSourceID,
                                                 box.options.optionsEpoch, box.options.modelPrefetchReleased});
  }
  startModelPrefetchLocked();
}

// Starts the drain if none runs and a released page is waiting. The flag and the busy count are
// set in the caller's section, before the task first runs, so a second drain cannot start and the
// cache does not look idle in between.
void OptionPages::startModelPrefetchLocked() {
  if (modelPrefetchRunning_ || closed) return;
  if (std::none_of(pendingModelPrefetch_.begin(), pendingModelPrefetch_.end(),
                   [](const ModelPrefetch& prefetch) { return prefetch.released; })) {
    return;
  }
  modelPrefetchRunning_ = true;
  ++optionsBusy_;
  spawnTrackedLocked(executor, [self = shared_from_this()]() { return self->drainModelPrefetch(); });
}

support::Task<void> OptionPages::drainModelPrefetch() {
  for (;;) {
    std::optional<ModelPrefetch> next;
    OptionPlan plan;
    {
      std::lock_guard guard(lock);
      auto released = std::find_if(pendingModelPrefetch_.begin(), pendingModelPrefetch_.end(),
                                   [](const ModelPrefetch& prefetch) { return prefetch.released; });
      // The running flag falls in the same section that found no released page. A page staged
      // afterwards therefore sees no drain and starts a new one.
      if (released == pendingModelPrefetch_.end() || closed) {
        activeModelPrefetch_.reset();
        modelPrefetchRunning_ = false;
        --optionsBusy_;
      } else {
        next = *released;
        pendingModelPrefetch_.erase(released);
        // This must be set before the next call, which refuses a prefetch when no active one is
        // recorded.
        activeModelPrefetch_ = next;
        plan = ensureModelTaskLocked(executor, next->eco, next->key, next->reason, next->epoch, false, std::nullopt,
                                     next);
      }
    }
    if (!next) {
      checkIdle();
      co_return;
    }
    if (plan.log) emit({*plan.log});
    plan.gate.signal();
    std::exception_ptr failure;
    try {
      co_await plan.task.value();
    } catch (...) {
      // A refused or failed prefetch is left for a reader to retry.
      failure = std::current_exception();
    }
    // The drain itself stops only when it is cancelled (the cache closed).
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    // The wait above throws both when the fetch was cancelled and when the drain was. The drain's
    // own cancellation state tells them apart: a cancelled fetch lets the loop go on, a cancelled
    // drain clears its marks and leaves.
    if (cancelled) {
      {
        std::lock_guard guard(lock);
        activeModelPrefetch_.reset();
        materializedModelPrefetch_.reset();
        modelPrefetchRunning_ = false;
        --optionsBusy_;
      }
      support::throwCancellation();
    }
    std::optional<HostCacheLog> terminal;
    {
      std::lock_guard guard(lock);
      if (materializedModelPrefetch_) {
        materializedModelPrefetch_.reset();
        // This mark is set only when a fetch was launched, so a refused, joined or already
        // answered page gets no terminal record. The outcome is "retired" if
        // retireModelPrefetchLocked cleared the active prefetch during the wait.
        terminal = HostCacheLog{.phase = "terminal",
                                .kind = "model-prefetch",
                                .eco = next->eco,
                                .outcome = activeModelPrefetch_ ? "settled" : "retired",
                                .reason = next->reason,
                                .key = prefetchKey(*next),
                                .pendingCount = static_cast<std::int64_t>(pendingModelPrefetch_.size()),
                                .materializedCount = 0};
      }
    }
    if (terminal) emit({*terminal});
  }
}

// Takes the matching pages of one ecosystem out of the queue and reports what was removed; an
// empty predicate matches them all. Without a prefetch capacity there is nothing to report.
std::optional<HostCacheLog> OptionPages::retireModelPrefetchLocked(
    const std::string& eco, const std::string& reason, const std::function<bool(const ModelPrefetch&)>& matching) {
  if (!modelPrefetchCapacity_) return std::nullopt;
  const auto matches = [&](const ModelPrefetch& prefetch) {
    return prefetch.eco == eco && (!matching || matching(prefetch));
  };
  const auto removed = std::erase_if(pendingModelPrefetch_, matches);
  if (activeModelPrefetch_ && matches(*activeModelPrefetch_)) activeModelPrefetch_.reset();
  HostCacheLog record{.phase = "retire", .kind = "model-prefetch", .eco = eco, .outcome = "queue-cleared", .reason = reason};
  // A page whose fetch was launched keeps its mark here. The drain clears it and writes the
  // terminal record when that fetch ends, hence "awaiting-terminal".
  if (materializedModelPrefetch_ && matches(*materializedModelPrefetch_)) {
    record.outcome = "awaiting-terminal";
    record.key = prefetchKey(*materializedModelPrefetch_);
  }
  record.removed = static_cast<std::int64_t>(removed);
  record.pendingCount = static_cast<std::int64_t>(pendingModelPrefetch_.size());
  record.materializedCount = materializedModelPrefetch_ ? 1 : 0;
  return record;
}

}  // namespace varn::connector
