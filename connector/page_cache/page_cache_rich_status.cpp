// The rich provider status of an ecosystem: provider-status reads that answer
// from the provider page, join or follow a running refresh, or start one; the
// refresh attempt's body; the commit of its probe into the page with the
// proof that marks the status verified for 30 s; and what option readers
// joined to the refresh see.

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "connector/page_cache/page_cache_core.h"
#include "support/task.h"
#include "support/task_group.h"

namespace varn::connector {

namespace {

using OptionsList = creation_options_payload::Options;
using OptionsUnavailable = creation_options_payload::Unavailable;

// How long an acknowledged refresh counts as verified.
constexpr std::int64_t kProofLifeMs = 30000;

// Gives lists one order so that two of them can be compared whatever order they arrived in.
// Entries with equal ids keep their relative order.
std::vector<ProviderStatusEntry> sortedByID(std::vector<ProviderStatusEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ProviderStatusEntry& a, const ProviderStatusEntry& b) { return a.id < b.id; });
  return entries;
}

// The providers a device may choose: enabled and ready, in order.
std::vector<CreationOption> selectableProviders(const std::vector<ProviderStatusEntry>& entries) {
  std::vector<CreationOption> out;
  for (const ProviderStatusEntry& entry : entries) {
    if (!entry.enabled || entry.status != "ready") continue;
    CreationOption option;
    option.id = entry.id;
    option.title = entry.label;
    out.push_back(std::move(option));
  }
  return out;
}

void providerScope(CreationOptionsLife& life) {
  life.scope = "provider";
  life.entryID = "providers";
}

