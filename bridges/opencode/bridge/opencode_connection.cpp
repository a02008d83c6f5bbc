/*
 * Keeps the connection to an opencode server: it finds out which wire dialect the server speaks,
 * makes the HTTP requests and pumps the event stream to subscribers. connect() probes and fixes
 * the dialect, which decides the request paths and the stream the pump reads. Wire events go
 * through the reducer, and the sync events it returns are handed to the subscribers. lock_ guards
 * the shared maps, the reducer and the pump's fields; handlers and stream continuations are called
 * after it is released, since they may come back into the connection.
 */
#include "bridges/opencode/bridge/opencode_connection.h"

#include "bridges/opencode/bridge/opencode_http.h"
#include "bridges/opencode/bridge/opencode_sse_client.h"
#include "bridges/opencode/wire/opencode_error.h"
#include "domain/connection_state.h"
#include "net/https_session.h"
#include "observability/logger.h"
#include "support/scope_exit.h"
#include "support/visit.h"

namespace varn::opencode {

namespace {

using domain::ConnectionState;
using support::Task;

std::shared_ptr<net::HTTPSession> loopbackSession(const support::Executor& executor,
                                                  const std::shared_ptr<support::Clock>& clock) {
  net::HTTPSessionConfiguration configuration;
  configuration.requestTimeout = std::chrono::seconds(300);
  // The base URL may be plain HTTP, as assembleOpenCode's is, so the session has to be told to
  // accept loopback HTTP.
  configuration.allowsLoopbackHTTP = true;
  configuration.clock = clock;
  return net::HTTPSession::make(executor, std::move(configuration));
}

// The password stays out of the descriptor, which host records keep: it
// lives in the credential store and in the connection's `auth` only.
domain::HostDescriptor descriptorOf(const OpenCodeConnection::Options& options) {
  domain::pairing::Opencode payload{options.baseURL, options.auth.username, ""};
  return domain::HostDescriptor{options.descriptorID.value_or("opencode:" + options.baseURL), "OpenCode",
                                domain::PairingPayload(std::move(payload)), false};
}

// The short text of a failed probe step.
std::string probeOutcome(const std::exception& error) {
  // A 503 becomes "http 503" and an undecodable body "decode-fail"; errors of other kinds fall
  // through to their general description. These short texts are joined into the probe trail.
  if (const auto* own = dynamic_cast<const OpenCodeError*>(&error)) {
    if (own->kind() == OpenCodeErrorCode::http) return "http " + std::to_string(own->status());
    if (own->kind() == OpenCodeErrorCode::badPayload) return "decode-fail";
    if (own->kind() == OpenCodeErrorCode::nonHTTPResponse) return "non-http";
  }
  return describeError(error);
}

}  // namespace

std::shared_ptr<OpenCodeConnection> OpenCodeConnection::make(const support::Executor& executor, Options options) {
  return std::make_shared<OpenCodeConnection>(executor, std::move(options));
}

// Members initialise in the order the class declares them, so clock_ has to be declared ahead of
// rest_ and reducer_, whose initialisers read it. The dialect starts as v1 unless forced, and an
// events() call before connect() therefore opens the v1 stream.
OpenCodeConnection::OpenCodeConnection(const support::Executor& executor, Options options)
    : executor_(executor),
      baseURL_(options.baseURL),
      auth_(options.auth),
      descriptorID_(options.descriptorID),
      forcedDialect_(options.forcedDialect),
      clock_(options.clock ? options.clock : support::systemClock()),
      rest_(options.session ? options.session : loopbackSession(executor, clock_)),
      descriptor_(descriptorOf(options)),
      dialect_(options.forcedDialect.value_or(OCWireDialect::v1)),
      reducer_(clock_) {
  // The event stream gets a session apart from the one for requests unless the options pass the
  // same one for both.
  auto eventSession = options.eventSession ? options.eventSession : loopbackSession(executor, clock_);
  std::optional<BasicAuth> sseAuth;
  if (auth_.inUse()) sseAuth = auth_;
  sse_ = OpenCodeSseClient::make(executor, baseURL_, std::move(eventSession), std::move(sseAuth));
}

OpenCodeConnection::~OpenCodeConnection() {
  if (pumpTask_) pumpTask_->cancel();
  // Ends the streams so that their readers stop waiting. The termination handlers hold a weak
  // pointer that has already expired by now, so they do not erase from the map during this loop.
  for (auto& [id, subscriber] : subscribers_) subscriber.continuation.finish();
}

// --- state ---------------------------------------------------------------------------

const domain::HostDescriptor& OpenCodeConnection::descriptor() const { return descriptor_; }

domain::HostCapabilities OpenCodeConnection::capabilities() const { return domain::HostCapabilities::structuredPermissions; }

ConnectionState OpenCodeConnection::state() const {
  return state_.get();
}

domain::HostConnection::StateHandler OpenCodeConnection::onStateChange() const {
  return state_.handler();
}

void OpenCodeConnection::setOnStateChange(StateHandler handler) {
  state_.setHandler(std::move(handler));
}

void OpenCodeConnection::setState(ConnectionState state) {
  state_.set(state);
}

void OpenCodeConnection::setSyncDiagnostic(Diagnostic diagnostic) {
  std::lock_guard lock(lock_);
  syncDiagnostic_ = std::move(diagnostic);
}

void OpenCodeConnection::reportSnapshot(std::string phase, std::string key, std::string value) const {
  std::map<std::string, std::string> fields;
  fields["phase"] = std::move(phase);
  // An empty key reports the phase alone and drops the value.
  if (!key.empty()) fields[key] = std::move(value);
  report("ocSnapshot", std::move(fields));
}

void OpenCodeConnection::reportConnectFailure(const std::exception& error, bool bothFailed) const {
  std::map<std::string, std::string> fields{
      {"outcome", "failed"},
      {"dialect", bothFailed ? "unknown" : std::string(support::rawValue(dialect()))},
      {"detail", describeError(error)}};
  if (const auto* own = dynamic_cast<const OpenCodeError*>(&error); own && own->probeTrail()) {
    fields["probeTrail"] = *own->probeTrail();
  }
  report("ocConnect", std::move(fields));
}

void OpenCodeConnection::reportConnectOnline(const std::string& via) const {
  report("ocConnect", {{"outcome", "online"}, {"dialect", std::string(support::rawValue(dialect()))}, {"via", via}});
}

// Copies the callback under the lock and calls it afterwards, so a diagnostic may call back into
// the connection, and replacing it meanwhile does not destroy the one being run.
void OpenCodeConnection::report(std::string event, std::map<std::string, std::string> fields) const {
  Diagnostic diagnostic;
  {
    std::lock_guard lock(lock_);
    diagnostic = syncDiagnostic_;
  }
  if (diagnostic) diagnostic(std::move(event), std::move(fields));
}

OCWireDialect OpenCodeConnection::dialect() const {
  std::lock_guard lock(lock_);
  return dialect_;
}

std::optional<std::string> OpenCodeConnection::latestAgent(const std::string& sessionID) const {
  std::lock_guard lock(lock_);
  return reducer_.latestAgent(sessionID);
}

void OpenCodeConnection::setOutgoingAgent(std::optional<std::string> agent, std::string sessionID) {
  std::lock_guard lock(lock_);
  // No agent removes the session's entry, and sendMessage then builds its body without one.
  if (agent) {
    outgoingAgentBySession_[sessionID] = *agent;
  } else {
    outgoingAgentBySession_.erase(sessionID);
  }
}

void OpenCodeConnection::setPendingCreateAgent(std::optional<std::string> agent) {
  std::lock_guard lock(lock_);
  pendingCreateAgent_ = std::move(agent);
}

std::optional<std::string> OpenCodeConnection::pendingCreateAgent() const {
  std::lock_guard lock(lock_);
  return pendingCreateAgent_;
}

std::optional<std::string> OpenCodeConnection::takePendingCreateAgent() {
  std::lock_guard lock(lock_);
  // Reads and clears under one lock, so of two concurrent callers just one receives the agent.
  return std::exchange(pendingCreateAgent_, std::nullopt);
}

// --- the HTTP layer --------------------------------------------------------------------

std::string OpenCodeConnection::apiPath(std::string path) const {
  return dialect() == OCWireDialect::v2 ? "api/" + path : path;
}

// Sends one request and returns the raw body. A status outside 200 to 299 becomes an OpenCodeError
// that carries the status, and the answer's body is dropped. Transport errors and cancellation
// pass through unchanged, which the probes rely on to tell them apart.
Task<std::string> OpenCodeConnection::fetchData(std::string method, std::string path, std::optional<std::string> body) {
  net::HTTPRequest request;
  request.method = method;
  request.url = joinURL(baseURL_, path);
  request.headers.add("Accept", "application/json");
  if (auth_.inUse()) request.headers.add("Authorization", auth_.authorizationValue());
  // A request without a body also goes without a Content-Type, as the interrupt's post does.
  if (body) {
    request.headers.add("Content-Type", "application/json");
    request.body = support::Bytes(body->begin(), body->end());
  }
  request.timeout = std::chrono::seconds(300);
  const net::HTTPResponse response = co_await rest_->load(std::move(request), maxBodyBytes);
  if (response.head.status < 200 || response.head.status > 299) throw OpenCodeError::http(response.head.status);
  co_return std::string(response.body.begin(), response.body.end());
}

Task<std::string> OpenCodeConnection::postJSON(std::string path, std::optional<std::string> body) {
  co_return co_await fetchData("POST", std::move(path), std::move(body));
}

// Asks the health path once with the given credentials. Just 401 and 403 count as a rejection; a
// 500, a 404 or a connection failure says nothing about the password and is indeterminate.
Task<OCAuthVerification> OpenCodeConnection::verifyAuth(support::Executor executor, std::string baseURL,
                                                        std::string username, std::string password,
                                                        std::shared_ptr<net::HTTPSession> session) {
  if (!session) session = loopbackSession(executor, support::systemClock());
  net::HTTPRequest request;
  request.url = joinURL(baseURL, "global/health");
  request.headers.add("Accept", "application/json");
  request.headers.add("Authorization", BasicAuth{username, password}.authorizationValue());
  // Much shorter than the 300 seconds of ordinary requests, because the assembly waits for this
  // answer before it builds anything.
  request.timeout = std::chrono::seconds(5);
  int status = 0;
  try {
    const net::HTTPResponse response = co_await session->load(std::move(request), maxBodyBytes);
    status = response.head.status;
  } catch (const std::exception& error) {
    // Cancellation is passed on: turned into a verdict, it would let a cancelled caller carry on.
    if (support::isCancellation(error)) throw;
    co_return OCAuthVerification::indeterminate;  // unreachable or broken: not a wrong password
  }
  if (status >= 200 && status <= 299) co_return OCAuthVerification::ok;
  if (status == 401 || status == 403) co_return OCAuthVerification::rejected;
  co_return OCAuthVerification::indeterminate;
}

// --- connect ----------------------------------------------------------------------------

Task<void> OpenCodeConnection::probeV2Alive(std::optional<std::string> v1Outcome) {
  std::optional<std::string> v2Outcome;
  try {
    const std::string body = co_await fetchData("GET", "api/session");
    // Called for its check alone: a body that is not the expected envelope throws and counts as a
    // failed probe.
    decodeV2ProbeEnvelope(body);
  } catch (const std::exception& error) {
    if (support::isCancellation(error)) throw;
    // A decoding failure here is the decoder's: its whole description.
    v2Outcome = dynamic_cast<const support::DecodeError*>(&error) ? decodeFailureText(error) : probeOutcome(error);
  }
  if (!v2Outcome) co_return;
  // The earlier v1 outcome goes first, for example "v1: http 404; v2: http 401"; with a forced v2
  // there is none, and the trail is just "v2: http 401".
  const std::string trail = v1Outcome ? "v1: " + *v1Outcome + "; v2: " + *v2Outcome : "v2: " + *v2Outcome;
  throw OpenCodeError::probeFailed(trail);
}

// Fixes the dialect, goes online and starts the pump. A forced dialect is probed alone. Otherwise
// v1's health path is tried first, and v2 is probed just when that gave no decodable health. A
// failure sets the state offline, clears the in-flight flag and throws on to the caller.
Task<void> OpenCodeConnection::connect() {
  {
    std::lock_guard lock(lock_);
    // Read by handlePumpEnded: while it is set, the end of a v1 stream does not cost the
    // subscribers their streams.
    connectInFlight_ = true;
  }
  setState(ConnectionState::connecting);
  std::string via = "forced";
  bool bothFailed = false;
  try {
    if (forcedDialect_ == OCWireDialect::v2) {
      {
        std::lock_guard lock(lock_);
        dialect_ = OCWireDialect::v2;
      }
      co_await probeV2Alive(std::nullopt);
    } else if (forcedDialect_ == OCWireDialect::v1) {
      {
        std::lock_guard lock(lock_);
        dialect_ = OCWireDialect::v1;
      }
      const std::string body = co_await fetchData("GET", "global/health");
      std::optional<OCHealth> health;
      try {
        health = decodeOCHealth(body);
      } catch (const support::Error& error) {
        // Wrapped so that probeOutcome recognises the kind and writes "decode-fail", while the
        // error itself keeps the decoder's text.
        throw OpenCodeError::badPayload("OCHealth: " + decodeFailureText(error));
      }
      if (!health->healthy) throw OpenCodeError::unhealthy(health->version);
    } else {
      std::optional<OCHealth> health;
      std::optional<std::string> v1Outcome;
      try {
        const std::string body = co_await fetchData("GET", "global/health");
        try {
          health = decodeOCHealth(body);
        } catch (const support::Error& error) {
          throw OpenCodeError::badPayload("OCHealth: " + decodeFailureText(error));
        }
      } catch (const std::exception& error) {
        if (support::isCancellation(error)) throw;
        v1Outcome = probeOutcome(error);
      }
      // A health body that decodes proves the server speaks v1, even when it says unhealthy. That
      // case throws below without trying v2, and the dialect is already set, so the failure report
      // names v1 and not "unknown".
      if (health) {
        {
          std::lock_guard lock(lock_);
          dialect_ = OCWireDialect::v1;
        }
        if (!health->healthy) throw OpenCodeError::unhealthy(health->version);
        via = "health-json";
      } else {
        try {
          // A probe failure arrives as an OpenCodeError and marks both dialects as failed; a
          // cancellation is not caught here and leaves the mark unset.
          co_await probeV2Alive(v1Outcome);
        } catch (const OpenCodeError&) {
          bothFailed = true;
          throw;
        }
        {
          std::lock_guard lock(lock_);
          // Set after the probe has succeeded, so a failed automatic probe leaves the dialect as
          // it was.
          dialect_ = OCWireDialect::v2;
        }
        via = "api-session-probe";
      }
    }
  } catch (const std::exception& error) {
    const bool cancelled = support::isCancellation(error);
    setState(ConnectionState::offline);
    // A cancelled connect goes offline like a failed one but is not reported as a failure.
    if (!cancelled) reportConnectFailure(error, bothFailed);
    {
      std::lock_guard lock(lock_);
      connectInFlight_ = false;
    }
    throw;
  }
  setState(ConnectionState::online);
  {
    std::lock_guard lock(lock_);
    // Serves subscribers that came before the connection. If their pump reads "event" and the
    // dialect is now v2, it is replaced by one on "api/event"; a pump already on the right path is
    // kept.
    startPumpIfNeededLocked();
  }
  reportConnectOnline(via);
  std::lock_guard lock(lock_);
  connectInFlight_ = false;
}

Task<void> OpenCodeConnection::disconnect() {
  std::vector<Subscriber> taken;
  {
    std::lock_guard lock(lock_);
    if (pumpTask_) pumpTask_->cancel();
    pumpTask_.reset();
    pumpEventPath_.reset();
    // The cancelled pump may still report its end later. The new generation makes handlePumpEnded
    // ignore it, so it cannot end the streams of subscribers that join after this.
    ++pumpGeneration_;
    for (auto& [id, subscriber] : subscribers_) taken.push_back(std::move(subscriber));
    subscribers_.clear();
  }
  // Finished outside the lock because finishing can run the termination handler, which takes lock_
  // to erase the entry. The map is already empty, so that erase finds nothing.
  for (auto& subscriber : taken) subscriber.continuation.finish();
  setState(ConnectionState::offline);
  co_return;
}

// --- subscribers and the pump -------------------------------------------------------------

support::AsyncStream<domain::SyncEvent> OpenCodeConnection::events() {
  auto [stream, continuation] =
      support::makeAsyncStream<domain::SyncEvent>(support::StreamBuffering::oldest(maxSubscriberBacklog));
  const support::Uuid id = support::Uuid::random();
  // Holds the connection weakly, so a stream kept by a reader does not keep the connection alive.
  // A reader that drops its stream is removed from the map here.
  continuation.setOnTermination([weak = weak_from_this(), id](support::StreamTermination) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->lock_);
      self->subscribers_.erase(id);
    }
  });
  {
    std::lock_guard lock(lock_);
    // Must come before the pump is started, which returns at once when there are no subscribers.
    subscribers_.emplace(id, Subscriber{continuation});
    startPumpIfNeededLocked();
  }
  return std::move(stream);
}

