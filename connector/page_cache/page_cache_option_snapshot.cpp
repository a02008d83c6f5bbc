// Snapshot reads of the option pages: read passes that answer from what a
// page shows, wait for a running authority attempt or plain fetch, or start
// an authority attempt; and the body of a plain authority attempt, which
// fetches under its deadline through an options permit and leaves an
// outcome every waiting reader shares.

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "connector/page_cache/page_cache_core.h"
#include "support/task.h"

namespace varn::connector {

namespace {

using OptionsList = creation_options_payload::Options;
using OptionsUnavailable = creation_options_payload::Unavailable;
namespace step = snapshot_step;

// How long an accepted list counts as verified.
constexpr std::int64_t kAcceptedLifeMs = 30000;

// The directory does not enter the record: reads of one provider in two directories carry the same
// scope and entryID.
void scopeLife(CreationOptionsLife& life, const std::optional<std::string>& provider) {
  life.scope = provider ? "model" : "provider";
  life.entryID = provider ? *provider : "providers";
}

// The word goes into the log lines of an attempt and does not steer the fetch. The return after
// the switch covers a value outside the three cases.
std::string authorityReason(CreationOptionsRead intent) {
  switch (intent) {
    case CreationOptionsRead::revalidate:
      return "revalidate";
    case CreationOptionsRead::force:
      return "manual-retry";
    case CreationOptionsRead::cacheAllowed:
      return "cold";
  }
  return "cold";
}

}  // namespace

// Source, epoch and revision come from the caller, because some callers report the state an
// attempt began with and others the state of the box now.
OptionRecord OptionPages::failedSnapshotRecord(const std::optional<std::string>& provider, std::string reason,
                                                 std::uint64_t sourceID, std::uint64_t epoch,
                                                 std::uint64_t revision) const {
  OptionRecord record;
  record.payload = OptionsUnavailable{std::move(reason)};
  record.life.processInstance = processInstance;
  record.life.sourceID = sourceID;
  record.life.resolverEpoch = epoch;
  scopeLife(record.life, provider);
  record.life.readRevision = revision;
  record.life.refresh = "failed";
  return record;
}

// --- serving ----------------------------------------------------------------------------

support::Task<OptionRecord> OptionPages::serveSnapshot(std::string eco, std::optional<std::string> provider,
                                                         std::optional<std::string> directory,
                                                         std::optional<std::uint64_t> optionsEpoch,
                                                         CreationOptionsRead intent,
                                                         std::optional<support::Instant> readCutoff) {
  // This answer is given before any lock is taken or page looked up, hence the zero source, epoch
  // and revision.
  if (eco == "opencode") co_return failedSnapshotRecord(provider, "opencode-deferred", 0, 0, 0);
  auto read = std::make_shared<SnapshotRead>();
  read->eco = eco;
  read->provider = provider;
  read->directory = directory;
  read->optionsEpoch = optionsEpoch;
  read->intent = intent;
  read->readCutoff = readCutoff;
  {
    std::lock_guard guard(lock);
    // Only a model read that names a directory and wants more than the cache gets a time budget.
    // From here on, a set modelRefreshDeadline also marks the read as bounded, which changes what
    // it may join and which results it accepts.
    if (eco == "paseo" && provider && directory && intent != CreationOptionsRead::cacheAllowed &&
        modelRefreshAttemptLimit_) {
      read->modelRefreshDeadline = support::addSaturating(clock.monotonicNow(), *modelRefreshAttemptLimit_);
    }
  }
  // The failed record of a read that got nothing, built from the box as it is now.
  const auto failed = [&](std::uint64_t revision) {
    // The lambda takes the cache lock itself, so it must be called while this coroutine does not
    // hold it.
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    const std::uint64_t source = it == ecos.end() ? 0 : it->second.activeSourceID;
    // An epoch the caller asked for wins over the epoch of the box, so the record names the state
    // the reader meant.
    const std::uint64_t epoch = optionsEpoch ? *optionsEpoch : (it == ecos.end() ? 0 : it->second.options.optionsEpoch);
    return failedSnapshotRecord(provider, "query-failed", source, epoch, revision);
  };
  std::optional<OptionRecord> answer;
  // One invalidation is forgiven. If the page moves from revision 3 to 4 during the first pass, a
  // second pass works on revision 4; if that one is invalidated too, the read ends as
  // query-failed. Observed steps do not use up this retry.
  bool retryAfterInvalidation = true;
  try {
    while (!answer) {
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled) {
        answer = failed(0);
        break;
      }
      std::optional<SnapshotPass> pass = co_await readOnce(read);
      // An empty pass means the wait inside it was cancelled.
      if (!pass) {
        answer = failed(0);
      } else if (auto* done = std::get_if<step::Done>(&pass->step)) {
        answer = std::move(done->record);
      } else if (auto* observed = std::get_if<step::Observed>(&pass->step)) {
        // Remembering the page pins the read to it: the next pass gives up if the cache holds a
        // different slot by then. The task id lets that pass tell a refresh newer than the one
        // just waited for from an older one.
        read->origin = observed->slot;
        read->predecessorTaskID = pass->taskID;
      } else {
        auto& invalidated = std::get<step::Invalidated>(pass->step);
        if (retryAfterInvalidation) {
          retryAfterInvalidation = false;
          read->origin = invalidated.slot;
          read->predecessorTaskID = pass->taskID;
        } else {
          // The failed record is built before the guard below, since building it takes the same
          // lock. The guard then replaces the epoch with the current one of the box and adds the
          // revision the page has reached.
          OptionRecord record = failed(0);
          {
            std::lock_guard guard(lock);
            auto it = ecos.find(eco);
            record.life.resolverEpoch = it == ecos.end() ? 0 : it->second.options.optionsEpoch;
            record.life.readRevision = invalidated.slot->readRevision;
          }
          // A force read reports that the resolver was entered even though its answer is a
          // failure.
          record.life.forceExecuted = invalidated.entered && intent == CreationOptionsRead::force;
          answer = std::move(record);
        }
      }
    }
  } catch (...) {
    // Turning an exception into a record here lets the reader count below still be given back.
    answer = failed(0);
  }
  // This undoes the count taken by holdReader while the page was being opened. The count drops
  // before the eviction call, so that call no longer sees this reader on the page.
  if (read->held) {
    std::lock_guard guard(lock);
    if (modelCapSet()) {
      if (read->held->modelQueryReaders > 0) --read->held->modelQueryReaders;
      evictIdleModelQueriesLocked(eco);
      dropEmptyModelShellLocked(eco, read->held);
    }
  }
  co_return std::move(*answer);
}

