/*
 * Keeps one lazily opened client and shares it among concurrent callers. Requests, subscriptions,
 * streams and relay watching first go through `endpoint()`, which starts an open or joins the one
 * in `opening_`; a finished open stays there and serves later calls. `close()` takes that attempt
 * out, closes its client and publishes the progress in `closing_`, which `endpoint()` waits for
 * before opening again. Both members are touched only inside `onStrand` bodies, but other bodies
 * can run at each `co_await`, so state is checked again after a wait.
 */
#include "peer-bindings/irpc_client.h"

#include "peer-bindings/one_shot.h"
#include "support/task_handle.h"

namespace varn::peer_bindings {

namespace {

Task<std::shared_ptr<IrohClient>> openClient(const IRPCConfiguration& configuration) {
  // `open` takes its arguments by value, so the returned task keeps no reference to
  // `configuration`.
  return IrohClient::open(configuration.secret, configuration.peer, configuration.mode);
}

}  // namespace

IRPCClient::IRPCClient(const support::Executor& executor, IRPCConfiguration configuration)
    : IRPCClient(executor, std::move(configuration), &openClient) {}

IRPCClient::IRPCClient(const support::Executor& executor, IRPCConfiguration configuration, Opener opener)
    : Actor(executor), configuration_(std::move(configuration)), opener_(std::move(opener)) {}

// Starts no close; an owner that wants the client closed awaits `close()` first.
IRPCClient::~IRPCClient() = default;

Task<std::shared_ptr<IrohClient>> IRPCClient::endpoint() {
  return onStrand([this]() -> Task<std::shared_ptr<IrohClient>> {
    if (closing_) {
      // A local copy, since the closer may reset `closing_` before this waiter resumes.
      auto closing = closing_;
      co_await closing->wait();
    }
    const bool cancelledBefore = support::isCancelled(co_await support::cancellationState);
    // Checked before opening, so a caller that is already cancelled starts nothing.
    if (cancelledBefore) support::throwCancellation();
    if (!opening_) {
      // The open runs on its own, beyond the reach of any caller's cancellation.
      auto outcome = std::make_shared<detail::OneShot<std::shared_ptr<IrohClient>>>();
      // Captures copies and not `this`, so the open can finish even after this object is gone.
      support::spawn(baseExecutor(),
                     [outcome, opener = opener_, configuration = configuration_]() -> Task<void> {
                       try {
                         outcome->succeed(co_await opener(configuration));
                       } catch (...) {
                         outcome->fail(std::current_exception());
                       }
                     });
      opening_ = Attempt{support::Uuid::random(), std::move(outcome)};
    }
    // Copied because `opening_` may be emptied or replaced during the wait below.
    const Attempt attempt = *opening_;
    std::shared_ptr<IrohClient> client;
    std::exception_ptr failure;
    try {
      client = co_await attempt.client->wait();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Several callers may share one failed open. The first to resume clears it so that the next
      // call can retry; the id test stops a slower one from discarding a newer attempt.
      if (opening_ && opening_->id == attempt.id) opening_.reset();
      std::rethrow_exception(failure);
    }
    const bool cancelledMeanwhile = support::isCancelled(co_await support::cancellationState);
    if (cancelledMeanwhile) support::throwCancellation();
    // A close (or a newer attempt) took this attempt away meanwhile.
    if (!opening_ || opening_->id != attempt.id) support::throwCancellation();
    co_return client;
  });
}

Task<IrohReceipt> IRPCClient::call(Bytes body, std::uint64_t timeoutMilliseconds) {
  auto client = co_await endpoint();
  co_return co_await client->request(std::move(body), timeoutMilliseconds);
}

Task<std::shared_ptr<IrohSubscription>> IRPCClient::subscribe(Bytes body, std::uint64_t timeoutMilliseconds) {
  auto client = co_await endpoint();
  // The dial and the subscription are each handed the full timeout: with 5,000 ms the two may take
  // 10,000 together, and the wait for the endpoint comes on top.
  auto connection = co_await client->connect(timeoutMilliseconds);
  co_return co_await connection->subscribe(std::move(body), timeoutMilliseconds);
}

Task<void> IRPCClient::withBidi(Bytes body, std::uint64_t timeoutMilliseconds, DuplexOperation operation) {
  auto client = co_await endpoint();
  auto connection = co_await client->connect(timeoutMilliseconds);
  co_await connection->withDuplex(std::move(body), timeoutMilliseconds, std::move(operation));
}

Task<std::shared_ptr<IrohConnection>> IRPCClient::connect(std::uint64_t timeoutMilliseconds,
                                                          ReadinessReport endpointReady,
                                                          ReadinessReport connectFinished, DialReport reportDial) {
  auto client = co_await endpoint();
  if (endpointReady) endpointReady(client->relayReadiness());
  std::shared_ptr<IrohConnection> connection;
  std::exception_ptr failure;
  try {
    connection = co_await client->connect(timeoutMilliseconds, std::move(reportDial));
  } catch (...) {
    // Held back so that `connectFinished` also hears of a failed dial. If `endpoint()` itself
    // fails, neither readiness report is made.
    failure = std::current_exception();
  }
  if (connectFinished) connectFinished(client->relayReadiness());
  if (failure) std::rethrow_exception(failure);
  co_return connection;
}

Task<void> IRPCClient::observeRelay(RelayObserver observer) {
  auto client = co_await endpoint();
  // The captured pointer ties the whole watch to this one client; it does not move to a client
  // opened later.
  std::function<Task<IrohRelayObservation>(std::optional<IrohRelayObservation>)> wait =
      [client](std::optional<IrohRelayObservation> from) { return client->waitForRelayChange(std::move(from)); };
  co_await detail::watchRelay(wait, std::move(observer));
}

Task<void> IRPCClient::close() {
  return onStrand([this]() -> Task<void> {
    // A close never fails, not even for a cancelled caller: it runs through.
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    if (closing_) {
      auto closing = closing_;
      co_await closing->wait();
    }
    if (!opening_) co_return;
    // No suspension lies between emptying `opening_` and setting `closing_`, so no other body sees
    // both empty while the old client is still open.
    const Attempt attempt = std::exchange(opening_, std::nullopt).value();
    auto done = std::make_shared<detail::OneShot<std::monostate>>();
    closing_ = done;
    support::spawn(baseExecutor(), [attempt, done]() -> Task<void> {
      std::shared_ptr<IrohClient> client;
      try {
        // An open still under way is waited for, then its client is closed. Callers waiting in
        // `endpoint()` for that open find the attempt gone and end as cancelled.
        client = co_await attempt.client->wait();
      } catch (...) {
        // An open that failed leaves nothing to close.
      }
      if (client) co_await client->close();
      // Reached after a failed open too; otherwise those waiting on `done` would never resume.
      done->succeed(std::monostate{});
    });
    co_await done->wait();
    // Before this resumes, an `endpoint()` waiter may have opened again and another `close()`
    // installed its own marker; that newer one must stay.
    if (closing_ == done) closing_.reset();
  });
}

}  // namespace varn::peer_bindings
