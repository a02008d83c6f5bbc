/*
 * Keeps one peer listener running for paired phones and answers the pairing calls made through it.
 * `startPairing` spawns `run`, which drives `bindAndServe`: load the identity, take the lease,
 * bind a session, publish it, then sleep until cancelled. The published `pairing_`, `access_` and
 * `server_` are copied out under `mutex_` by the invitation and device calls, which then await on
 * their copies with the lock released. The pointer in `gate_` names the current attempt: an
 * attempt whose gate is no longer there may not publish or record a failure. `stop` clears `gate_`
 * before it cancels the task, so an attempt that finishes binding late stays unpublished.
 */
#include "peer-listener/kiv_iroh_projects.h"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "crypto/key_agreement.h"
#include "history-images/image_archive.h"
#include "history-images/turn_archive.h"
#include "identity/file_credential_store.h"
#include "identity/identity_error.h"
#include "identity/keychain_credential_store.h"
#include "identity/keychain_thread.h"
#include "net/url_transport_error.h"
#include "peer-listener/kiv_business_engine.h"
#include "peer-listener/kiv_request_handlers.h"
#include "peer-protocol/pairing_records.h"
#include "support/actor.h"
#include "support/json_fwd.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace varn::peer_listener {

using observability::LogLevel;
using observability::public_;
using support::Task;

// State of one start attempt, shared by its task and the code that spawned it. `start` is a
// monotonic reading, so the "ms" log field does not jump when the wall clock is set. The address
// of `gate` doubles as the attempt's identity in comparisons with `gate_`.
struct KivIrohProjects::Attempt {
  std::string id;
  support::Instant start;
  std::shared_ptr<KivBusinessEngine> gate;
};