// --- one read pass ----------------------------------------------------------------------

support::Task<std::optional<SnapshotPass>> OptionPages::readOnce(std::shared_ptr<SnapshotRead> read) {
  // Both awaits come before the guard, so the coroutine does not suspend while it holds the cache
  // lock.
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  SnapshotOpen open;
  {
    std::lock_guard guard(lock);
    open = openSnapshotLocked(executor, *read, cancelled);
  }
  if (open.kind == SnapshotOpen::Kind::done) co_return SnapshotPass{step::Done{std::move(*open.record)}, std::nullopt};

  if (open.kind == SnapshotOpen::Kind::joinLegacy) {
    if (read->modelRefreshDeadline) {
      bool ours = false;
      {
        std::lock_guard guard(lock);
        // The id is compared again because the lock was released after opening, and the slot may
        // belong to another fetch by now. The gate itself is signalled after the guard has ended.
        ours = open.slot->legacyTaskID == open.taskID;
      }
      // The fetch may be held back at its page's gate; this read needs it now.
      if (ours) open.slot->go.signal();
    }
    const bool opened = co_await open.gate.waitCancellable();
    if (!opened) co_return std::nullopt;
    co_return legacyPass(*read, open);
  }

  // Joining an attempt and starting one meet here: in both cases the reader waits for the
  // attempt's finished signal and then reads its shared outcome.
  const std::shared_ptr<AuthorityAttempt> attempt = open.attempt;
  const bool opened = co_await waitForSnapshotAuthority(attempt, open.consumerID);
  if (!opened) co_return std::nullopt;
  co_return authorityPass(*read, open);
}

SnapshotPass OptionPages::legacyPass(const SnapshotRead& read, const SnapshotOpen& open) {
  std::lock_guard guard(lock);
  const std::optional<ModelKey> key = read.key();
  const std::optional<std::string> path = key ? std::optional<std::string>(key->path) : std::nullopt;
  // The fetch ran without the cache lock, so the page is compared with the generation, source,
  // epoch and revision noted when the reader joined. Nothing is read from the page as an answer
  // until this says it is still current.
  const SlotIdentity identity =
      identityLocked(read.eco, open.generation, open.sourceID, *open.slot, key, path, open.epoch, open.revision);
  if (identity == SlotIdentity::gone) {
    return SnapshotPass{
        step::Done{failedSnapshotRecord(read.provider, "query-failed", open.sourceID, open.epoch, open.revision)},
        open.taskID};
  }
  if (identity == SlotIdentity::revised) {
    // A revised page yields no answer. The caller gets the slot back and may try once more on its
    // new revision.
    return SnapshotPass{step::Invalidated{open.slot, open.slot->resolverEntered}, open.taskID};
  }
  // A bounded read does not take the result of a plain fetch. It only notes that the fetch is
  // over, and its next pass looks for a newer refresh or an attempt of its own.
  if (read.modelRefreshDeadline) return SnapshotPass{step::Observed{open.slot}, open.taskID};
  std::optional<OptionRecord> record = copyVisibleLocked(read.eco, *open.slot, read.provider, std::nullopt, std::nullopt);
  // With no list and no stored failure to show, the answer is still a failed record, so a joined
  // reader is not left without one.
  if (!record) {
    record = failedSnapshotRecord(read.provider, open.slot->failedReason.value_or("query-failed"), open.sourceID,
                                  open.epoch, open.revision);
  }
  record->life.forceExecuted = open.slot->resolverEntered && read.intent == CreationOptionsRead::force;
  return SnapshotPass{step::Done{std::move(*record)}, open.taskID};
}

