// Writes to the daemon and the matching of its replies. Typed requests park
// in the sync state, raw payload requests in the bridge's own table; either
// way every waiter is resolved once: by its reply, an error reply, its time
// limit, its caller's cancellation, or the loss of the link. Both tables are
// bounded. Creation replies and provider-refresh replies are claimed here
// before normal parsing.

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/bridge/paseo_link.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_reply_reads.h"
#include "support/json_library.h"

namespace varn::paseo {

using support::Json;
using support::Task;

namespace {

// The reply must be yielded before the finish, since a stream that ends empty is read by
// `awaitPayload` as a cancellation. The one-slot buffer keeps the reply for a waiter that has not
// begun to wait.
void resolve(support::StreamContinuation<PaseoBridge::PayloadReply>& continuation, PaseoBridge::PayloadReply reply) {
  continuation.yield(std::move(reply));
  continuation.finish();
}

}  // namespace

// --- writes ----------------------------------------------------------------------------------

std::optional<PaseoBridge::SentFrame> PaseoBridge::prepareRawSend(const PaseoClientMessage& message,
                                                                  std::optional<std::int64_t> expectedEpoch) {
  // An empty result means nothing will be sent: the message could not be encoded, there is no
  // link, or the expected epoch no longer holds. The caller does the actual send, so it decides
  // whether to wait for the write.
  std::string text;
  try {
    text = PaseoWireCodec::encode(message);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::shared_ptr<PaseoLink> link;
  {
    std::lock_guard lock(mutex_);
    // With an expected epoch the link is handed out only while that epoch is current and the
    // bridge is online; epoch 4 against a current 5 gets none. Without one, whatever link exists
    // is taken, which also allows sends before the bridge is online.
    if (!expectedEpoch || (*expectedEpoch == connectionEpoch_ && currentState_.get() == domain::ConnectionState::online)) {
      link = session_;
    }
  }
  if (!link) return std::nullopt;
  // The tap runs before the caller sends, so the capture has the request ahead of its reply.
  // Uncaptured messages skip the tap but are sent all the same.
  if (!PaseoFrameLabels::isUncapturedMessage(message)) {
    const auto classified = PaseoFrameLabels::outboundClassification(message);
    tapOutbound(text, classified.kind, classified.route, classified.correlationIDs);
  }
  return SentFrame{std::move(link), std::move(text)};
}

// Reports nothing back: a value that is not an object, a failed encoding and a missing link all
// end in a plain return. A caller that waits for a reply must therefore have its own time limit
// running, as both `sendSessionPayload` overloads do.
void PaseoBridge::sendRawObject(const Json& object) {
  if (!object.is_object()) return;
  std::string text;
  try {
    text = PaseoWireCodec::writeText(object);
  } catch (const std::exception&) {
    return;  // an object the codec cannot write is not sent; a raw send reports nothing
  }
  std::shared_ptr<PaseoLink> link;
  {
    std::lock_guard lock(mutex_);
    // The count rises before the link is checked, so it counts session sends attempted, not frames
    // delivered.
    if (const std::string* type = reply::string(object, "type"); type && *type == "session") ++outboundSessionSends_;
    link = session_;
  }
  if (!link) return;
  // The default route stands when the message has no string "type". The ids go in with the request
  // id first and the agent id second, and either may be absent.
  std::string route = "daemon_rpc";
  std::vector<std::string> correlationIDs;
  if (const auto message = object.find("message"); message != object.end() && message->is_object()) {
    if (const std::string* type = reply::string(*message, "type")) route = PaseoFrameLabels::outboundRoute(*type);
    if (const std::string* requestId = reply::string(*message, "requestId")) correlationIDs.push_back(*requestId);
    if (const std::string* agentId = reply::string(*message, "agentId")) correlationIDs.push_back(*agentId);
  }
  tapOutbound(text, "session", route, correlationIDs);
  link->send(std::move(text));
}

Task<void> PaseoBridge::writeAndWait(SentFrame frame) {
  // The link reports the outcome of the write through the continuation. A stream that ends without
  // a result counts as cancellation; a result that carries an error becomes `notConnected` with
  // the link's text.
  auto [written, continuation] = support::makeAsyncStream<PaseoWriteResult>(support::StreamBuffering::oldest(1));
  frame.link->send(std::move(frame.text), std::move(continuation));
  const std::optional<PaseoWriteResult> result = co_await written.next();
  if (!result) support::throwCancellation();
  if (result->error) support::raise(PaseoBridgeError::notConnected, *result->error);
}

// --- typed requests ----------------------------------------------------------------------------

Task<PaseoInboundSession> PaseoBridge::request(PaseoOutboundSession outbound, bool projectDirectory,
                                               support::Duration timeout) {
  // The reply id is the key for everything that follows, so a message that expects no reply is
  // refused before anything has been registered.
  const std::optional<std::string> requestId = outbound.replyRequestId();
  if (!requestId) support::raise(PaseoBridgeError::unsupportedPayload, "fire-and-forget");
  {
    std::lock_guard lock(mutex_);
    // The bound, the duplicate test and the insert share one lock; otherwise two calls with the
    // same id could both pass. A duplicate is refused with the same "request capacity" error as a
    // full table.
    if (pendingTypedRequests_.size() >= kMaxPendingRequests || pendingTypedRequests_.contains(*requestId)) {
      support::raise(PaseoBridgeError::unsupportedPayload, "request capacity");
    }
    pendingTypedRequests_.insert(*requestId);
  }
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  // Frees the id's slot when the coroutine frame goes, whether by return, exception or
  // destruction. Without it, failed requests would use up the capacity and block their ids.
  struct Done {
    std::weak_ptr<PaseoBridge> bridge;
    std::string requestId;
    ~Done() {
      if (auto self = bridge.lock()) {
        std::lock_guard lock(self->mutex_);
        self->pendingTypedRequests_.erase(requestId);
      }
    }
  } done{weak(), *requestId};

  auto [replies, continuation] = support::makeAsyncStream<PaseoSessionReply>(support::StreamBuffering::oldest(1));
  // A caller that gives up leaves no waiter behind in the sync state.
  continuation.setOnTermination([weakState = std::weak_ptr<PaseoSyncState>(state), id = *requestId,
                                 executor = executor_](support::StreamTermination why) {
    // A wait that ended normally has had its waiter called already, so cancellation alone needs
    // clean-up. `abandon` is a coroutine and this callback is not, hence the spawn, which holds
    // the sync state weakly.
    if (why != support::StreamTermination::cancelled) return;
    support::spawn(executor, [weakState, id]() -> Task<void> {
      if (auto target = weakState.lock()) co_await target->abandon(id);
    });
  });
  PaseoSessionWaiter waiter = [producer = continuation](PaseoSessionReply reply) mutable {
    producer.yield(std::move(reply));
    producer.finish();
  };
  // The waiter is registered before the frame is sent. In the other order a quick reply could
  // reach the sync state while nobody was waiting for it.
  co_await state->registerRequest(*requestId, std::move(waiter), projectDirectory);
  // Having no frame to send raises no error here: the waiter stays registered and the timer below
  // bounds the wait.
  if (auto frame = prepareRawSend(client_message::Session{outbound}, std::nullopt)) {
    frame->link->send(std::move(frame->text));
  }
  // The time limit is delivered as an `RpcError` for the same id through `fulfill`, so it takes
  // the path of a real reply and the sync state settles which of the two comes first.
  support::ScopedTask<void> timer(support::spawn(
      executor_, [weakState = std::weak_ptr<PaseoSyncState>(state), id = *requestId, clock = clock_, timeout]() -> Task<void> {
        co_await clock->sleep(timeout);
        if (auto target = weakState.lock()) {
          const PaseoInboundSession timedOut(inbound::RpcError{id, "timeout"});
          co_await target->fulfill(id, timedOut);
        }
      }));
  const std::optional<PaseoSessionReply> reply = co_await replies.next();
  // The stream can end empty for two reasons. The caller's own cancellation state tells them
  // apart: cancelled rethrows the cancellation, anything else is reported as a lost connection.
  if (!reply) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) support::throwCancellation();
    support::raise(PaseoBridgeError::notConnected);
  }
  if (reply->error) std::rethrow_exception(reply->error);
  co_return std::move(*reply->session);
}

