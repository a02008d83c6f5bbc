/*
 * Answers creation-options requests and provider status reads for a lane. begin registers and
 * launches a read; its task, runRead, waits for a creation sample, resolves it through the shared
 * pages or the sampled resolver, then encodes the reply and hands it over. Answers are fenced:
 * after the waits the sample is compared with the live binding, and a changed binding turns the
 * answer into query-failed. An empty result means that nothing is sent, whereas an unavailable
 * payload is a reply of its own. Tasks run on copies of the object, which hold the engine weakly.
 */
#include "connector/lane/core/creation_options_reads.h"

#include <exception>
#include <set>
#include <variant>
#include <vector>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/creation_options_service.h"
#include "connector/engine/creation_wake.h"
#include "connector/lane/core/lane_parking.h"
#include "connector/lane/core/lane_sections.h"
#include "connector/scheduling/outbound_send_order.h"
#include "connector/scheduling/transport_scheduler.h"
#include "observability/log_record.h"
#include "support/real_path.h"

namespace varn::connector {

namespace {

using Unavailable = creation_options_payload::Unavailable;
using Options = creation_options_payload::Options;

CreationOptionsPayload unavailable(std::string reason) { return Unavailable{std::move(reason)}; }

// The reason of a failed page or resolver read; the read's own cancellation
// travels on instead.
support::Task<CreationOptionsPayload> failureAnswer(std::exception_ptr failure) {
  co_await support::checkCancellation();
  co_return unavailable(CreationOptionsService::unavailableReason(failure));
}

}  // namespace

bool operator==(const ResolvedCreationOptions& a, const ResolvedCreationOptions& b) {
  return a.payload == b.payload && a.life == b.life;
}

// Tells whether the binding is still the sourceless one that was sampled. With no registration,
// only a sample taken as missing matches. Otherwise the id and resolver epoch must be equal, no
// source may be bound and both ready flags must be set: a sample with epoch 2 fails against epoch
// 3 even though there is still no source.
bool optionsAbsentStill(const CreationBox& box, Ecosystem eco, const CreationSample& sample) {
  auto it = box.creationRegistrations.find(eco);
  if (it == box.creationRegistrations.end()) return sample.missing;
  if (sample.missing) return false;
  const CreationRegistration& registration = it->second;
  return registration.id == sample.id && !registration.source && registration.resolverEpoch == sample.resolverEpoch &&
         registration.ready && registration.optionsReady;
}

// The read work is kept as a plain pointer, so it must outlive its use by this object and by the
// copies in running tasks. The methods here touch it only while they hold the engine.
CreationOptionsReads::CreationOptionsReads(std::weak_ptr<LaneEngine> engine, CreationOptionsReadWork& work,
                                           std::shared_ptr<OptionPageReads> pages,
                                           std::shared_ptr<const PageCache> cache)
    : engine_(std::move(engine)), work_(&work), pages_(std::move(pages)), cache_(std::move(cache)) {}

// --- the start section and the read task ------------------------------------------------

std::optional<support::TaskHandle<void>> CreationOptionsReads::begin(
    const Session* session, const CreationOptionsReadKey& key, std::optional<CreationSample> readySample,
    CreationOptionsRequest request, std::optional<support::Instant> readCutoff,
    AgentModelReply agentModelReply, IngressBinding binding) const {
  if (!session) return std::nullopt;
  std::shared_ptr<LaneEngine> engine = engine_.lock();
  if (!engine) return std::nullopt;
  // Only the exact value "1" selects the snapshot answers that carry a life; another value gets
  // plain answers.
  const bool negotiated = session->creationOptionsFreshness == "1";
  const bool providerOnly = request.provider && !request.directory;
  // The read work's lock inside the caller's state lock (their ranks' order):
  // the read is registered for the session it was admitted for.
  return work_->with(
      [&](CreationOptionsReadWork::Reads& reads) -> std::optional<support::TaskHandle<void>> {
        // A duplicate key starts nothing, and the read already running gives the answer. After a
        // stop the same empty result comes back.
        if (reads.stopped || reads.tasks.contains(key)) return std::nullopt;
        // Detaching needs a sample that is ready now and has a source, so the read need not wait
        // for one. The size is taken before this read is added: with 0 or 1 reads running it may
        // detach, with 2 it may not.
        const bool detached = negotiated && readySample && readySample->source && !providerOnly &&
                              request.eco != Ecosystem::opencode && reads.tasks.size() <= 1;
        // A detached read no longer serves the lane frame's work item.
        if (detached) binding.workID.reset();
        // Launched and registered under one hold of the lock. The task's closing erase takes the
        // same lock, so it cannot run before the emplace below and leave a finished read in the
        // table, which would block that request id.
        support::TaskHandle<void> task = engine->launch(
            [reads = *this, key, request = std::move(request), negotiated, detached, readySample, readCutoff,
             agentModelReply = std::move(agentModelReply), binding]() -> support::Task<void> {
              return reads.runRead(key, request, negotiated, detached, readySample, readCutoff, agentModelReply,
                                   binding);
            });
        reads.tasks.emplace(key, task);
        // The caller gets no handle to a detached read, so this result looks the same as a read
        // that was not started. The table still holds the handle, and cancelling by session or
        // stop still reaches it.
        if (detached) return std::nullopt;
        return task;
      });
}

bool CreationOptionsReads::isCurrent(const CreationOptionsReadKey& key) const {
  std::shared_ptr<LaneEngine> engine = engine_.lock();
  if (!engine) return false;
  // The stop flag is copied out and the lock released before the sessions are asked, so the two
  // locks are not nested.
  const bool stopped = work_->with([](const CreationOptionsReadWork::Reads& reads) { return reads.stopped; });
  return !stopped && engine->sessions().hasSession(key.connID, key.generation);
}

// Body of one read task. The parameters are taken by value so that the coroutine owns them across
// its suspensions.
support::Task<void> CreationOptionsReads::runRead(CreationOptionsReadKey key,
                                                  CreationOptionsRequest request, bool negotiated,
                                                  bool detached, std::optional<CreationSample> readySample,
                                                  std::optional<support::Instant> readCutoff,
                                                  AgentModelReply agentModelReply, IngressBinding binding) const {
  if (engine_.expired()) co_return;
  std::exception_ptr failure;
  try {
    // A read cancelled before it began skips the work but still reaches the erase below.
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (!cancelled && isCurrent(key)) {
      // Only a detached read reuses the sample taken at the start; the others pass none, and
      // resolve waits for its own.
      std::optional<CreationSample> given = detached ? readySample : std::nullopt;
      std::optional<ResolvedCreationOptions> result = co_await resolve(request, negotiated, given, readCutoff);
      // Asked again because the read may have been cancelled while resolve was suspended, and an
      // answer must then not be sent.
      const bool cancelledSince = support::isCancelled(co_await support::cancellationState);
      if (result && !cancelledSince) {
        co_await sendResponse(request.eco, key, std::move(result->payload), std::move(result->life), agentModelReply,
                              readCutoff, binding);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Every path forgets the read, so the same request may be read again.
  if (std::shared_ptr<LaneEngine> engine = engine_.lock()) {
    // Erased before a failure is rethrown, so a failed read does not keep its key taken.
    work_->with([&](CreationOptionsReadWork::Reads& reads) { reads.tasks.erase(key); });
  }
  // Cancellation is an ordinary end of a read and stops here; other failures go on to whoever
  // holds the task.
  if (failure && !support::isCancellation(failure)) std::rethrow_exception(failure);
}

// --- resolving ----------------------------------------------------------------------------

bool CreationOptionsReads::passed(std::optional<support::Instant> cutoff) const {
  // Without a cutoff nothing ever passes, even when the engine is gone. With one, a missing engine
  // counts as passed, and so does the exact instant: a cutoff of 100 has passed when the clock
  // reads 100.
  if (!cutoff) return false;
  std::shared_ptr<LaneEngine> engine = engine_.lock();
  return !engine || engine->clock().monotonicNow() >= *cutoff;
}

std::shared_ptr<support::Clock> CreationOptionsReads::clock() const {
  std::shared_ptr<LaneEngine> engine = engine_.lock();
  return engine ? engine->sharedClock() : nullptr;
}

// Compares the sample's id and resolver epoch with the live binding. A missing engine counts as
// not current, which callers turn into query-failed.
bool CreationOptionsReads::optionsCurrent(Ecosystem eco, const CreationSample& sample) const {
  std::shared_ptr<LaneEngine> engine = engine_.lock();
  if (!engine) return false;
  return engine->creation().optionsCurrent(eco, sample.id, sample.resolverEpoch);
}

// Counterpart of optionsCurrent for a sample without a source, evaluated inside the creation
// state's own section.
bool CreationOptionsReads::absentStill(Ecosystem eco, const CreationSample& sample) const {
  std::shared_ptr<LaneEngine> engine = engine_.lock();
  if (!engine) return false;
  return engine->creation().with([&](const CreationBox& box) { return optionsAbsentStill(box, eco, sample); });
}

support::Task<std::optional<CreationSample>> CreationOptionsReads::sampleWhenReady(
    Ecosystem eco, bool options, std::optional<support::Instant> until) const {
  return connector::sampleWhenReady(engine_, eco, options, until);
}

// Chooses the way to an answer. An empty result makes runRead send nothing: it is given when the
// cutoff passes before a sample is in hand, when no sample comes, or when the read was cancelled.
// Later deadlines are answered with "timeout" instead.
support::Task<std::optional<ResolvedCreationOptions>> CreationOptionsReads::resolve(
    CreationOptionsRequest request, bool negotiated, std::optional<CreationSample> readySample,
    std::optional<support::Instant> readCutoff) const {
  // Answered before any wait or cutoff test, so this ecosystem gets its reply even when the cutoff
  // has passed.
  if (request.eco == Ecosystem::opencode) {
    co_return ResolvedCreationOptions{unavailable("opencode-deferred"), std::nullopt};
  }
  if (passed(readCutoff)) co_return std::nullopt;
  std::optional<CreationSample> sample = readySample;
  if (!sample) sample = co_await sampleWhenReady(request.eco, true, readCutoff);
  if (!sample) co_return std::nullopt;
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  // The wait for the sample may have used up the time or seen a cancellation, even though it gave
  // a sample.
  if (cancelled || passed(readCutoff)) co_return std::nullopt;
  if (!sample->source) {
    CreationOptionsPayload fenced =
        co_await fencedAbsentOptions(request.eco, request.provider, request.directory, *sample, readCutoff);
    co_return ResolvedCreationOptions{std::move(fenced), std::nullopt};
  }
  ResolvedCreationOptions resolved = co_await resolveFromSource(std::move(request), negotiated, *sample, readCutoff);
  co_return resolved;
}

// Answers from a bound source in one of three ways: a provider without a directory goes to the
// resolver, a negotiated request gets a snapshot with its life, and the rest get plain pages. A
// directory sent without a provider is ignored, and the provider list is read.
support::Task<ResolvedCreationOptions> CreationOptionsReads::resolveFromSource(
    CreationOptionsRequest request, bool negotiated, CreationSample sample,
    std::optional<support::Instant> readCutoff) const {
  const Ecosystem eco = request.eco;
  const std::string name(support::rawValue(eco));
  const std::uint64_t epoch = sample.resolverEpoch;
  const CreationOptionsRead intent = request.read.value_or(CreationOptionsRead::cacheAllowed);
  // Wraps a finished payload, dropping it if the binding changed since the sample. Call it after
  // the last wait; an earlier check would not cover a change made during that wait.
  const auto checked = [&](CreationOptionsPayload payload) {
    if (!optionsCurrent(eco, sample)) return ResolvedCreationOptions{unavailable("query-failed"), std::nullopt};
    return ResolvedCreationOptions{std::move(payload), std::nullopt};
  };

  // Not passed through checked, because providerOnly makes its own currency tests and its timeout
  // answer must stay as it is.
  if (request.provider && !request.directory) {
    CreationOptionsPayload answer = co_await providerOnly(eco, *request.provider, sample, readCutoff);
    co_return ResolvedCreationOptions{std::move(answer), std::nullopt};
  }

  std::optional<std::string> canonical;
  if (request.provider) {
    // A catalog not served by the cutoff counts as unavailable.
    const std::optional<DirectoryAdmit> admitted =
        co_await untilCutoff(clock(), readCutoff, pages_->admitDirectory(name, *request.directory, sample.id));
    const DirectoryAdmit admit = admitted.value_or(DirectoryAdmit::catalogUnavailable);
    if (admit == DirectoryAdmit::catalogUnavailable) {
      co_return ResolvedCreationOptions{unavailable("query-failed"), std::nullopt};
    }
    // The refusal is checked too: a catalog verdict from a replaced binding must not be reported
    // as final.
    if (admit == DirectoryAdmit::notInCatalog) co_return checked(unavailable("directory-not-in-catalog"));
    // Only the snapshot read takes the canonical form; the plain model read below passes the
    // directory as it was sent.
    canonical = support::canonicalPath(*request.directory);
  }

  // The page cache uses the cutoff only to decide whether to start a fetch:
  // the read itself waits for a page no longer than its cutoff.
  if (negotiated) {
    std::optional<std::uint64_t> snapshotEpoch = epoch;
    std::optional<OptionRecord> record = co_await untilCutoff(
        clock(), readCutoff,
        pages_->serveSnapshot(name, request.provider, canonical, snapshotEpoch, intent, readCutoff));
    if (!record) co_return ResolvedCreationOptions{unavailable("timeout"), std::nullopt};
    // Tested after the wait, so a record fetched for a binding that was since replaced is dropped
    // together with its life.
    if (!optionsCurrent(eco, sample)) co_return ResolvedCreationOptions{unavailable("query-failed"), std::nullopt};
    co_return ResolvedCreationOptions{std::move(record->payload), std::move(record->life)};
  }

  std::optional<CreationOptionsPayload> payload;
  // A catch handler may not contain co_await, so the exception is carried out of it and turned
  // into an answer afterwards.
  std::exception_ptr failure;
  try {
    std::optional<std::uint64_t> plainEpoch = epoch;
    if (request.provider) {
      payload = co_await untilCutoff(
          clock(), readCutoff,
          pages_->serveModels(name, *request.provider, *request.directory, plainEpoch, readCutoff));
    } else {
      payload = co_await untilCutoff(clock(), readCutoff, pages_->serveProviders(name, plainEpoch, readCutoff));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // If this read itself was cancelled, this throws instead of giving a payload, and the
  // cancellation reaches runRead.
  if (failure) payload = co_await failureAnswer(failure);
  // The page's fetch still running at the cutoff gets the deadline answer.
  if (!payload) co_return ResolvedCreationOptions{unavailable("timeout"), std::nullopt};
  co_return checked(std::move(*payload));
}

// Lists a provider's models with no directory, straight from the sampled resolver and not through
// the pages. Currency is tested before the call and after it.
support::Task<CreationOptionsPayload> CreationOptionsReads::providerOnly(
    Ecosystem eco, std::string provider, CreationSample sample, std::optional<support::Instant> readCutoff) const {
  if (!optionsCurrent(eco, sample)) co_return unavailable("query-failed");
  // A deadline answer is final: it is not tested for currency again.
  if (passed(readCutoff)) co_return unavailable("timeout");
  // Stays the answer when the sample has no resolver.
  CreationOptionsPayload payload = unavailable("no-creation-options-source");
  if (sample.resolver) {
    std::exception_ptr failure;
    try {
      std::optional<std::string> noDirectory;
      std::optional<std::vector<CreationOption>> models =
          co_await untilCutoff(clock(), readCutoff, sample.resolver->models(provider, noDirectory));
      // A resolver still silent at the cutoff gets the deadline answer.
      if (!models) co_return unavailable("timeout");
      payload = Options{std::move(*models)};
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) payload = co_await failureAnswer(failure);
  }
  // Covers failures as well as results: a resolver error from a replaced binding is reported as
  // query-failed, not with its own reason.
  if (!optionsCurrent(eco, sample)) co_return unavailable("query-failed");
  co_return payload;
}

// Answers for a binding without a source, using its resolver if it has one. The absence is tested
// before the resolver is asked and again before the answer leaves, so a source bound meanwhile
// discards the result. A timeout skips the second test.
support::Task<CreationOptionsPayload> CreationOptionsReads::fencedAbsentOptions(
    Ecosystem eco, std::optional<std::string> provider, std::optional<std::string> directory, CreationSample sample,
    std::optional<support::Instant> readCutoff) const {
  if (!absentStill(eco, sample)) co_return unavailable("query-failed");
  if (passed(readCutoff)) co_return unavailable("timeout");
  CreationOptionsPayload payload = unavailable("no-creation-options-source");
  if (sample.resolver) {
    std::exception_ptr failure;
    bool timedOut = false;
    try {
      std::optional<std::vector<CreationOption>> listed;
      // Tells an empty listed apart: asked and empty means the resolver missed the cutoff, while
      // not asked means the gate refused the directory and the payload already says so.
      bool asked = true;
      // Without a provider the request is for the provider list, and a directory sent along plays
      // no part.
      if (!provider) {
        listed = co_await untilCutoff(clock(), readCutoff, sample.resolver->providers());
      } else if (!directory) {
        std::optional<std::string> noDirectory;
        listed = co_await untilCutoff(clock(), readCutoff, sample.resolver->models(*provider, noDirectory));
      } else {
        // The gate lists directories as the source gave them: the directory
        // is compared as sent, not made canonical.
        const std::set<std::string> gated = sample.directoryGate ? sample.directoryGate() : std::set<std::string>{};
        asked = gated.contains(*directory);
        if (asked) {
          std::optional<std::string> gatedDirectory = directory;
          listed = co_await untilCutoff(clock(), readCutoff, sample.resolver->models(*provider, gatedDirectory));
        } else {
          payload = unavailable("directory-not-in-catalog");
        }
      }
      if (asked && listed) payload = Options{std::move(*listed)};
      // A refused directory gives asked false and so no timeout, and its answer goes on to the
      // closing fence. A listing that is present but has no entries is a valid answer, not a
      // timeout.
      timedOut = asked && !listed;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) payload = co_await failureAnswer(failure);
    // A resolver still silent at the cutoff gets the deadline answer.
    if (timedOut) co_return unavailable("timeout");
  }
  // Reached with a listing, a refusal, a failure reason or the default answer; each of them is
  // dropped if the binding is no longer the one sampled.
  if (!absentStill(eco, sample)) co_return unavailable("query-failed");
  co_return payload;
}

// --- the reply ---------------------------------------------------------------------------

support::Task<void> CreationOptionsReads::sendResponse(Ecosystem eco, CreationOptionsReadKey key,
                                                       CreationOptionsPayload payload,
                                                       std::optional<CreationOptionsLife> life,
                                                       AgentModelReply agentModelReply,
                                                       std::optional<support::Instant> cutoff,
                                                       IngressBinding binding) const {
  // Held for the rest of the call, so the scheduler, transports and send order reached through it
  // stay alive. Without an engine the reply is dropped.
  std::shared_ptr<LaneEngine> engine = engine_.lock();
  if (!engine) co_return;
  support::Bytes bytes;
  try {
    bytes = CreationOptionsWire::encodeDownlink(key.requestID, eco, payload, life);
  } catch (const std::exception& error) {
    // A payload that cannot be encoded is counted and logged, and the requester gets no reply; the
    // read still ends normally.
    engine->replying().countBadFrame();
    observability::LogFields fields;
    fields.emplace("eco", observability::public_(std::string(support::rawValue(eco))));
    engine->log(observability::LogLevel::warning, "relay.data",
                std::string("downlink response encode failed: ") + error.what(), "downlinkEncodeFailed",
                std::move(fields), key.connID.text());
    co_return;
  }
  // A given reply callback takes the bytes in place of the transport. This path makes no outbound
  // job and does not test the work item.
  if (agentModelReply) {
    std::optional<DownlinkReadTrace> read = DownlinkReadTrace{"creationOptionsResponse", key.requestID};
    co_await agentModelReply(std::move(bytes), cutoff, std::move(read));
    co_return;
  }
  // A reply bound to a work item is dropped once that item is invalid, unless the binding allows
  // an expired send. A detached read had its work id cleared in begin, so it skips this test.
  if (binding.workID && !binding.allowExpiredSend) {
    bool invalid = false;
    engine->scheduler().withLock(
        [&](TransportScheduler::Locked& locked) { invalid = locked.workInvalid(*binding.workID); });
    if (invalid) co_return;
  }
  // Captures copies of the object and the key, because the job can outlive this coroutine.
  std::function<bool()> current = [reads = *this, key] { return reads.isCurrent(key); };
  OutboundSendOrder::Job job = engine->transports().makeDownlinkJob(
      binding, key.connID, key.generation, std::move(bytes), OutboundSendOrder::Priority::response, std::nullopt,
      ReadTrace{"creationOptionsResponse", key.requestID}, std::nullopt, std::move(current), true);
  std::vector<OutboundSendOrder::Job> jobs;
  jobs.push_back(std::move(job));
  // The job is handed over without waiting for it to be sent, so the read may be over and its key
  // free before the bytes go out.
  engine->outboundOrder().enqueue(std::move(jobs), std::nullopt);
}

// --- the provider directory ------------------------------------------------------------

support::Task<std::optional<ProviderStatusDownlink>> CreationOptionsReads::providerDirectory(
    Ecosystem eco, CreationOptionsRead intent, support::Instant cutoff, bool relayRead,
    std::function<bool()> isCurrent) const {
  using Downlink = ProviderStatusDownlink;
  namespace downlink = provider_status_downlink;
  // The helpers take an optional cutoff, but here one is required, so each wait below is bounded.
  const std::optional<support::Instant> until = cutoff;
  if (!isCurrent() || passed(until)) co_return std::nullopt;
  // Only paseo goes on to the pages; the other ecosystems are answered at once, without waiting
  // for a sample.
  switch (eco) {
    case Ecosystem::happy:
    case Ecosystem::herdr: {
      std::shared_ptr<LaneEngine> engine = engine_.lock();
      if (!engine || !cache_) co_return std::nullopt;
      // The life is built inside the creation state's section, so it describes one consistent
      // state of the binding.
      CreationOptionsLife life =
          engine->creation().with([&](const CreationBox& box) { return unsupportedStatusLife(box, eco, *cache_); });
      co_return Downlink{downlink::Unsupported{std::move(life)}};
    }
    case Ecosystem::opencode:
      co_return Downlink{downlink::Retained{"opencode-deferred"}};
    case Ecosystem::paseo:
      break;
  }
  std::optional<CreationSample> sample;
  try {
    sample = co_await sampleWhenReady(eco, true, until);
  } catch (...) {
    // A wait for the lane that fails answers nothing, as one that ran out.
    co_return std::nullopt;
  }
  if (!sample) co_return std::nullopt;
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  // Conditions tested on entry may have changed during the wait, so they are tested again before a
  // page is asked for.
  if (passed(until) || !isCurrent() || cancelled) co_return std::nullopt;
  // Unlike the empty results around it, this is an answer that goes out: the binding is known and
  // has no source.
  if (!sample->source) co_return Downlink{downlink::Retained{"no-creation-options-source"}};
  const std::string name(support::rawValue(eco));
  std::optional<ProviderStatusRecord> served;
  try {
    if (relayRead) {
      // A relay read also passes a renewal lead and the bare cutoff; the other branch serves a
      // local read without a lead. Both use the epoch of the sample, not the live one.
      served = co_await pages_->serveProviderStatusForRelay(name, sample->resolverEpoch, intent,
                                                            kRelayRenewalLeadMilliseconds, cutoff);
    } else {
      std::optional<std::uint64_t> epoch = sample->resolverEpoch;
      served = co_await pages_->serveProviderStatus(name, epoch, intent, until);
    }
  } catch (...) {
    // A page that stopped being current answers nothing, as a closed budget does.
    co_return std::nullopt;
  }
  // Tested before the rest of the record is read: a closed budget gives no answer at all, not a
  // retained one.
  if (served->budgetClosed) co_return std::nullopt;
  // A new status goes out only if the page did not mark it retained and the binding is still the
  // sampled one. If either test fails, the entries are dropped and the answer is retained with
  // query-failed.
  if (!served->retained && optionsCurrent(eco, *sample)) {
    if (served->membership == "unsupported") co_return Downlink{downlink::Unsupported{std::move(served->life)}};
    co_return Downlink{downlink::Value{std::move(served->entries), std::move(served->life)}};
  }
  co_return Downlink{downlink::Retained{"query-failed"}};
}

}  // namespace varn::connector