// Runs after the attempt's finished signal. The outcome is copied, because other readers of the
// same attempt take theirs from the same field and each copy is stamped for its own reader.
SnapshotPass OptionPages::authorityPass(const SnapshotRead& read, const SnapshotOpen& open) {
  std::lock_guard guard(lock);
  const std::shared_ptr<AuthorityAttempt>& attempt = open.attempt;
  if (open.kind == SnapshotOpen::Kind::joinAuthority && read.modelRefreshDeadline && !attempt->deadline) {
    // That attempt was not bounded by this read's budget: look again.
    return SnapshotPass{step::Observed{attempt->slot}, attempt->taskID};
  }
  SnapshotStep outcome = attempt->outcome ? *attempt->outcome
                                          : SnapshotStep{step::Done{failedSnapshotRecord(
                                                read.provider, "query-failed", attempt->sourceID,
                                                attempt->optionsEpoch, attempt->begunRevision)}};
  // A reader that joined a rich attempt is told the resolver was not entered, so even a force read
  // reports forceExecuted as false there. The condition groups as (joined and rich) ? false :
  // resolverEntered.
  const bool entered = open.kind == SnapshotOpen::Kind::joinAuthority && attempt->rich ? false : attempt->resolverEntered;
  return SnapshotPass{stamp(std::move(outcome), read.intent, entered), attempt->taskID};
}

// The reader leaves the attempt whether the wait ended by the signal or by cancellation; otherwise
// a cancelled reader would go on counting as someone who waits. A permit request that leaving
// hands back is failed after the guard has ended.
support::Task<bool> OptionPages::waitForSnapshotAuthority(std::shared_ptr<AuthorityAttempt> attempt,
                                                            std::uint64_t consumerID) {
  const bool opened = co_await attempt->finished.waitCancellable();
  std::optional<std::uint64_t> queued;
  {
    std::lock_guard guard(lock);
    queued = leaveOptionConsumerLocked(*attempt, consumerID);
  }
  if (queued) failQueuedPermit(*queued, false, nullptr);
  co_return opened;
}

// A lookup that creates nothing: an unknown ecosystem and a missing page both give null.
std::shared_ptr<OptionSlot> OptionPages::optionSlotLocked(const std::string& eco,
                                                            const std::optional<ModelKey>& key) const {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return nullptr;
  if (!key) return it->second.options.providers;
  auto model = it->second.options.models.find(*key);
  return model == it->second.options.models.end() ? nullptr : model->second;
}

