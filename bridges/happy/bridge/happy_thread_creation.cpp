/*
 * Starts agent sessions on a machine over its RPC and keeps enough of each spawn to answer later
 * questions about it. `create` checks the selection, lets the creation support choose the
 * directory, sends the request and turns the answer into a result. For the rig provider that
 * result moves an operation between a pending and a finished map, and `creationStatus` reads those
 * maps, resending the stored bytes while the operation is pending. Both paths record the provider
 * of a created session. The maps share one mutex, which is released before every await.
 */
#include "bridges/happy/bridge/happy_thread_creation.h"
#include "support/json_library.h"

#include <algorithm>

#include "bridges/happy/bridge/happy_json_reading.h"
#include "domain/image_journey.h"
#include "support/error.h"

namespace varn::happy {

namespace jr = json_reading;
namespace co = CreationObservability;
using domain::ThreadCreationError;

// Only a key that is new enters `order`, so each key stands there once. Overwriting a value keeps
// the key's old place: a refreshed entry is not protected from eviction. With 1024 entries held, a
// 1025th key pushes out the front of `order`.
template <class V>
void HappyThreadCreation::BoundedMap<V>::put(const std::string& key, V value) {
  if (values.insert_or_assign(key, std::move(value)).second) order.push_back(key);
  while (values.size() > kMaxRecords && !order.empty()) {
    values.erase(order.front());
    order.pop_front();
  }
}

template <class V>
void HappyThreadCreation::BoundedMap<V>::erase(const std::string& key) {
  // `values` and `order` must hold the same keys. A key left behind in `order` would later use up
  // an eviction without freeing anything, or evict a newer entry stored under the same key. The
  // search is linear, bounded by `kMaxRecords`.
  if (values.erase(key) == 0) return;
  if (const auto at = std::find(order.begin(), order.end(), key); at != order.end()) order.erase(at);
}

HappyThreadCreation::HappyThreadCreation(std::string hostID, HappyMachineRPC machineRPC,
                                         DirectoryResolver directoryResolver, CreationSupportFactory creationSupport)
    : hostID_(std::move(hostID)),
      machineRPC_(std::move(machineRPC)),
      directoryResolver_(std::move(directoryResolver)),
      creationSupport_(std::move(creationSupport)) {}

// Builds the fields common to all providers; `create` adds "clientRequestId" itself for rig.
support::Json HappyThreadCreation::buildSpawnRequest(const std::string& directory, const std::string& provider,
                                                     const std::string& model) {
  support::Json request = support::Json::object();
  request["type"] = "spawn-in-directory";
  request["directory"] = directory;
  request["approvedNewDirectoryCreation"] = false;
  request["agent"] = provider;
  request["modelMode"] = model;
  return request;
}

// Being static, this knows no host, so a created key leaves here with an empty host ID that
// `withHost` fills in. A missing "type" compares unequal to every literal and ends in the same
// error as an unrecognised one.
domain::HostCreationResult HappyThreadCreation::mapSpawnResponse(support::ByteView answer) {
  const std::optional<support::Json> document = jr::parseObject(answer);
  if (!document) support::raise(HappyThreadCreationError::malformedResponse, "spawn answer is not an object");
  const std::optional<std::string> type = jr::stringAt(*document, "type");
  if (type == "success") {
    const std::optional<std::string> sessionID = jr::stringAt(*document, "sessionId");
    if (!sessionID || sessionID->empty()) support::raise(HappyThreadCreationError::malformedResponse, "sessionId");
    return domain::HostCreationCreated{domain::ConversationKey{"", *sessionID}, std::nullopt, std::nullopt};
  }
  // The answer may omit the ID; the pending result then has no remote ID, which `isForeignPending`
  // accepts.
  if (type == "pending") return domain::HostCreationPending{jr::stringAt(*document, "clientRequestId")};
  // The request never approves creating a directory, so this question ends the operation as a
  // failure with its own code.
  if (type == "requestToApproveDirectoryCreation") {
    return domain::HostCreationFailed{"directory-approval-required", std::nullopt};
  }
  if (type == "error") return domain::HostCreationFailed{"spawn-failed", std::nullopt};
  support::raise(HappyThreadCreationError::malformedResponse, "spawn answer type");
}

std::optional<std::string> HappyThreadCreation::provider(const std::string& sessionID) const {
  std::lock_guard lock(mutex_);
  const auto found = providersBySession_.values.find(sessionID);
  if (found == providersBySession_.values.end()) return std::nullopt;
  return found->second;
}

void HappyThreadCreation::seedProvider(const std::string& sessionID, const std::string& providerID) {
  std::lock_guard lock(mutex_);
  providersBySession_.put(sessionID, providerID);
}

bool HappyThreadCreation::supportsImages(const std::optional<std::string>& provider) {
  return domain::ImageJourney::allowsPicker(provider);
}

// Counts entries, not sessions: one created rig session adds two, its provider and its finished
// status.
std::size_t HappyThreadCreation::recordCount() const {
  std::lock_guard lock(mutex_);
  return providersBySession_.values.size() + pendingRigSpawns_.values.size() + finishedRigSpawns_.values.size();
}

// The caller must hold `mutex_`. A created or failed result is final: it leaves the pending map
// and becomes the stored status. A pending result stores the request for a later resend, and an
// unknown one changes nothing.
void HappyThreadCreation::rememberRigResultLocked(const std::string& operationID,
                                                  const domain::HostCreationResult& result, PendingRigSpawn pending) {
  if (std::holds_alternative<domain::HostCreationCreated>(result) ||
      std::holds_alternative<domain::HostCreationFailed>(result)) {
    pendingRigSpawns_.erase(operationID);
    finishedRigSpawns_.put(operationID, domain::ThreadCreationStatus::fromResult(operationID, result));
  } else if (std::holds_alternative<domain::HostCreationPending>(result)) {
    pendingRigSpawns_.put(operationID, std::move(pending));
  }
}

namespace {

// A created result names this host in its key.
domain::HostCreationResult withHost(domain::HostCreationResult result, const std::string& hostID) {
  if (auto* created = std::get_if<domain::HostCreationCreated>(&result)) created->key.hostID = hostID;
  return result;
}

// True only when the answer names an ID other than this operation's. For operation "a", a pending
// answer with "b" is foreign, while one with "a" or no ID is not.
bool isForeignPending(const domain::HostCreationResult& result, const std::string& operationID) {
  const auto* pending = std::get_if<domain::HostCreationPending>(&result);
  return pending != nullptr && pending->remoteID && *pending->remoteID != operationID;
}

}  // namespace

support::Task<domain::HostCreationResult> HappyThreadCreation::create(std::string operationID,
                                                                      domain::ThreadSelection selection) {
  co::step(co::Step::lock, operationID);
  std::optional<std::string> directory;
  // The resolver is a caller's closure, so it runs without the mutex; so does the support factory
  // below.
  if (selection.projectID && directoryResolver_) directory = directoryResolver_(*selection.projectID);
  // Every optional dereferenced further down, including the model ID, is proved present here.
  const bool valid = selection.machineID && !selection.machineID->empty() && selection.projectID && directory &&
                     !directory->empty() && selection.providerID && selection.modelID;
  if (!valid) {
    co::terminal(co::TerminalOutcome::failed, operationID, "invalidSelection");
    support::raise(ThreadCreationError::invalidSelection);
  }
  const std::string machineID = *selection.machineID;
  const std::string provider = *selection.providerID;
  std::string spawnAt = *directory;

  std::shared_ptr<HappyWorktreeCreationSupport> support;
  if (creationSupport_) support = creationSupport_(machineID);
  if (support) {
    // The outcome of the preparation is sorted into three: a setup failure becomes a failed
    // result, any other `support::Error` is kept and rethrown unchanged, and otherwise `target` is
    // set. Only a `ThreadCreationError` among the rethrown ones writes a terminal line here.
    std::exception_ptr failure;
    std::optional<std::string> setupCode;
    std::optional<HappyCreationTarget> target;
    try {
      target = co_await support->prepare(operationID, selection, *directory);
    } catch (const support::Error& error) {
      if (const auto setup = error.as<HappyWorktreeSetupFailure>()) {
        setupCode = std::string(support::rawValue(*setup));
      } else {
        if (const auto refused = error.as<ThreadCreationError>()) {
          co::terminal(co::TerminalOutcome::failed, operationID, std::string(co::code(*refused)));
        }
        failure = std::current_exception();
      }
    }
    if (setupCode) {
      co::terminal(co::TerminalOutcome::failed, operationID, *setupCode);
      co_return domain::HostCreationFailed{*setupCode, std::nullopt};
    }
    if (failure) std::rethrow_exception(failure);
    // Reached only when `prepare` returned, so `target` holds a value.
    spawnAt = spawnDirectory(*target);
  } else if (selection.mode == domain::ThreadWorkMode::worktree) {
    // Without creation support other modes still spawn in the project's own directory; a worktree
    // needs the support.
    co::terminal(co::TerminalOutcome::failed, operationID, "unsupported");
    support::raise(ThreadCreationError::unsupported);
  }

  support::Json request = buildSpawnRequest(spawnAt, provider, *selection.modelID);
  const bool rig = provider == kRigProvider;
  // Must be added before the body is serialised, since the stored bytes are what `creationStatus`
  // sends again under the same ID.
  if (rig) request["clientRequestId"] = operationID;
  support::Bytes body = jr::sortedBytes(request);
  const support::Instant started = co::start();
  support::Bytes answer;
  std::exception_ptr failure;
  try {
    std::string machine = machineID;
    std::string method(kSpawnMethod);
    // A copy goes out because the call consumes its argument and `body` may still be needed for
    // the pending record.
    support::Bytes sent = body;
    answer = co_await machineRPC_(std::move(machine), std::move(method), std::move(sent));
  } catch (const std::exception& error) {
    // Cancellation leaves at once, with neither a spawn step nor a terminal line. Other errors are
    // held back so that the step below is timed for failed calls too.
    if (support::isCancellation(error)) throw;
    failure = std::current_exception();
  }
  co::step(co::Step::spawn, operationID, co::elapsedMs(started));
  if (failure) {
    // A failed call does not tell whether the machine started the session, so the outcome is
    // unknown rather than failed.
    co::terminal(co::TerminalOutcome::unknown, operationID);
    std::rethrow_exception(failure);
  }
  domain::HostCreationResult result;
  try {
    result = withHost(mapSpawnResponse(answer), hostID_);
  } catch (const support::Error&) {
    co::terminal(co::TerminalOutcome::unknown, operationID);
    throw;
  }
  if (rig) {
    // Checked before anything is remembered, so an answer about another operation cannot create a
    // pending record for this one.
    if (isForeignPending(result, operationID)) {
      support::raise(HappyThreadCreationError::malformedResponse, "pending answer of another operation");
    }
    // This lock ends with the `if (rig)` block. The mutex is not recursive, so it has to be free
    // before the next section locks it again.
    std::lock_guard lock(mutex_);
    rememberRigResultLocked(operationID, result, PendingRigSpawn{machineID, body, provider});
  }
  if (const auto* created = std::get_if<domain::HostCreationCreated>(&result)) {
    {
      std::lock_guard lock(mutex_);
      // Recorded for every provider, not only rig, so that `provider` can answer for the session.
      providersBySession_.put(created->key.agentID, provider);
    }
    co::terminal(co::TerminalOutcome::created, operationID);
  } else if (const auto* failed = std::get_if<domain::HostCreationFailed>(&result)) {
    co::terminal(co::TerminalOutcome::failed, operationID, failed->code);
  } else if (std::holds_alternative<domain::HostCreationUnknown>(result)) {
    co::terminal(co::TerminalOutcome::unknown, operationID);
  }
  co_return result;
}

// A finished status is returned from memory without asking the machine. A pending one costs an
// RPC, and if that call or the reading of its answer throws, the record stays pending and can be
// asked about again.
support::Task<domain::ThreadCreationStatus> HappyThreadCreation::creationStatus(std::string operationID) {
  std::optional<PendingRigSpawn> pending;
  {
    std::lock_guard lock(mutex_);
    if (const auto finished = finishedRigSpawns_.values.find(operationID);
        finished != finishedRigSpawns_.values.end()) {
      co_return finished->second;
    }
    if (const auto waiting = pendingRigSpawns_.values.find(operationID); waiting != pendingRigSpawns_.values.end()) {
      // Copied out because the entry may be evicted or replaced by another task once the lock is
      // released for the await.
      pending = waiting->second;
    }
  }
  // Covers operations of other providers and records already evicted; nothing is sent to the
  // machine.
  if (!pending) {
    domain::ThreadCreationStatus unknown;
    unknown.operationID = operationID;
    unknown.phase = domain::ThreadCreationStatus::Phase::unknown;
    co_return unknown;
  }
  std::string machine = pending->machineID;
  std::string method(kSpawnMethod);
  support::Bytes sent = pending->payload;
  const support::Bytes answer = co_await machineRPC_(std::move(machine), std::move(method), std::move(sent));
  const domain::HostCreationResult result = withHost(mapSpawnResponse(answer), hostID_);
  if (isForeignPending(result, operationID)) {
    support::raise(HappyThreadCreationError::malformedResponse, "pending answer of another operation");
  }
  {
    std::lock_guard lock(mutex_);
    if (const auto* created = std::get_if<domain::HostCreationCreated>(&result)) {
      providersBySession_.put(created->key.agentID, pending->provider);
    }
    // Moves the operation to finished once the answer is final; another pending answer stores the
    // same request again.
    rememberRigResultLocked(operationID, result, *pending);
  }
  co_return domain::ThreadCreationStatus::fromResult(operationID, result);
}

support::Task<domain::HostCreationResult> HappyThreadCreation::lookup(std::string operationID,
                                                                      std::optional<std::string> remoteID) {
  (void)operationID;
  // Nothing is looked up: the caller gets its remote ID back in an unknown result.
  co_return domain::HostCreationUnknown{std::move(remoteID)};
}

support::Task<domain::HostCreationCancellationResult> HappyThreadCreation::cancel(std::string operationID,
                                                                                  std::optional<std::string> remoteID) {
  (void)operationID;
  (void)remoteID;
  co_return domain::HostCreationCancellationResult::unsupported;
}

support::Task<domain::HostCreationResult> HappyThreadCreation::resumePartial(std::string operationID,
                                                                             std::string resourceID,
                                                                             domain::ThreadSelection selection) {
  (void)operationID;
  (void)resourceID;
  (void)selection;
  support::raise(ThreadCreationError::unsupported);
  // Never reached, but the `co_return` makes this function a coroutine, so the error above is
  // raised inside the task's body.
  co_return domain::HostCreationUnknown{};
}

}  // namespace varn::happy