// --- raw payloads -------------------------------------------------------------------------------

Task<Json> PaseoBridge::awaitPayload(support::AsyncStream<PayloadReply> stream) {
  // Common end of both payload overloads. An empty stream means cancellation, a stored exception
  // is rethrown in the caller's context, and a payload that is not a JSON object is refused, so
  // callers can look up fields without testing for that first.
  const std::optional<PayloadReply> reply = co_await stream.next();
  if (!reply) support::throwCancellation();
  if (reply->error) std::rethrow_exception(reply->error);
  if (!reply->payload || !reply->payload->is_object()) {
    support::raise(PaseoBridgeError::unsupportedPayload, "invalid response object");
  }
  // The payload is shared and const, so the caller gets its own copy.
  co_return *reply->payload;
}

std::pair<std::string, std::string> PaseoBridge::payloadHead(const Json& message) const {
  // Checks a raw message before anything is stored for it and returns its request id and type. A
  // missing or empty id throws, since no reply could be matched. A missing type becomes an empty
  // string and is still classified below.
  const std::string* requestId = reply::string(message, "requestId");
  if (!requestId || requestId->empty()) {
    support::raise(PaseoBridgeError::unsupportedPayload, "session object without requestId");
  }
  const std::string* typeText = reply::string(message, "type");
  std::string type = typeText ? *typeText : std::string();
  // During replay, requests are limited to those whose route the taxonomy lists as read-only;
  // others throw here, before they take a slot in the table.
  if (isReplay() && !PaseoRouteTaxonomy::isReadOnly(PaseoFrameLabels::outboundRoute(type))) {
    support::raise(PaseoBridgeError::replayReadOnly);
  }
  return {*requestId, std::move(type)};
}