// Tries the cheapest answer first: refuse a mismatched read, serve what the page shows, join a
// running attempt, take a refresh completed meanwhile, join a plain fetch, and only then start an
// attempt. Boxes and pages are created in that last part alone, so a refused read adds no entry.
SnapshotOpen OptionPages::openSnapshotLocked(const support::Executor& taskExecutor, SnapshotRead& read,
                                               bool cancelled) {
  const std::optional<ModelKey> key = read.key();
  auto it = ecos.find(read.eco);
  const std::uint64_t epoch = read.optionsEpoch ? *read.optionsEpoch : (it == ecos.end() ? 0 : it->second.options.optionsEpoch);
  const std::uint64_t activeSource = it == ecos.end() ? 0 : it->second.activeSourceID;
  // Neither helper sets the kind, so both rely on a new SnapshotOpen counting as done.
  const auto done = [&](std::string reason, std::uint64_t revision) {
    SnapshotOpen open;
    open.record = failedSnapshotRecord(read.provider, std::move(reason), activeSource, epoch, revision);
    return open;
  };
  const auto answer = [](OptionRecord record) {
    SnapshotOpen open;
    open.record = std::move(record);
    return open;
  };
  // A missing box counts as epoch 0. A read asked for epoch 4 fails when the box is at 5, and also
  // when there is no box.
  if ((it != ecos.end() && it->second.options.optionsEpoch != epoch) || (it == ecos.end() && epoch != 0)) {
    return done("query-failed", 0);
  }
  // A model path must be absolute and in the catalog of the box. The test for a missing box stands
  // before the catalog lookup because that lookup dereferences the iterator.
  if (key && (key->path.empty() || key->path.front() != '/' || it == ecos.end() || !DirectoryPages::containsLocked(it->second, key->path))) {
    return done("directory-not-in-catalog", 0);
  }
  std::shared_ptr<OptionSlot> slot = optionSlotLocked(read.eco, key);
  // A later pass refuses a page that was dropped or replaced since the earlier one, so one read
  // does not mix the states of two pages. On the first pass the origin is empty and the test does
  // nothing.
  if (read.origin && slot != read.origin) return done("query-failed", read.origin->readRevision);
  const support::Instant now = clock.monotonicNow();
  // The budget is tested before anything is joined or started, so a spent read launches no more
  // work. Rows accepted earlier are preferred to a bare timeout and are marked staleError.
  if (read.modelRefreshDeadline && (cancelled || now >= *read.modelRefreshDeadline)) {
    const std::string reason = cancelled ? "query-failed" : "timeout";
    if (slot && slot->accepted) {
      if (auto record = copyVisibleLocked(read.eco, *slot, read.provider, "staleError", std::nullopt)) {
        return answer(std::move(*record));
      }
    }
    return done(reason, slot ? slot->readRevision : 0);
  }
  // A stored failure counts as visible too, so a cacheAllowed read gets that failure back instead
  // of starting another attempt.
  if (read.intent == CreationOptionsRead::cacheAllowed && slot) {
    if (auto record = copyVisibleLocked(read.eco, *slot, read.provider, std::nullopt, std::nullopt)) {
      if (key) touchModelQueryLocked(*slot);
      return answer(std::move(*record));
    }
  }
  // A read may pass through here several times, but `held` lets it be counted once. It also keeps
  // the page alive until the end of the read, where the count is given back.
  const auto holdReader = [&](const std::shared_ptr<OptionSlot>& page) {
    if (!key || !modelCapSet() || read.held) return;
    ++page->modelQueryReaders;
    read.held = page;
  };
  if (slot && it != ecos.end()) {
    const EcoBox& box = it->second;
    const std::shared_ptr<AuthorityAttempt> attempt = slot->authority;
    // The attempt must still be working on exactly this page state, or its result would be thrown
    // away. A plain attempt told to stop is not joined, while a rich one may be. The cutoff call
    // stands last, so it runs only when all the other tests have passed.
    if (attempt && attempt->running && (attempt->rich || !attempt->cancelFlag->isSet()) &&
        attempt->begunRevision == slot->readRevision && attempt->optionsEpoch == epoch &&
        attempt->sourceID == box.activeSourceID && attempt->generation == box.generation &&
        attachOptionsCutoffLocked(*slot, read.readCutoff)) {
      holdReader(slot);
      SnapshotOpen open;
      open.kind = SnapshotOpen::Kind::joinAuthority;
      open.attempt = attempt;
      // Readers of a rich attempt are not registered, and 0 matches no consumer because ids start
      // at 1.
      open.consumerID = attempt->rich ? 0 : attempt->addConsumer(read.intent);
      return open;
    }
  }
  // While a bounded read waited, another refresh may have finished on the same page; taking its
  // result saves a fetch. After waiting for task 7, a record of task 9 qualifies, but one of task
  // 7 or 6 does not. The record must also match the present generation, source, epoch and
  // revision.
  if (read.modelRefreshDeadline && read.origin && read.predecessorTaskID && read.origin->completedModelRefresh &&
      it != ecos.end()) {
    const CompletedModelRefresh& completed = *read.origin->completedModelRefresh;
    const CreationOptionsLife& life = completed.record.life;
    if (completed.taskID > *read.predecessorTaskID && completed.generation == it->second.generation &&
        life.sourceID == it->second.activeSourceID && life.resolverEpoch == epoch &&
        life.readRevision == read.origin->readRevision && (!read.readCutoff || now < *read.readCutoff)) {
      OptionRecord record = completed.record;
      // The stored record was made for another reader, so the force flag is worked out again for
      // this one.
      record.life.forceExecuted = completed.entered && read.intent == CreationOptionsRead::force;
      return answer(std::move(record));
    }
  }
  // A plain fetch is joined only while the page has nothing to show. A revalidate or force read of
  // a page that already shows a list or a failure goes on and starts an attempt instead.
  if (slot && it != ecos.end() && slot->task && slot->legacyTaskID != 0 &&
      slot->legacyBegunRevision == slot->readRevision && slot->legacyEpoch == epoch &&
      slot->legacySourceID == it->second.activeSourceID && slot->legacyGeneration == it->second.generation &&
      !copyVisibleLocked(read.eco, *slot, read.provider, std::nullopt, std::nullopt) &&
      attachOptionsCutoffLocked(*slot, read.readCutoff)) {
    holdReader(slot);
    // These values are copied out because the slot's own fields may describe a later fetch by the
    // time the gate opens.
    SnapshotOpen open;
    open.kind = SnapshotOpen::Kind::joinLegacy;
    open.gate = slot->legacyFinished;
    open.slot = slot;
    open.generation = slot->legacyGeneration;
    open.sourceID = slot->legacySourceID;
    open.epoch = slot->legacyEpoch;
    open.revision = slot->legacyBegunRevision;
    open.taskID = slot->legacyTaskID;
    return open;
  }
  // This may create the box, but only for a provider page read at epoch 0: the checks above
  // already refused a model read, or another epoch, without a box.
  EcoBox& box = ecos[read.eco];
  if (key) {
    // A page that is already retained keeps its place; any other needs a reservation, and the read
    // is answered busy when that is refused. The local pointer and the write into the map below
    // keep the same slot in use even if it had left the map.
    const bool admitted = (slot && modelSlotRetained(*slot)) || reserveModelQueryLocked(box, *key, true);
    if (!admitted) return done("busy", slot ? slot->readRevision : 0);
    if (!slot) slot = std::make_shared<OptionSlot>();
    box.options.models[*key] = slot;
    touchModelQueryLocked(*slot);
  } else {
    if (!slot) slot = std::make_shared<OptionSlot>();
    box.options.providers = slot;
  }
  if (read.origin && read.origin != slot) return done("query-failed", read.origin->readRevision);

  // Raised once per started attempt and lowered in finishAuthorityLocked. An attempt that skipped
  // that call would leave the count too high.
  ++optionsBusy_;
  // The attempt keeps the revision, generation, source and epoch of this moment. Later identity
  // checks compare them with the cache to learn whether its result still belongs here.
  auto attempt = std::make_shared<AuthorityAttempt>(++nextAuthorityID_, slot->readRevision, box.generation,
                                                    box.activeSourceID, epoch, slot, read.eco, key);
  slot->readLaunchRefused = false;
  slot->readCutoff = read.readCutoff;
  attempt->running = true;
  // The reader's budget becomes the deadline of the attempt; an unbounded read leaves it without
  // one.
  attempt->deadline = read.modelRefreshDeadline;
  SnapshotOpen open;
  open.kind = SnapshotOpen::Kind::start;
  open.attempt = attempt;
  // The starting reader is registered and the attempt put on the page before the task is spawned,
  // all under one lock, so the attempt is not seen without its reader and a second reader can join
  // it.
  open.consumerID = attempt->addConsumer(read.intent);
  slot->authority = attempt;
  // The task may outlive the read that started it, so it holds its own copies of the arguments and
  // a shared pointer to this object.
  attempt->task = spawnTrackedLocked(taskExecutor, [self = shared_from_this(), eco = read.eco,
                                                    provider = read.provider, directory = read.directory, key,
                                                    intent = read.intent, attempt]() {
    return self->runAuthority(eco, provider, directory, key, intent, attempt);
  });
  holdReader(slot);
  return open;
}

