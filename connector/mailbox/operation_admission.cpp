/*
 * Carries one claimed operation from the device check to the place that serves it.
 * `admitHTTPOperation` builds the cipher and publisher, then sends uploads to a pool before
 * anything is decoded; other claims are opened, classified by `routeOperation`, and passed to
 * action admission, a refusal or `admitRead`. The publisher and the authorization callable travel
 * with the operation, so whichever step ends up with it can publish events under the same claim.
 * Steps that run later own copies or shared pointers, because the admission coroutine may have
 * ended by then.
 */
#include "connector/mailbox/operation_admission.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "connector/mailbox/archive_read_work.h"
#include "connector/mailbox/http_action_tasks.h"
#include "connector/mailbox/http_git_operation_publisher.h"
#include "connector/mailbox/operation_admission_engine.h"
#include "connector/model/git_facts_wire.h"
#include "connector/transport/relay_transport.h"
#include "relay/relay_transport_error.h"
#include "support/task.h"

namespace varn::connector {

namespace {

namespace wire = pairing::BusinessOperationWire;
using Registry = git::GitOperationRegistry;

// Compared with a claim's `after`: no 32-bit sequence follows 4294967295.
constexpr std::uint32_t lastSequence = std::numeric_limits<std::uint32_t>::max();

// Takes the pointer by value, so the coroutine frame keeps the transport alive however soon the
// callable that started it goes away. A signing failure surfaces where the token is awaited.
support::Task<std::string> signedToken(std::shared_ptr<CloudRelayTransporting> cloud) { co_return cloud->signToken(); }

[[noreturn]] void refuseClaim() { throw relay::RelayError(relay::RelayTransportError::invalidResponse); }

// The registry is locked only when the detach actually runs, and `held` keeps it alive across the
// suspension. If the registry is already gone there is nothing to detach from, and the task ends
// quietly.
support::Task<void> detachRoute(std::weak_ptr<Registry> registry, support::Uuid routeID) {
  if (auto held = registry.lock()) co_await held->detach(routeID);
}

Registry::Route operationRoute(const std::shared_ptr<HTTPGitOperationPublisher>& publisher,
                               const std::shared_ptr<Registry>& registry, const support::Uuid& lease,
                               OperationAuthorization authorized) {
  // A device no longer authorized, or a refusal for good, takes the route
  // out of every job it serves.
  std::weak_ptr<Registry> weak = registry;
  // The claim's lease doubles as the route id, so `detach` finds exactly this route. The capture
  // is weak because the route is handed to the registry: a strong pointer would let a stored route
  // keep its own registry alive.
  return makeGitOperationRoute(
      publisher, lease, [weak, lease] { return detachRoute(weak, lease); }, std::move(authorized));
}

support::Task<void> publishRefusal(const OperationClaim& claim, wire::Failure failure,
                                   HTTPGitOperationPublisher& publisher, const OperationAuthorization& authorized,
                                   support::Clock& clock) {
  // `admissionRefusal` may yield no event for a claim; nothing is published then. The references
  // taken here stay valid because callers await this task while their own frames hold the objects.
  std::optional<OperationEvent> refusal = admissionRefusal(claim, failure);
  if (!refusal) co_return;
  std::vector<OperationEvent> events;
  events.push_back(std::move(*refusal));
  co_await publishHTTPAction(std::move(events), publisher, authorized, clock);
}

// An uploaded body, in the upload pool: fetched and handed to action
// admission unchanged (it is the action's plaintext, not a command).
support::Task<void> runUpload(std::shared_ptr<OperationAdmissionEngine> engine,
                              std::shared_ptr<HTTPActionAdmitting> actions, OperationClaim claim,
                              std::shared_ptr<const relay::RelayOperationChannel> channel,
                              std::shared_ptr<CloudRelayTransporting> cloud, relay::RelayOperationChannel::Cipher cipher,
                              std::shared_ptr<HTTPGitOperationPublisher> publisher, OperationAuthorization authorized) {
  // C++ does not allow `co_await` inside a catch handler, so the handler only records the failure
  // and the refusal is published after it.
  bool failed = false;
  try {
    // Signed when the pool runs the work, not when it is queued, so waiting does not age the
    // token. Being inside the try, a signing failure ends in the same `unavailable` refusal as a
    // failed download.
    std::string token = cloud->signToken();
    support::Bytes body = co_await channel->download(claim, std::move(cipher), std::move(token));
    // Claim, publisher and authorization are not moved here, since the refusal below still needs
    // them if this call throws.
    co_await actions->admitHTTPAction(claim, std::move(body), publisher, authorized);
  } catch (...) {
    // A cancelled admission publishes no refusal: the task ends.
    if (support::isCancellation(std::current_exception())) throw;
    failed = true;
  }
  if (failed) co_await publishRefusal(claim, wire::Failure::unavailable, *publisher, authorized, engine->logging().clock());
}

}  // namespace

// The order of the tests decides when several flags are set. A read claim that is interactive and
// cancelling is refused, not cancelled; one that is cancelling and has `after` 7 becomes a cancel,
// and `admitRead` still hands the 7 to the registry.
OperationRoute routeOperation(const OperationClaim& claim, const wire::Command& command) {
  if (const auto* action = std::get_if<wire::ActionCommand>(&command)) {
    if (action->requestID != claim.id) refuseClaim();
    return OperationRoute::action;
  }
  const auto* request = std::get_if<wire::RequestCommand>(&command);
  // The null test must come first: it catches every command that is neither action nor request,
  // and the id comparison dereferences the pointer.
  if (!request || request->requestID != claim.id) refuseClaim();
  if (claim.interactive || claim.control) return OperationRoute::refusedRead;
  if (claim.cancelling) return OperationRoute::cancelRead;
  if (claim.after) return OperationRoute::resumedRead;
  return OperationRoute::freshRead;
}

support::Duration operationReadLimit(std::optional<std::uint64_t> gitBudgetMs) {
  if (!gitBudgetMs) return longestReadLimit;
  // The cap is applied while both values are unsigned milliseconds. Converting first could turn a
  // huge budget into a negative duration. A budget of 45000 gives 45 s, 500000 gives 120 s, and 0
  // gives a limit of zero, unlike an absent budget, which gives 120 s.
  const auto longest = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(longestReadLimit).count());
  return std::chrono::milliseconds(std::min(*gitBudgetMs, longest));
}

