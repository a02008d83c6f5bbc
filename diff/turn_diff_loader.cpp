/*
 * Reads the diffs of the visible turns, one lookup after another, and stores each answer in the
 * cache. setSource, setVisible and retry change the shared state and call restart, which starts a
 * pass only when the batch differs from that of the last one started. The pass activates the cache
 * for its source, skips lookups that already have a projection, and splits each patch on the
 * background executor. After each await it checks again for cancellation and that the state and
 * its cache are still the ones it began with.
 */
#include "diff/turn_diff_loader.h"

#include "support/actor.h"
#include "support/task_handle.h"

namespace varn::diff {

struct TurnDiffLoader::State {
  support::Executor main;
  support::Executor background;
  Hooks hooks;
  std::optional<TimelineTurnDiffSource> source;
  std::vector<TimelineTurnDiffLookup> visible;
  std::int64_t retry = 0;
  TimelineTurnDiffCache cache;
  // The batch of the last pass started. It stays set after that pass ends, so an equal batch does
  // not start another.
  std::optional<TimelineTurnDiffBatch> running;
  support::ScopedTask<void> pass;

  TimelineTurnDiffBatch currentBatch() const {
    return TimelineTurnDiffBatch{source ? std::optional(source->identity) : std::nullopt, visible, retry};
  }

  // The cache still belongs to the pass's source.
  bool holds(const TimelineTurnDiffSource::Identity& identity) const {
    return cache.scope() && *cache.scope() == identity.scope && cache.connection() == identity.connection;
  }

  // The anchor hook runs while the cache still holds its old content, and the change hook once the
  // new projection can be found. Eviction goes by the current visible list, not the one the pass
  // started with.
  void store(TimelineTurnDiffProjection projection, const TimelineTurnDiffLookup& lookup, bool preservesAnchor) {
    if (preservesAnchor && hooks.preserveAnchor) hooks.preserveAnchor();
    cache.store(std::move(projection), lookup, visible);
    if (hooks.cacheChanged) hooks.cacheChanged();
  }
};

namespace {

using State = TurnDiffLoader::State;

support::Task<std::vector<RecordedTurnFileEdits>> splitOn(support::Executor background, std::string patch) {
  // The lambda refers to the patch in this coroutine's frame, which stays alive until the awaited
  // work is finished.
  co_return co_await support::onExecutor(
      std::move(background),
      [&patch]() -> support::Task<std::vector<RecordedTurnFileEdits>> { co_return RecordedTurnFileEdits::final(patch); });
}

support::Task<void> runPass(std::weak_ptr<State> weak, TimelineTurnDiffBatch batch) {
  std::optional<TimelineTurnDiffSource> source;
  support::Executor background;
  {
    // Checked before the cache is touched, so a cancelled pass does not activate its source over a
    // newer one.
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) co_return;
    // The strong pointer lives only inside this block; holding it across an await would keep the
    // state alive after the loader is gone.
    const std::shared_ptr<State> state = weak.lock();
    if (!state) co_return;
    source = state->source;
    background = state->background;
    if (source) {
      state->cache.activate(source->identity.scope, source->identity.connection);
    } else {
      state->cache.activate(std::nullopt, std::nullopt);
    }
    if (state->hooks.cacheChanged) state->hooks.cacheChanged();
  }
  // Without a connection the pass ends here, but the cache is already active for the conversation,
  // so results stored for it can still be shown.
  if (!source || !source->identity.connection) co_return;
  const TimelineTurnDiffSource::Identity identity = source->identity;