// Picks what a page can show: accepted rows first, then a stored list of unknown standing, then
// the stored failure, else nothing. `shown` stands in for the slot's payload when a probe has just
// delivered one, and `refresh` overrides the word put on accepted rows.
std::optional<OptionRecord> OptionPages::copyVisibleLocked(const std::string& eco, const OptionSlot& slot,
                                                             const std::optional<std::string>& provider,
                                                             const std::optional<std::string>& refresh,
                                                             const std::optional<CreationOptionsPayload>& shown) const {
  auto it = ecos.find(eco);
  const std::uint64_t boxSource = it == ecos.end() ? 0 : it->second.activeSourceID;
  const std::uint64_t boxEpoch = it == ecos.end() ? 0 : it->second.options.optionsEpoch;
  const auto unknownRecord = [&](const CreationOptionsPayload& payload) {
    OptionRecord record;
    record.payload = payload;
    // A list without an accepted read is labelled with the domain it was shown under, when the
    // page kept one, and otherwise with the present source and epoch of the box.
    const CreationOptionsProbeDomain domain =
        slot.displayDomain ? *slot.displayDomain : CreationOptionsProbeDomain{processInstance, boxSource, boxEpoch};
    record.life.processInstance = domain.processInstance;
    record.life.sourceID = domain.sourceID;
    record.life.resolverEpoch = domain.resolverEpoch;
    scopeLife(record.life, provider);
    record.life.readRevision = slot.readRevision;
    record.life.refresh = "unknown";
    return record;
  };
  const auto* shownList = shown ? std::get_if<OptionsList>(&*shown) : nullptr;
  // This stands before the accepted branch so that a list of unknown authority is not presented as
  // authoritative just because its rows equal the accepted ones.
  if (refresh == "unknown" && shownList) return unknownRecord(*shown);
  // Accepted rows are used when nothing newer is offered, when the offered list is identical, or
  // when the caller asks for the stale fallback. A different list falls through and is reported as
  // unknown.
  if (slot.accepted && (refresh == "staleError" || !shown || (shownList && shownList->options == slot.accepted->rows))) {
    const AcceptedSuccess& accepted = *slot.accepted;
    OptionRecord record;
    record.payload = OptionsList{accepted.rows};
    record.life.processInstance = accepted.processInstance;
    record.life.sourceID = accepted.sourceID;
    record.life.resolverEpoch = accepted.resolverEpoch;
    scopeLife(record.life, provider);
    record.life.successVersion = accepted.successVersion;
    record.life.readRevision = slot.readRevision;
    record.life.verification = accepted.verification;
    const std::int64_t age = optionAgeMs(accepted.acceptedAt);
    record.life.ageMs = age;
    // Rows accepted 12000 ms ago have 18000 ms left; at 45000 ms the difference is negative and
    // the result is held at 0.
    record.life.remainingMs = std::max<std::int64_t>(kAcceptedLifeMs - age, 0);
    record.life.refresh = refresh ? *refresh : accepted.refresh;
    record.life.authority = CreationOptionsAuthority::authoritative;
    return record;
  }
  const std::optional<CreationOptionsPayload>& payload = shown ? shown : slot.payload;
  // An unavailable payload is not copied from here. The failure shown below takes its reason from
  // the slot's failedReason.
  if (payload && std::holds_alternative<OptionsList>(*payload)) return unknownRecord(*payload);
  if (!slot.failedReason) return std::nullopt;
  OptionRecord record;
  record.payload = OptionsUnavailable{*slot.failedReason};
  record.life.processInstance = processInstance;
  record.life.sourceID = boxSource;
  record.life.resolverEpoch = boxEpoch;
  scopeLife(record.life, provider);
  record.life.readRevision = slot.readRevision;
  record.life.refresh = "failed";
  return record;
}