HTTPOperationAdmission::HTTPOperationAdmission(std::shared_ptr<OperationAdmissionEngine> engine,
                                               std::shared_ptr<HTTPActionAdmitting> actions,
                                               std::shared_ptr<HTTPReadWorks> reads)
    : engine_(std::move(engine)), actions_(std::move(actions)), reads_(std::move(reads)) {
  // Tests the members, because the parameters have already been moved from. The methods below
  // dereference all three without checking again.
  if (!engine_ || !actions_ || !reads_) throw std::invalid_argument("operation admission needs its engine, actions and reads");
}

support::Task<void> HTTPOperationAdmission::admitHTTPOperation(OperationClaim claim,
                                                               std::shared_ptr<const relay::RelayOperationChannel> channel,
                                                               std::shared_ptr<CloudRelayTransporting> cloud) {
  OperationAuthorization authorized = engine_->readAuthorization(claim.fingerprint);
  // Comes before the sequence check, so an unauthorized device's claim ends quietly even where an
  // authorized one would throw. A missing pairing key also ends without an event: there is no
  // cipher to write one with.
  if (!authorized()) co_return;
  if (claim.after == lastSequence) refuseClaim();
  const std::optional<support::Bytes> key = engine_->pairingKey(claim.fingerprint, claim.device);
  if (!key) co_return;

  relay::RelayOperationChannel::Cipher cipher(*key, cloud->connectorID(), claim.device, claim.fingerprint, claim.id);
  HTTPGitOperationPublisher::Token token = [cloud] { return signedToken(cloud); };
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  // Cipher and claim are copied into the publisher, because the upload branch and the decoding
  // below go on using them.
  auto publisher = std::make_shared<HTTPGitOperationPublisher>(executor, channel, cipher, claim, std::move(token));

  // Branches before `openRequest`, as an upload's content is fetched later and is not decoded as a
  // command. The return inside is essential: the locals have been moved away by then.
  if (claim.uploadParts) {
    co_await admitUpload(std::move(claim), std::move(channel), std::move(cloud), std::move(cipher),
                         std::move(publisher), std::move(authorized));
    co_return;
  }

  // A request that cannot be opened or decoded throws to the caller, and no refusal event is
  // published from here.
  wire::Command command = wire::decodeCommand(cipher.openRequest(claim.ciphertext));
  const OperationRoute route = routeOperation(claim, command);
  switch (route) {
    case OperationRoute::action:
      // `std::get` cannot fail in this switch: the action route arises only from an
      // `ActionCommand`, and the read routes only from a `RequestCommand`.
      co_await actions_->admitHTTPAction(claim, std::move(std::get<wire::ActionCommand>(command).payload),
                                         std::move(publisher), std::move(authorized));
      co_return;
    case OperationRoute::refusedRead:
      co_await rejectUnqualifiedInteractiveAction(claim, *publisher, authorized, engine_->logging().clock());
      co_return;
    case OperationRoute::cancelRead:
    case OperationRoute::resumedRead:
    case OperationRoute::freshRead:
      co_await admitRead(route, std::move(std::get<wire::RequestCommand>(command)), std::move(claim),
                         std::move(publisher), std::move(authorized));
      co_return;
  }
}