Task<Json> PaseoBridge::sendSessionPayload(Json message) {
  const std::pair<std::string, std::string> head = payloadHead(message);
  const std::string requestId = head.first;
  const std::string type = head.second;
  // Both creation types get the creation time limit, but only "agent.create.request" counts as a
  // start, whose tracking outlives the first reply.
  const bool creating = type == "create_agent_request" || type == "agent.create.request";
  const bool creationStart = type == "agent.create.request";
  const support::Duration limit = creating ? createSessionTimeout : nonCreateSessionTimeout;
  // A read of one page of the agents names some of them, not the directory:
  // the sync state merges its reply instead of taking it for the whole list.
  const bool agentPage = type == "fetch_agents_request" && message.contains("page");
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  // The mark must be in place before the request goes out, because the sync state consults it when
  // the reply arrives.
  if (agentPage) co_await state->notePagedDirectoryRead(requestId);
  const auto forgetPage = [agentPage, weakState = std::weak_ptr<PaseoSyncState>(state), requestId,
                           executor = executor_] {
    if (!agentPage) return;
    support::spawn(executor, [weakState, requestId]() -> Task<void> {
      if (auto target = weakState.lock()) co_await target->forgetPagedDirectoryRead(requestId);
    });
  };

  auto [replies, continuation] = support::makeAsyncStream<PayloadReply>(support::StreamBuffering::oldest(1));
  // A caller that gives up ends its wait; a creation start keeps its tracking.
  continuation.setOnTermination([weak = weak(), requestId, creationStart, executor = executor_](support::StreamTermination why) {
    if (why != support::StreamTermination::cancelled) return;
    // Posting runs the failure later on the executor and not inside the stream's termination
    // callback, so `mutex_` is not taken in whatever context the stream was terminated. The weak
    // pointer lets the bridge go in the meantime.
    boost::asio::post(executor, [weak, requestId, creationStart] {
      if (auto self = weak.lock()) self->failPayload(requestId, support::cancellationError(), creationStart);
    });
  });
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    // The entry has no owner (the null pointer), which sets it apart from the budgeted overload's
    // entries and is why `consumeCreationLifecycle` takes it with a null owner.
    if (!payloads_.admit(requestId, PendingPayload{nullptr, continuation})) {
      refused = true;
    } else {
      const std::string* key = reply::string(message, "idempotencyKey");
      // Ties the request id to the operation's idempotency key, by which
      // `consumeCreationLifecycle` later finds it. This happens under the same lock as the
      // admission, so no reply can see the entry without its tracking.
      if ((type == "agent.create.request" || type == "creation.subscribe.request") && key) {
        payloads_.track(requestId, *key, creationStart);
      }
    }
  }
  if (refused) {
    forgetPage();
    support::raise(PaseoBridgeError::unsupportedPayload, "request capacity");
  }
  // The table holds the producer end from here; this frame keeps none.
  { [[maybe_unused]] auto dropped = std::move(continuation); }

  // Sent after the entry and its tracking exist, so even an immediate reply finds its waiter.
  sendRawObject(Json{{"type", "session"}, {"message", message}});
  // For a creation start the time-out ends the wait but, through `creationStart`, keeps the
  // tracking: a late update can still feed those who watch the operation's progress.
  startTimer(limit, [requestId, creationStart](PaseoBridge& self) {
    self.failPayload(requestId, paseoFailure(PaseoBridgeError::rpcFailure, "timeout"), creationStart);
  });
  if (creationStart) {
    // Bounds the tracking that replies and time-outs leave behind. When a start expires, its
    // watchers are finished as well, under the same lock, so `watchCreationProgress` cannot add a
    // watcher between the two steps.
    startTimer(creationProgressLifetime, [requestId](PaseoBridge& self) {
      std::lock_guard lock(self.mutex_);
      if (const auto operationID = self.payloads_.expireStart(requestId)) {
        self.creationLifecycle_->finishWatching(*operationID);
      }
    });
  }
  std::optional<Json> reply;
  std::exception_ptr failure;
  // The page mark is dropped on failure alone. On success it has to stay, because `consume`
  // settles this waiter before it hands the same reply to `translate`, which still needs to know
  // that the list is partial.
  try {
    reply = co_await awaitPayload(std::move(replies));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No reply came (time-out, cancellation, the link went): no mark stays behind.
    forgetPage();
    std::rethrow_exception(failure);
  }
  co_return std::move(*reply);
}