// Copies the continuations under the lock and yields outside it, because finishing one leads back
// to lock_ through its termination handler. A subscriber added after the copy does not get this
// event.
void OpenCodeConnection::emit(const domain::SyncEvent& event) {
  std::vector<std::pair<support::Uuid, support::StreamContinuation<domain::SyncEvent>>> targets;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, subscriber] : subscribers_) targets.emplace_back(id, subscriber.continuation);
  }
  for (auto& [id, continuation] : targets) {
    // The buffer keeps its oldest entries, so once it is full the new event is the one dropped.
    // The stream would then have a gap, which is why it is ended and not continued.
    if (std::holds_alternative<support::YieldDropped<domain::SyncEvent>>(continuation.yield(event))) {
      // Too far behind: its stream ends so that its owner resyncs, rather
      // than holding everything that followed.
      logBridgeError("opencode 订阅者积压过多,结束其事件流", "backlog", std::to_string(maxSubscriberBacklog));
      continuation.finish();
    }
  }
}

void OpenCodeConnection::emit(const std::vector<domain::SyncEvent>& events) {
  for (const auto& event : events) emit(event);
}

// The caller holds lock_. Keeps at most one current pump, on the path of the current dialect: no
// subscribers means no stream, a pump on the same path is left alone, and one on another path is
// cancelled and replaced.
void OpenCodeConnection::startPumpIfNeededLocked() {
  if (subscribers_.empty()) return;
  const std::string path = dialect_ == OCWireDialect::v2 ? "api/event" : "event";
  if (pumpTask_) {
    if (pumpEventPath_ == path) return;
    pumpTask_->cancel();
    // Raised before the new pump takes its number. With generation 4 replaced by 5, the old pump's
    // late end still carries 4 and is ignored.
    ++pumpGeneration_;
    pumpTask_.reset();
  }
  const std::int64_t generation = pumpGeneration_;
  auto stream = sse_->events(path);
  pumpEventPath_ = path;
  pumpTask_ = support::spawnWeak(
      executor_, weak_from_this(),
      [stream = std::move(stream), generation](std::weak_ptr<OpenCodeConnection> weak) mutable -> Task<void> {
        if (weak.expired()) co_return;
        for (;;) {
          std::optional<OCEvent> event;
          try {
            // Waits without a strong reference, so an idle stream does not keep the connection
            // alive. The reference is taken after an event arrives and is let go before the next
            // wait.
            event = co_await stream.next();
          } catch (const std::exception& error) {
            if (!support::isCancellation(error)) throw;
            // Abandoned: its end is a stale one.
          }
          auto self = weak.lock();
          if (!self) co_return;
          // No value means that the stream ended or the wait was cancelled; the generation tells
          // handlePumpEnded which pump this was.
          if (!event) {
            self->handlePumpEnded(generation);
            co_return;
          }
          self->handleWireEvent(*event);
        }
      });
}