support::Task<void> HTTPOperationAdmission::admitUpload(OperationClaim claim,
                                                        std::shared_ptr<const relay::RelayOperationChannel> channel,
                                                        std::shared_ptr<CloudRelayTransporting> cloud,
                                                        relay::RelayOperationChannel::Cipher cipher,
                                                        std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                                        OperationAuthorization authorized) {
  const std::shared_ptr<HTTPActionTasks> pool = engine_->uploadTasks();
  // Captures copies, since the pool may run the work after this method has returned, and claim,
  // publisher and authorization are needed below if it does not start. `runUpload` takes its
  // arguments by value, so its frame does not depend on this lambda either.
  HTTPActionTasks::Work work = [engine = engine_, actions = actions_, claim, channel, cloud, cipher, publisher,
                                authorized] {
    return runUpload(engine, actions, claim, channel, cloud, cipher, publisher, authorized);
  };
  bool started = false;
  if (pool) started = co_await pool->start(claim.id.text(), false, false, std::move(work));
  // A missing pool counts as not started. The `busy` refusal goes out only for a claim without
  // `after`; one that carries it ends without an event.
  if (started || claim.after) co_return;
  co_await publishRefusal(claim, wire::Failure::busy, *publisher, authorized, engine_->logging().clock());
}

support::Task<void> HTTPOperationAdmission::admitRead(OperationRoute route, wire::RequestCommand request,
                                                      OperationClaim claim,
                                                      std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                                      OperationAuthorization authorized) {
  const std::shared_ptr<Registry> registry = engine_->gitOperations();
  // Without a registry the read ends here, with no event published.
  if (!registry) co_return;
  const support::Duration limit = operationReadLimit(engine_->gitReadBudget());
  // Authorization is copied into the route because the registry calls below receive it as well.
  Registry::Route sending = operationRoute(publisher, registry, claim.lease, authorized);
  switch (route) {
    case OperationRoute::cancelRead:
      // On the registry's strand: the job's lookup, the attach after the
      // cursor and the cancel of a job still running see one job; a missing
      // job (or a cursor past its highest offered sequence) gets its refusal
      // from a task of its own.
      co_await registry->cancelHTTP(request.requestID, claim.fingerprint, std::move(sending), claim.after, limit,
                                    std::move(authorized));
      co_return;
    case OperationRoute::resumedRead:
    {
      // Commands are made before the co_await, not converted among its arguments.
      wire::Command resume = wire::ResumeCommand{request.requestID, support::Uuid::random(), claim.after};
      co_await registry->receive(std::move(resume), claim.fingerprint, std::move(sending), limit,
                                 std::move(authorized), std::nullopt);
      co_return;
    }
    // `admitHTTPOperation` settles these two routes itself; they are listed so that the switch
    // names every enumerator.
    case OperationRoute::action:
    case OperationRoute::refusedRead:
      co_return;
    case OperationRoute::freshRead: {
      // Must precede the move on the next line: the choice reads the request's `gitFacts` and id,
      // which the move may empty.
      std::optional<ReadWork> work = chooseReadWork(request, claim, authorized, limit);
      wire::Command fresh = std::move(request);
      co_await registry->receive(std::move(fresh), claim.fingerprint, std::move(sending), limit,
                                 std::move(authorized), std::move(work));
      co_return;
    }
  }
}

// Each recogniser is offered the same bytes and the first to return work wins, so reordering the
// calls can change who serves a request that two of them accept. This is a plain function, not a
// coroutine, so its references need to last only for the call.
std::optional<ReadWork> HTTPOperationAdmission::chooseReadWork(const wire::RequestCommand& request,
                                                               const OperationClaim& claim,
                                                               const OperationAuthorization& authorized,
                                                               support::Duration limit) {
  const support::Bytes& data = request.gitFacts;
  if (auto work = archiveHTTPReadWork(data, claim.device, authorized, engine_)) return work;
  if (auto work = reads_->paseoPlanHTTPReadWork(data, claim.fingerprint, authorized)) return work;
  if (auto work = reads_->paseoThinkingHTTPReadWork(data, authorized)) return work;
  if (auto work = reads_->paseoServiceTierHTTPReadWork(data, authorized)) return work;
  if (auto work = reads_->paseoSessionModelHTTPReadWork(data, claim.fingerprint, authorized)) return work;
  if (auto work = reads_->workspaceFilesHTTPWork(data, request.requestID, authorized)) return work;
  if (auto work = reads_->gitDiffHTTPWork(data, request.requestID, authorized, support::Duration::zero())) return work;
  // Git facts last: run only for a well-formed request this operation names;
  // anything else reaches the registry without work, which refuses it.
  if (GitFactsWire::isOperationRequest(data, request.requestID)) {
    return engine_->gitOperationWork(data, claim.lease, request.requestID, limit);
  }
  // Reached when nothing recognised the request. The empty result is still passed to the registry
  // by `admitRead`, so the rejection is logged here and answered there.
  engine_->logOperationRejected(request.requestID, request.requestID);
  return std::nullopt;
}

}  // namespace varn::connector
