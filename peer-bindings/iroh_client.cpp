/*
 * Puts an application-facing client, connection and subscription on top of the peer bindings.
 * `IrohClient::open` makes the underlying peer, `connect` turns a dial result into either a
 * connection or a thrown TransportError, and the connection then gives requests, subscriptions and
 * two-way streams. Along the way the library's measurements are combined with stamps from the
 * application's clock into receipts, dial evidence and frame timings. `diagnosticCode` reduces
 * errors to short texts.
 */
#include "peer-bindings/iroh_client.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/clock.h"
#include "support/json_hooks_impl.h"
#include "support/task.h"

namespace varn::peer_bindings {

VARN_DEFINE_FIELDS_JSON(IrohDestination)
VARN_DEFINE_FIELDS_JSON(IRPCConfiguration)

namespace {

// The last field is stamped here, once the awaiting task has resumed. Its distance from the
// reply's own `completedAtUnixMs` therefore includes the time the task waited to run again.
IrohReceipt receiptOf(TransportReply reply) {
  return IrohReceipt{std::move(reply.bytes), std::move(reply.firstPath), std::move(reply.path),     reply.connectionMs,
                     reply.requestMs,        reply.completedAtUnixMs,    appStampUnixMilliseconds()};
}

// These texts are separate from the enumerator names: `waitingForSlot` is written as
// "waitingForConnectionSlot". A value outside the enumeration gives "unknown".
std::string_view phaseText(DialPhase phase) {
  switch (phase) {
    case DialPhase::waitingForSlot:
      return "waitingForConnectionSlot";
    case DialPhase::preparingQuic:
      return "preparingQuic";
    case DialPhase::quicHandshake:
      return "quicHandshake";
    case DialPhase::reusedConnection:
      return "reusedConnection";
  }
  return "unknown";
}

// The last case is the fallback, so a new alternative in DialOutcome would read as
// "connectionFailed" until it gets a test of its own.
std::string_view outcomeText(const DialOutcome& outcome) {
  if (std::holds_alternative<DialConnected>(outcome)) return "connected";
  if (std::holds_alternative<DialDeadlineExceeded>(outcome)) return "deadlineExceeded";
  return "connectionFailed";
}

// Runs `onCancel` when the awaiting task is cancelled while this lives (at
// once when it already is).
class CancellationHook {
 public:
  template <class F>
  CancellationHook(const boost::asio::cancellation_state& state, F onCancel) : slot_(state.slot()) {
    // A slot reports only later cancellations, so one that has already happened must be handled
    // here. `onCancel` then runs inside the constructor and no handler is installed.
    if (support::isCancelled(state)) {
      onCancel();
      return;
    }
    // A task that was started without a cancellation slot cannot be cancelled this way, and there
    // is nothing to assign to.
    if (!slot_.is_connected()) return;
    slot_.assign([onCancel = std::move(onCancel)](boost::asio::cancellation_type type) {
      if (type != boost::asio::cancellation_type::none) onCancel();
    });
  }
  // A copy would clear the shared slot when destroyed and silently disarm the original.
  CancellationHook(const CancellationHook&) = delete;
  CancellationHook& operator=(const CancellationHook&) = delete;
  // Once the hook is gone, a later cancellation no longer runs `onCancel`.
  ~CancellationHook() {
    if (slot_.is_connected()) slot_.clear();
  }