Task<Json> PaseoBridge::sendSessionPayload(Json message, PaseoRPCBudget budget) {
  // This overload works to the caller's deadline and cancellation test instead of a fixed limit.
  // It tracks no creations and marks no paged reads; those belong to the overload above.
  const std::pair<std::string, std::string> head = payloadHead(message);
  const std::string requestId = head.first;
  const std::string type = head.second;
  // These requests may use all of the remaining budget. A provider refresh that names a "cwd" is
  // not among them and stays under the ordinary limit.
  const bool fullBudget = type == "get_providers_snapshot_request" ||
                          (type == "refresh_providers_snapshot_request" && !message.contains("cwd"));
  // A token that identifies this one call. Timer and cancellation pass it along with the request
  // id, so a late one cannot settle an entry that another call has since made under the same id.
  const auto owner = std::make_shared<BudgetOwner>();

  auto [replies, continuation] = support::makeAsyncStream<PayloadReply>(support::StreamBuffering::oldest(1));
  continuation.setOnTermination([weak = weak(), requestId, owner, executor = executor_](support::StreamTermination why) {
    if (why != support::StreamTermination::cancelled) return;
    boost::asio::post(executor, [weak, requestId, owner] {
      if (auto self = weak.lock()) self->cancelOwnedPayload(requestId, owner);
    });
  });
  enum class Admission { alreadyFinished, admitted, refused } admission;
  {
    std::lock_guard lock(mutex_);
    // A cancellation may run before the entry exists. `cancelOwnedPayload` then marks the owner
    // finished, and this test keeps a call that was already given up from being admitted.
    if (owner->finished) {
      admission = Admission::alreadyFinished;
    } else if (payloads_.admit(requestId, PendingPayload{owner, continuation})) {
      owner->admitted = true;
      admission = Admission::admitted;
    } else {
      admission = Admission::refused;
    }
  }
  if (admission == Admission::alreadyFinished) support::throwCancellation();
  if (admission == Admission::refused) support::raise(PaseoBridgeError::unsupportedPayload, "request capacity");
  { [[maybe_unused]] auto dropped = std::move(continuation); }

  // Both cancellation sources are read before the lock is taken: a coroutine should not suspend
  // while holding it, and the budget's test is the caller's code.
  const bool callerCancelled = support::isCancelled(co_await support::cancellationState);
  const bool cancelled = (budget.isCancelled && budget.isCancelled()) || callerCancelled;
  enum class Next { stop, cancel, send, timeout } next = Next::stop;
  support::Duration wait{};
  std::optional<PendingPayload> taken;
  {
    std::lock_guard lock(mutex_);
    // The entry may have been settled since its admission. Then `next` stays `stop`, nothing is
    // sent, and the wait at the end picks up whatever was buffered.
    if (!owner->finished && payloads_.waits(requestId, owner)) {
      // Cancellation wins over an expired deadline, and exactly zero time left counts as expired.
      // Supposing an ordinary limit of 30 s, 5 s remaining gives a wait of 5 s and 50 s remaining
      // gives 30 s, or the full 50 s for a full-budget request.
      const support::Duration remaining = budget.deadline - clock_->monotonicNow();
      if (cancelled) {
        next = Next::cancel;
      } else if (remaining > support::Duration::zero()) {
        next = Next::send;
        wait = fullBudget ? remaining : std::min<support::Duration>(remaining, nonCreateSessionTimeout);
      } else {
        next = Next::timeout;
      }
      // Removing the entry in the same critical section as the decision leaves no gap in which a
      // reply could settle it too.
      if (next != Next::send) taken = payloads_.take(requestId, owner);
    }
  }
  if (taken) {
    // The outcome goes into the call's own stream and is not thrown here, so cancelled, timed-out
    // and answered calls all leave through the `awaitPayload` at the end.
    resolve(taken->continuation, PayloadReply{nullptr, next == Next::cancel
                                                                ? support::cancellationError()
                                                                : paseoFailure(PaseoBridgeError::rpcFailure, "timeout")});
  }
  if (next == Next::send) {
    sendRawObject(Json{{"type", "session"}, {"message", message}});
    startTimer(wait, [requestId, owner](PaseoBridge& self) {
      self.failOwnedPayload(requestId, owner, paseoFailure(PaseoBridgeError::rpcFailure, "timeout"));
    });
  }
  co_return co_await awaitPayload(std::move(replies));
}