// --- the authority attempt --------------------------------------------------------------

support::Task<std::pair<bool, std::optional<support::Instant>>> OptionPages::takeAttemptPermit(
    std::shared_ptr<AuthorityAttempt> attempt) {
  std::optional<support::Instant> deadline;
  {
    std::lock_guard guard(lock);
    // The deadline can be moved while the attempt lives, so it is read under the lock. The same
    // value is returned with the permit result, which lets the caller test against the deadline
    // the permit wait used.
    deadline = attempt->deadline;
  }
  bool granted = false;
  try {
    // An exception from the wait counts as a refused permit, so the attempt still runs to its end
    // and wakes its readers.
    granted = co_await waitOptionsPermit(makePermitNode(false, deadline, attempt, std::nullopt));
  } catch (...) {
    granted = false;
  }
  co_return std::pair{granted, deadline};
}

SlotIdentity OptionPages::attemptIdentityLocked(const AuthorityAttempt& attempt) const {
  const std::optional<std::string> path =
      attempt.modelKey ? std::optional<std::string>(attempt.modelKey->path) : std::nullopt;
  return identityLocked(attempt.eco, attempt.generation, attempt.sourceID, *attempt.slot, attempt.modelKey, path,
                        attempt.optionsEpoch, attempt.begunRevision);
}

// Turns a failed attempt into a step without hiding usable rows. The identity is tested first,
// because a failure must not be written on a page that has moved on since the attempt began.
SnapshotStep OptionPages::failLocked(const std::string& eco, const std::optional<std::string>& provider,
                                       const AuthorityAttempt& attempt, const std::string& reason) {
  const SlotIdentity identity = attemptIdentityLocked(attempt);
  if (identity == SlotIdentity::revised) return step::Invalidated{attempt.slot, false};
  if (identity == SlotIdentity::gone) {
    return step::Done{failedSnapshotRecord(provider, "query-failed", attempt.sourceID, attempt.optionsEpoch,
                                           attempt.begunRevision)};
  }
  OptionSlot& slot = *attempt.slot;
  // Accepted rows are returned as staleError and the page is left as it was. Without them the
  // reason is stored, unless the page holds a list: that list stays visible as unknown and the
  // timeout or probe failure is not recorded on the page.
  if (slot.accepted) {
    if (auto record = copyVisibleLocked(eco, slot, provider, "staleError", std::nullopt)) return step::Done{*record};
  } else {
    const bool listStored = slot.payload && std::holds_alternative<OptionsList>(*slot.payload);
    if (!listStored) slot.failedReason = reason;
  }
  if (auto record = copyVisibleLocked(eco, slot, provider, std::nullopt, std::nullopt)) return step::Done{*record};
  return step::Done{
      failedSnapshotRecord(provider, reason, attempt.sourceID, attempt.optionsEpoch, slot.readRevision)};
}

void OptionPages::finishAuthorityLocked(const std::string& eco, const std::shared_ptr<OptionSlot>& slot,
                                          std::uint64_t taskID, bool model) {
  bool cleared = false;
  // The slot may already carry a newer attempt, so it is cleared only for the matching task id.
  // The busy count drops either way, because this attempt was counted when it started.
  if (slot->authority && slot->authority->taskID == taskID) {
    slot->authority.reset();
    cleared = true;
  }
  optionsBusy_ = std::max<std::int64_t>(optionsBusy_ - 1, 0);
  // Eviction follows the reset, so it finds the page without this attempt.
  if (model && cleared) {
    evictIdleModelQueriesLocked(eco);
    dropEmptyModelShellLocked(eco, slot);
  }
}