// Reduces one wire event and emits what comes out of it, in order. An event that names no session
// is logged and dropped before it reaches the reducer.
void OpenCodeConnection::handleWireEvent(const OCEvent& event) {
  const auto sessionID = sessionIDOfEvent(event);
  if (!sessionID) {
    logBridgeError("opencode SSE 事件缺 sessionID,已丢弃:%{public}s", "type", std::string(support::rawValue(event.type)));
    return;
  }
  std::vector<domain::SyncEvent> events;
  std::optional<std::string> advance;
  {
    std::lock_guard lock(lock_);
    events = reducer_.apply(event, *sessionID);
    // Read under the same lock as apply, so it belongs to this event. When apply returned nothing,
    // no advance is emitted.
    if (!events.empty()) advance = reducer_.lastSequenceAdvance();
  }
  for (const auto& out : events) {
    if (const auto* added = out.as<domain::sync_event::PermissionAdded>()) {
      std::lock_guard lock(lock_);
      // Recorded before the event goes out, so a subscriber that answers at once finds the session
      // in respondToPermission.
      pendingPermissionSessions_[added->request.id] = added->request.agentID;
    }
    emit(out);
  }
  // Comes after the event's own output, so a subscriber that stores the sequence has already been
  // handed what it covers.
  if (advance) emit(domain::sync_event::SequenceAdvanced{*advance});
}

