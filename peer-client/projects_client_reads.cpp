// The peer client's unary requests, chunked reads, idle deadline and image
// downloads over the peer link.

#include <mutex>

#include "crypto/key_agreement.h"
#include "history-images/archive_header.h"
#include "peer-client/projects_client.h"
#include "peer-client/race.h"
#include "peer-protocol/chunked_read.h"
#include "peer-protocol/message_json_impl.h"
#include "peer-protocol/pairing_records.h"
#include "peer-protocol/peer_request.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::peer_client {

using namespace peer_protocol;
using namespace std::chrono_literals;
using peer_listener::ChunkedReadFailure;

namespace {

// Sends the phone's requests and reads the answers in three ways: as one reply, as frames joined
// under a time budget, or as image windows under an idle deadline. Unary methods encode the
// request and go through the peer link with a time-out; chunked ones subscribe, then race the
// joining of frames against a timer. The image download keeps one buffer across windows and
// dropped connections, and a watchdog ends it when bytes stop arriving. In both races the losing
// read is released by closing its subscription.
constexpr std::uint64_t kCallTimeoutMs = 15'000;

[[noreturn]] void refuse(const char* why) { refusePairing(IrohPairingFailure::invalidProof, why); }

// The chunked read's failures under the client's names.
Task<Bytes> joinFrames(std::shared_ptr<IrohSubscription> subscription, std::size_t limit) {
  std::exception_ptr failure;
  try {
    co_return co_await readChunkedReply(std::move(subscription), limit);
  } catch (const support::Error& e) {
    if (!e.as<ChunkedReadError>()) throw;
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const support::Error& e) {
    if (e.is(ChunkedReadError::replyTooLarge)) support::raise(ChunkedReadFailure::resultTooLarge, e.detail());
    support::raise(ChunkedReadFailure::incompleteResponse, e.detail());
  }
}

}  // namespace

// Keeps the bytes and drops the receipt's timings. timelineHistory and projects call the RPC
// client directly because they hand back more of the receipt.
Task<Bytes> ProjectsClient::call(Bytes body, std::uint64_t timeoutMilliseconds) const {
  const IrohReceipt receipt = co_await irpc_->call(std::move(body), timeoutMilliseconds);
  co_return receipt.bytes;
}