// Runs in stages with the lock released between them: wait for a permit, check the page, log the
// start, check again, fetch, store. The first stage that fails sets the outcome and the later ones
// are skipped, but the closing part always needs an outcome to publish.
support::Task<void> OptionPages::runAuthority(std::string eco, std::optional<std::string> provider,
                                                std::optional<std::string> directory, std::optional<ModelKey> key,
                                                CreationOptionsRead intent, std::shared_ptr<AuthorityAttempt> attempt) {
  const std::string kind = provider ? "models" : "providers";
  const std::string logKey = provider && directory ? digest8(eco + "\n" + *provider + "\n" + *directory) : digest8(eco);
  const std::string reason = authorityReason(intent);
  // Taken before the permit wait, so the logged duration includes the time spent queueing.
  const support::Instant started = clock.monotonicNow();
  const std::shared_ptr<OptionSlot> slot = attempt->slot;
  const std::pair<bool, std::optional<support::Instant>> permit = co_await takeAttemptPermit(attempt);
  const bool granted = permit.first;
  const std::optional<support::Instant> deadline = permit.second;
  auto ticket = std::make_shared<CreationOptionsProbeTicket>();
  if (deadline) {
    // The callback shares ownership of the flag, so it stays usable even if the ticket outlives
    // the attempt.
    ticket->modelRefreshBudget = AuthorityAttemptBudget{*deadline, [flag = attempt->cancelFlag] { return flag->isSet(); }};
  }
  const auto queryFailed = [&] {
    return step::Done{failedSnapshotRecord(provider, "query-failed", attempt->sourceID, attempt->optionsEpoch,
                                           attempt->begunRevision)};
  };
  // Must be called with the cache lock held, since it compares the attempt with the cache. It
  // tells a revised page, which is worth another pass, from one that gets a plain failure.
  const auto unanswered = [&](bool entered) -> SnapshotStep {
    if (attemptIdentityLocked(*attempt) == SlotIdentity::revised) return step::Invalidated{slot, entered};
    return queryFailed();
  };

  std::optional<SnapshotStep> outcome;
  bool fromFail = false;
  bool probeRefused = false;
  bool freshProviders = false;
  bool work = false;
  bool pastDeadline = false;
  CacheDiagnostic loading;
  {
    std::lock_guard guard(lock);
    // A refused permit is still handled as work while a reader waits or the attempt was not told
    // to stop, so the timeout reaches the page. When the attempt was cancelled and nobody is left,
    // the page is not touched.
    work = attemptIdentityLocked(*attempt) == SlotIdentity::current &&
           (granted || !attempt->consumers.empty() || !attempt->cancelFlag->isSet());
    pastDeadline = deadline && clock.monotonicNow() >= *deadline;
    if (!work) {
      outcome = unanswered(false);
    } else if (!granted) {
      outcome = failLocked(eco, provider, *attempt, "timeout");
      fromFail = true;
    } else {
      loading = optionLoadingDiagnosticLocked(*slot, false);
    }
  }
  if (!outcome) {
    emit({HostCacheLog{.phase = "start",
                       .kind = kind,
                       .eco = eco,
                       .reason = reason,
                       .key = logKey,
                       .state = loading.state,
                       .entryCount = loading.count,
                       .ageMs = loading.ageMs,
                       .generation = attempt->generation,
                       .resolverEpoch = attempt->optionsEpoch}});
    const bool budgetCancelled = ticket->modelRefreshBudget && ticket->modelRefreshBudget->isCancelled();
    bool fetch = false;
    {
      std::lock_guard guard(lock);
      // The start was logged without the lock, so the page and the limits are tested again just
      // before the fetch.
      if (budgetCancelled || pastDeadline) {
        outcome = failLocked(eco, provider, *attempt, "timeout");
        fromFail = true;
      } else if (attemptIdentityLocked(*attempt) != SlotIdentity::current) {
        outcome = unanswered(false);
      } else if (slot->readCutoff && clock.monotonicNow() >= *slot->readCutoff) {
        slot->readLaunchRefused = true;
        outcome = step::Done{failedSnapshotRecord(provider, "timeout", attempt->sourceID, attempt->optionsEpoch,
                                                  attempt->begunRevision)};
      } else {
        fetch = true;
      }
    }
    if (fetch) {
      std::optional<CreationOptionsProbe> probe;
      std::exception_ptr failure;
      try {
        if (key) {
          // The probe is asked with the directory as the reader passed it, and a missing one
          // becomes an empty path.
          ModelKey asked{*provider, directory.value_or("")};
          probe = co_await takeModelProbe(eco, std::move(asked), attempt->optionsEpoch, ticket);
        } else {
          probe = co_await takeProviderProbe(eco, attempt->optionsEpoch, ticket);
        }
      } catch (...) {
        // The exception is only kept here, so that it can be sorted below under the same lock as
        // the other results.
        failure = std::current_exception();
      }
      std::lock_guard guard(lock);
      // A cancelled probe says nothing about the page, so no reason is stored. Any other exception
      // goes through failLocked as probe-failed.
      if (failure && support::isCancellation(failure)) {
        outcome = unanswered(ticket->hasEntered());
      } else if (failure) {
        outcome = failLocked(eco, provider, *attempt, "probe-failed");
        // The deadline is tested before storing, so a probe that comes back too late is dropped
        // even when it succeeded.
        fromFail = true;
      } else if (deadline && clock.monotonicNow() >= *deadline) {
        outcome = failLocked(eco, provider, *attempt, "timeout");
        fromFail = true;
      } else if (attemptIdentityLocked(*attempt) != SlotIdentity::current) {
        outcome = unanswered(false);
      } else {
        probeRefused = std::holds_alternative<OptionsUnavailable>(probe->payload);
        std::optional<OptionLoad> load = storeProbeLocked(eco, *slot, key, attempt->generation, attempt->optionsEpoch,
                                                          attempt->begunRevision, *probe, nullptr);
        // An empty result means nothing was taken over, and the identity test then chooses between
        // another pass and a failure.
        if (!load) {
          outcome = unanswered(false);
        } else {
          std::optional<std::string> word;
          // A refused probe falls back to the accepted rows as staleError, and a list of unknown
          // authority is marked unknown. In the remaining cases the word stays empty and
          // copyVisibleLocked chooses it, for example the accepted read's own refresh word.
          if (probeRefused && slot->accepted) {
            word = "staleError";
          } else if (!probeRefused && probe->authority == CreationOptionsAuthority::unknown) {
            word = "unknown";
          }
          // Only a fresh provider list leads to the prefetch of models further down; a model page
          // does not set this.
          freshProviders = !key && load->fresh;
          auto record = copyVisibleLocked(eco, *slot, provider, word, load->payload);
          outcome = record ? SnapshotStep{step::Done{std::move(*record)}} : SnapshotStep{queryFailed()};
        }
      }
    }
  }

  // The end, on every path.
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  std::optional<HostCacheLog> refreshLog;
  {
    std::lock_guard guard(lock);
    // The outcome is published and `running` cleared under one lock. From then on new readers no
    // longer join, although the attempt stays on the page until finishAuthorityLocked removes it.
    attempt->resolverEntered = ticket->hasEntered();
    attempt->outcome = *outcome;
    attempt->running = false;
    const auto* done = std::get_if<step::Done>(&*outcome);
    if (!cancelled && done && attemptIdentityLocked(*attempt) == SlotIdentity::current) {
      // Only a bounded model refresh that is still the page's own attempt is kept for bounded
      // readers coming back from another wait.
      if (key && deadline && slot->authority == attempt) {
        slot->completedModelRefresh =
            CompletedModelRefresh{attempt->taskID, attempt->generation, done->record, attempt->resolverEntered};
      }
      const OptionRecord& record = done->record;
      const auto* list = std::get_if<OptionsList>(&record.payload);
      std::string state;
      // The log state follows the record: no list is failed, and a list shown after a failure is
      // staleError even when its rows were never accepted. An authoritative list with no rows is
      // empty, which still counts as ok.
      if (!list) {
        state = "failed";
      } else if (fromFail || probeRefused || record.life.refresh == "staleError") {
        state = "staleError";
      } else if (record.life.authority == CreationOptionsAuthority::authoritative) {
        state = list->options.empty() ? "empty" : "ready";
      } else {
        state = "unknown";
      }
      const bool ok = state != "failed" && state != "staleError";
      refreshLog = HostCacheLog{
          .phase = "refresh",
          .kind = kind,
          .eco = eco,
          .outcome = ok ? "ok" : "failed",
          .reason = reason,
          .key = logKey,
          .level = ok ? "info" : "warning",
          .durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - started).count(),
          .state = state,
          .entryCount = list ? std::optional<std::int64_t>(static_cast<std::int64_t>(list->options.size()))
                             : std::nullopt,
          .ageMs = list ? record.life.ageMs : std::nullopt,
          .generation = attempt->generation,
          .resolverEpoch = attempt->optionsEpoch};
    }
  }
  // Logging and prefetching happen after the guard has ended, and the prefetch starts before the
  // permit is given back.
  if (refreshLog) emit({*refreshLog});
  if (freshProviders) prefetchMissingModels(eco, "cold", true);
  // A refused attempt holds no permit, so releasing one here without this test would give back a
  // permit it never had.
  if (granted) releaseOptionsPermit();
  {
    std::lock_guard guard(lock);
    // The busy count must drop before checkIdle runs, or the idle check would still see this
    // attempt.
    finishAuthorityLocked(eco, slot, attempt->taskID, key.has_value());
  }
  checkIdle();
  // Signalled last: a woken reader finds the outcome set and this attempt off the page, so its
  // next pass can start a new one at once.
  attempt->finished.signal();
}

}  // namespace varn::connector