namespace {

constexpr std::string_view hostCategory = "iroh.host";
// Compared with the whole stored approval text. The spelling has to match what a halfway
// revocation leaves in the store: otherwise `pairedDevices` would list such a phone as paired and
// `finishRevocations` would skip it.
constexpr std::string_view kRevokedApproval = "revoked";
// What an entry without a creation time counts as paired at: the first year.
constexpr support::Date kDistantPast{-63'114'076'800.0};

std::string millisecondsSince(const support::Clock& clock, support::Instant start) {
  return std::to_string(elapsedMilliseconds(start, clock.monotonicNow()));
}

// Watches a bound listener's relay; ends on "closed" from the relay, a
// failed watch, or the listener closing.
Task<void> observeListenerRelay(peer_bindings::IRPCServer server, KivListenerLog log,
                                std::shared_ptr<support::Clock> clock, std::string listenerID, support::Instant start) {
  try {
    // Captures by reference are enough: the parameters live in this coroutine's frame, and the
    // frame waits on `observeRelay` below for as long as the observer is in use.
    peer_bindings::RelayObserver observer = [&](const peer_bindings::IrohRelayObservation& observation) {
      observability::LogFields fields{{"listener", public_(listenerID)},
                                      {"ms", public_(millisecondsSince(*clock, start))},
                                      {"relayState", public_(observation.state)},
                                      {"relayOpenedCount", public_(std::to_string(observation.openedConnections))},
                                      {"relayFailureCount", public_(std::to_string(observation.failedConnections))},
                                      {"relayClosedCount", public_(std::to_string(observation.closedConnections))}};
      if (observation.failureCode) fields.emplace("relayFailureCode", public_(*observation.failureCode));
      if (observation.httpStatus) fields.emplace("relayHTTPStatus", public_(std::to_string(*observation.httpStatus)));
      log.info(std::string(hostCategory), "kivRelayStateChanged", std::move(fields));
    };
    co_await server.observeRelay(std::move(observer));
  } catch (const std::exception& error) {
    // Cancellation is how `bindAndServe` ends the watch, so it leaves no record. Another failure
    // is logged and swallowed here: losing the relay watch does not take the bound listener down.
    if (support::isCancellation(error)) co_return;
    log.info(std::string(hostCategory), "kivRelayObservationFailed",
             {{"listener", public_(listenerID)}, {"ms", public_(millisecondsSince(*clock, start))}});
  }
}

}  // namespace

KivListenerEnvironment KivListenerEnvironment::production(const KivListenerSettings& settings, support::Executor executor,
                                                          std::shared_ptr<support::Clock> clock,
                                                          std::shared_ptr<observability::LogSink> logSink,
                                                          std::shared_ptr<peer_engine::PeerEngine> engine) {
  KivListenerEnvironment environment;
  environment.engine = std::move(engine);
  environment.executor = executor;
  environment.clock = clock;
  environment.logSink = std::move(logSink);
  environment.instanceDirectory = settings.instanceDirectory;
  environment.enabled = settings.enabled;
  const PairingControlSettings control{settings.hosts.control, settings.controlTrust};
  // Must be assigned before the identity closures below, which copy `environment.makeControl` when
  // they are created; set later, they would hold an empty function.
  environment.makeControl = [control, executor, clock](std::string origin) {
    return IrohPairingControl::make(std::move(origin), control, executor, clock);
  };
  // With an instance directory of its own the listener keeps its secrets in
  // the instance's files like everything else there: a headless computer
  // has no keyring to ask, and a desktop's would prompt over the window.
  const bool filesInInstance = settings.instanceDirectory && !settings.bundleNamesInstanceDirectory;
  // A directory named at launch selects files; no directory, or one the bundle names, selects the
  // keychain. In the file case `approvalsExecutor` stays unset, and listings fall back to the
  // general executor. Both closures copy the settings they need because they outlive the
  // `settings` reference. As coroutine lambdas they also need their closure alive until they
  // finish: it sits in `environment_`, which `run` keeps alive.
  if (filesInInstance) {
    environment.identity = [directory = identityStorage(settings.bundleIdentifier, *settings.instanceDirectory),
                            hosts = settings.hosts, file = settings.identityFile,
                            makeControl = environment.makeControl]() -> Task<KivIrohIdentity> {
      identity::FileCredentialStore store(directory);
      co_return co_await KivIrohIdentity::forLaunch(file, store, hosts, makeControl);
    };
  } else {
    const std::string service = KivIrohIdentity::storeService(
        settings.bundleIdentifier, settings.bundleNamesInstanceDirectory, settings.instanceDirectory);
    environment.identity = [service, hosts = settings.hosts, file = settings.identityFile,
                            makeControl = environment.makeControl]() -> Task<KivIrohIdentity> {
      // The keychain may keep its caller waiting for a password: not on a work thread.
      auto body = [&]() -> Task<KivIrohIdentity> {
        identity::KeychainCredentialStore store(service);
        co_return co_await KivIrohIdentity::forLaunch(file, store, hosts, makeControl);
      };
      // `body` refers to this closure's captures by reference, which holds because this coroutine
      // stays suspended here until `body` has finished on the keychain executor.
      co_return co_await support::onExecutor(identity::keychainExecutor(), body);
    };
    // The device lists are readings: behind what someone waits for.
    environment.approvalsExecutor = identity::keychainReadingExecutor();
  }
  environment.approvals = [instance = settings.instanceDirectory,
                           bundle = settings.bundleNamesInstanceDirectory](const std::string& endpointID) {
    return approvalStorage(endpointID, instance, bundle);
  };
  environment.lease = [](const std::string& endpointID) { return KivIrohEndpointLease::acquire(endpointID); };
  environment.objectStore =
      std::make_shared<history_images::IrohHistoryImageHTTP>(executor, settings.objectStorage, clock);
  char host[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte still ends the text if a
  // long name is cut without a terminator. On failure or an empty name, `computerName` keeps its
  // default "Mac".
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') environment.computerName = host;
  // Asks the feature runtime at each call instead of storing an answer when the environment is
  // built.
  environment.admitted = [](domain::ProductFeature feature) {
    return domain::FeatureRuntime::current().effectivelyAdmitted(feature);
  };
  return environment;
}

std::filesystem::path KivListenerEnvironment::identityStorage(const std::optional<std::string>& bundleIdentifier,
                                                             const std::filesystem::path& instanceDirectory) {
  // The fixed `true` and `nullopt` keep the instance out of the service name; the directory in
  // front already separates one instance from another.
  return instanceDirectory / "keychain" / KivIrohIdentity::storeService(bundleIdentifier, true, std::nullopt);
}

std::shared_ptr<identity::ListableCredentialStore> KivListenerEnvironment::approvalStorage(
    const std::string& endpointID, const std::optional<std::filesystem::path>& instanceDirectory,
    bool bundleNamesInstanceDirectory) {
  // The same condition as `filesInInstance` in `production`, so the identity and the approvals
  // land in the same kind of store. Change the two together. For the id "ab12" the file branch
  // gives "keychain/iroh-ab12" under the instance directory.
  if (instanceDirectory && !bundleNamesInstanceDirectory) {
    return std::make_shared<identity::FileCredentialStore>(*instanceDirectory / "keychain" / ("iroh-" + endpointID));
  }
  return std::make_shared<identity::KeychainCredentialStore>("varn-tolm.iroh-kiv." + endpointID);
}

std::shared_ptr<KivIrohProjects> KivIrohProjects::make(KivListenerEnvironment environment) {
  // Plain `new` because the constructor is private and `make_shared` cannot reach it. The engine
  // is attached here and not in the constructor: attaching spawns `run`, whose `shared_from_this`
  // needs an owning `shared_ptr` to exist already.
  auto listener = std::shared_ptr<KivIrohProjects>(new KivIrohProjects(std::move(environment)));
  if (listener->environment_.engine) listener->attachEngine(listener->environment_.engine);
  return listener;
}

KivIrohProjects::KivIrohProjects(KivListenerEnvironment environment) : environment_(std::move(environment)) {}

KivIrohProjects::~KivIrohProjects() {
  // While an attempt runs, `self` in `run` keeps this object alive, so dropping the last outside
  // pointer does not close a bound listener. That takes `stop`.
  if (listener_) listener_.cancel();
}

void KivIrohProjects::log(const Attempt& attempt, std::string message, bool error,
                          std::optional<std::string> code) const {
  observability::LogFields fields{{"listener", public_(attempt.id)}};
  // A record carries either the failure code or the elapsed time, not both. No lock is taken here,
  // which lets `startPairing` log while it holds `mutex_`.
  if (code) {
    fields.emplace("code", public_(*code));
  } else {
    fields.emplace("ms", public_(millisecondsSince(*environment_.clock, attempt.start)));
  }
  KivListenerLog(environment_.logSink, environment_.clock)
      .write(error ? LogLevel::error : LogLevel::info, std::string(hostCategory), std::move(message), std::move(fields));
}

void KivIrohProjects::startPairing() {
  if (!environment_.enabled) return;
  // A strong reference taken under the lock, so the engine cannot go away between the unlock and
  // the `attach` below.
  std::shared_ptr<peer_engine::PeerEngine> remembered;
  auto attempt = std::make_shared<Attempt>();
  {
    const std::lock_guard lock(mutex_);
    // After a failure `listener_` still holds the finished task's handle, so the handle alone
    // cannot tell a running attempt from a failed one. Empty handle: start. Handle without the
    // flag: running or bound, leave it. Handle with the flag: replace it.
    if (listener_ && !startupFailed_) return;
    startupFailed_ = false;
    attempt->id = support::Uuid::random().text();
    attempt->start = environment_.clock->monotonicNow();
    // The attempt owns the gate and the gate owns the callback; a strong pointer in the callback
    // would close that circle and neither would be freed.
    const std::weak_ptr<Attempt> weak = attempt;
    attempt->gate = std::make_shared<KivBusinessEngine>(environment_.clock, environment_.businessWaitLimit,
                                                        [this, weak] {
                                                          if (const auto held = weak.lock()) log(*held, "kivBusinessReady");
                                                        });
    gate_ = attempt->gate;
    remembered = attachedEngine_.lock();
    log(*attempt, "kivListenerStarting");
    // Stored while the lock is held: an attempt that fails at once has to wait for `mutex_` before
    // it marks the failure, and by then its handle is in place.
    listener_ = support::spawn(environment_.executor, run(attempt));
  }
  if (remembered) attempt->gate->attach(remembered);
}

void KivIrohProjects::attachEngine(std::shared_ptr<peer_engine::PeerEngine> engine) {
  if (!environment_.enabled) return;
  {
    const std::lock_guard lock(mutex_);
    // Remembered before `startPairing`, so that a fresh attempt finds the engine and opens its own
    // gate with it.
    attachedEngine_ = engine;
  }
  startPairing();
  std::shared_ptr<KivBusinessEngine> gate;
  {
    const std::lock_guard lock(mutex_);
    gate = gate_;
  }
  // Needed when an attempt was already running and `startPairing` returned early. When a new
  // attempt was started, its gate gets the same engine twice, so `attach` has to accept a repeat.
  if (gate) gate->attach(std::move(engine));
}

Task<void> KivIrohProjects::run(std::shared_ptr<Attempt> attempt) {
  // The attempt's task holds the listener alive while it runs.
  const auto self = shared_from_this();
  log(*attempt, "kivListenerWorkerStarted");
  // Kept and handled after the `catch` because C++ allows no `co_await` inside a handler, and the
  // cancellation check below needs one.
  std::exception_ptr failure;
  try {
    co_await bindAndServe(attempt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Everything the attempt took (the lease included) went with bindAndServe's frame.
  attempt->gate->close();
  const std::string code = listenerFailureCode(failure);
  log(*attempt, "pairingListenerFailed", true, code);
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  // An attempt cancelled while starting is logged above but does not count as failed:
  // `startupFailed_` and `lastFailure_` keep their values.
  if (cancelled) co_return;
  const std::lock_guard lock(mutex_);
  // If `stop` or a newer attempt has changed `gate_`, this outcome belongs to a past attempt and
  // must not mark the current one as failed.
  if (gate_ == attempt->gate) {
    startupFailed_ = true;
    lastFailure_ = code;
  }
}

Task<void> KivIrohProjects::bindAndServe(std::shared_ptr<Attempt> attempt) {
  const KivIrohIdentity identity = co_await environment_.identity();
  log(*attempt, "kivPairingConfigurationLoaded");
  const std::string endpointID = identity.endpointID();
  // Needs the endpoint id, so it follows the identity. Locals are destroyed in reverse order:
  // declared ahead of the archives, session and server, the lease is released after this frame has
  // let go of them, whichever way the function ends.
  const std::unique_ptr<KivIrohEndpointLease> lease = environment_.lease(endpointID);
  attempt->gate->setPushHostID(endpointID);

  std::shared_ptr<history_images::IrohImageArchive> imageArchive;
  std::shared_ptr<history_images::IrohTurnArchive> turnArchive;
  // Without an instance directory both archive pointers stay null and go into the handler context
  // that way. With one, the endpoint "ab12" keeps its images in "HistoryImages/ab12" there.
  if (environment_.instanceDirectory) {
    imageArchive = std::make_shared<history_images::IrohImageArchive>(*environment_.instanceDirectory /
                                                                      "HistoryImages" / endpointID);
    turnArchive = history_images::IrohTurnArchive::discover(environment_.executor, *environment_.instanceDirectory);
  }
  IrohPairingControl control = environment_.makeControl(identity.control);
  const std::shared_ptr<identity::ListableCredentialStore> approvals = environment_.approvals(endpointID);

  auto context = std::make_shared<KivHandlerContext>(KivHandlerContext{
      attempt->gate, KivListenerLog(environment_.logSink, environment_.clock), imageArchive, turnArchive, approvals,
      attempt->id, attempt->start, environment_.clock, environment_.admitted});
  // Filled by position, so the order of the values has to follow the struct's fields. The identity
  // secret is handed over just when `selfEnrolled` is present and true; an absent flag counts as
  // false and gives `nullopt`.
  KivPairingSessionConfiguration configuration{
      std::move(control),
      identity.controlSigningKey,
      endpointID,
      identity.kivToken,
      environment_.computerName,
      identity.selfEnrolled.value_or(false) ? std::optional<support::Bytes>(identity.secret) : std::nullopt,
      [approvals](const std::string& key) -> std::optional<std::string> {
        const auto stored = approvals->load(key);
        if (!stored) return std::nullopt;
        const std::string text = support::toString(*stored);
        // An entry that is not valid UTF-8, such as a lone 0xFF byte, is reported as absent, the
        // same as a missing key.
        if (!support::isValidUtf8(text)) return std::nullopt;
        return text;
      },
      [approvals](const std::string& key, const std::string& value) { approvals->save(key, support::asBytes(value)); },
      [context](const HostAttemptDiagnostic& diagnostic) { kiv_handlers::attemptReport(*context, diagnostic); }};
  const KivPairingSession session(std::move(configuration), environment_.objectStore, environment_.executor,
                                  environment_.clock);
  log(*attempt, "kivListenerBindStarted");
  const peer_bindings::IRPCServer server = co_await session.listen(identity.secret, identity.relay, context);
  log(*attempt, "kivListenerBound");

  // The task gets its own copies of the server, log and clock, and its handle is kept so the
  // closing steps can cancel it and wait for its end.
  support::TaskHandle<void> observation =
      support::spawn(environment_.executor, observeListenerRelay(server, context->log, environment_.clock,
                                                                 attempt->id, attempt->start));
  const std::shared_ptr<KivBusinessEngine> gate = attempt->gate;
  // The closure owns copies of the session, server, gate and store. A caller that copied `access_`
  // can therefore finish a revocation after `stop` has reset the member.
  PairedDeviceAccess access{approvals, [session, server, gate, approvals](std::string device) -> Task<void> {
                              std::function<Task<void>(std::string)> revokePush = [gate](std::string key) -> Task<void> {
                                // The push step has to reach the engine, so it waits at this
                                // attempt's gate until one is attached or the wait fails.
                                const auto engine = co_await gate->wait();
                                co_await engine->revokeIrohPush(std::move(key));
                              };
                              std::function<void(const std::string&)> removeApproval =
                                  [approvals](const std::string& key) { approvals->remove(key); };
                              co_await session.revoke(std::move(device), server, std::move(revokePush),
                                                      std::move(removeApproval));
                            }};
  // A revocation stopped halfway (the process killed) left its phone
  // marked "revoked": it is finished now, in its order.
  support::TaskHandle<void> finishing = support::spawn(
      environment_.executor, finishRevocations(access, environment_.approvalsExecutor.value_or(environment_.executor),
                                               context->log, attempt->id));
  {
    const std::lock_guard lock(mutex_);
    // The three members are published together under one lock, and not at all if `stop` cleared
    // `gate_` while the bind was under way. `access` is moved here, which is fine because
    // `finishRevocations` took its copy above.
    if (gate_ == attempt->gate) {
      pairing_ = session;
      access_ = std::move(access);
      server_ = server;
    }
  }

  // A failure of the sleep is held back until the server is closed and both helper tasks have
  // ended, then rethrown for `run` to record. Cancellation leaves this null, and the function
  // returns normally. The 60 s period has no effect of its own, as nothing happens on waking.
  std::exception_ptr keepAliveFailure;
  try {
    while (true) co_await environment_.clock->sleep(std::chrono::seconds(60));
  } catch (const std::exception& error) {
    if (!support::isCancellation(error)) keepAliveFailure = std::current_exception();
  }
  log(*attempt, "kivListenerClosing");
  // The task is cancelled by now: the close runs in a task of its own, awaited whole.
  co_await boost::asio::this_coro::reset_cancellation_state();
  support::TaskHandle<void> closing = support::spawn(environment_.executor, server.close());
  co_await closing.value();
  log(*attempt, "kivListenerClosed");
  // Both helper tasks are cancelled and then awaited, so neither is still using the server or the
  // store when this frame, and with it the lease, goes away.
  finishing.cancel();
  try {
    co_await finishing.value();
  } catch (const std::exception&) {
    // Each unfinished revocation was logged; a cancellation is its normal end.
  }
  observation.cancel();
  try {
    co_await observation.value();
  } catch (const std::exception&) {
    // The observation logs its own failures; a cancellation is its normal end.
  }
  if (keepAliveFailure) std::rethrow_exception(keepAliveFailure);
}

Task<void> KivIrohProjects::finishRevocations(PairedDeviceAccess access, support::Executor storeExecutor,
                                              KivListenerLog log, std::string listenerID) {
  const auto storage = access.storage;
  // The marked names are collected in full before the first revocation starts, because revoking
  // removes entries from the store being listed.
  auto reading = support::spawn(storeExecutor, [storage]() -> Task<std::vector<std::string>> {
    std::vector<std::string> marked;
    for (const auto& entry : storage->accountCreationDates("")) {
      // An approval is filed under the phone's public key as 64 hex digits, which is 32 bytes. A
      // name of another length, or one with a character such as "z", is some other entry and is
      // passed over.
      if (entry.name.size() != 64 || !peer_protocol::bytesFromPairingHex(entry.name)) continue;
      const auto approval = storage->load(entry.name);
      if (approval && support::toString(*approval) == kRevokedApproval) marked.push_back(entry.name);
    }
    co_return marked;
  });
  std::vector<std::string> marked;
  try {
    marked = co_await reading.value();
  } catch (const std::exception& error) {
    if (support::isCancellation(error)) throw;
    // An unreadable store does not fail the listener. The phones keep their mark, and the next
    // start reads them again.
    log.write(LogLevel::warning, std::string(hostCategory), "kivRevocationsUnread", {{"listener", public_(listenerID)}});
    co_return;
  }
  // One phone at a time, and a failure moves on to the next one. With three marked phones and an
  // error on the second, the third is still tried. Cancellation instead leaves the loop at once.
  for (const std::string& phone : marked) {
    // The phone stays shut out whatever happens; a step that fails leaves
    // it marked, for the next start.
    std::optional<std::string> failed;
    try {
      co_await access.revoke(phone);
    } catch (const std::exception& error) {
      if (support::isCancellation(error)) throw;
      failed = listenerFailureCode(std::current_exception());
    }
    observability::LogFields fields{{"listener", public_(listenerID)}};
    if (failed) fields.emplace("code", public_(*failed));
    log.write(failed ? LogLevel::warning : LogLevel::info, std::string(hostCategory),
              failed ? "kivRevocationUnfinished" : "kivRevocationFinished", std::move(fields));
  }
}

Task<void> KivIrohProjects::stop() {
  std::shared_ptr<KivBusinessEngine> gate;
  support::TaskHandle<void> listener;
  {
    const std::lock_guard lock(mutex_);
    // Dropped before the close begins, so new listings and revocations fail from here on, while
    // `pairing_` and `server_` stay until the task has ended.
    access_.reset();
    attachedEngine_.reset();
    gate = std::move(gate_);
    gate_.reset();
    // Copied, not moved out: with `listener_` still set, a `startPairing` during the close returns
    // early, unless the last attempt had failed.
    listener = listener_;
  }
  if (gate) gate->close();
  if (listener) {
    listener.cancel();
    try {
      co_await listener.value();
    } catch (const std::exception&) {
      // The attempt logged its own failure.
    }
  }
  // Taken after the last `co_await`, since the lock must not be held across a suspension.
  const std::lock_guard lock(mutex_);
  listener_ = {};
  pairing_.reset();
  access_.reset();
  server_.reset();
}

KivListenerStatus KivIrohProjects::status() const {
  const std::lock_guard lock(mutex_);
  KivListenerStatus status;
  status.lastFailure = lastFailure_;
  // The order of the tests decides. `listener_` stays set once bound and also after a failure, so
  // it is tested last: a handle with neither a server nor the failure flag means starting. With
  // none of these the default `stopped` stands.
  if (!environment_.enabled) {
    status.state = KivListenerState::disabled;
  } else if (server_) {
    status.state = KivListenerState::bound;
  } else if (startupFailed_) {
    status.state = KivListenerState::failed;
  } else if (listener_) {
    status.state = KivListenerState::starting;
  }
  return status;
}

bool KivIrohProjects::hasPairedDeviceAccess() const {
  const std::lock_guard lock(mutex_);
  // Turns false as soon as `stop` begins, earlier than `server()` becomes empty.
  return access_.has_value();
}

std::optional<peer_bindings::IRPCServer> KivIrohProjects::server() const {
  const std::lock_guard lock(mutex_);
  return server_;
}

Task<KivPairPayload> KivIrohProjects::invitation() {
  // While an attempt is starting: look again every 150 ms, for a bounded time.
  const support::Instant deadline = support::addSaturating(environment_.clock->monotonicNow(),
                                                           environment_.invitationWaitLimit);
  std::optional<KivPairingSession> session;
  while (true) {
    bool waiting = false;
    {
      const std::lock_guard lock(mutex_);
      session = pairing_;
      // Waiting makes sense just while an attempt could still publish a session. With no attempt,
      // or a failed one, the loop ends on its first pass. At the default limits of 60 s and 150 ms
      // it looks about 400 times at most.
      waiting = !session && listener_ && !startupFailed_;
    }
    if (!waiting || environment_.clock->monotonicNow() >= deadline) break;
    co_await environment_.clock->sleep(environment_.invitationPoll);
  }
  // Checked first, so that a cancelled caller gets its cancellation and not the missing-session
  // error.
  co_await support::checkCancellation();
  // Without a session the attempt's own failure is the one to remember.
  if (!session) support::raise(KivListenerFailure::invalidEcosystem, "the listener has no pairing session");
  std::exception_ptr failure;
  try {
    const peer_protocol::IrohPairingInvite invite = co_await session->issueInvitation();
    co_return KivPairPayload{invite.qrCode(), invite.expires};
  } catch (const std::exception& error) {
    if (support::isCancellation(error)) throw;
    failure = std::current_exception();
  }
  {
    const std::lock_guard lock(mutex_);
    // Overwrites the code of an earlier start failure, though the listener itself stays bound. The
    // original exception is then rethrown, so the caller sees its real type.
    lastFailure_ = listenerFailureCode(failure);
  }
  std::rethrow_exception(failure);
}

Task<InviteStatus> KivIrohProjects::invitationStatus(std::string id) {
  std::optional<KivPairingSession> session;
  {
    const std::lock_guard lock(mutex_);
    // Looks once and does not wait for a starting attempt, unlike `invitation`.
    session = pairing_;
  }
  if (!session) support::raise(KivListenerFailure::invalidEcosystem, "the listener has no pairing session");
  co_return co_await session->invitationStatus(std::move(id));
}

Task<std::vector<KivPairedDevice>> KivIrohProjects::pairedDevices() {
  std::optional<PairedDeviceAccess> access;
  {
    const std::lock_guard lock(mutex_);
    access = access_;
  }
  if (!access) support::raise(KivListenerFailure::invalidEcosystem, "the listener has no paired-device access");
  const auto storage = access->storage;
  // Keychain and file work off the caller's executor.
  auto listing = support::spawn(environment_.approvalsExecutor.value_or(environment_.executor),
                                [storage]() -> Task<std::vector<KivPairedDevice>> {
    std::vector<KivPairedDevice> devices;
    for (const auto& entry : storage->accountCreationDates("")) {
      if (entry.name.size() != 64) continue;
      const auto key = peer_protocol::bytesFromPairingHex(entry.name);
      if (!key) continue;
      KivPairedDevice device;
      // A short name for display: the first 16 hex digits stand for 8 bytes of the hash.
      // Revocation goes by `publicKey`, not by this.
      device.deviceID = peer_protocol::pairingHex(crypto::sha256(*key)).substr(0, 16);
      device.publicKey = *key;
      device.pairedAt = entry.createdAt.value_or(kDistantPast);
      // A revocation that stopped halfway leaves "revoked": the phone is
      // shut out, so it is listed as revoked, not as paired.
      const auto approval = storage->load(entry.name);
      device.revoked = approval && support::toString(*approval) == kRevokedApproval;
      devices.push_back(std::move(device));
    }
    std::stable_sort(devices.begin(), devices.end(), [](const KivPairedDevice& a, const KivPairedDevice& b) {
      // Newest first, with equal times ordered by `deviceID` so that repeated listings agree.
      // Entries without a creation time share the distant past: they come last, "0a..." before
      // "9f...".
      if (a.pairedAt != b.pairedAt) return b.pairedAt < a.pairedAt;
      return a.deviceID < b.deviceID;
    });
    co_return devices;
  });
  co_return co_await listing.value();
}

Task<void> KivIrohProjects::revokePairedDevice(KivPairedDevice device) {
  std::optional<PairedDeviceAccess> access;
  {
    const std::lock_guard lock(mutex_);
    access = access_;
  }
  if (!access) support::raise(KivListenerFailure::invalidEcosystem, "the listener has no paired-device access");
  // The key is turned back into the hex name its approval is stored under. The local `access` must
  // live until this returns: the revocation is a coroutine lambda, and its captures sit in the
  // closure that `access` holds.
  co_await access->revoke(peer_protocol::pairingHex(device.publicKey));
}

std::string KivIrohProjects::listenerFailureCode(const std::exception_ptr& error) {
  // `std::rethrow_exception` must not be given a null pointer, so that case is answered first.
  if (!error) return "listenerFailed";
  try {
    // Rethrown to pick the code by type. Handlers are tried from the top, so the specific types
    // stay above `support::Error`, which would otherwise catch whatever derives from it. A control
    // rejection with status 409 becomes "control.http.409".
    std::rethrow_exception(error);
  } catch (const identity::StatusError<identity::IdentityError>& e) {
    return "keychain." + std::to_string(e.status());
  } catch (const peer_protocol::IrohPairingRejection& e) {
    return "control.http." + std::to_string(e.status());
  } catch (const support::DecodeError&) {
    return "invalidConfigurationData";
  } catch (const support::Error& e) {
    // These two kinds pass their own code through, such as "endpointAlreadyListening"; other
    // errors of this type get a fixed text below.
    if (e.as<KivIrohIdentityFailure>() || e.as<KivIrohEndpointLeaseFailure>()) return e.code();
    if (e.is(peer_protocol::IrohPairingFailure::invalidProof)) return "control.invalidProof";
    if (e.is(peer_protocol::IrohPairingFailure::untrustedControl)) return "control.untrustedOrigin";
    return "listenerFailed";
  } catch (const net::URLTransportError& e) {
    return "network." + std::to_string(e.code());
  } catch (...) {
    return "listenerFailed";
  }
}

}  // namespace varn::peer_listener
