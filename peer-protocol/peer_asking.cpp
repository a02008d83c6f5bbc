/*
 * Sends requests to a peer and checks or joins what comes back. Each asking function builds its
 * body first, then sends it as a plain call or as a subscription whose frames are joined into one
 * byte string. Git diffs and workspace files return those bytes undecoded; the other replies are
 * decoded and checked against the request or for authorization. The coroutines hold the client by
 * reference, so it must outlive the task, while requests are taken by value and stay usable after
 * a wait.
 */
#include "peer-protocol/peer_asking.h"

#include <boost/asio/this_coro.hpp>

#include <atomic>

#include "peer-bindings/binding_error.h"
#include "peer-bindings/iroh_client.h"
#include "peer-bindings/irpc_client.h"
#include "peer-protocol/chunked_read.h"
#include "peer-protocol/peer_request.h"
#include "support/task_handle.h"

namespace varn::peer_protocol {

namespace {

constexpr std::uint64_t kDeadlineMs = 15'000;

support::Task<support::Bytes> call(peer_bindings::IRPCClient& client, support::Bytes body) {
  const peer_bindings::IrohReceipt receipt = co_await client.call(std::move(body), kDeadlineMs);
  co_return receipt.bytes;
}

// The deadline is passed to the opening alone; `limit` is handed to the joining of the frames.
support::Task<support::Bytes> chunked(peer_bindings::IRPCClient& client, support::Bytes body, std::size_t limit) {
  auto subscription = co_await client.subscribe(std::move(body), kDeadlineMs);
  co_return co_await readChunkedReply(std::move(subscription), limit);
}

// A chunked read within `budget`, counted from before the subscription opens.
// A watchdog closes the subscription when the budget runs out, which ends a
// wait for the next frame (cancelling the wait would not end the library's
// call); the read then fails with Deadline whatever it had joined.
support::Task<support::Bytes> chunkedWithin(peer_bindings::IRPCClient& client, support::Bytes body, std::size_t limit,
                                            support::Duration budget, std::shared_ptr<support::Clock> clock) {
  if (!clock) clock = support::systemClock();
  // Taken before the subscription opens, so a slow opening uses up the budget: with 15 s, an
  // opening of 4 s leaves 11 s for the frames. The saturating sum keeps a huge budget from
  // overflowing.
  const support::Instant deadline = support::addSaturating(clock->monotonicNow(), budget);
  // Shared, because the reader below and the watchdog both use the subscription; the flag is
  // shared for the same reason.
  std::shared_ptr<peer_bindings::IrohSubscription> subscription =
      co_await client.subscribe(std::move(body), kDeadlineMs);
  auto expired = std::make_shared<std::atomic<bool>>(false);
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  const support::ScopedTask<void> watchdog(
      support::spawn(executor, [clock, deadline, subscription, expired]() -> support::Task<void> {
        co_await clock->sleepUntil(deadline);
        // The flag must be set before the close: closing can wake the reader, which then has to
        // find the flag set to report Deadline and not the error the close caused.
        expired->store(true);
        co_await subscription->close();
      }));
  support::Bytes joined;
  // The error is kept instead of leaving at once, so that the flag can be looked at first.
  std::exception_ptr failure;
  try {
    joined = co_await readChunkedReply(subscription, limit);
  } catch (...) {
    failure = std::current_exception();
  }
  // An expired budget wins over both a failure and a complete reply.
  if (expired->load()) support::raise(peer_bindings::TransportError::Deadline, "the chunked read passed its budget");
  if (failure) std::rethrow_exception(failure);
  co_return joined;
}

}  // namespace

support::Task<LinkCheckResponse> checkLink(peer_bindings::IRPCClient& client, std::optional<support::Uuid> attemptID) {
  support::Bytes body = requestBody(LinkCheckRequest(true, attemptID));
  const support::Bytes reply = co_await call(client, std::move(body));
  // No handler here catches a decoding error, so a reply that cannot be decoded leaves as that
  // error and not as invalidProof.
  const auto response = decodeMessage<LinkCheckResponse>(reply);
  if (!response.authorized) refusePairing(IrohPairingFailure::invalidProof, "the link is not authorized");
  co_return response;
}

support::Task<TimelineForkResponse> askForkContext(peer_bindings::IRPCClient& client, TimelineForkRequest request) {
  support::Bytes body = requestBody(request);
  const support::Bytes reply = co_await call(client, std::move(body));
  TimelineForkResponse response = decodeMessage<TimelineForkResponse>(reply);
  // The match is tested before the failure is read, so a failure meant for another request is
  // never reported as the answer to this one.
  if (!response.matches(request)) refusePairing(IrohPairingFailure::invalidProof, "the response does not match");
  if (response.failure) support::raise(*response.failure, "the companion gave no fork context");
  co_return response;
}

support::Task<std::optional<TurnDiffSnapshot>> askTurnDiff(peer_bindings::IRPCClient& client, TurnDiffReadRPC request) {
  support::Bytes body = requestBody(request);
  const support::Bytes joined = co_await chunked(client, std::move(body), TurnDiffReadRPC::maximumReplyBytes);
  // The attempt of the request goes along, so that the reply can be compared with it.
  co_return TurnDiffReply::resultOf(joined, request.attemptID);
}

support::Task<SkillCatalogReply> askSkillCatalog(peer_bindings::IRPCClient& client, SkillCatalogRequest request) {
  support::Bytes body = requestBody(request);
  const support::Bytes joined = co_await chunked(client, std::move(body), SkillCatalogRequest::maximumReplyBytes);
  co_return SkillCatalogReply::decodeReply(joined, request.attemptID);
}

support::Task<support::Bytes> readGitDiff(peer_bindings::IRPCClient& client, GitDiffReadRPC request,
                                          std::shared_ptr<support::Clock> clock) {
  support::Bytes body = requestBody(request);
  co_return co_await chunkedWithin(client, std::move(body), GitDiffReadRPC::maximumReplyBytes, chunkedReadBudget,
                                   std::move(clock));
}

support::Task<support::Bytes> readWorkspaceFiles(peer_bindings::IRPCClient& client, WorkspaceFilesReadRPC request,
                                                 std::shared_ptr<support::Clock> clock) {
  support::Bytes body = requestBody(request);
  // Both bounds follow the request: an expanded catalog gets 45 s instead of 15 s, and
  // replyLimit() sets the size.
  const support::Duration budget = request.usesExpandedCatalog() ? expandedReadBudget : chunkedReadBudget;
  co_return co_await chunkedWithin(client, std::move(body), request.replyLimit(), budget, std::move(clock));
}

}  // namespace varn::peer_protocol