// Handles the end of a pump in one of three ways. A current v1 stream that ends during connect()
// just clears the pump's fields and keeps the subscribers, for connect() to start another. An end
// from an older generation is ignored. Otherwise the subscribers' streams are finished and an
// online or degraded connection goes offline.
void OpenCodeConnection::handlePumpEnded(std::int64_t generation) {
  std::vector<Subscriber> taken;
  bool wasOnline = false;
  {
    std::lock_guard lock(lock_);
    // A v2 server may not serve "event", and a pump started before the dialect is known would then
    // end early. Dropping the subscribers for that would lose them just before the right stream
    // opens.
    if (generation == pumpGeneration_ && connectInFlight_ && pumpEventPath_ == "event") {
      pumpTask_.reset();
      pumpEventPath_.reset();
      logBridgeError("opencode SSE 缺省泵早夭(connect 在途窗),订阅者保留待重建");
      return;
    }
    if (generation != pumpGeneration_) return;
    ++pumpGeneration_;
    pumpTask_.reset();
    pumpEventPath_.reset();
    for (auto& [id, subscriber] : subscribers_) taken.push_back(std::move(subscriber));
    subscribers_.clear();
    const ConnectionState now = state_.get();
    wasOnline = now == ConnectionState::online || now == ConnectionState::degraded;
  }
  for (auto& subscriber : taken) subscriber.continuation.finish();
  // The state changes just from online or degraded, so a connection that is still connecting or
  // already offline gets no further change from here.
  if (wasOnline) setState(ConnectionState::offline);
}

}  // namespace varn::opencode