// An absent limit means no limit, so the other one wins; two absent limits stay absent.
std::optional<support::Instant> earlier(std::optional<support::Instant> a, std::optional<support::Instant> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

// --- records ------------------------------------------------------------------------------

namespace {

// Makes a record without entries or verification. Age and remaining time stay at their defaults,
// so a reader cannot take it for a proven status.
ProviderStatusRecord placeholder(std::string processInstance, std::string membership, std::string refresh,
                                 std::uint64_t sourceID, std::uint64_t epoch, std::uint64_t revision) {
  ProviderStatusRecord record;
  record.membership = std::move(membership);
  record.life.processInstance = std::move(processInstance);
  record.life.sourceID = sourceID;
  record.life.resolverEpoch = epoch;
  providerScope(record.life);
  record.life.readRevision = revision;
  record.life.refresh = std::move(refresh);
  return record;
}

}  // namespace

// The retained mark keeps such a record from counting as an executed force or feeding the model
// prefetch. Its membership is still "full", which lets serveProviderStatusForRelay try a renewal
// behind it.
ProviderStatusRecord OptionPages::failedProviderRecord(std::uint64_t sourceID, std::uint64_t epoch,
                                                         std::uint64_t revision) const {
  ProviderStatusRecord record = placeholder(processInstance, "full", "failed", sourceID, epoch, revision);
  record.retained = true;
  return record;
}

// The membership differs from "full", so the relay path starts no background renewal where there
// is nothing to fetch with.
ProviderStatusRecord OptionPages::unsupportedStatusRecord(std::uint64_t sourceID, std::uint64_t epoch,
                                                            std::uint64_t revision) const {
  return placeholder(processInstance, "unsupported", "unsupported", sourceID, epoch, revision);
}

// The answer for a reader whose cutoff passed. budgetClosed tells the relay path not to start a
// renewal after it, and the ids are read from the page as it stands now, or are 0 where it has
// none.
ProviderStatusRecord OptionPages::providerReplyExpiredLocked(const std::string& eco) const {
  auto it = ecos.find(eco);
  const bool box = it != ecos.end();
  ProviderStatusRecord record =
      failedProviderRecord(box ? it->second.activeSourceID : 0, box ? it->second.options.optionsEpoch : 0,
                           box && it->second.options.providers ? it->second.options.providers->readRevision : 0);
  record.retained = false;
  record.budgetClosed = true;
  return record;
}

// Turns the stored status into a record. Without a proof the identity is that of the present page;
// with one it is the identity the proof was accepted under, even after the proof has run out.
ProviderStatusRecord OptionPages::richRecordLocked(const std::string& eco, const OptionSlot& slot,
                                                     const RichStatus& rich, bool retained) const {
  ProviderStatusRecord record;
  record.entries = rich.entries;
  record.membership = "full";
  record.retained = retained;
  CreationOptionsLife& life = record.life;
  providerScope(life);
  life.successVersion = rich.successVersion;
  life.readRevision = slot.readRevision;
  life.refresh = "observed";
  if (!rich.proof) {
    auto it = ecos.find(eco);
    life.processInstance = processInstance;
    life.sourceID = it == ecos.end() ? 0 : it->second.activeSourceID;
    life.resolverEpoch = it == ecos.end() ? 0 : it->second.options.optionsEpoch;
    return record;
  }
  const RichProof& proof = *rich.proof;
  life.processInstance = proof.processInstance;
  life.sourceID = proof.sourceID;
  life.resolverEpoch = proof.resolverEpoch;
  const std::int64_t age = optionAgeMs(proof.acceptedAt);
  // At an age of 12000 ms the record is authoritative with 18000 ms remaining. At exactly 30000 ms
  // it is not: the entries are still given, but as "observed" and without verification fields.
  if (age < kProofLifeMs) {
    life.verification = proof.verification;
    life.ageMs = age;
    life.remainingMs = kProofLifeMs - age;
    life.refresh = proof.refresh;
    life.authority = CreationOptionsAuthority::authoritative;
  }
  return record;
}

// The source, epoch and revision passed in matter just when the slot has no status yet; otherwise
// the stored status speaks for itself.
ProviderStatusRecord OptionPages::retainedRecordLocked(const std::string& eco, const OptionSlot& slot,
                                                         std::uint64_t sourceID, std::uint64_t epoch,
                                                         std::uint64_t revision) const {
  if (slot.rich) return richRecordLocked(eco, slot, *slot.rich, true);
  return failedProviderRecord(sourceID, epoch, revision);
}

// Writes a probe into the slot if the attempt may still speak for the page, and returns the record
// for its readers. A refusal leaves the slot untouched and returns the retained record, so callers
// tell the two apart by the retained flag.
ProviderStatusRecord OptionPages::commitRichLocked(const std::string& eco, AuthorityAttempt& attempt,
                                                     const ProviderStatusProbe& probe, bool ticketEntered) {
  OptionSlot& slot = *attempt.slot;
  const auto retained = [&] {
    return retainedRecordLocked(eco, slot, attempt.sourceID, attempt.optionsEpoch, attempt.begunRevision);
  };
  const support::Instant now = clock.monotonicNow();
  if (!ticketEntered || attempt.cancelFlag->isSet()) return retained();
  if (attempt.deadline && now >= *attempt.deadline) return retained();
  // Both sides must match: the attempt against the page, and the probe's own domain against the
  // attempt. A probe answered for another process, source or epoch would otherwise be stored under
  // this one.
  if (attemptIdentityLocked(attempt) != SlotIdentity::current || probe.domain.processInstance != processInstance ||
      probe.domain.sourceID != attempt.sourceID || probe.domain.resolverEpoch != attempt.optionsEpoch) {
    return retained();
  }
  const std::optional<RichStatus> old = slot.rich;
  const bool sameEntries = old && old->entries == probe.entries;
  // An acknowledgement counts for an attempt that asked for a refresh. The same flag on an
  // observing attempt creates no proof.
  const bool acknowledged = attempt.need == ProviderStatusIntent::refresh && probe.refreshAcknowledged;
  RichStatus status = old ? *old : RichStatus{probe.entries, 1, 0, std::nullopt};
  status.readRevision = slot.readRevision;
  status.entries = probe.entries;
  // successVersion moves when an existing list changes, not on each successful read. An
  // unacknowledged change also drops the proof, because that proof vouches for the former entries;
  // an acknowledged one replaces it further down.
  if (old && !sameEntries) {
    ++status.successVersion;
    if (!acknowledged) status.proof.reset();
  }
  ProviderStatusRecord record;
  record.entries = probe.entries;
  record.membership = "full";
  CreationOptionsLife& life = record.life;
  providerScope(life);
  life.processInstance = probe.domain.processInstance;
  life.sourceID = attempt.sourceID;
  life.resolverEpoch = attempt.optionsEpoch;
  life.refresh = "observed";
  const std::string word = probe.entries.empty() ? "authoritativeEmpty" : "fresh";
  if (acknowledged) {
    RichProof proof;
    // The same list confirmed again raises verification and keeps catalogEpoch; another list
    // restarts verification and raises catalogEpoch. From verification 3 and epoch 2, a repeat
    // gives 4 and 2, a changed list 1 and 3. Without an earlier proof both start at 1.
    if (old && old->proof && old->proof->identity == probe.entries) {
      proof = *old->proof;
      ++proof.verification;
      proof.refresh = probe.entries.empty() ? "authoritativeEmpty" : "renewed";
    } else {
      proof.identity = probe.entries;
      proof.catalogEpoch = old && old->proof ? old->proof->catalogEpoch + 1 : 1;
      proof.verification = 1;
      proof.refresh = word;
    }
    proof.acceptedAt = now;
    proof.processInstance = probe.domain.processInstance;
    proof.sourceID = attempt.sourceID;
    proof.resolverEpoch = attempt.optionsEpoch;
    status.proof = proof;
    // Read later by finishRichLocked, to decide whether a notice is covered, and by
    // serveRichStatus, to report a force as executed.
    attempt.ackAccepted = true;
    life.verification = proof.verification;
    life.ageMs = 0;
    life.remainingMs = kProofLifeMs;
    life.refresh = proof.refresh;
    life.authority = CreationOptionsAuthority::authoritative;
  } else if (status.proof && status.proof->identity == probe.entries &&
             status.proof->processInstance == probe.domain.processInstance &&
             status.proof->sourceID == attempt.sourceID && status.proof->resolverEpoch == attempt.optionsEpoch) {
    // An observation that agrees with the proof repeats it but does not extend it, since
    // acceptedAt stays. A proof accepted 25 s ago is reported with 5000 ms remaining.
    const std::int64_t age = optionAgeMs(status.proof->acceptedAt);
    if (age < kProofLifeMs) {
      life.verification = status.proof->verification;
      life.ageMs = age;
      life.remainingMs = kProofLifeMs - age;
      life.refresh = status.proof->refresh;
      life.authority = CreationOptionsAuthority::authoritative;
    }
  }
  life.successVersion = status.successVersion;
  life.readRevision = slot.readRevision;
  slot.rich = std::move(status);
  // The option payload is filled from the status just while the slot has no accepted answer of its
  // own, so a status read does not overwrite one.
  if (!slot.accepted) {
    slot.payload = OptionsList{selectableProviders(probe.entries)};
    slot.failedReason.reset();
  }
  return record;
}

// Gives option readers who joined the refresh something to show, trying the visible page first,
// then the selectable providers of the status, then a failed record. Runs after the commit, so it
// sees what the refresh has just stored.
OptionRecord OptionPages::projectedOptionLocked(const std::string& eco, const OptionSlot& slot,
                                                  const AuthorityAttempt& attempt) const {
  if (auto visible = copyVisibleLocked(eco, slot, std::nullopt, std::nullopt, std::nullopt)) return *visible;
  auto it = ecos.find(eco);
  if (slot.rich && !slot.accepted) {
    OptionRecord record;
    record.payload = OptionsList{selectableProviders(slot.rich->entries)};
    // The domain the slot was displayed under goes before the present one, so the record names
    // where its content came from.
    const CreationOptionsProbeDomain domain =
        slot.displayDomain ? *slot.displayDomain
                           : CreationOptionsProbeDomain{processInstance, it == ecos.end() ? 0 : it->second.activeSourceID,
                                                        it == ecos.end() ? 0 : it->second.options.optionsEpoch};
    record.life.processInstance = domain.processInstance;
    record.life.sourceID = domain.sourceID;
    record.life.resolverEpoch = domain.resolverEpoch;
    providerScope(record.life);
    record.life.readRevision = slot.readRevision;
    // The list comes from a status read and not from an accepted option answer, so it carries no
    // claim of freshness.
    record.life.refresh = "unknown";
    return record;
  }
  // Reached when there is neither a visible page nor a usable status; the slot's own reason is
  // kept if it has one.
  return failedSnapshotRecord(std::nullopt, slot.failedReason.value_or("query-failed"), attempt.sourceID,
                              attempt.optionsEpoch, slot.readRevision);
}

// --- serving ----------------------------------------------------------------------------

support::Task<ProviderStatusRecord> OptionPages::serveRichStatus(std::string eco,
                                                                   std::optional<std::uint64_t> optionsEpoch,
                                                                   CreationOptionsRead intent,
                                                                   std::optional<support::Instant> readCutoff,
                                                                   bool exposeSnapshotDuringRefresh) {
  // This ecosystem is answered before any lock is taken or attempt opened, with zeros for source,
  // epoch and revision.
  if (eco == "opencode") co_return failedProviderRecord(0, 0, 0);
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  const auto expired = [&] {
    std::lock_guard guard(lock);
    return providerReplyExpiredLocked(eco);
  };
  // Reaching the cutoff exactly counts as past it. Without a cutoff the reader is not bound by
  // one.
  const auto pastCutoff = [&] { return readCutoff && clock.monotonicNow() >= *readCutoff; };
  std::optional<support::Instant> preset;
  bool presetComputed = false;
  // Holds the attempt claimed at the end of the first pass. The second pass waits on it directly
  // and does not open again, which would add this reader a second time.
  std::optional<RichOpen> pending;
  int pass = 0;
  for (;;) {
    if (pastCutoff()) co_return expired();
    RichOpen open;
    if (pending) {
      open = std::move(*pending);
      pending.reset();
    } else {
      // Read before the lock is taken, because the coroutine must not suspend while it holds the
      // guard.
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      std::lock_guard guard(lock);
      // The budget is fixed once, on the first pass. Following a second attempt therefore uses up
      // what is left and does not start a new allowance.
      if (!presetComputed && providerStatusAttemptLimit_) {
        preset = support::addSaturating(clock.monotonicNow(), *providerStatusAttemptLimit_);
      }
      presetComputed = true;
      open = openRichLocked(executor, eco, optionsEpoch, intent, preset, exposeSnapshotDuringRefresh, cancelled);
    }
    if (open.done) co_return std::move(*open.done);
    const std::shared_ptr<AuthorityAttempt> attempt = open.attempt;
    bool opened = false;
    if (readCutoff) {
      opened = co_await waitForProviderReply(attempt->finished, *readCutoff);
    } else {
      opened = co_await attempt->finished.waitCancellable();
    }
    // Withdraws this reader from the attempt. The queued permit is failed after the guarded block
    // ends, because failQueuedPermit takes the same lock.
    const auto leave = [&] {
      std::optional<std::uint64_t> queued;
      {
        std::lock_guard guard(lock);
        queued = leaveOptionConsumerLocked(*attempt, open.consumerID);
      }
      if (queued) failQueuedPermit(*queued, false, nullptr);
    };
    const auto retainedOfAttempt = [&] {
      std::lock_guard guard(lock);
      return retainedRecordLocked(eco, *attempt->slot, attempt->sourceID, attempt->optionsEpoch,
                                  attempt->begunRevision);
    };
    // The gate did not open for this reader: either the cutoff passed, or the reader was cancelled
    // and gets what the slot still holds. The attempt may go on for others, so the reader
    // withdraws first.
    if (!opened) {
      leave();
      if (pastCutoff()) co_return expired();
      co_return retainedOfAttempt();
    }
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    bool blocked = false;
    ProviderStatusRecord candidate;
    {
      std::lock_guard guard(lock);
      // The reader is held to the tighter of its own budget and the attempt's deadline, even
      // though the attempt has already finished.
      blocked = richCallerBlockedLocked(*attempt, earlier(preset, attempt->deadline), cancelled);
      // An attempt that merely followed a plain fetch has no richRecord; its readers get the
      // retained status unless they follow on below.
      candidate = attempt->richRecord ? *attempt->richRecord
                                      : retainedRecordLocked(eco, *attempt->slot, attempt->sourceID,
                                                             attempt->optionsEpoch, attempt->begunRevision);
      // Following is allowed on the first pass alone, so a reader waits for two attempts at most
      // and cannot be led from one refresh to the next without end.
      if (open.followAfter && pass == 0 && !blocked) {
        const std::shared_ptr<AuthorityAttempt>& running = attempt->slot->authority;
        // Another refresh of a different kind already runs: it answers later readers.
        const bool other = !attempt->followAttempt && running && running != attempt && running->running &&
                           !sameRichRefresh(*running, *attempt);
        if (!other) pending = claimSharedFollowLocked(executor, attempt, intent, preset, cancelled);
      }
    }
    leave();
    if (pending) {
      ++pass;
      continue;
    }
    // A claimed follow is handled before this point, so a reader that goes on to a second attempt
    // does not return the first one's record.
    if (!blocked) {
      // A force is reported as executed when its acknowledgement was accepted, the fetch was
      // really entered and the record is new. Joining a refresh that fell back to the retained
      // status does not count.
      candidate.life.forceExecuted = intent == CreationOptionsRead::force && attempt->ackAccepted &&
                                     attempt->resolverEntered && !candidate.retained;
      co_return candidate;
    }
    // The page moved on or time ran out while waiting, so the attempt's record is not passed on;
    // the slot is read again for what it holds now.
    co_return retainedOfAttempt();
  }
}

support::Task<ProviderStatusRecord> OptionPages::serveProviderStatusForRelay(std::string eco,
                                                                               std::uint64_t optionsEpoch,
                                                                               CreationOptionsRead intent,
                                                                               std::int64_t renewalLeadMilliseconds,
                                                                               support::Instant readCutoff) {
  const std::optional<std::uint64_t> epoch = optionsEpoch;
  const std::optional<support::Instant> cutoff = readCutoff;
  // A force waits for its result and does not accept the snapshot shown during a running refresh.
  if (intent == CreationOptionsRead::force) {
    co_return co_await serveRichStatus(eco, epoch, CreationOptionsRead::force, cutoff, false);
  }
  ProviderStatusRecord record = co_await serveRichStatus(eco, epoch, CreationOptionsRead::cacheAllowed, cutoff, true);
  const std::optional<std::int64_t> remaining = record.life.remainingMs;
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  // With a lead of 10000 ms, a revalidating reader whose record has 8000 ms left starts a renewal
  // and one with 12000 ms left does not. A cacheAllowed reader starts one just when the record has
  // no remaining time at all.
  const bool wanted = (!remaining || (intent == CreationOptionsRead::revalidate && *remaining <= renewalLeadMilliseconds)) &&
                      !record.budgetClosed && record.membership == "full" && !cancelled;
  if (wanted) {
    const support::Executor executor = co_await boost::asio::this_coro::executor;
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    // The page may have changed since the record was made, so its source, epoch and revision are
    // compared again under the lock. A running attempt or plain fetch also rules out the renewal,
    // which would duplicate it.
    if (providerStatusAttemptLimit_ && it != ecos.end() && it->second.activeSourceID == record.life.sourceID &&
        it->second.options.optionsEpoch == optionsEpoch && it->second.options.providers &&
        it->second.options.providers->readRevision == record.life.readRevision &&
        (!it->second.options.providers->authority || !it->second.options.providers->authority->running) &&
        !it->second.options.providers->task) {
      // Renewed in the background: nobody waits for it here.
      openRichLocked(executor, eco, epoch, CreationOptionsRead::revalidate,
                     support::addSaturating(clock.monotonicNow(), *providerStatusAttemptLimit_), false, false);
    }
  }
  co_return record;
}

// Decides under one lock whether a reader is answered now, joins a running attempt or starts its
// own. The result holds either done or an attempt to wait for. The order matters: refusals come
// first, then joining, then starting.
RichOpen OptionPages::openRichLocked(const support::Executor& taskExecutor, const std::string& eco,
                                       std::optional<std::uint64_t> optionsEpoch, CreationOptionsRead intent,
                                       std::optional<support::Instant> preset, bool exposeSnapshotDuringRefresh,
                                       bool cancelled) {
  auto it = ecos.find(eco);
  const std::uint64_t epoch = optionsEpoch ? *optionsEpoch : (it == ecos.end() ? 0 : it->second.options.optionsEpoch);
  // Both revalidate and force ask for a refresh; cacheAllowed merely observes.
  const ProviderStatusIntent need =
      intent == CreationOptionsRead::cacheAllowed ? ProviderStatusIntent::observe : ProviderStatusIntent::refresh;
  const auto answer = [](ProviderStatusRecord record) {
    RichOpen open;
    open.done = std::move(record);
    return open;
  };
  const auto wait = [](std::shared_ptr<AuthorityAttempt> attempt, bool followAfter, std::uint64_t consumer) {
    RichOpen open;
    open.attempt = std::move(attempt);
    open.followAfter = followAfter;
    open.consumerID = consumer;
    return open;
  };
  if (!probes.fetchProviderStatus) {
    const bool box = it != ecos.end();
    return answer(unsupportedStatusRecord(box ? it->second.activeSourceID : 0, epoch,
                                          box && it->second.options.providers ? it->second.options.providers->readRevision : 0));
  }
  // A reader that names an epoch other than the page's is refused, so it cannot be served the
  // status of a different epoch.
  if (it != ecos.end() && it->second.options.optionsEpoch != epoch) {
    return answer(failedProviderRecord(it->second.activeSourceID, epoch, 0));
  }
  if (it == ecos.end()) {
    // With no box yet, an epoch other than 0 refers to a page that is not there, and no box is
    // created for it.
    if (epoch != 0) return answer(failedProviderRecord(0, epoch, 0));
    it = ecos.try_emplace(eco).first;
  }
  EcoBox& box = it->second;
  if (!box.options.providers) box.options.providers = std::make_shared<OptionSlot>();
  const std::shared_ptr<OptionSlot> slot = box.options.providers;
  const auto retained = [&] { return answer(retainedRecordLocked(eco, *slot, box.activeSourceID, epoch, slot->readRevision)); };
  // A cancelled reader gets what is stored and starts or joins nothing.
  if (cancelled) return retained();

  const std::shared_ptr<AuthorityAttempt> running = slot->authority;
  // An attempt can be joined while it still belongs to the present revision, epoch, source and
  // generation. One begun at revision 4 is passed over once the slot is at 5, as its result could
  // not be committed. The cutoff call stands last, so it is not made for an attempt that does not
  // fit.
  if (running && running->running && running->begunRevision == slot->readRevision && running->optionsEpoch == epoch &&
      running->sourceID == box.activeSourceID && running->generation == box.generation &&
      attachOptionsCutoffLocked(*slot, std::nullopt)) {
    if (running->rich) {
      if (exposeSnapshotDuringRefresh && running->need == ProviderStatusIntent::refresh) {
        // The stored status is shown during a refresh if it belongs to the present revision and no
        // waiting notice contradicts it. The notice is already sorted, so the stored entries are
        // sorted too before comparing.
        const bool shown = slot->rich && slot->rich->readRevision == slot->readRevision &&
                           (!running->pendingProviderNotice ||
                            running->pendingProviderNotice->entries == sortedByID(slot->rich->entries));
        if (shown) return answer(richRecordLocked(eco, *slot, *slot->rich, false));
        // The reader asked not to wait for a refresh, so with no snapshot fit to show it gets a
        // failed record at once.
        return answer(failedProviderRecord(box.activeSourceID, epoch, slot->readRevision));
      }
      // A reader without a budget does not join an unbounded refresh.
      if (!preset && !running->deadline) return retained();
      tighten(*running, preset);
      const std::uint64_t consumer = running->addConsumer(intent);
      // A reader that wants a refresh but joined an observing attempt must follow it with a
      // refresh, because an observation cannot renew the proof. A cacheAllowed reader is content
      // with either.
      return wait(running, intent != CreationOptionsRead::cacheAllowed && running->need == ProviderStatusIntent::observe,
                  consumer);
    }
    // The running attempt fetches options, not the status, so its end is awaited and a status read
    // follows. One already cancelled is not waited for.
    if (preset && !running->cancelFlag->isSet()) return wait(running, true, running->addConsumer(intent));
  }
  // Without a budget nothing is started: runRich does not fetch without a deadline.
  if (!preset) return retained();
  if (slot->task && slot->legacyTaskID != 0 && slot->legacyBegunRevision == slot->readRevision &&
      slot->legacyEpoch == epoch && slot->legacySourceID == box.activeSourceID &&
      slot->legacyGeneration == box.generation && attachOptionsCutoffLocked(*slot, std::nullopt)) {
    // A plain fetch of the provider list is on its way: wait for it, then follow it.
    auto follow = std::make_shared<AuthorityAttempt>(slot->legacyTaskID, slot->readRevision, box.generation,
                                                     box.activeSourceID, epoch, slot, eco, std::nullopt);
    follow->running = true;
    follow->task = spawnTrackedLocked(taskExecutor, [self = shared_from_this(), slot, legacy = *slot->task, follow]() {
      return self->followLegacy(slot, legacy, follow);
    });
    return wait(follow, true, 0);
  }
  ++optionsBusy_;
  auto attempt = std::make_shared<AuthorityAttempt>(++nextAuthorityID_, slot->readRevision, box.generation,
                                                    box.activeSourceID, epoch, slot, eco, std::nullopt);
  // runRich refuses to fetch once the slot's cutoff is reached, so a cutoff left by an earlier
  // read must not reach this attempt.
  slot->readLaunchRefused = false;
  slot->readCutoff.reset();
  attempt->running = true;
  attempt->rich = true;
  attempt->need = need;
  tighten(*attempt, preset);
  // The reader is counted before the task is spawned. failQueuedPermit takes an attempt with no
  // consumers for abandoned and would cancel it.
  const std::uint64_t consumer = attempt->addConsumer(intent);
  slot->authority = attempt;
  attempt->task = spawnTrackedLocked(taskExecutor, [self = shared_from_this(), eco, attempt]() {
    return self->runRich(eco, attempt);
  });
  // The attempt was opened with the very need of this reader, so nothing has to follow it.
  return wait(attempt, false, consumer);
}

support::Task<void> OptionPages::followLegacy(std::shared_ptr<OptionSlot> slot,
                                                support::TaskHandle<CreationOptionsPayload> legacy,
                                                std::shared_ptr<AuthorityAttempt> follow) {
  slot->go.signal();
  try {
    co_await legacy.value();
  } catch (...) {
    // Its readers follow with a refresh of their own, whatever it answered.
  }
  {
    std::lock_guard guard(lock);
    follow->running = false;
  }
  follow->finished.signal();
}

// Lets the readers of one finished attempt share a single follow-up. The first to arrive records
// it in followAttempt and the others join it, so ten readers waking together do not start ten
// refreshes.
RichOpen OptionPages::claimSharedFollowLocked(const support::Executor& taskExecutor,
                                                const std::shared_ptr<AuthorityAttempt>& origin,
                                                CreationOptionsRead intent, std::optional<support::Instant> preset,
                                                bool cancelled) {
  RichOpen open;
  if (const std::shared_ptr<AuthorityAttempt> follow = origin->followAttempt) {
    // The follow-up has already ended, so its gate and record are used without being counted as a
    // consumer.
    if (!follow->running) {
      open.attempt = follow;
      return open;
    }
    // A recorded follow-up that still runs is joined while the slot regards it as its authority.
    // Once replaced there, it is passed over and a new one is opened below.
    if (origin->slot->authority == follow) {
      open.attempt = follow;
      open.consumerID = follow->addConsumer(intent);
      return open;
    }
  } else if (const std::shared_ptr<AuthorityAttempt> running = origin->slot->authority;
             running && running->running && sameRichRefresh(*running, *origin)) {
    // The slot already runs a matching refresh that this origin did not know of; it is recorded so
    // that later readers take the same path.
    origin->followAttempt = running;
    open.attempt = running;
    open.consumerID = running->addConsumer(intent);
    return open;
  }
  open = openRichLocked(taskExecutor, origin->eco, origin->optionsEpoch, intent, preset, false, cancelled);
  // An immediate answer has no attempt, so nothing is recorded and the next reader decides anew.
  if (open.attempt) origin->followAttempt = open.attempt;
  open.followAfter = false;
  return open;
}

// True when the reader may not have the attempt's record: it was cancelled, its deadline is
// reached, or the page no longer matches what the attempt began with. A mere change of revision is
// enough.
bool OptionPages::richCallerBlockedLocked(const AuthorityAttempt& origin, std::optional<support::Instant> deadline,
                                            bool cancelled) const {
  if (cancelled || (deadline && clock.monotonicNow() >= *deadline)) return true;
  return attemptIdentityLocked(origin) != SlotIdentity::current;
}

// Races the gate against a timer and answers true if the gate won in time. The losing branch is
// cancelled and drained before returning, so neither child outlives the call.
support::Task<bool> OptionPages::waitForProviderReply(support::Go gate, support::Instant until) {
  support::TaskGroup<bool> group(co_await boost::asio::this_coro::executor);
  group.spawn([gate]() -> support::Task<bool> { co_return co_await gate.waitCancellable(); });
  group.spawn([self = shared_from_this(), until]() -> support::Task<bool> {
    try {
      co_await self->clock.sleepUntil(until);
    } catch (const std::exception& error) {
      // The timer branch answers false both at its deadline and when it is cancelled as the loser.
      // Other errors pass to the group and are taken as false below.
      if (!support::isCancellation(error)) throw;
    }
    co_return false;
  });
  std::optional<bool> first;
  try {
    first = co_await group.next();
  } catch (...) {
    // An error in the first branch counts as no reply, so this wait does not throw it at the
    // reader.
    first = false;
  }
  group.cancelAll();
  // In a cancelled task every await throws before it waits, and this loop
  // would take that throw again and again for good: the drain waits without
  // it, and the task's cancellation still holds for the awaits after it.
  const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  // The loop ends when the group reports that no child is left. A child that throws is counted as
  // finished, and the loop goes on to the next.
  for (;;) {
    try {
      const std::optional<bool> rest = co_await group.next();
      if (!rest) break;
    } catch (...) {
      // The loser's cancellation.
    }
  }
  co_await boost::asio::this_coro::throw_if_cancelled(throws);
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  // The time is checked once more because draining takes time as well: a gate that opened first
  // but is seen at or after the limit is still too late.
  co_return first.value_or(false) && !cancelled && clock.monotonicNow() < until;
}

// --- provider notices -------------------------------------------------------------------

std::optional<std::uint64_t> OptionPages::noteProviderSnapshotLocked(std::uint64_t sourceID,
                                                                      std::uint64_t optionsEpoch,
                                                                      ProviderNotice notice) {
  // Notices apply to this one ecosystem, and a missing box is not created for them.
  auto it = ecos.find("paseo");
  if (it == ecos.end()) return std::nullopt;
  EcoBox& box = it->second;
  if (box.activeSourceID != sourceID || box.options.optionsEpoch != optionsEpoch) return std::nullopt;
  // A notice without a currency check is dropped just like one whose check says no.
  if (!notice.isCurrent || !notice.isCurrent()) return std::nullopt;
  if (!box.options.providers) box.options.providers = std::make_shared<OptionSlot>();
  OptionSlot& slot = *box.options.providers;
  // Sorted before it is stored or held, so that later comparisons do not depend on the order in
  // which providers were reported.
  notice.entries = sortedByID(std::move(notice.entries));
  const std::shared_ptr<AuthorityAttempt>& running = slot.authority;
  // Once the refresh has entered its fetch, raising the revision here would make its result
  // uncommittable. The notice is held on the attempt, a later one replacing an earlier one, and
  // finishRichLocked settles it.
  if (running && running->running && running->rich && running->need == ProviderStatusIntent::refresh &&
      running->resolverEntered && running->begunRevision == slot.readRevision) {
    // The refresh publishes it when it ends, covered by its answer or not.
    running->pendingProviderNotice = std::move(notice);
    return std::nullopt;
  }
  const std::optional<StoredProviderNotice>& previous = box.options.providerNotice;
  // An older notice may arrive late and must not undo a newer one; one with the same time is still
  // taken.
  if (previous && previous->seenAt > notice.seenAt) return std::nullopt;
  const bool unchanged = previous && previous->sourceID == box.activeSourceID &&
                         previous->bridgeEpoch == notice.bridgeEpoch && previous->entries == notice.entries;
  // Stored even when the entries are unchanged, so that seenAt advances and an older notice is
  // still recognised as old.
  box.options.providerNotice = StoredProviderNotice{box.activeSourceID, notice.bridgeEpoch, notice.seenAt, notice.entries};
  if (unchanged) return std::nullopt;
  // The new revision turns reads already under way into revised ones, so they cannot commit over
  // the notice. The proof goes as well, because it vouched for entries the notice has changed.
  ++slot.readRevision;
  if (slot.rich) slot.rich->proof.reset();
  // The returned revision tells the caller that there is something to publish; the empty results
  // above mean there is nothing, at least for now.
  return ++box.options.providerNoticeRevision;
}

// --- the refresh attempt ----------------------------------------------------------------

support::Task<void> OptionPages::runRich(std::string eco, std::shared_ptr<AuthorityAttempt> attempt) {
  // Taken before the permit, so the logged duration includes the time spent queueing.
  const support::Instant started = clock.monotonicNow();
  const std::shared_ptr<OptionSlot> slot = attempt->slot;
  const std::pair<bool, std::optional<support::Instant>> permit = co_await takeAttemptPermit(attempt);
  const bool granted = permit.first;
  const std::optional<support::Instant> deadline = permit.second;
  std::optional<ProviderStatusProbe> probe;
  if (granted) {
    auto ticket = std::make_shared<CreationOptionsProbeTicket>();
    HostPageCacheProbes::FetchProviderStatus fetch;
    CacheDiagnostic loading;
    {
      std::lock_guard guard(lock);
      const support::Instant now = clock.monotonicNow();
      // An attempt without a deadline never fetches.
      if (attemptIdentityLocked(*attempt) == SlotIdentity::current && !attempt->cancelFlag->isSet() && deadline &&
          now < *deadline && probes.fetchProviderStatus) {
        // At the slot's cutoff no fetch is launched, and the refusal is noted on the slot. fetch
        // stays empty, so the rest of the method runs as for a failed read.
        if (slot->readCutoff && now >= *slot->readCutoff) {
          slot->readLaunchRefused = true;
        } else {
          // Set in the same locked section as the checks above it. From here on
          // noteProviderSnapshotLocked holds notices back for this attempt.
          attempt->resolverEntered = true;
          loading = optionLoadingDiagnosticLocked(*slot, true);
          // Copied out so that the resolver is called without the lock held. An empty copy means
          // the attempt may not fetch.
          fetch = probes.fetchProviderStatus;
        }
      }
    }
    const std::string reason = attempt->need == ProviderStatusIntent::refresh ? "refresh" : "observe";
    if (fetch) {
      emit({HostCacheLog{.phase = "start",
                         .kind = "providers",
                         .eco = eco,
                         .reason = reason,
                         .key = digest8(eco),
                         .state = loading.state,
                         .entryCount = loading.count,
                         .ageMs = loading.ageMs,
                         .generation = attempt->generation,
                         .resolverEpoch = attempt->optionsEpoch}});
      ticket->markEntered();
      // The budget keeps its own copy of the cancel flag, so the resolver can see a cancellation
      // while it is still running.
      AuthorityAttemptBudget budget{*deadline, [flag = attempt->cancelFlag] { return flag->isSet(); }};
      try {
        probe = co_await fetch(eco, attempt->optionsEpoch, attempt->need, std::move(budget), ticket);
      } catch (const std::exception& error) {
        // A cancelled task stops its fetch through the budget too.
        if (support::isCancellation(error)) attempt->cancelFlag->set();
      }
    }
    // Inside the granted branch but outside the fetch, so a permit that led to no fetch is given
    // back too. Without this the next waiter in the queue would stay blocked.
    releaseOptionsPermit();
  }
  const std::int64_t durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - started).count();
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  RichFinish finish;
  {
    std::lock_guard guard(lock);
    finish = finishRichLocked(eco, *attempt, probe, durationMs, cancelled);
  }
  // Published without the lock, and before the finished gate opens, so the notice goes out ahead
  // of the answers to the waiting readers.
  if (finish.notice && finish.notice->publish) finish.notice->publish(finish.noticeRevision, finish.covered);
  if (finish.log) emit({*finish.log});
  {
    std::lock_guard guard(lock);
    finishAuthorityLocked(eco, slot, attempt->taskID, false);
  }
  checkIdle();
  // Signalled last: woken readers read richRecord and the slot's authority, and both must be
  // settled by then.
  attempt->finished.signal();
}

