// The Paseo bridge's construction, state and observers, its event fan-out
// and what releasing it does.

#include "bridges/paseo/bridge/paseo_bridge.h"

#include "bridges/paseo/bridge/paseo_link.h"
#include "net/listener_ownership.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_text.h"
#include "support/uuid.h"

namespace varn::paseo {

using domain::ConnectionState;
using domain::SyncEvent;
using support::Task;

namespace {

// major.minor of a version text: the part before the first "-" (leading
// hyphens skipped), then two decimal integers before its first two dots.
std::optional<std::pair<std::int64_t, std::int64_t>> majorMinor(std::string_view version) {
  // The suffix is cut before any dot is looked for, so "0.7.0-beta.2" becomes "0.7.0" and gives
  // {0, 7}. When the split yields nothing the whole text is used, which keeps `front()` off an
  // empty vector.
  const std::vector<std::string_view> parts = splitOnceDroppingEmpty(version, "-");
  const std::string_view release = parts.empty() ? version : parts.front();
  const std::size_t firstDot = release.find('.');
  if (firstDot == std::string_view::npos) return std::nullopt;
  const std::string_view major = release.substr(0, firstDot);
  std::string_view minor = release.substr(firstDot + 1);
  // Without a second dot the minor part runs to the end, so "0.7" also gives {0, 7}. Whatever
  // follows a second dot is not examined.
  if (const std::size_t secondDot = minor.find('.'); secondDot != std::string_view::npos) minor = minor.substr(0, secondDot);
  const auto majorValue = parseDecimal(major);
  const auto minorValue = parseDecimal(minor);
  if (!majorValue || !minorValue) return std::nullopt;
  return std::pair{*majorValue, *minorValue};
}

}  // namespace

std::shared_ptr<PaseoBridge> PaseoBridge::make(domain::HostDescriptor descriptor, domain::SyncBudgetPolicy budget,
                                               std::int64_t maxEncodedRequestBytes,
                                               PaseoBridgeEnvironment environment) {
  // The constructor is private, so `std::make_shared` cannot call it. Shared ownership from the
  // start is what lets `weak()` hand the tasks a usable reference.
  return std::shared_ptr<PaseoBridge>(
      new PaseoBridge(std::move(descriptor), std::move(budget), maxEncodedRequestBytes, std::move(environment)));
}

std::shared_ptr<PaseoBridge> PaseoBridge::makeReplay(domain::HostDescriptor descriptor,
                                                     std::shared_ptr<PaseoReplaySourcing> replaySource,
                                                     PaseoBridgeEnvironment environment) {
  auto bridge = make(std::move(descriptor), domain::SyncBudgetPolicy::production, kDefaultMaxEncodedRequestBytes,
                     std::move(environment));
  // Set before the bridge is handed to its caller, so `isReplay` can read it without the mutex.
  bridge->replaySource_ = std::move(replaySource);
  return bridge;
}

// Members initialize in their declaration order in the class, not in the order listed here. The
// sync state is built from `executor_`, `hostDescriptor_`, `budget_` and `clock_`, so those must
// stay declared above it; it reads the members because the parameters have been moved from by
// then. A null clock or listener check in the environment is replaced by a default, so `*clock_`
// has an object to refer to.
PaseoBridge::PaseoBridge(domain::HostDescriptor descriptor, domain::SyncBudgetPolicy budget,
                         std::int64_t maxEncodedRequestBytes, PaseoBridgeEnvironment environment)
    : hostDescriptor_(std::move(descriptor)),
      budget_(std::move(budget)),
      maxEncodedRequestBytes_(maxEncodedRequestBytes),
      executor_(std::move(environment.executor)),
      clock_(environment.clock ? std::move(environment.clock) : support::systemClock()),
      listenerOwnership_(environment.listenerOwnership ? std::move(environment.listenerOwnership)
                                                       : std::make_shared<net::KernelListenerOwnership>()),
      clientId_(support::Uuid::random().text()),
      syncState_(std::make_shared<PaseoSyncState>(executor_, hostDescriptor_.id, budget_, *clock_)),
      creationLifecycle_(std::make_shared<PaseoCreationLifecycle>(executor_)),
      frames_(static_cast<std::size_t>(std::max<std::int64_t>(1, budget_.maxBufferedFrames))) {}

// Works in two steps: everything that waits is moved out of the members under the mutex, then it
// is failed, closed or finished with the mutex released. Resuming a waiter or closing a link while
// holding the lock could run code that takes the same lock and deadlock.
PaseoBridge::~PaseoBridge() {
  // Nothing may wait on a bridge that is gone: every request still pending
  // fails, the links close and the tasks end.
  std::shared_ptr<PaseoLink> session;
  std::map<std::string, PendingPayload> payloads;
  std::optional<std::pair<std::uint64_t, support::StreamContinuation<std::exception_ptr>>> hello;
  std::optional<std::pair<std::uint64_t, support::TaskHandle<void>>> supervision;
  std::optional<PaseoInboundFrames::Continuation> frames;
  PaseoSubscribers::Taken subscribers;
  {
    std::lock_guard lock(mutex_);
    session = std::move(session_);
    payloads = payloads_.takeAll(false);
    hello = std::move(helloContinuation_);
    supervision = std::move(supervisionTask_);
    frames = frames_.take();
    subscribers = subscribers_.takeAll();
    pingTimer_.cancel();
    // Cancelling is enough for the timers: each holds the bridge weakly, so one that still wakes
    // finds it gone and does not fire.
    for (const support::TaskHandle<void>& timer : timers_) timer.cancel();
  }
  const auto gone = paseoFailure(PaseoBridgeError::notConnected, "the bridge was released");
  if (session) session->close(1000);
  for (auto& [id, pending] : payloads) {
    // The error is yielded before the stream is finished, so the waiter reads why it failed and
    // not just an end without a reply.
    pending.continuation.yield(PayloadReply{nullptr, gone});
    pending.continuation.finish();
  }
  if (hello) {
    hello->second.yield(gone);
    hello->second.finish();
  }
  if (supervision) supervision->second.cancel();
  ingressTask_.cancel();
  if (frames) frames->finish();
  // Event subscribers get a plain end of stream, without the error the request waiters receive.
  for (auto& [id, subscriber] : subscribers) subscriber.finish();
  creationLifecycle_->negotiate(false);
  // A destructor cannot await, so the typed requests are failed from a task of their own. It
  // captures the sync state and the error by value and nothing of the bridge, as it may run after
  // the bridge's memory is freed.
  support::spawn(executor_, [state = syncState_, gone]() -> Task<void> { co_await state->failAllPending(gone); });
}

// The task keeps the clock alive itself and holds the bridge weakly, so a long delay does not
// prolong the bridge's life. It is spawned before the mutex is taken, and `fire` runs without the
// mutex, so `fire` may start another timer.
void PaseoBridge::startTimer(support::Duration delay, std::function<void(PaseoBridge&)> fire) {
  auto timer = support::spawn(executor_, [weak = weak(), clock = clock_, delay, fire = std::move(fire)]() -> Task<void> {
    co_await clock->sleep(delay);
    // The strong reference lasts for the call, so the bridge cannot be destroyed by another thread
    // while `fire` uses it.
    if (auto self = weak.lock()) fire(*self);
  });
  std::lock_guard lock(mutex_);
  // Finished handles are dropped at each start, which keeps the list near the number of timers
  // still running; otherwise it would grow with every timer until release.
  std::erase_if(timers_, [](const support::TaskHandle<void>& running) { return running.isDone(); });
  timers_.push_back(std::move(timer));
}

// The patch number plays no part: against a pinned "0.7.0", "0.7.9" is no skew while "0.8.0" and
// "1.7.0" are. A daemon that has reported no version counts as no skew.
bool PaseoBridge::isVersionSkew(const std::optional<std::string>& observed, std::string_view pinned) {
  if (!observed) return false;
  const auto seen = majorMinor(*observed);
  const auto expected = majorMinor(pinned);
  return seen && expected && *seen != *expected;
}

// Needs no lock, as the descriptor is fixed at construction. The reference is valid only as long
// as the bridge.
const domain::HostDescriptor& PaseoBridge::descriptor() const { return hostDescriptor_; }

domain::HostCapabilities PaseoBridge::capabilities() const {
  return {domain::HostCapabilities::structuredPermissions, domain::HostCapabilities::modelCatalog,
          domain::HostCapabilities::attachmentInline};
}

ConnectionState PaseoBridge::state() const {
  return currentState_.get();
}

PaseoBridge::StateHandler PaseoBridge::onStateChange() const {
  return currentState_.handler();
}

void PaseoBridge::setOnStateChange(StateHandler handler) {
  currentState_.setHandler(std::move(handler));
}

void PaseoBridge::setState(ConnectionState state) {
  currentState_.set(state);
}

// Does not take `mutex_`, because the subscriber list locks itself.
support::AsyncStream<SyncEvent> PaseoBridge::events() { return subscribers_.subscribe(); }

void PaseoBridge::emit(const SyncEvent& event) { subscribers_.emit(event); }

// Returns a copy made under the mutex, so the caller's text is unaffected when the stored version
// changes.
std::optional<std::string> PaseoBridge::serverVersion() const {
  std::lock_guard lock(mutex_);
  return daemonVersion_;
}

std::int64_t PaseoBridge::connectionEpoch() const {
  std::lock_guard lock(mutex_);
  return connectionEpoch_;
}

std::int64_t PaseoBridge::droppedFrameCount() const {
  std::lock_guard lock(mutex_);
  return frames_.dropped();
}

// This and the setters below swap one slot of `observers_` under the mutex; an empty handler
// clears the slot. `replaceObserver` deduces the slot type from both arguments, so a handler of
// another slot's type does not compile.
void PaseoBridge::setOnDaemonVersionSkew(DaemonVersionSkewHandler handler) {
  replaceObserver(&Observers::daemonVersionSkew, std::move(handler));
}
void PaseoBridge::setOnGlobalProviderSnapshot(GlobalProviderSnapshotHandler handler) {
  replaceObserver(&Observers::globalProviderSnapshot, std::move(handler));
}
void PaseoBridge::setOnObservedProjectPaths(ObservedProjectPathsHandler handler) {
  replaceObserver(&Observers::observedProjectPaths, std::move(handler));
}
void PaseoBridge::setOnProjectCatalogChanged(ProjectCatalogChangedHandler handler) {
  replaceObserver(&Observers::projectCatalogChanged, std::move(handler));
}
void PaseoBridge::setOnTransportFrame(TransportFrameHook hook) {
  replaceObserver(&Observers::transportFrame, std::move(hook));
}
void PaseoBridge::setOnCaptureStage(CaptureStageHook hook) {
  replaceObserver(&Observers::captureStage, std::move(hook));
}
void PaseoBridge::setOnZeroDecodedFrame(ZeroDecodedFrameHook hook) {
  replaceObserver(&Observers::zeroDecodedFrame, std::move(hook));
}

// A value and not a callback, but kept among the observers so that it is replaced under the same
// mutex; no id clears it.
void PaseoBridge::setCaptureLineageAgentID(std::optional<std::string> agentID) {
  replaceObserver(&Observers::captureLineageAgentID, std::move(agentID));
}

}  // namespace varn::paseo