void PaseoBridge::fulfillPayload(const std::string& requestId, Json payload, bool preserveCreation) {
  // Whoever takes the entry out under the lock is the one to resolve it, so a reply racing a
  // time-out cannot answer twice. Resolving waits until the lock is released because it may wake
  // the waiter. An id without an entry is ignored; `preserveCreation` decides whether the creation
  // tracking stays.
  std::optional<PendingPayload> taken;
  {
    std::lock_guard lock(mutex_);
    taken = payloads_.settle(requestId, preserveCreation);
  }
  if (taken) resolve(taken->continuation, PayloadReply{std::make_shared<const Json>(std::move(payload)), nullptr});
}

void PaseoBridge::failPayload(const std::string& requestId, std::exception_ptr error, bool preserveCreation) {
  // The counterpart of `fulfillPayload` for errors, with the same rule for the entry;
  // `awaitPayload` rethrows the exception to the caller.
  std::optional<PendingPayload> taken;
  {
    std::lock_guard lock(mutex_);
    taken = payloads_.settle(requestId, preserveCreation);
  }
  if (taken) resolve(taken->continuation, PayloadReply{nullptr, std::move(error)});
}

void PaseoBridge::failOwnedPayload(const std::string& requestId, const std::shared_ptr<BudgetOwner>& owner,
                                   std::exception_ptr error) {
  std::optional<PendingPayload> taken;
  {
    std::lock_guard lock(mutex_);
    // Takes the entry only if it belongs to this owner, so the timer of a finished call leaves a
    // newer request with the same id alone.
    if (!owner->finished) taken = payloads_.take(requestId, owner);
  }
  if (taken) resolve(taken->continuation, PayloadReply{nullptr, std::move(error)});
}

void PaseoBridge::cancelOwnedPayload(const std::string& requestId, const std::shared_ptr<BudgetOwner>& owner) {
  std::optional<PendingPayload> taken;
  {
    std::lock_guard lock(mutex_);
    if (owner->finished) return;
    // The call has not reached its admission yet, so there is no entry to take. Marking the owner
    // finished makes the call stop there with a cancellation.
    if (!owner->admitted) {
      owner->finished = true;
      return;
    }
    taken = payloads_.take(requestId, owner);
  }
  if (taken) resolve(taken->continuation, PayloadReply{nullptr, support::cancellationError()});
}

// --- creation and provider-refresh replies -------------------------------------------------------

