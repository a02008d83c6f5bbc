/*
 * Builds an engine in two steps and then gives its parts common access to it. `make` checks and
 * completes the inputs and creates the core, and `assemble` fills in the members in dependency
 * order, so that each maker finds what it may use already there. Afterwards the components and
 * services come back through the small methods here: they read sessions as copies taken under the
 * state lock, log, launch tasks on strands and publish to two streams. Tasks started with `spawn`
 * and the bridge loops are recorded under the separate leg lock, from which `cancelAll` collects
 * them.
 */
#include "connector/engine/engine_core.h"

#include <stdexcept>

#include "connector/engine/bridge_registry.h"
#include "connector/engine/bridging_preferences.h"
#include "connector/engine/components/https_relay_operations.h"
#include "connector/engine/components/connector_transports.h"
#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/components/frame_ingress.h"
#include "connector/engine/components/lane_reads.h"
#include "connector/engine/components/request_handlers.h"
#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/contracts/discovery.h"
#include "connector/engine/contracts/http_action_tasks.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/contracts/key_store.h"
#include "connector/engine/control_mirror.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/creation_wake.h"
#include "connector/engine/engine_lifecycle.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_path.h"
#include "connector/engine/engine_queries.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/lane_engine.h"
#include "connector/model/work_records.h"
#include "connector/push/push_desk.h"
#include "connector/scheduling/hello_serializer.h"
#include "connector/scheduling/ingress_binding.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "connector/scheduling/outbound_send_order.h"
#include "connector/scheduling/scheduling_policy.h"
#include "connector/scheduling/transport_scheduler.h"
#include "observability/caught_error.h"
#include "observability/log_store.h"
#include "support/random.h"
#include "support/task_handle.h"
#include "support/task_strand.h"

namespace varn::connector {

const std::vector<double> EngineConfig::defaultReconnectBackoff{1, 2, 5, 10, 30};

// Fields not set here keep the defaults of the struct: the trial capacities stay absent,
// `acceptsGitFactsForce` stays false and `stopGrace` stays at 5 s.
EngineConfig EngineConfig::application(std::optional<support::Duration> modelRefreshAttemptLimit,
                                       std::optional<std::filesystem::path> controlSocketDirectory) {
  EngineConfig config;
  config.heartbeatInterval = defaultHeartbeatInterval;
  config.resyncInterval = defaultResyncInterval;
  config.reconnectInterval = defaultReconnectInterval;
  config.capsDebounceWindow = defaultCapsDebounceWindow;
  config.reconnectBackoff = defaultReconnectBackoff;
  // Being above zero, this limit also turns the provider-status route on
  // (`providerStatusRouteEnabled`).
  config.providerStatusAttemptLimit = std::chrono::seconds(30);
  config.modelRefreshAttemptLimit = modelRefreshAttemptLimit;
  // With the directory /run/a the two paths become /run/a/CreationOperations and
  // /run/a/MessageOperations. Without a directory both stay absent, and `assemble` then makes
  // neither the creation fence nor the delivery journal.
  if (controlSocketDirectory) {
    config.creationWriteDirectory = *controlSocketDirectory / "CreationOperations";
    config.messageWriteDirectory = *controlSocketDirectory / "MessageOperations";
  }
  return config;
}

// --- the two output streams --------------------------------------------------------------

struct EngineCore::Streams {
  // Both buffers are unbounded, so a slow reader loses nothing but lets memory grow; the backlog
  // warning in `yieldWatched` is there to make that visible.
  Streams() {
    auto [events, eventsInput] = support::makeAsyncStream<EngineEvent>(support::StreamBuffering::unbounded());
    auto [resync, resyncInput] = support::makeAsyncStream<ResyncSignal>(support::StreamBuffering::unbounded());
    eventsStream.emplace(std::move(events));
    eventsContinuation = std::move(eventsInput);
    resyncStream.emplace(std::move(resync));
    resyncContinuation = std::move(resyncInput);
  }

