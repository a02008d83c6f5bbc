/*
 * Carries one git facts request from its payload to at most one encoded answer. Both entries end
 * in `serve`, which decodes, authorizes, fixes a cutoff, chooses a way to the facts and then
 * replies through the read's own reply operation or, without one, under its binding. The ways
 * share a single answer value, and a read that must stay unanswered returns before reaching the
 * encoder. Because a creation binding can be replaced during an await, the sampled source id is
 * kept and compared again before page cache facts are used.
 */
#include "connector/lane/reads/git_facts_reads.h"

#include <utility>
#include <variant>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/creation_options_service.h"
#include "connector/engine/lane_engine.h"
#include "connector/ingress/response_send.h"
#include "connector/lane/core/absent_git.h"
#include "connector/lane/core/lane_parking.h"
#include "connector/lane/core/lane_sections.h"
#include "connector/model/git_facts_wire.h"
#include "connector/model/git_request_correlation.h"
#include "connector/page_cache/page_cache.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/error_description.h"
#include "support/real_path.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using Facts = git::GitFactsFacts;

Facts unavailable(std::string reason) { return git::GitFactsCases::Unavailable{std::move(reason)}; }

bool isUnavailable(const Facts& facts) { return std::holds_alternative<git::GitFactsCases::Unavailable>(facts); }

// What a read ends with: facts to answer, with their life and notice revision.
struct GitFactsAnswer {
  Facts facts;
  // Set only by a forced read that came back with available facts; the downlink trace reports a
  // missing life as "absent".
  std::optional<git::GitFactsLife> life;
  // Set only when the authorization carried a notice order and the sampled binding has a source.
  std::optional<std::uint64_t> noticeRevision;
};

// A failed await, kept outside the handler so the caller can decide after it
// whether its own task was cancelled.
template <class T>
struct Attempt {
  // Once `attempt` returns, exactly one of the two members is set.
  std::optional<T> value;
  std::exception_ptr failure;
};