bool PaseoBridge::consumeCreationLifecycle(const std::optional<PaseoServerEnvelope>& envelope) {
  // True means the frame is used up and `consume` stops; false lets it go on to normal parsing.
  // Envelopes without a session message, a type or a payload object are left to the parser.
  if (!envelope || envelope->type != "session" || !envelope->message) return false;
  const PaseoJsonObject* message = envelope->message->objectValue();
  const std::string* type = message ? PaseoRawJSON::stringAt(*message, "type") : nullptr;
  const PaseoJsonObject* payload = message ? PaseoRawJSON::objectAt(*message, "payload") : nullptr;
  if (!type || !payload) return false;
  const std::string& messageType = *type;
  if (messageType == "status") {
    const std::string* status = PaseoRawJSON::stringAt(*payload, "status");
    if (status && *status == "server_info") {
      const PaseoJsonObject* features = PaseoRawJSON::objectAt(*payload, "features");
      // A hello without "features", or without the flag, negotiates the lifecycle off. The result
      // stays false so that `consume` still treats the message as the hello reply.
      creationLifecycle_->negotiate(features ? PaseoRawJSON::boolAt(*features, "creationLifecycle").value_or(false)
                                             : false);
    }
    return false;
  }
  const bool update = messageType == "agent.create.update";
  const bool response = messageType == "agent.create.response";
  const bool subscription = messageType == "creation.subscribe.response";
  if (!update && !response && !subscription) return false;
  if (!creationLifecycle_->supported()) return true;  // dropped: the daemon announced no lifecycle

  const std::optional<std::string> requestId = PaseoRawJSON::optionalStringAt(*payload, "requestId");
  std::optional<std::pair<std::string, bool>> entry;  // operation id, is a creation start
  {
    std::lock_guard lock(mutex_);
    // The entry tells which operation the request was made for and whether it started it. An
    // update may carry no request id; it is matched further down by its operation alone.
    if (requestId) entry = payloads_.creation(*requestId);
  }
  const auto invalid = [] {
    return paseoFailure(PaseoBridgeError::unsupportedPayload, "invalid creation response");
  };
  const PaseoJsonObject* record = nullptr;
  if (update) {
    record = payload;
  } else {
    if (!entry) return true;  // an answer to no request of this bridge
    // A create response must answer a start and a subscribe response must not. A reply of the
    // wrong kind is swallowed and its waiter left as it is.
    if ((response && !entry->second) || (subscription && entry->second)) return true;
    record = PaseoRawJSON::objectAt(*payload, response ? "creation" : "snapshot");
  }
  const std::string* operationID = record ? PaseoRawJSON::stringAt(*record, "idempotencyKey") : nullptr;
  // Without an operation id the record cannot be attached to anything. A subscriber receives the
  // payload as it stands, a creation request fails, and a message without a known request is
  // dropped.
  if (!record || !operationID) {
    if (!requestId || !entry) return true;
    if (subscription) {
      fulfillPayload(*requestId, PaseoRawJSON::plainObject(*payload), false);
    } else {
      failPayload(*requestId, invalid(), false);
    }
    return true;
  }
  std::vector<std::string> matches;
  {
    std::lock_guard lock(mutex_);
    matches = payloads_.tracking(*operationID);
  }
  // A request tracked under key k1 whose reply carries k2 is failed instead of being given another
  // operation's result.
  if (entry && entry->first != *operationID) {
    if (requestId) failPayload(*requestId, invalid(), false);
    return true;
  }
  if (matches.empty()) return true;  // no request of this bridge tracks the operation
  const Json plainRecord = PaseoRawJSON::plainObject(*record);
  domain::ThreadCreationStatus status;
  try {
    // Stores the record for progress watchers and derives the status. A record it rejects with
    // `support::Error` fails the request named in the message and goes no further.
    status = creationLifecycle_->record(plainRecord, *operationID, hostDescriptor_.id);
  } catch (const support::Error&) {
    if (requestId) failPayload(*requestId, invalid(), false);
    return true;
  }
  using Phase = domain::ThreadCreationStatus::Phase;
  const std::string* recordPhase = PaseoRawJSON::stringAt(*record, "phase");
  // The raw phase is consulted as well: a record that says "failed" but maps to an unknown status
  // still ends the operation, so its waiters are not kept for updates.
  const bool terminal = status.phase == Phase::completed || status.phase == Phase::failed ||
                        (recordPhase && *recordPhase == "failed" && status.phase == Phase::unknown);
  const auto reply = [&](const std::string& request) { return Json{{"requestId", request}, {"creation", plainRecord}}; };
  for (const std::string& request : matches) {
    bool isStart = false;
    {
      // Locked anew in each round and released before settling, because `fulfillPayload` takes
      // `mutex_` itself.
      std::lock_guard lock(mutex_);
      isStart = payloads_.startedCreation(request);
    }
    if (!isStart) continue;
    // A finished operation answers its starts and drops their tracking. The waiters get a rebuilt
    // reply with their own request id, since the message at hand may be an update or the answer to
    // a different request.
    if (terminal) {
      fulfillPayload(request, reply(request), false);
    } else if (update) {
      // The waiter learns of the start; the tracking stays for later updates.
      std::optional<PendingPayload> taken;
      {
        std::lock_guard lock(mutex_);
        taken = payloads_.take(request, nullptr);
      }
      if (taken) resolve(taken->continuation, PayloadReply{std::make_shared<const Json>(reply(request)), nullptr});
    }
  }
  if (update) return true;
  if (!requestId) return true;
  // Tracking survives only a create response that is not final: one still in progress passes true,
  // one that is completed or failed passes false, and a subscribe response always passes false.
  fulfillPayload(*requestId, PaseoRawJSON::plainObject(*payload), response && !terminal);
  return true;
}