// Settles a held notice against the probe and stores the attempt's final record. The probe is
// committed if there is no notice or it covers the notice; otherwise the notice wins and the
// readers get the retained status.
RichFinish OptionPages::finishRichLocked(const std::string& eco, AuthorityAttempt& attempt,
                                           const std::optional<ProviderStatusProbe>& probe, std::int64_t durationMs,
                                           bool cancelled) {
  RichFinish out;
  OptionSlot& slot = *attempt.slot;
  // Taken before anything is changed, because an uncovered notice raises readRevision below and
  // the attempt would then look revised by its own doing.
  const bool current = attemptIdentityLocked(attempt) == SlotIdentity::current;
  attempt.running = false;
  std::optional<ProviderNotice> pending = std::move(attempt.pendingProviderNotice);
  attempt.pendingProviderNotice.reset();
  auto it = ecos.find(eco);
  EcoBox* box = it == ecos.end() ? nullptr : &it->second;
  std::optional<ProviderNotice> notice;
  // The notice was held while the fetch ran, so its source, epoch, generation, slot and currency
  // are checked again, and a newer stored notice displaces it.
  if (pending && box && box->activeSourceID == attempt.sourceID && box->options.optionsEpoch == attempt.optionsEpoch &&
      box->generation == attempt.generation && box->options.providers.get() == &slot && pending->isCurrent &&
      pending->isCurrent() && (!box->options.providerNotice || box->options.providerNotice->seenAt <= pending->seenAt)) {
    notice = std::move(pending);
  }
  const std::vector<ProviderStatusEntry> probeEntries =
      probe ? sortedByID(probe->entries) : std::vector<ProviderStatusEntry>{};
  // Copied before the commit overwrites the slot, so that the notice can be compared with what the
  // page showed until now.
  const std::optional<std::vector<ProviderStatusEntry>> pageEntries =
      slot.rich ? std::optional(sortedByID(slot.rich->entries)) : std::nullopt;
  // An acknowledged probe covers a notice with the same list, or one seen no later than the start
  // of its read. With a read begun at 120, a notice seen at 100 is covered whatever it lists; one
  // seen at 130 needs equal entries.
  const bool matches = notice && probe && probe->refreshAcknowledged &&
                       (probeEntries == notice->entries ||
                        (probe->refreshReadStartedAt && notice->seenAt <= *probe->refreshReadStartedAt));
  std::optional<ProviderStatusRecord> record;
  if (probe && (!notice || matches)) record = commitRichLocked(eco, attempt, *probe, true);
  if (notice && box) {
    // A match alone is not enough: the commit can still refuse the probe, and then ackAccepted
    // stays false and the notice stands on its own.
    const bool covered = matches && attempt.ackAccepted;
    // The probe read at least as much as the notice knew, so its entries are the ones stored and
    // published.
    if (covered) notice->entries = probeEntries;
    if (!box->options.providerNotice || box->options.providerNotice->seenAt <= notice->seenAt) {
      bool known = false;
      // A notice is known if the stored one has the same source, bridge epoch and entries. With no
      // comparable stored notice, a covered one is measured against the former page. A known
      // notice is stored again but not published.
      if (box->options.providerNotice && box->options.providerNotice->sourceID == box->activeSourceID &&
          box->options.providerNotice->bridgeEpoch == notice->bridgeEpoch) {
        known = box->options.providerNotice->entries == notice->entries;
      } else if (covered && pageEntries) {
        known = *pageEntries == notice->entries;
      }
      box->options.providerNotice =
          StoredProviderNotice{box->activeSourceID, notice->bridgeEpoch, notice->seenAt, notice->entries};
      if (!known) {
        // A covered notice agrees with the fresh commit, so the revision and the new proof stay.
        // An uncovered one raises the revision and drops the proof, as a notice outside a refresh
        // does.
        if (!covered) {
          ++slot.readRevision;
          if (slot.rich) slot.rich->proof.reset();
        }
        out.noticeRevision = ++box->options.providerNoticeRevision;
        out.covered = covered;
        out.notice = std::move(notice);
      }
    }
    // The record made by the commit must not answer readers when the notice has overruled it; the
    // retained status is used in its place.
    if (!covered) record.reset();
  }
  if (!record) {
    record = retainedRecordLocked(eco, slot, attempt.sourceID, attempt.optionsEpoch, slot.readRevision);
  }
  attempt.richRecord = record;
  // Built after the notice is settled, so option readers joined to this attempt see the same slot
  // state as status readers.
  attempt.outcome = snapshot_step::Done{projectedOptionLocked(eco, slot, attempt)};
  // Retained entries bring no new knowledge, so just a freshly committed list stages model
  // fetches.
  if (modelPrefetchCapacity_ && !record->retained) stageModelPrefetchLocked(eco, "cold", record->entries);

  // A superseded or cancelled attempt writes no log line, but a notice already placed in the
  // result is still published.
  if (!current || cancelled) return out;
  CacheDiagnostic diagnostic{std::nullopt, static_cast<std::int64_t>(record->entries.size()), record->life.ageMs};
  if (!diagnostic.ageMs && slot.rich && slot.rich->proof) diagnostic.ageMs = optionAgeMs(slot.rich->proof->acceptedAt);
  const auto enabledWith = [&](const char* status) {
    return std::any_of(record->entries.begin(), record->entries.end(),
                       [&](const ProviderStatusEntry& entry) { return entry.enabled && entry.status == status; });
  };
  if (record->life.refresh == "failed") {
    diagnostic = {"failed", std::nullopt, std::nullopt};
  } else if (record->retained) {
    // With a probe in hand that was not committed the page is merely stale; without one the fetch
    // itself yielded nothing, which is logged as a warning.
    diagnostic.state = probe ? "stale" : "staleError";
  } else if (enabledWith("loading")) {
    diagnostic.state = "discovering";
  } else if (!enabledWith("ready") && enabledWith("error")) {
    // One enabled provider in error does not fail the list while another is ready. With one ready
    // and one in error, the choice moves on to the authority check.
    diagnostic.state = "failed";
  } else if (record->life.authority == CreationOptionsAuthority::unknown) {
    diagnostic.state = "unknown";
  } else {
    diagnostic.state = record->entries.empty() ? "empty" : "ready";
  }
  const bool failed = diagnostic.state == "failed" || diagnostic.state == "staleError";
  out.log = HostCacheLog{.phase = "refresh",
                         .kind = "providers",
                         .eco = eco,
                         .outcome = failed ? "failed" : "ok",
                         .reason = attempt.need == ProviderStatusIntent::refresh ? "refresh" : "observe",
                         .key = digest8(eco),
                         .level = failed ? "warning" : "info",
                         .durationMs = durationMs,
                         .state = diagnostic.state,
                         .entryCount = diagnostic.count,
                         .ageMs = diagnostic.ageMs,
                         .generation = attempt.generation,
                         .resolverEpoch = attempt.optionsEpoch};
  return out;
}

}  // namespace varn::connector