// C++ allows no co_await inside a catch handler, and callers must await `taskCancelled` before
// they judge a failure. The exception is therefore parked in the result and the handler left
// first. The task is taken by value, so it lives in this coroutine's frame until it has finished.
template <class T>
support::Task<Attempt<T>> attempt(support::Task<T> task) {
  Attempt<T> out;
  try {
    out.value.emplace(co_await std::move(task));
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

// Asks about the calling read's own task, which an exception alone can't settle: a called
// operation may fail while the read is still wanted. `serve` asks after its git and catalog awaits
// and drops even a finished result when the answer is yes.
support::Task<bool> taskCancelled() { co_return support::isCancelled(co_await support::cancellationState); }

// Counts and logs but neither replies nor ends the read, so the caller has to return right after
// it.
void refuse(const GitFactsReads::Faces& engine, const support::Uuid& connID, std::string message) {
  engine.replies.countBadFrame();
  engine.log.log(LogLevel::warning, "relay.data", std::move(message), std::string("badFrame"), {}, connID.text());
}

GitDownlinkTrace downlinkTrace(bool forcedIntent, Ecosystem eco, const std::string& directory,
                               const std::string& requestID, const std::optional<git::GitFactsLife>& life) {
  GitDownlinkTrace trace;
  trace.intent = forcedIntent ? "force" : "cacheAllowed";
  // The newline keeps ecosystem and path apart in the digested text. The path is made canonical
  // first, so spellings that resolve to one path share a scope.
  trace.scope = digest8(std::string(support::rawValue(eco)) + "\n" + support::canonicalPath(directory));
  trace.request = gitRequestCorrelation(requestID);
  // No life gives "absent"; a life gives "executed" or "notExecuted" by its flag. A forced intent
  // can thus stand beside "notExecuted".
  trace.force = !life ? "absent" : life->forceExecuted ? "executed" : "notExecuted";
  return trace;
}

}  // namespace

GitFactsReads::Faces gitFactsReadFaces(LaneEngine& engine, DeviceReplies& replies) {
  GitFactsReads::SessionSections sessions;
  // This and the two closures below hold the engine by plain reference, so the faces must not be
  // used after the engine is gone. Only the sampling gets a weak handle.
  sessions.authorize = [&engine](const support::Uuid& connID, const support::Uuid& generation,
                                 std::optional<std::uint64_t> ingressNoticeOrder,
                                 std::optional<std::pair<bool, bool>> detached, const GitFactsReadRequest& request) {
    return engine.sessions().withSession(connID, generation, [&](SessionSection& section) {
      return authorizeGitFactsRead(section.session(), ingressNoticeOrder, detached, request);
    });
  };
  sessions.authorizeNotice = [&engine](const support::Uuid& connID, const support::Uuid& generation,
                                       std::uint64_t order, const GitNoticeScope& scope) {
    // Both sections are held together, so the binding can't change between the check and the
    // scope's move. Code that needs both must nest them in this order, or two threads could block
    // each other.
    engine.sessions().withSession(connID, generation, [&](SessionSection& section) {
      engine.creation().with(
          [&](const CreationBox& creation) { authorizeGitNotice(section.session(), creation, order, scope); });
    });
  };
  GitFactsReads::ProbeRecord probe = [&engine](const git::GitFactsFacts& facts, std::string_view eco,
                                               std::optional<std::string> corr) {
    engine.writeGitFactsProbe(facts, eco, std::move(corr));
  };
  return GitFactsReads::Faces{engine,
                              replies,
                              engine.creation(),
                              engine.sharedClock(),
                              laneSampling(engine.weakSelf()),
                              std::move(sessions),
                              std::move(probe)};
}

support::Task<void> GitFactsReads::handleGitFactsRequest(RequestContext context, support::Bytes payload) const {
  GitFactsRead read;
  read.payload = std::move(payload);
  read.connID = context.connID;
  read.generation = context.generation;
  read.binding = context.binding;
  co_await handleGitFactsRequest(std::move(read));
}

support::Task<void> GitFactsReads::handleGitFactsRequest(GitFactsRead read) const {
  // Copied before `read` is moved into `serve`, because the failure record below still needs it.
  const support::Uuid connID = read.connID;
  std::optional<Ecosystem> eco;
  std::exception_ptr failure;
  try {
    co_await serve(std::move(read), eco);
  } catch (...) {
    failure = std::current_exception();
  }
  // The read's own cancellation ends it silently; anything else is a fault of
  // what the read called, recorded as a failed source call and unanswered.
  if (!failure || support::isCancellation(failure)) co_return;
  observability::LogFields fields{{"kind", observability::public_(std::string(GitFactsWire::requestKind))}};
  // The ecosystem is missing from the record when the fault came before decoding had finished.
  if (eco) fields.insert_or_assign("eco", observability::public_(std::string(support::rawValue(*eco))));
  faces_.log.log(LogLevel::error, "relay.data", "creation sourcing failed: " + support::describeError(failure),
                 std::string("creationError"), std::move(fields), connID.text());
}

support::Task<void> GitFactsReads::serve(GitFactsRead read, std::optional<Ecosystem>& decodedEco) const {
  const Faces& engine = faces_;

  // 1. Decode.
  std::optional<GitFactsWire::Request> decoded =
      support::tryDecode([&] { return GitFactsWire::decodeUplink(read.payload); });
  if (!decoded) {
    refuse(engine, read.connID, "gitFactsRequest decode failed");
    co_return;
  }
  GitFactsWire::Request request = std::move(*decoded);
  // Written through the reference before anything later can throw, so that the entry's failure
  // record can name the ecosystem.
  decodedEco = request.eco;
  const std::string ecoName(support::rawValue(request.eco));

  // 2. The session check (or the operation's detached authorization).
  std::optional<std::pair<bool, bool>> detached;
  // The pair holds force first and read budget second. Both are plain bools, so swapping them
  // would still compile and would grant the wrong right.
  if (read.detachedAuthorization) {
    detached.emplace(read.detachedAuthorization->force, read.detachedAuthorization->readBudget);
  }
  const GitFactsReadRequest scopeRequest{request.eco, request.machineID, request.directory};
  const std::optional<GitFactsReadAuthorization> authorization =
      engine.sessions.authorize(read.connID, read.generation, read.ingressNoticeOrder, detached, scopeRequest);
  // Without an authorization the read ends silently and counts no bad frame, unlike the failed
  // decode above and the rejected budget below.
  if (!authorization) co_return;

  // 3. The budget and the read's cutoff.
  const GitFactsWire::GitReadBudgetDecision decision = GitFactsWire::readBudgetDecision(
      request.remainingMs, authorization->readBudget, engine.log.clock().monotonicNow());
  if (std::holds_alternative<GitFactsWire::budget::Rejected>(decision)) {
    refuse(engine, read.connID, "gitFactsRequest read budget rejected");
    co_return;
  }
  // Stays empty for a legacy decision, and the waits below then have no time limit of their own.
  std::optional<support::Instant> cutoff;
  if (const auto* accepted = std::get_if<GitFactsWire::budget::Accepted>(&decision)) {
    cutoff = accepted->deadline;
    // The earlier instant wins: with a budget deadline at 500 ms, a lane cutoff at 300 ms gives
    // 300, while one at 700 ms leaves 500.
    if (read.laneCutoff && *read.laneCutoff <= *cutoff) cutoff = read.laneCutoff;
  }

  // Needs both the session's right and the request's wish. A device that asks for force without
  // the right is served as an ordinary read, not refused.
  const bool forced = authorization->force && request.read == git::GitFactsRead::force;
  const std::optional<std::uint64_t> noticeOrder = authorization->noticeOrder;
  std::optional<GitFactsAnswer> answer;

  // Handled before any sampling, so this way needs no ready creation binding, and the force flag
  // plays no part in it.
  if (request.eco == Ecosystem::opencode) {
    // 4. Directly with local git, in a directory the gate yields.
    const std::optional<DirectoryGate> gate = engine.creation.directoryGate(request.eco);
    support::Task<Facts> reading = directGit(engine.clock, request.eco, request.machineID, request.directory, gate);
    Attempt<Facts> direct = co_await attempt(std::move(reading));
    const bool cancelledDuringGit = co_await taskCancelled();
    // Tested before the probe is written, so a cancelled read leaves neither a record nor an
    // answer.
    if (cancelledDuringGit) co_return;
    Facts facts = direct.value ? std::move(*direct.value)
                               : unavailable(CreationOptionsService::unavailableReason(direct.failure));
    engine.writeProbe(facts, ecoName, read.connID.text());
    answer = GitFactsAnswer{std::move(facts), std::nullopt, std::nullopt};
  } else {
    // 5. The creation binding, once ready.
    const std::optional<CreationSample> sample = co_await engine.sampleWhenReady(request.eco, false, cutoff);
    // No sample means there is no binding to read under, and the read ends unanswered.
    if (!sample) co_return;
    // Kept as a plain value across the awaits below. `current` compares it with the registered
    // binding, which shows whether the catalog that admitted the directory still counts.
    const std::uint64_t sourceID = sample->id;
    const auto current = [&] { return engine.creation.catalogCurrent(request.eco, sourceID); };
    // The session's notice scope moves forward only while the sampled binding
    // is still the registered one (checked under the lock).
    const auto authorizeNotice = [&] {
      if (!noticeOrder) return;
      const GitNoticeScope scope = gitNoticeScopeFor(request.eco, request.machineID, request.directory, sourceID);
      engine.sessions.authorizeNotice(read.connID, read.generation, *noticeOrder, scope);
    };
    // Not in the catalog, or no current catalog.
    const auto refused = [&](DirectoryAdmit admit) {
      // "Not in catalog" is reported only while the binding that said so is registered. If it was
      // replaced meanwhile, its verdict tells nothing about the new catalog, and the answer
      // becomes "query-failed".
      if (admit == DirectoryAdmit::notInCatalog && current()) {
        return unavailable(std::string(git::GitFactsService::directoryNotInCatalog));
      }
      return unavailable("query-failed");
    };

    // Must come before the plain no-source case, otherwise a forced read would fall through to
    // local git and look as if it had been honoured.
    if (!sample->source && forced) {
      // 6. A forced read needs a creation source.
      answer = GitFactsAnswer{unavailable("no-creation-source"), std::nullopt, std::nullopt};
    } else if (!sample->source) {
      // 7. No source: local git in a gated directory, fenced against a source
      // being bound meanwhile.
      Facts facts = co_await fencedAbsentGit(engine.creation, engine.clock, request.eco, request.machineID,
                                             request.directory, *sample);
      // The fenced read is awaited without `attempt`, so an exception from it leaves through the
      // entry's handler and is logged instead of becoming an answer.
      const bool cancelledDuringFence = co_await taskCancelled();
      if (cancelledDuringFence) co_return;
      engine.writeProbe(facts, ecoName, read.connID.text());
      answer = GitFactsAnswer{std::move(facts), std::nullopt, std::nullopt};
    } else {
      // Admitting may wait for the source to serve its directory catalog: no
      // longer than the read's cutoff, after which the catalog counts as not
      // current (the source's catalog call itself has no limit).
      support::Task<DirectoryAdmit> admitting =
          pages_->admitDirectory(ecoName, request.directory, sourceID);
      const std::optional<DirectoryAdmit> admitted = co_await untilCutoff(engine.clock, cutoff, std::move(admitting));
      const bool cancelledDuringAdmit = co_await taskCancelled();
      if (cancelledDuringAdmit) co_return;
      // When the cutoff passes first there is no value; it becomes `catalogUnavailable`, which
      // `refused` turns into "query-failed". The read still goes on to the reply step.
      const DirectoryAdmit admit = admitted.value_or(DirectoryAdmit::catalogUnavailable);
      // Starts as the answer for a changed binding. The branches below overwrite it only with a
      // result they may use, so a replaced binding needs no branch of its own.
      GitFactsAnswer sourced{unavailable("query-failed"), std::nullopt, std::nullopt};
      if (admit != DirectoryAdmit::admitted) {
        sourced.facts = refused(admit);
      } else if (forced) {
        // Called after admission, so a refused directory never becomes the session's notice scope,
        // and before the read, so the scope has been offered by the time facts are gathered.
        authorizeNotice();
        const std::string reason = "force";
        support::Task<std::pair<Facts, git::GitFactsLife>> reading =
            pages_->readGitAuthoritatively(ecoName, request.directory, sourceID, reason, cutoff);
        auto served = co_await attempt(std::move(reading));
        const bool cancelledDuringForce = co_await taskCancelled();
        if (cancelledDuringForce) co_return;
        if (!served.value) {
          // The one answer taken from the error without testing the binding again.
          sourced.facts = unavailable(CreationOptionsService::unavailableReason(served.failure));
        } else if (current()) {
          sourced.facts = std::move(served.value->first);
          // Unavailable facts go out without a life, even when the authoritative read returned
          // one.
          if (!isUnavailable(sourced.facts)) sourced.life = std::move(served.value->second);
        }
      } else {
        authorizeNotice();
        std::optional<std::uint64_t> source = sourceID;
        support::Task<Facts> reading =
            pages_->serveGit(ecoName, request.directory, source, noticeOrder.has_value(), cutoff);
        auto served = co_await attempt(std::move(reading));
        const bool cancelledDuringServe = co_await taskCancelled();
        if (cancelledDuringServe) co_return;
        // Asked once, so both branches judge the same state. If the binding changed, neither facts
        // nor error reason is used and "query-failed" stands.
        const bool stillCurrent = current();
        if (served.value && stillCurrent) {
          sourced.facts = std::move(*served.value);
        } else if (!served.value && stillCurrent) {
          sourced.facts = unavailable(CreationOptionsService::unavailableReason(served.failure));
        }
      }
      // 8. The notice revision of a notice-eligible read with a source.
      if (noticeOrder) {
        sourced.noticeRevision = pages_->gitNoticeRevision(ecoName, request.directory, sourceID, sourced.facts);
      }
      answer = std::move(sourced);
    }
  }

  // 9. The answer.
  support::Bytes bytes;
  // `answer` is set by now: every way above either assigned it or returned. A new way must do the
  // same, since it is dereferenced here without a test.
  try {
    bytes = GitFactsWire::encodeDownlink(request.requestID, request.eco, answer->facts, answer->life,
                                         answer->noticeRevision);
  } catch (...) {
    engine.replies.recordEncodeFailure(read.connID, ecoName, support::describeError(std::current_exception()));
    co_return;
  }
  // The reply operation also receives the cutoff, so the limit travels with the answer. The
  // binding send below is given none.
  if (read.agentModelReply) {
    std::optional<DownlinkReadTrace> traced =
        DownlinkReadTrace{std::string(GitFactsWire::responseKind), request.requestID};
    co_await read.agentModelReply(std::move(bytes), cutoff, std::move(traced));
    co_return;
  }
  // On the main leg the job carries the git trace (and no read trace).
  GitDownlinkTrace trace = downlinkTrace(forced && request.eco != Ecosystem::opencode, request.eco,
                                         request.directory, request.requestID, answer->life);
  // The trace's intent leaves out force for "opencode", whose way ignores it; such a read is
  // traced as "cacheAllowed" whatever the device asked.
  engine.replies.sendTracedResponse(read.binding, read.connID, std::move(bytes), std::nullopt, std::move(trace));
}

}  // namespace varn::connector