  for (const TimelineTurnDiffLookup& lookup : batch.visible) {
    {
      const std::shared_ptr<State> state = weak.lock();
      if (!state) co_return;
      // Any stored projection counts, a failed or no-diff one too, so a failed read is not
      // repeated until retry or a new connection removes it.
      if (state->holds(identity) && state->cache.projection(identity.scope, lookup)) continue;
    }
    const bool cancelledBeforeRead = support::isCancelled(co_await support::cancellationState);
    if (cancelledBeforeRead) co_return;

    std::optional<TimelineTurnDiff> answer;
    bool failed = false;
    try {
      std::vector<std::string> toolIDs = lookup.toolIDs;
      answer = co_await source->read(std::move(toolIDs));
    } catch (...) {
      // A failed read is stored as a failed projection, which its row offers
      // to retry; a cancellation ends the pass.
      if (support::isCancellation(std::current_exception())) co_return;
      failed = true;
    }
    const bool cancelledAfterRead = support::isCancelled(co_await support::cancellationState);
    if (cancelledAfterRead) co_return;
    {
      const std::shared_ptr<State> state = weak.lock();
      // The cache may have moved to another conversation or connection during the read; this
      // answer must not be stored there.
      if (!state || !state->holds(identity)) co_return;
      if (failed) {
        state->store(TimelineTurnDiffProjection::failed(), lookup, true);
        continue;
      }
      if (!answer) {
        // The anchor is not preserved here: forSection gives the same facts for this empty
        // projection as for none.
        state->store(TimelineTurnDiffProjection{}, lookup, false);
        continue;
      }
    }
    std::vector<RecordedTurnFileEdits> finalFiles = co_await splitOn(background, answer->patch);
    const bool cancelledAfterSplit = support::isCancelled(co_await support::cancellationState);
    if (cancelledAfterSplit) co_return;
    // The split was another suspension, so state and cache are checked once more.
    const std::shared_ptr<State> state = weak.lock();
    if (!state || !state->holds(identity)) co_return;
    state->store(TimelineTurnDiffProjection{std::move(finalFiles), std::move(answer->toolFiles), true,
                                            std::move(answer->commandKinds), false},
                 lookup, true);
  }
}

}  // namespace

TurnDiffLoader::TurnDiffLoader(support::Executor main, support::Executor background, Hooks hooks)
    : state_(std::make_shared<State>()) {
  state_->main = std::move(main);
  state_->background = std::move(background);
  state_->hooks = std::move(hooks);
}

TurnDiffLoader::~TurnDiffLoader() = default;

void TurnDiffLoader::setSource(std::optional<TimelineTurnDiffSource> source) {
  state_->source = std::move(source);
  restart();
}

void TurnDiffLoader::setVisible(std::vector<TimelineTurnDiffLookup> visible) {
  if (visible == state_->visible) return;
  state_->visible = std::move(visible);
  restart();
}

bool TurnDiffLoader::retry(const TimelineTurnDiffLookup& lookup) {
  const std::optional<TimelineTurnDiffSource>& source = state_->source;
  if (!source || !source->identity.connection) return false;
  if (!state_->cache.retryFailure(source->identity.scope, lookup)) return false;
  if (state_->hooks.preserveAnchor) state_->hooks.preserveAnchor();
  // Source and visible list are unchanged, so only the counter makes the batch differ; without it
  // restart would return early. With A answered and B failed, the new pass skips A and reads B,
  // provided B is still visible.
  ++state_->retry;
  if (state_->hooks.cacheChanged) state_->hooks.cacheChanged();
  restart();
  return true;
}

const TimelineTurnDiffCache& TurnDiffLoader::cache() const { return state_->cache; }
const std::vector<TimelineTurnDiffLookup>& TurnDiffLoader::visible() const { return state_->visible; }
const std::optional<TimelineTurnDiffSource>& TurnDiffLoader::source() const { return state_->source; }
TimelineTurnDiffBatch TurnDiffLoader::batch() const { return state_->currentBatch(); }

void TurnDiffLoader::restart() {
  TimelineTurnDiffBatch batch = state_->currentBatch();
  // The batch holds the source's identity, not its read function, so a new function under the same
  // identity starts no pass.
  if (state_->running && *state_->running == batch) return;
  state_->running = batch;
  // The state owns the pass, so a strong pointer here would make the two keep each other alive.
  std::weak_ptr<State> weak = state_;
  state_->pass = support::ScopedTask<void>(
      support::spawn(state_->main, [weak, batch = std::move(batch)]() -> support::Task<void> {
        co_await runPass(weak, batch);
      }));
}

}  // namespace varn::diff