 private:
  boost::asio::cancellation_slot slot_;
};

}  // namespace

std::optional<IrohPathMode> irohPathModeFromText(std::string_view text) {
  return support::enumFromRaw<IrohPathMode>(text);
}

// A value outside the enumeration falls back to `automatic`.
PathMode libraryPathMode(IrohPathMode mode) {
  switch (mode) {
    case IrohPathMode::automatic:
      return PathMode::automatic;
    case IrohPathMode::relayOnly:
      return PathMode::relayOnly;
    case IrohPathMode::directOnly:
      return PathMode::directOnly;
  }
  return PathMode::automatic;
}

std::int64_t appStampUnixMilliseconds() {
  // The cast drops the fraction and does not round: 1700.2506 seconds become 1700250 milliseconds.
  return static_cast<std::int64_t>(support::systemClock()->now().unixSeconds() * 1000.0);
}

// The resume time is passed in and not read here, so building the fields does not shift it.
IrohDialEvidence IrohDialEvidence::of(const DialResult& result, std::int64_t appResumedAtUnixMilliseconds) {
  IrohDialEvidence evidence;
  auto& f = evidence.fields;
  const auto number = [&](const char* key, std::uint64_t value) { f[key] = std::to_string(value); };
  // A missing measurement leaves its key out, so "0" means a measured zero and not an absent
  // value.
  const auto optional = [&](const char* key, const std::optional<std::uint64_t>& value) {
    if (value) number(key, *value);
  };
  f["nativePhase"] = phaseText(result.phase);
  f["outcome"] = outcomeText(result.outcome);
  number("runtimeQueueMs", result.runtimeQueueMs);
  number("nativeElapsedMs", result.nativeElapsedMs);
  number("nativeCompletedUTCms", result.nativeCompletedAtUnixMs);
  f["appResumedUTCms"] = std::to_string(appResumedAtUnixMilliseconds);
  optional("quicStartMs", result.quicStartMs);
  optional("relayOpenObservedMs", result.relayOpenObservedMs);
  optional("relayFirstSendObservedMs", result.relayFirstSendObservedMs);
  optional("relayFirstReceiveObservedMs", result.relayFirstReceiveObservedMs);
  optional("relayRedialMs", result.relayRedialMs);
  optional("quicLostPackets", result.quicLostPackets);
  // The six stage keys appear together or not at all.
  if (const auto& stages = result.relayAccessStages) {
    number("relayAccessDialStartMs", stages->dialStartMs);
    number("relayBeforeFirstTcpMs", stages->beforeFirstTcpMs);
    number("relayTcpConnectMs", stages->tcpConnectMs);
    number("relayTlsMs", stages->tlsMs);
    number("relayWebSocketUpgradeMs", stages->upgradeMs);
    number("relayPostUpgradeAuthMs", stages->relayAuthMs);
  }
  // Writes the same five counters twice, told apart by the suffix: with `opened` at 3 before the
  // dial and 4 after it, the fields are "relayOpenedAtStart" = "3" and "relayOpenedAtFinish" =
  // "4".
  for (const auto& [suffix, counters] :
       {std::pair{"AtStart", &result.relayAtStart}, std::pair{"AtFinish", &result.relayAtFinish}}) {
    const std::string end = suffix;
    number(("relayOpened" + end).c_str(), counters->opened);
    number(("relayFailed" + end).c_str(), counters->failed);
    number(("relayClosed" + end).c_str(), counters->closed);
    number(("relaySubmittedBytes" + end).c_str(), counters->bytesSubmitted);
    number(("relayReceivedBytes" + end).c_str(), counters->bytesReceived);
  }
  return evidence;
}

std::optional<std::string> diagnosticCode(const std::exception& error) {
  const auto* typed = dynamic_cast<const support::Error*>(&error);
  if (typed == nullptr) return std::nullopt;
  // A transport failure of this layer comes first and supplies its own raw value; only then is the
  // error tried as a TransportError. An error that is neither has no code.
  if (const auto failure = typed->as<IrohTransportFailure>()) return std::string(support::rawValue(*failure));
  const auto transport = typed->as<TransportError>();
  if (!transport) return std::nullopt;
  switch (*transport) {
    case TransportError::Configuration:
      return "invalidConfiguration";
    case TransportError::Endpoint:
      return "endpointUnavailable";
    case TransportError::Connection:
      return "connectionFailed";
    case TransportError::Deadline:
      return "deadlineExceeded";
    case TransportError::Remote:
      return "remoteRejected";
    case TransportError::Response:
      return "invalidResponse";
  }
  return std::nullopt;
}

// Rethrows the stored exception to reach its type, so `error` must not be null. Something thrown
// that is not a `std::exception` has no code.
std::optional<std::string> diagnosticCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return diagnosticCode(e);
  } catch (...) {
    return std::nullopt;
  }
}

// --- IrohClient ---

Task<std::shared_ptr<IrohClient>> IrohClient::open(Bytes secret, IrohDestination destination, IrohPathMode mode) {
  PeerAddress address{std::move(destination.endpointID), std::move(destination.relay), std::move(destination.direct)};
  auto client = co_await PeerClient::make(std::move(secret), std::move(address), libraryPathMode(mode));
  co_return std::make_shared<IrohClient>(std::move(client));
}

std::string IrohClient::relayReadiness() { return peer_->relayReadiness(); }

Task<IrohRelayObservation> IrohClient::waitForRelayChange(std::optional<IrohRelayObservation> from) {
  co_return co_await peer_->waitForRelayChange(std::move(from));
}

Task<std::shared_ptr<IrohConnection>> IrohClient::connect(std::uint64_t timeoutMilliseconds, DialReport report) {
  DialResult result = co_await peer_->connect(timeoutMilliseconds);
  // Taken directly after the await, so the time spent in `report` is not counted.
  const std::int64_t stamp = appStampUnixMilliseconds();
  // Reported for each of the three outcomes and before any throw: a late dial first reports
  // "deadlineExceeded" and then raises `Deadline`. If `report` itself throws, the connection is
  // still in `result` and is released with it. An exception from the dial call skips the report.
  if (report) report(IrohDialEvidence::of(result, stamp));
  if (auto* connected = std::get_if<DialConnected>(&result.outcome)) {
    co_return std::make_shared<IrohConnection>(std::move(connected->connection));
  }
  if (std::holds_alternative<DialDeadlineExceeded>(result.outcome)) {
    support::raise(TransportError::Deadline, describe(TransportError::Deadline));
  }
  // Only DialConnectionFailed is left at this point.
  support::raise(TransportError::Connection, describe(TransportError::Connection));
}