// This is the pattern of the plain unary requests below: encoding comes first, so a request that
// cannot be encoded throws before anything is sent, and the reply bytes are returned undecoded.
Task<Bytes> ProjectsClient::creationSelector(CreationSelectorRequest request) const {
  Bytes body = encodeMessageBytes(request);
  co_return co_await call(std::move(body), kCallTimeoutMs);
}
Task<Bytes> ProjectsClient::serviceTier(ServiceTierRPC request) const {
  Bytes body = encodeMessageBytes(request);
  co_return co_await call(std::move(body), kCallTimeoutMs);
}
Task<Bytes> ProjectsClient::composerOptions(ComposerOptionsRPC request) const {
  Bytes body = encodeMessageBytes(request);
  co_return co_await call(std::move(body), kCallTimeoutMs);
}
Task<Bytes> ProjectsClient::sessionCreation(SessionCreationRPC request) const {
  Bytes body = encodeMessageBytes(request);
  co_return co_await call(std::move(body), kCallTimeoutMs);
}
Task<Bytes> ProjectsClient::respondToApproval(ApprovalResponseRPC request) const {
  Bytes body = encodeMessageBytes(request);
  co_return co_await call(std::move(body), kCallTimeoutMs);
}
Task<Bytes> ProjectsClient::respondToQuestion(QuestionResponseRPC request) const {
  Bytes body = encodeMessageBytes(request);
  co_return co_await call(std::move(body), kCallTimeoutMs);
}
bool ProjectsClient::questionRecoveryReplyOf(support::ByteView reply) {
  const support::Json json = support::parseJson(support::toString(reply));
  // Only a bare true or false is accepted; a reply of 1, "true" or an object is a type mismatch,
  // so no other value is taken for a yes or no.
  if (!json.is_boolean()) throw support::DecodeError::typeMismatch("the reply is not one JSON boolean");
  return json.get<bool>();
}
Task<bool> ProjectsClient::recoverQuestion(QuestionRecoveryRPC request) const {
  Bytes body = encodeMessageBytes(request);
  const Bytes reply = co_await call(std::move(body), kCallTimeoutMs);
  co_return questionRecoveryReplyOf(reply);
}
Task<Bytes> ProjectsClient::interrupt(TurnInterruptRPC request) const {
  Bytes body = encodeMessageBytes(request);
  co_return co_await call(std::move(body), 10'000);
}
Task<Bytes> ProjectsClient::projectCreation(ProjectCreationRequest request) const {
  // A request that only validates gets half the time of one that creates.
  const std::uint64_t timeout = request.isValidation() ? 10'000 : 20'000;
  Bytes body = encodeMessageBytes(request);
  co_return co_await call(std::move(body), timeout);
}
Task<Bytes> ProjectsClient::pushControl(PushControlRPC request, std::uint64_t timeoutMilliseconds) const {
  Bytes body = encodeMessageBytes(request);
  co_return co_await call(std::move(body), timeoutMilliseconds);
}
Task<IrohReceipt> ProjectsClient::timelineHistory(TimelineHistoryRequest request) const {
  Bytes body = encodeMessageBytes(request);
  co_return co_await irpc_->call(std::move(body), kCallTimeoutMs);
}
Task<ProjectsResult> ProjectsClient::projects(std::string ecosystem, std::optional<support::Uuid> attemptID) const {
  Bytes body = encodeMessageBytes(ProjectCatalogRequest(std::move(ecosystem), attemptID, std::nullopt));
  const IrohReceipt receipt = co_await irpc_->call(std::move(body), kCallTimeoutMs);
  co_return ProjectsResult::of(receipt);
}

TimelineForkResponse ProjectsClient::timelineForkReplyOf(support::ByteView reply, const TimelineForkRequest& request) {
  TimelineForkResponse response = decodeMessage<TimelineForkResponse>(reply);
  // The match is checked before the failure, so a failure that belongs to another request is
  // reported as invalidProof and not as this request's outcome.
  if (!response.matches(request)) refuse("the fork response does not answer the request");
  if (response.failure) support::raise(*response.failure, "the Mac gave no fork context");
  return response;
}

Task<TimelineForkResponse> ProjectsClient::timelineFork(TimelineForkRequest request) const {
  // The request stays in this coroutine after it is encoded, because the reply has to be checked
  // against it.
  if (!request.isValid()) refuse("the fork request is not valid");
  Bytes body = encodeMessageBytes(request, Slashes::unescaped);
  const Bytes reply = co_await call(std::move(body), kCallTimeoutMs);
  co_return timelineForkReplyOf(reply, request);
}

Task<Bytes> ProjectsClient::gitDiff(GitDiffReadRPC request) const {
  if (!request.isValid()) refuse("the git diff request is not valid");
  Bytes body = encodeMessageBytes(request);
  co_return co_await readChunks(std::move(body), 1'048'576, 15s);
}

Task<std::optional<TurnDiffSnapshot>> ProjectsClient::turnDiff(TurnDiffReadRPC request) const {
  Bytes body = encodeMessageBytes(request, Slashes::unescaped);
  // The limit applies to the encoded body, the bytes that would be sent, which is why encoding
  // comes before the check.
  if (!request.isValid() || body.size() > kMaximumRequestBytes) refuse("the turn diff request is not valid");
  const Bytes joined = co_await readChunks(std::move(body), TurnDiffReadRPC::maximumReplyBytes, 15s);
  co_return TurnDiffReply::resultOf(joined, request.attemptID);
}

Task<SkillCatalogReply> ProjectsClient::listSkills(std::optional<std::string> projectID) const {
  // Every call makes a new attempt ID, and the decoder receives the same one to tie the joined
  // reply to this request.
  const SkillCatalogRequest request(std::move(projectID), support::Uuid::random());
  Bytes body = encodeMessageBytes(request);
  const Bytes joined = co_await readChunks(std::move(body), SkillCatalogRequest::maximumReplyBytes, 15s);
  co_return SkillCatalogReply::decodeReply(joined, request.attemptID);
}

Task<Bytes> ProjectsClient::workspaceFiles(WorkspaceFilesReadRPC request) const {
  Bytes body = encodeMessageBytes(request);
  if (body.size() > WorkspaceFilesReadRPC::maximumRequestBytes) refuse("the workspace request is over 32 KiB");
  // The request sets both bounds: its own reply limit, and 45 s in place of 15 s when it uses the
  // expanded catalog.
  const support::Duration budget = request.usesExpandedCatalog() ? support::Duration(45s) : support::Duration(15s);
  co_return co_await readChunks(std::move(body), request.replyLimit(), budget);
}

Task<Bytes> ProjectsClient::readChunks(Bytes request, std::size_t maximumBytes, support::Duration budget) const {
  // Opening has its own time-out of 8 s and the budget starts afterwards, so a read with a 15 s
  // budget can take about 23 s in all.
  const auto subscription = co_await irpc_->subscribe(std::move(request), subscribeTimeoutMs);
  auto clock = services_.clock;
  std::function<Task<Bytes>()> reader = [subscription, maximumBytes]() -> Task<Bytes> {
    co_return co_await joinFrames(subscription, maximumBytes);
  };
  // The timer never returns normally; it can only raise. The race can therefore yield bytes from
  // the reader alone.
  std::function<Task<void>()> timer = [clock, budget]() -> Task<void> {
    co_await clock->sleep(budget);
    support::raise(ChunkedReadFailure::readDeadlineExceeded, "the read ran past its budget");
  };
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  // Closing is a coroutine but `unblock` is a plain function, so the close is spawned on the
  // executor taken from this coroutine. The spawned task holds its own pointer to the
  // subscription.
  std::function<void()> unblock = [executor, subscription] {
    support::spawn(executor, [subscription]() -> Task<void> { co_await subscription->close(); });
  };
  std::exception_ptr failure;
  Bytes joined;
  try {
    joined = co_await detail::race<Bytes>(std::move(reader), std::move(timer), std::move(unblock));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // After a failure the close is spawned, not awaited, so the caller gets the error without
    // waiting for the link. `unblock` may have asked for a close already, so the subscription has
    // to bear a second one. After a success the close is awaited before the bytes are returned.
    support::spawn(executor, [subscription]() -> Task<void> { co_await subscription->close(); });
    std::rethrow_exception(failure);
  }
  co_await subscription->close();
  co_return joined;
}

Task<Bytes> ProjectsClient::withImageReadIdleTimeout(support::Clock& clock, support::Duration timeout,
                                                     std::function<Task<Bytes>(std::function<Task<void>()>)> read,
                                                     std::function<void()> unblock) {
  // Written by `touch` and read by the watchdog, which may run on different threads; both hold it
  // through a shared pointer. The clock is only borrowed, so it must outlive the read.
  struct Deadline {
    std::mutex mutex;
    support::Instant at;  // guarded by mutex
  };
  auto deadline = std::make_shared<Deadline>();
  deadline->at = support::addSaturating(clock.monotonicNow(), timeout);
  std::function<Task<void>()> touch = [deadline, &clock, timeout]() -> Task<void> {
    // The lock is not held across a suspension: a coroutine may resume on another thread, and a
    // mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(deadline->mutex);
    deadline->at = support::addSaturating(clock.monotonicNow(), timeout);
    co_return;
  };
  std::function<Task<Bytes>()> reader = [read, touch]() -> Task<Bytes> { co_return co_await read(touch); };
  std::function<Task<void>()> watchdog = [deadline, &clock]() -> Task<void> {
    for (;;) {
      // A touch moves the deadline without waking the watchdog, which reads it again after each
      // sleep. With a 30 s time-out, a touch at 20 s moves the deadline to 50 s; the watchdog
      // wakes at 30 s, sleeps on, and raises at 50 s if nothing else arrives.
      support::Instant at;
      {
        std::lock_guard lock(deadline->mutex);
        at = deadline->at;
      }
      if (clock.monotonicNow() >= at) support::raise(ChunkedReadFailure::readIdleTimedOut, "no progress in time");
      co_await clock.sleepUntil(at);
    }
  };
  co_return co_await detail::race<Bytes>(std::move(reader), std::move(watchdog), std::move(unblock));
}

Task<Bytes> ProjectsClient::downloadImage(AttachmentDownloadRPC first, std::function<void(std::int64_t)> progress,
                                          std::function<void(const AttachmentDownloadRPC&)> resuming,
                                          std::function<void(const AttachmentDownloadRPC&, const IrohSubscriptionTiming&)>
                                              reportFrame) const {
  // The buffer starts empty and its size serves as the offset in the image, so the first request
  // must begin at byte 0.
  if (!first.isValid() || first.startOffset() != 0) refuse("the first download request is not valid");
  auto irpc = irpc_;
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  // The open window's subscription, closed when the read is given up.
  auto current = std::make_shared<std::pair<std::mutex, std::shared_ptr<IrohSubscription>>>();
  const auto closeCurrent = [executor, current] {
    std::shared_ptr<IrohSubscription> open;
    {
      std::lock_guard lock(current->first);
      // Taking the pointer out under the lock means one subscription is closed once, even when the
      // reader and `unblock` both get here. With none open this does nothing.
      open = std::exchange(current->second, nullptr);
    }
    if (open) support::spawn(executor, [open]() -> Task<void> { co_await open->close(); });
  };
  std::function<Task<Bytes>(std::function<Task<void>()>)> read =
      [irpc, first, progress, resuming, reportFrame, current, closeCurrent](std::function<Task<void>()> touch) -> Task<Bytes> {
    const auto& reference = first.reference;
    const auto total = static_cast<std::size_t>(reference.byteCount);
    Bytes buffer;
    buffer.reserve(total);
    AttachmentDownloadRPC request = first;
    // Counts dropped connections over the whole image, not per window; completing a window does
    // not reset it.
    int resumes = 0;
    while (buffer.size() < total) {
      co_await support::checkCancellation();
      const auto end = static_cast<std::size_t>(request.endOffset());
      std::exception_ptr failure;
      try {
        Bytes body = encodeMessageBytes(request);
        const auto subscription = co_await irpc->subscribe(std::move(body), subscribeTimeoutMs);
        {
          std::lock_guard lock(current->first);
          // From here on `unblock` can find this subscription and close it, which releases a
          // reader waiting for its next frame.
          current->second = subscription;
        }
        // The report closure keeps its own copy of the window, because `request` is reassigned for
        // the next one.
        const AttachmentDownloadRPC window = request;
        peer_bindings::FrameReport report = [reportFrame, window](const IrohSubscriptionTiming& timing) {
          if (reportFrame) reportFrame(window, timing);
        };
        std::exception_ptr windowFailure;
        try {
          while (buffer.size() < end) {
            co_await support::checkCancellation();
            std::optional<Bytes> frame = co_await subscription->next(report);
            if (!frame || frame->empty()) support::raise(ChunkedReadFailure::incompleteResponse, "the window ended early");
            // The loop condition keeps the subtraction from wrapping. With a window ending at 100
            // and 90 bytes held, a frame of 10 completes it and one of 11 is refused, so bytes
            // past the window never reach the buffer.
            if (frame->size() > end - buffer.size()) support::raise(ChunkedReadFailure::resultTooLarge, "a frame crosses the window");
            buffer.insert(buffer.end(), frame->begin(), frame->end());
            // The idle deadline moves only after bytes are stored. Opening a subscription does not
            // touch it, so reconnecting uses up the same 30 s, while a slow but steady download
            // has no overall limit.
            co_await touch();
            if (progress) progress(static_cast<std::int64_t>(buffer.size()));
          }
        } catch (...) {
          windowFailure = std::current_exception();
        }
        // Runs after success and failure alike, so a window's subscription is given up before the
        // next one opens.
        closeCurrent();
        if (windowFailure) std::rethrow_exception(windowFailure);
      } catch (...) {
        failure = std::current_exception();
      }
      // The next request starts at the bytes already held, under a new attempt ID. If a window
      // ending at 64 drops after 40 bytes, the download resumes at 40 and those bytes are not
      // fetched again.
      const AttachmentDownloadRPC next(reference, support::Uuid::random(), static_cast<std::int64_t>(buffer.size()));
      if (failure) {
        // Cancellation comes first, because closing the subscription under the reader can itself
        // make the read fail, and that must not start a resume.
        co_await support::checkCancellation();
        // Only a lost connection is resumed, at most twice. A third loss, a short window or an
        // oversized frame ends the download with its own error.
        if (resumes == 2 || peer_bindings::diagnosticCode(failure) != std::optional<std::string>("connectionFailed")) {
          std::rethrow_exception(failure);
        }
        ++resumes;
        if (resuming) resuming(next);
      }
      request = next;
    }
    co_await support::checkCancellation();
    // The digest covers the joined image, so it also catches windows that fit by length but do not
    // belong together. No partial or unverified image is returned.
    if (crypto::sha256(buffer) != reference.image.sha256) {
      support::raise(history_images::IrohImageArchiveFailure::invalidData, "the image does not match its digest");
    }
    co_return buffer;
  };
  std::function<void()> unblock = closeCurrent;
  co_return co_await withImageReadIdleTimeout(*services_.clock, imageIdleTimeout, std::move(read), std::move(unblock));
}

}  // namespace varn::peer_client