bool PaseoBridge::consumeRefreshProvidersSnapshot(const std::optional<PaseoServerEnvelope>& envelope) {
  if (!envelope || envelope->type != "session" || !envelope->message) return false;
  const PaseoJsonObject* message = envelope->message->objectValue();
  const std::string* type = message ? PaseoRawJSON::stringAt(*message, "type") : nullptr;
  if (!type || *type != "refresh_providers_snapshot_response") return false;
  const PaseoJsonObject* payload = PaseoRawJSON::objectAt(*message, "payload");
  const std::string* requestId = payload ? PaseoRawJSON::stringAt(*payload, "requestId") : nullptr;
  // A reply without a usable request id settles nobody but is still consumed, so this message type
  // never reaches the parser or the sync state.
  if (requestId && !requestId->empty()) fulfillPayload(*requestId, PaseoRawJSON::plainObject(*payload), false);
  return true;
}

std::optional<support::AsyncStream<domain::ThreadCreationStatus>> PaseoBridge::watchCreationProgress(
    const std::string& operationID) {
  using Phase = domain::ThreadCreationStatus::Phase;
  // The lock is held across the test and the `watch` call, so a start cannot expire in between and
  // leave a watcher nobody finishes. It also means `creationLifecycle_` must not call back into
  // code that takes `mutex_`.
  std::lock_guard lock(mutex_);
  if (const auto status = creationLifecycle_->status(operationID);
      status && (status->phase == Phase::completed || status->phase == Phase::failed)) {
    // A completed or failed operation can be watched even after its tracking is gone. One still in
    // progress needs a tracked start; otherwise the caller gets nothing instead of a stream that
    // might stay silent.
    return creationLifecycle_->watch(operationID);
  }
  if (payloads_.startTracks(operationID)) return creationLifecycle_->watch(operationID);
  return std::nullopt;
}

// --- the channels handed out -------------------------------------------------------------------------

PaseoWorkspaceFiles PaseoBridge::workspaceFiles(std::string cwd) {
  // The channel holds the bridge strongly: as long as the returned object or a copy of this
  // callback lives, the bridge does too.
  return PaseoWorkspaceFiles(std::move(cwd), [self = shared_from_this()](Json request) {
    return self->sendSessionPayload(std::move(request));
  });
}

PaseoThreadCreation::Configuration PaseoBridge::threadCreationConfiguration() {
  PaseoThreadCreation::Configuration configuration;
  configuration.hostID = hostDescriptor_.id;
  // Unlike the workspace channel, this holds the bridge weakly, so a stored configuration does not
  // prolong its life. Once a call has begun, `self` keeps the bridge alive until that call is
  // done; a call after the release raises `notConnected`.
  configuration.daemonRPC = [weak = weak()](Json request) -> Task<Json> {
    auto self = weak.lock();
    if (!self) support::raise(PaseoBridgeError::notConnected, "the bridge was released");
    co_return co_await self->sendSessionPayload(std::move(request));
  };
  configuration.budgetedDaemonRPC = [weak = weak()](Json request, PaseoRPCBudget budget) -> Task<Json> {
    auto self = weak.lock();
    if (!self) support::raise(PaseoBridgeError::notConnected, "the bridge was released");
    co_return co_await self->sendSessionPayload(std::move(request), std::move(budget));
  };
  // Shared with the bridge, so the creation code sees the same negotiated support and the same
  // records that `consumeCreationLifecycle` writes.
  configuration.lifecycle = creationLifecycle_;
  configuration.clock = clock_;
  PaseoThreadCreation::withLocalGit(configuration);
  return configuration;
}

}  // namespace varn::paseo