Task<IrohReceipt> IrohClient::request(Bytes request, std::uint64_t timeoutMilliseconds) {
  TransportReply reply = co_await peer_->request(std::move(request), timeoutMilliseconds);
  co_return receiptOf(std::move(reply));
}

Task<void> IrohClient::close() {
  try {
    co_await peer_->close();
  } catch (...) {
    // Cancellation must go on to the caller, or a cancelled task would carry on as if the close
    // had ended normally.
    if (support::isCancellation(std::current_exception())) throw;
    // Nothing to do about a failed close.
  }
}

// --- IrohConnection ---

Task<Bytes> IrohConnection::request(Bytes request, std::uint64_t timeoutMilliseconds) {
  TransportReply reply = co_await peer_->request(std::move(request), timeoutMilliseconds);
  // The explicit move is needed because a member of a local variable is not moved implicitly on
  // return; without it the bytes would be copied.
  co_return std::move(reply.bytes);
}

Task<IrohReceipt> IrohConnection::requestReceipt(Bytes request, std::uint64_t timeoutMilliseconds) {
  TransportReply reply = co_await peer_->request(std::move(request), timeoutMilliseconds);
  co_return receiptOf(std::move(reply));
}

Task<std::shared_ptr<IrohSubscription>> IrohConnection::subscribe(Bytes request, std::uint64_t timeoutMilliseconds) {
  auto subscription = co_await peer_->subscribe(std::move(request), timeoutMilliseconds);
  co_return std::make_shared<IrohSubscription>(std::move(subscription));
}

// Opens a stream, lends it to `operation` and closes it whether the operation returns, throws or
// is cancelled. The failure is kept in `failure` so that the close can be awaited first. If
// opening the stream throws, there is nothing to close and the error leaves directly.
Task<void> IrohConnection::withDuplex(Bytes request, std::uint64_t timeoutMilliseconds, DuplexOperation operation) {
  auto stream = co_await peer_->duplex(std::move(request), timeoutMilliseconds);
  auto duplex = std::make_shared<IrohDuplex>(stream);
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  std::exception_ptr failure;
  // Already cancelled: the operation is never started, but the stream still goes through the close
  // below.
  if (support::isCancelled(state)) {
    stream->cancel();
    failure = support::cancellationError();
  } else {
    // The operation runs as a task of its own, so that this task's
    // cancellation reaches the hook (which cancels the stream) instead of the
    // operation's awaits; it is forwarded to the operation as well.
    auto signal = std::make_shared<boost::asio::cancellation_signal>();
    // Everything is captured by value because the posted function may run after this block has
    // ended; its copy of `signal` keeps the signal alive until then. The stream is cancelled at
    // once, the operation only when the executor gets to the posted function.
    const CancellationHook hook(state, [stream, signal, executor] {
      stream->cancel();
      boost::asio::post(executor, [signal] { signal->emit(boost::asio::cancellation_type::terminal); });
    });
    // Capturing by reference works because this coroutine waits for the child, so its frame
    // outlives the operation.
    auto run = [&operation, &duplex]() -> Task<void> { co_await operation(duplex); };
    // A cancellation slot holds one handler. Without this binding, awaiting the child would
    // install its own handler in this task's slot and push out the hook.
    auto completion = boost::asio::bind_cancellation_slot(signal->slot(), boost::asio::use_awaitable);
    auto child = boost::asio::co_spawn(executor, std::move(run), completion);
    try {
      co_await std::move(child);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The close is awaited even by a cancelled task: the check that every await
  // makes in a cancelled task is off around it.
  const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  co_await duplex->close();
  // Puts back the setting found on entry, so the caller's later awaits behave as before.
  co_await boost::asio::this_coro::throw_if_cancelled(checks);
  // Rethrown last, so the caller learns of the failure only after the stream's close has been
  // awaited.
  if (failure) std::rethrow_exception(failure);
}

Task<std::string> IrohConnection::waitForClose() { co_return co_await peer_->waitClosed(); }

void IrohConnection::close() { peer_->close(); }

// --- IrohSubscription ---

Task<std::optional<Bytes>> IrohSubscription::next(FrameReport report) {
  std::optional<SubscriptionFrame> frame = co_await peer_->next();
  // An empty frame optional means the subscription has ended; it is passed on without a report.
  if (!frame) co_return std::nullopt;
  if (report) {
    // Reported before the bytes are moved out below, since the size can no longer be read from
    // `frame` after that.
    report(IrohSubscriptionTiming{static_cast<std::int64_t>(frame->bytes.size()), frame->readWaitUs,
                                  frame->completedAtUnixMs, appStampUnixMilliseconds()});
  }
  co_return std::move(frame->bytes);
}

Task<void> IrohSubscription::close() {
  try {
    co_await peer_->close();
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    // Nothing to do about a failed close.
  }
}

}  // namespace varn::peer_bindings