  std::mutex mutex;  // guards the two read sides and the two warning flags
  std::optional<support::AsyncStream<EngineEvent>> eventsStream;
  std::optional<support::AsyncStream<ResyncSignal>> resyncStream;
  bool eventsWarned = false;
  bool resyncWarned = false;
  // The write sides are set in the constructor and not replaced later, so they are used without
  // taking `mutex`.
  support::StreamContinuation<EngineEvent> eventsContinuation;
  support::StreamContinuation<ResyncSignal> resyncContinuation;
};

namespace {

// Run before anything is built, since calling an empty std::function would throw halfway through
// `assemble`. The makers that may be absent, `httpsOperations` and `terminalSessions`, are not
// tested here.
void checkParts(const EngineParts& parts) {
  if (!parts.transports || !parts.ingress || !parts.requestHandlers || !parts.laneReads || !parts.pairing ||
      !parts.hostPageCache ||
      !parts.httpActionTasks || !parts.creationExecutionFence) {
    throw std::invalid_argument("EngineParts: every maker must be set");
  }
}

}  // namespace

// Only sets up members that need no other part. The rest waits for `assemble`, because
// `weak_from_this` yields a usable pointer only once a shared pointer owns the object. `box_` gets
// its lock rank here but its record later, so `withState` must not be called before that.
EngineCore::EngineCore(Token, EngineConfig config, EngineCollaborators collaborators)
    : config_(std::move(config)),
      collaborators_(std::move(collaborators)),
      httpConsumer_(support::Uuid::random()),
      box_(support::LockRank::engineState, "EngineState") {}

// Defined here because the owning pointers need the complete types, which the header only
// declares. Members die in reverse order of declaration: the components go first, then the lane
// and the path, and the services after them.
EngineCore::~EngineCore() = default;

// The reference points into `path_`, so it is valid only while the engine lives; copy the pointer
// to keep it longer.
const std::shared_ptr<net::HeartbeatDirector>& EngineCore::heartbeatDirector() const {
  return path_->heartbeatDirector();
}
const std::shared_ptr<net::KeepaliveBeater>& EngineCore::keepaliveBeater() const { return path_->keepaliveBeater(); }

// Throws std::invalid_argument for a missing maker or required collaborator. Transport, path
// watch, relay clients and bridges may be absent. If `assemble` throws, the local shared pointer
// releases the partly built engine.
std::shared_ptr<EngineCore> EngineCore::make(EngineConfig config, EngineCollaborators collaborators,
                                             EngineParts parts) {
  checkParts(parts);
  // The defaults must be filled in before the move below, as the core keeps its collaborators
  // const. The clock can still be null here when a caller set it so explicitly.
  if (!collaborators.clock) collaborators.clock = support::systemClock();
  if (!collaborators.random) collaborators.random = [] { return support::systemRandom().unitDouble(); };
  if (!collaborators.discovery || !collaborators.log || !collaborators.bridging || !collaborators.keyStore) {
    throw std::invalid_argument("EngineCollaborators: discovery, log, bridging and keyStore must be set");
  }
  auto core = std::make_shared<EngineCore>(Token{}, std::move(config), std::move(collaborators));
  core->assemble(std::move(parts));
  return core;
}

// The order is a contract with the makers: each gets the engine while later members are still
// null, and the accessors dereference without a check. A service maker may use the push desk or
// the path, for example, but not `transports()` or the host cache.
void EngineCore::assemble(EngineParts parts) {
  const support::Executor& executor = collaborators_.executor;
  const auto& clock = collaborators_.clock;

  // 1. Holders with fixed initial values, and the faces the engine keeps.
  helloSerializer_ = std::make_shared<HelloSerializer>();
  lane_ = laneEngine(*this);
  agentModelLeg_.emplace();
  // Needed before the first `spawn`, which records its task in this box.
  legBox_.emplace();
  streams_ = std::make_unique<Streams>();

  // 3.-4. The send order and the scheduler, with the production policy.
  const SchedulingPolicy policy = SchedulingPolicy::production();
  // The send order and the scheduler take their limits from the same `policy` value, so a change
  // to it reaches both.
  outboundOrder_ = OutboundSendOrder::make(executor, clock, policy.controlBurst, policy.responseBurst);
  scheduler_ = std::make_shared<TransportScheduler>(policy, clock, executor, collaborators_.log);

  // 5. The bridge registry, with the bridges the engine was built with.
  bridges_ = std::make_unique<BridgeRegistry>(*this, collaborators_.bridges);

  // 6. The write directories.
  if (config_.creationWriteDirectory) {
    creationExecutionFence_ = parts.creationExecutionFence(*config_.creationWriteDirectory);
  }
  if (config_.messageWriteDirectory) {
    messageDeliveryJournal_ =
        std::make_shared<MessageDeliveryJournal>(*config_.messageWriteDirectory, clock, collaborators_.log);
  }

  // 9. The session core and the concerns the engine keeps beside it.
  auto userEnabled = collaborators_.bridging->bridgingEnabled();
  box_.emplace(config_.capsDebounceWindow, clock);
  // The switches were read from the store before this section, because no call to a collaborator
  // may happen under the state lock; only the move happens inside it.
  box_.with([&](EngineBox& box) { box.userEnabled = std::move(userEnabled); });
  push_ = std::make_unique<PushDesk>(clock);
  controlMirror_ = std::make_unique<ControlMirror>();
  creation_ = std::make_unique<CreationBindings>(*this);

  // 10.-11. The path, with the heartbeats and keepalives that follow it.
  std::weak_ptr<EngineCore> weak = weak_from_this();
  path_ = std::make_unique<EnginePath>(executor, *clock, config_.heartbeatInterval, collaborators_.pathWatch != nullptr,
                                       [weak] {
                                         // Once the engine is gone the answer is false, as if
                                         // there were no sessions. While it exists, `self` keeps
                                         // it alive until the section has ended.
                                         auto self = weak.lock();
                                         return self && self->withState(
                                                            [](EngineBox& box) { return !box.sessions.empty(); });
                                       });

  // 12. The services other folders add, in their order.
  for (const auto& make : parts.services) {
    std::shared_ptr<EngineService> service = make(*this);
    if (!service) throw std::invalid_argument("EngineParts: a service maker made nothing");
    // The position in this list is the order in which services are started, told of ended sessions
    // and stopped.
    services_.push_back(std::move(service));
  }
  // Asked only after the loop, because the faces are plain pointers to services that must exist by
  // then; the engine does not own anything through them.
  if (parts.serviceFaces) serviceFaces_ = parts.serviceFaces();
  // Also reached when `serviceFaces` is not set, since `hostSetup` is null by default.
  if (!serviceFaces_.hostSetup) throw std::invalid_argument("EngineParts: the services must hold the host-setup state");

  // 14. The host page cache, wired to the engine; made before the components
  // so that their makers can hand it to what they build.
  hostCache_ = parts.hostPageCache(*this, EngineLifecycle::hostPageCacheConfig(*this));
  // The cache is stored in `hostCache_` before it is wired, so code reached from the wiring finds
  // it through the engine.
  EngineLifecycle::wireHostPageCache(*this, *hostCache_);

  // The components: other subsystems' first, then this engine's own.
  transports_ = parts.transports(*this);
  ingress_ = parts.ingress(*this);
  requestHandlers_ = parts.requestHandlers(*this);
  laneReads_ = parts.laneReads(*this);
  pairing_ = parts.pairing(*this);
  // The HTTPS action pools: the operations use them, the lifecycle stops them.
  HTTPActionPools actionPools{parts.httpActionTasks(4), parts.httpActionTasks(2)};
  std::unique_ptr<HTTPSRelayOperations> httpsOperations;
  if (parts.httpsOperations) httpsOperations = parts.httpsOperations(*this, actionPools);
  // The pools are moved away here, so this must stay after the operations maker that reads them.
  // `httpsOperations` and `terminalSessions` may both be empty.
  lifecycle_ = std::make_unique<EngineLifecycle>(*this, std::move(actionPools), std::move(httpsOperations),
                                                 std::move(parts.terminalSessions));
  notices_ = std::make_unique<EngineNotices>(*this);
  queries_ = std::make_unique<EngineQueries>(*this);
  setters_ = std::make_unique<EngineSetters>(*this);
}

// Null when there is no transport or when it is of another kind; `usesCloudRelay` rests on this
// test.
std::shared_ptr<CloudRelayTransporting> EngineCore::cloudTransport() const {
  return std::dynamic_pointer_cast<CloudRelayTransporting>(collaborators_.transport);
}

support::Date EngineCore::now() const { return collaborators_.clock->now(); }

// Clamps what the installed source returns, so 1.2 becomes 1 and -0.1 becomes 0, and the delay
// jitter stays within its range.
double EngineCore::random() const {
  const double value = collaborators_.random();
  return value < 0 ? 0 : (value > 1 ? 1 : value);
}

// Calls the sink directly in the caller's thread, so do not log from inside a `withState` or
// `withLegs` section.
void EngineCore::log(observability::LogLevel level, std::string_view category, std::string message,
                     std::optional<std::string> event, observability::LogFields fields, std::optional<std::string> corr,
                     std::optional<std::int64_t> durationMs) const {
  observability::LogRecord record;
  record.ts = now();
  record.level = level;
  record.category = std::string(category);
  record.message = std::move(message);
  record.corr = std::move(corr);
  record.event = std::move(event);
  record.durationMs = durationMs;
  record.fields = std::move(fields);
  collaborators_.log->write(record);
}

void EngineCore::logCaught(std::string_view where, const std::exception_ptr& error) const {
  // No fields means that this error is not to be recorded, and nothing is logged.
  std::optional<observability::LogFields> fields = observability::caughtErrorFields(where, error);
  if (fields) log(observability::LogLevel::warning, "relay.data", "caught error", "caughtError", std::move(*fields));
}

bool EngineCore::refusesHellos() {
  return withState([](EngineBox& box) { return box.rejectHellos; });
}

// The answer is a snapshot: the session may end as soon as the lock is released.
bool EngineCore::sessionLive(const support::Uuid& connID, const support::Uuid& generation) {
  return withState([&](EngineBox& box) { return box.session(connID, generation) != nullptr; });
}

std::optional<support::Uuid> EngineCore::replyGeneration(const IngressBinding& binding,
                                                        const support::Uuid& connID) {
  // The scheduler's lock is released before the state lock is taken further down, so the two are
  // never nested here.
  if (binding.workID && !binding.allowExpiredSend) {
    bool invalid = false;
    const support::Uuid workID = *binding.workID;
    scheduler().withLock([&](TransportScheduler::Locked& locked) { invalid = locked.workInvalid(workID); });
    if (invalid) return std::nullopt;
  }
  // A ticket for this same connection decides without a session lookup, so the reply stays tied to
  // the generation that asked, even if the session has since been replaced. A ticket for
  // connection A does not decide a reply to connection B.
  if (binding.ticket && binding.ticket->connID == connID) return binding.ticket->sessionGeneration;
  std::optional<support::Uuid> generation = withState([&](EngineBox& box) -> std::optional<support::Uuid> {
    const Session* session = box.session(connID);
    return session ? std::optional<support::Uuid>(session->generation) : std::nullopt;
  });
  // Logged after the section has ended, because a section must not call out.
  if (!generation) transports().logDownlinkSessionGone(connID);
  return generation;
}

// `wants` runs under the state lock for each session, so it must be short and must not call back
// into the engine. Each target carries its generation, since the session can change before the
// notice is sent.
std::vector<NoticeTarget> EngineCore::sessionsWhere(const std::function<bool(const Session&)>& wants) {
  return withState([&](EngineBox& box) {
    std::vector<NoticeTarget> targets;
    for (const auto& [conn, session] : box.sessions) {
      if (wants(session)) targets.push_back(NoticeTarget{conn, session.generation});
    }
    return targets;
  });
}

std::optional<std::string> EngineCore::sessionDevice(const support::Uuid& connID) {
  return withState([&](EngineBox& box) -> std::optional<std::string> {
    const Session* session = box.session(connID);
    if (!session) return std::nullopt;
    return session->deviceID;
  });
}

// An absent value means no such session, while false means a live session without the flag; test
// the two separately.
std::optional<bool> EngineCore::sessionReadBudget(const support::Uuid& connID, const support::Uuid& generation) {
  return withState([&](EngineBox& box) -> std::optional<bool> {
    const Session* session = box.session(connID, generation);
    if (!session) return std::nullopt;
    return session->readBudget;
  });
}

// The body arrives as a plain function and an untyped pointer, which lets a virtual method serve
// any callable. The section may hold no session, either because `connID` is null or because the
// lookup found none. It refers to the locked record and must not be kept after the call.
void EngineCore::runSection(const support::Uuid* connID, const std::optional<support::Uuid>& generation,
                            SectionCall call, void* body) {
  withState([&](EngineBox& box) {
    SessionSection section(box, connID ? box.session(*connID, generation) : nullptr, connID);
    call(body, section);
  });
}

std::uint64_t EngineCore::legGeneration() {
  return withLegs([](LegBox& legs) { return legs.generation; });
}

void EngineCore::countBadFrame() {
  withState([](EngineBox& box) { box.stats.badFrames += 1; });
}

void EngineCore::countCommandHandled() {
  withState([](EngineBox& box) { box.stats.commandsHandled += 1; });
}

bool EngineCore::switchedOn(Ecosystem eco) {
  return withState([eco](EngineBox& box) {
    const auto it = box.userEnabled.find(eco);
    // An ecosystem without an entry counts as on; only a stored false switches it off.
    return it == box.userEnabled.end() || it->second;
  });
}

// The arguments are taken by value because a coroutine can outlive its caller's objects. Each job
// gets its own copy of `isCurrent`, so the function must work when called from several jobs.
support::Task<void> EngineCore::sendNotice(std::vector<NoticeTarget> targets, support::Bytes plaintext,
                                           std::function<bool()> isCurrent) {
  std::vector<OutboundSendOrder::Job> jobs;
  jobs.reserve(targets.size());
  for (const NoticeTarget& target : targets) {
    jobs.push_back(transports().makeDownlinkJob(target.connID, target.generation, plaintext,
                                                OutboundSendOrder::Priority::response, std::nullopt, std::nullopt,
                                                std::nullopt, isCurrent, false));
  }
  co_await outboundOrder().sendBatch(std::move(jobs));
}

void EngineCore::startServices() {
  for (const auto& service : services_) service->start();
}

void EngineCore::tellServicesSessionsEnded() {
  for (const auto& service : services_) service->sessionsEnded();
}

// Stops in the order of starting, not in reverse, so a service cannot count on those added before
// it still running.
void EngineCore::stopServices() {
  for (const auto& service : services_) service->stop();
}

// The task may already be running when its handle is recorded. Do not call this inside `withLegs`,
// as it takes that lock itself.
void EngineCore::spawn(std::string name, std::function<support::Task<void>()> body) {
  auto handle = support::spawn(support::taskStrand(collaborators_.executor), std::move(body));
  withLegs([&](LegBox& legs) { legs.tasks.push_back(EngineTask{std::move(name), std::move(handle)}); });
}

// The caller owns the handle, and the engine is not kept alive by it; a body that uses the engine
// must hold it itself.
support::TaskHandle<void> EngineCore::launch(std::function<support::Task<void>()> body) {
  return support::spawn(support::taskStrand(collaborators_.executor), std::move(body));
}

support::TaskHandle<void> EngineCore::launchHeld(std::function<support::Task<void>()> body) {
  return launch([self = shared_from_this(), body = std::move(body)]() { return body(); });
}

namespace {

template <class T>
void yieldWatched(const support::StreamContinuation<T>& continuation, T value, bool& warned, std::mutex& mutex,
                  const EngineCore& core, std::string_view stream) {
  continuation.yield(std::move(value));
  const std::size_t backlog = continuation.buffered();
  bool warn = false;
  {
    std::lock_guard lock(mutex);
    // Sets both flags at once. A backlog of 4096 is still quiet and 4097 warns; `warned` is never
    // reset, so each stream warns once per engine. The log call follows after the lock is
    // released.
    if (backlog > EngineCore::streamHighWater && !warned) warn = warned = true;
  }
  if (warn) {
    core.log(observability::LogLevel::warning, "relay.data", "engine stream backlog past its high-water mark",
             "engineStreamHighWater",
             {{"stream", observability::public_(std::string(stream))},
              {"buffered", observability::public_(std::to_string(backlog))}});
  }
}

}  // namespace

void EngineCore::publish(EngineEvent event) {
  yieldWatched(streams_->eventsContinuation, std::move(event), streams_->eventsWarned, streams_->mutex, *this,
               "events");
}

void EngineCore::publishResync(ResyncSignal signal) {
  yieldWatched(streams_->resyncContinuation, std::move(signal), streams_->resyncWarned, streams_->mutex, *this,
               "resyncSignals");
}

namespace {

// Hands out a stream's read side once; later callers get an ended stream.
template <class T>
support::AsyncStream<T> takeOnce(std::optional<support::AsyncStream<T>>& slot, std::mutex& mutex) {
  std::lock_guard lock(mutex);
  if (slot) {
    auto stream = std::move(*slot);
    // A moved-from optional still counts as filled, so without the reset a second caller would get
    // an emptied stream instead of an ended one.
    slot.reset();
    return stream;
  }
  auto [ended, input] = support::makeAsyncStream<T>();
  input.finish();
  // The explicit move is needed because a structured binding is not moved implicitly on return.
  return std::move(ended);
}

}  // namespace

support::AsyncStream<EngineEvent> EngineCore::takeEvents() {
  return takeOnce(streams_->eventsStream, streams_->mutex);
}

support::AsyncStream<ResyncSignal> EngineCore::takeResyncSignals() {
  return takeOnce(streams_->resyncStream, streams_->mutex);
}

// Finishes the write sides only; a read side not yet taken stays in its slot and can still be
// handed out.
void EngineCore::finishStreams() {
  streams_->eventsContinuation.finish();
  streams_->resyncContinuation.finish();
}

// Handles from `launch` that are not stored among the bridge loops are not reached.
void EngineCore::cancelAll() {
  std::vector<support::TaskHandle<void>> handles;
  withLegs([&](LegBox& legs) {
    for (auto& task : legs.tasks) handles.push_back(task.handle);
    for (auto& [eco, loop] : legs.bridgeLoops) handles.push_back(loop);
  });
  // The handles were copied so that cancelling happens outside the leg lock, since code run by a
  // cancellation might need that lock.
  for (auto& handle : handles) handle.cancel();
}

}  // namespace varn::connector
