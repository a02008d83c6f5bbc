/*
 * Runs HTTP exchanges on one strand per session, which guards the idle connections, the running
 * exchanges and their flags. Loading or streaming checks the URL, builds an exchange and hops to
 * the strand, where begin finds or opens a connection, writes the request and reads the head.
 * readPiece then delivers the body until end pools or closes the connection. A watchdog task and
 * the stop calls break off a blocked step by setting a flag and then closing its socket; the
 * resumed step turns that flag into the error it throws.
 */
#include "net/https_session.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <map>

#include "net/detail/socket_target.h"
#include "net/detail/tls_client_context.h"
#include "net/url_transport_error.h"
#include "support/actor.h"
#include "support/error.h"
#include "support/task_handle.h"
#include "support/text.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::net {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using support::Instant;
using support::Task;

namespace {

// Bytes read from the socket per step.
constexpr std::size_t readChunkBytes = 16 * 1024;
// The largest response head taken.
constexpr std::uint32_t headerLimitBytes = 64 * 1024;
// Idle connections kept per host and port.
constexpr std::size_t idleConnectionsPerHost = 6;

// A socket target with the key of the connections that serve it.
struct HTTPTarget : detail::SocketTarget {
  std::string key;
};

// A host that only this machine answers: an IPv4 loopback address, ::1 or
// "localhost". Names other than "localhost" are not resolved for this.
bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  return !ec && address.is_loopback();
}

// None when the URL does not parse or its scheme is not taken. The key joins scheme, host and
// port, as in "https relay.example 443", so a plain connection is never handed to a TLS request
// for the same host and port.
std::optional<HTTPTarget> httpTargetOf(std::string_view url, bool allowsLoopbackHTTP) {
  auto parsed = detail::socketTargetOf(url);
  if (!parsed) return std::nullopt;
  const bool plain = parsed->scheme == "http" && allowsLoopbackHTTP && isLoopbackHost(parsed->host);
  if (parsed->scheme != "https" && !plain) return std::nullopt;
  HTTPTarget target{std::move(*parsed), {}};
  target.key = target.scheme + " " + target.host + " " + target.port;
  return target;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, without the locale; other bytes must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

URLTransportError sessionCancelled() { return URLTransportError::url(URLTransportError::cancelled, "cancelled"); }

// Errors after which a reused connection is taken for one the server had
// already closed.
bool isStaleConnection(const boost::system::error_code& ec) {
  // Consulted only for a reused connection's first attempt; other read errors, such as a malformed
  // head, are reported and not retried.
  return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

}  // namespace

// The view points into the stored field, so it is valid only while these headers live unchanged.
std::optional<std::string_view> HTTPHeaders::find(std::string_view name) const {
  for (const auto& field : fields_) {
    if (equalsIgnoringCase(field.name, name)) return std::string_view(field.value);
  }
  return std::nullopt;
}

std::optional<std::string> HTTPResponseHead::mimeType() const {
  const auto type = headers.find("Content-Type");
  if (!type) return std::nullopt;
  // Without a semicolon, find gives npos and substr takes the whole value. "Text/HTML ;
  // charset=utf-8" is cut to "Text/HTML ", trimmed and returned as "text/html".
  std::string_view value = type->substr(0, type->find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  return support::toLowercase(value);
}

namespace {

// One TLS connection; its stream keeps the bytes read past its last
// response.
struct HTTPConnection {
  // Without `context`, plain HTTP on TCP.
  HTTPConnection(const asio::strand<support::Executor>& strand, asio::ssl::context* context, std::string key)
      : stream(support::Executor(strand), context), key(std::move(key)) {}

  websocket_stream::WebSocketStream stream;
  // Names the idle list that giveBack files this connection under.
  const std::string key;

  void close() { stream.closeSocket(); }
};

}  // namespace

// The session's shared state; everything but the constants on `strand`.
struct HTTPSession::Impl : std::enable_shared_from_this<HTTPSession::Impl> {
  using Strand = asio::strand<support::Executor>;

  // The parameters are moved from first, so the clock and TLS context read this->configuration.
  // That relies on configuration being declared before them, as members are initialised in
  // declaration order.
  Impl(Strand strand, HTTPSessionConfiguration configuration)
      : strand(std::move(strand)),
        configuration(std::move(configuration)),
        clock(this->configuration.clock ? this->configuration.clock : support::systemClock()),
        tls(detail::makeClientTlsContext(this->configuration.trust)) {}

  const Strand strand;
  const HTTPSessionConfiguration configuration;
  const std::shared_ptr<support::Clock> clock;
  const std::unique_ptr<asio::ssl::context> tls;

  bool ended = false;  // cancelled or invalidated: no new exchanges, no pooling
  std::map<std::string, std::vector<std::unique_ptr<HTTPConnection>>> idle;
  // Weak, so the session does not keep an exchange alive; end removes the entry.
  std::map<std::uint64_t, std::weak_ptr<HTTPStream::Exchange>> running;
  std::uint64_t nextExchange = 0;

  // Hands over the connection given back last, or null when none is idle. It leaves the list, so
  // two exchanges never share one.
  std::unique_ptr<HTTPConnection> takeIdle(const std::string& key) {
    auto it = idle.find(key);
    if (it == idle.end() || it->second.empty()) return nullptr;
    auto connection = std::move(it->second.back());
    it->second.pop_back();
    return connection;
  }

  void giveBack(std::unique_ptr<HTTPConnection> connection) {
    auto& list = idle[connection->key];
    // With six connections already idle for the key, a seventh is closed here and destroyed on
    // return. After the session has ended nothing is pooled, which is how invalidation closes
    // connections whose exchanges finish later.
    if (ended || list.size() >= idleConnectionsPerHost) {
      connection->close();
      return;
    }
    list.push_back(std::move(connection));
  }

  void closeIdle() {
    for (auto& [key, list] : idle) {
      for (auto& connection : list) connection->close();
    }
    idle.clear();
  }

  void cancelEverything();
};

// One request and its response; everything on the session's strand.
struct HTTPStream::Exchange : std::enable_shared_from_this<HTTPStream::Exchange> {
  // As in the session's constructor, the parameters are already moved from when the time-out and
  // resolver are set up, so both read the members through this.
  Exchange(std::shared_ptr<HTTPSession::Impl> session, HTTPRequest request, HTTPTarget target)
      : session(std::move(session)),
        request(std::move(request)),
        target(std::move(target)),
        idleTimeout(this->request.timeout.value_or(this->session->configuration.requestTimeout)),
        resolver(this->session->strand) {}

  const std::shared_ptr<HTTPSession::Impl> session;
  const HTTPRequest request;
  const HTTPTarget target;
  const support::Duration idleTimeout;

  tcp::resolver resolver;
  std::uint64_t id = 0;
  Instant resourceDeadline{};
  std::unique_ptr<HTTPConnection> connection;
  bool responding = false;  // the response is being read on `connection`
  // The target of body reads. It is a member so that it outlives a pending read; readPiece copies
  // the bytes out before the next read overwrites them.
  std::array<std::uint8_t, readChunkBytes> chunk{};
  HTTPResponseHead head;

  bool waiting = false;  // for the server
  Instant waitingSince{};
  bool timedOut = false;
  bool cancelled = false;  // by the session or the stream's owner
  bool ended = false;
  // When the armed watchdog wakes; none while no watchdog is armed.
  std::optional<Instant> watchdogDue;
  std::optional<support::ScopedTask<void>> watchdog;

  bool stopped() const { return timedOut || cancelled; }

  // --- time-outs ---

  void armWatchdog() {
    // Outside a wait only the resource deadline counts; during one, the earlier of it and the idle
    // limit. The saturating sum keeps a huge time-out from overflowing.
    Instant due = resourceDeadline;
    if (waiting) due = std::min(due, support::addSaturating(waitingSince, idleTimeout));
    // An earlier wake-up is left in place, because watch re-arms itself. With a 4 s idle time-out
    // and waits begun at 0 s and 3 s, the task wakes at 4 s, finds the limit is now 7 s and sleeps
    // again, so a read needs no new task.
    if (watchdogDue && *watchdogDue <= due) return;
    watchdogDue = due;
    watchdog.emplace(
        support::spawn(session->strand, [weak = weak_from_this(), due]() -> Task<void> { co_await watch(weak, due); }));
  }

  // Static and given a weak reference, so a sleeping watchdog does not keep its exchange alive.
  // The strong reference taken for the clock is dropped before the sleep for the same reason.
  static Task<void> watch(std::weak_ptr<Exchange> weak, Instant due) {
    std::shared_ptr<support::Clock> clock;
    {
      auto self = weak.lock();
      if (!self) co_return;
      clock = self->session->clock;
    }
    co_await clock->sleepUntil(due);
    auto self = weak.lock();
    if (!self || self->ended) co_return;
    // Must be cleared before re-arming: the old, earlier due time would make armWatchdog return at
    // once and leave no time-out running.
    self->watchdogDue.reset();
    const Instant now = clock->monotonicNow();
    const bool idleExpired = self->waiting && now >= support::addSaturating(self->waitingSince, self->idleTimeout);
    if (now >= self->resourceDeadline || idleExpired) {
      // Set before the sockets close, so that the step this cuts short finds the flag and reports
      // a time-out rather than a socket error.
      self->timedOut = true;
      self->closeSockets();
      co_return;
    }
    self->armWatchdog();
  }

  void beginWait() {
    waiting = true;
    waitingSince = session->clock->monotonicNow();
    armWatchdog();
  }
  // Leaves the watchdog armed; when it wakes outside a wait it tests only the resource deadline.
  void endWait() { waiting = false; }

  // --- ending ---

  void closeSockets() {
    // Covers the step before a connection exists, when only name resolution can be pending.
    resolver.cancel();
    if (connection) connection->close();
  }

  // Ends the exchange; a connection that finished its response cleanly goes
  // back to the session. Any other is closed but kept until the exchange goes:
  // an operation may still be running on it.
  void end(bool reusable) {
    // Several paths may end the same exchange, such as stop, then raise, then the caller's catch
    // block; the first call decides and later ones do nothing.
    if (ended) return;
    ended = true;
    watchdog.reset();
    session->running.erase(id);
    if (!connection) return;
    // Pooling needs a fully read response that allows keep-alive. The stream is asked about it
    // only once this exchange has started reading its own response.
    if (reusable && !stopped() && responding && connection->stream.responseDone() &&
        connection->stream.responseKeepsAlive()) {
      session->giveBack(std::move(connection));
    } else {
      connection->close();
    }
  }

  void stop() {
    // The flag goes first so that a pending step resumes to a cancellation. Calling this on an
    // ended exchange still sets it, and later readPiece calls then throw.
    cancelled = true;
    closeSockets();
    end(false);
  }

  // Ends the exchange and throws what `ec` means for it.
  [[noreturn]] void raise(const boost::system::error_code& ec, bool callerCancelled) {
    // The order below ranks the causes: a time-out, then a stop, then the calling task's
    // cancellation, and only then the error itself, which is often just the result of closing the
    // socket.
    end(false);
    if (timedOut) throw urlTransportErrorFrom(ec, true);
    if (cancelled) throw sessionCancelled();
    if (callerCancelled) throw boost::system::system_error(asio::error::operation_aborted);
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
      throw URLTransportError::url(URLTransportError::networkConnectionLost, ec.message());
    }
    throw urlTransportErrorFrom(ec, false);
  }

  // Throws when the exchange was stopped or the step failed.
  void check(const boost::system::error_code& ec, bool callerCancelled) {
    // Tested even when ec is clear, since a step may have succeeded just before the exchange was
    // stopped.
    if (stopped()) raise(asio::error::operation_aborted, callerCancelled);
    if (ec) raise(ec, callerCancelled);
  }

  // --- the exchange ---

  Task<void> connect() {
    // as_tuple returns the error instead of throwing it, so the cancellation state can be read
    // after each await and both go to check together.
    auto [resolveError, results] =
        co_await resolver.async_resolve(target.host, target.port, asio::as_tuple(asio::use_awaitable));
    const bool cancelledWhileResolving = support::isCancelled(co_await support::cancellationState);
    check(resolveError, cancelledWhileResolving);
    // Stored in the member before connecting, so closeSockets can reach the socket while the
    // connect is pending. A null context selects plain HTTP.
    connection = std::make_unique<HTTPConnection>(session->strand, target.tls ? session->tls.get() : nullptr, target.key);
    auto [connectError, endpoint] =
        co_await asio::async_connect(connection->stream.socket(), results, asio::as_tuple(asio::use_awaitable));
    (void)endpoint;
    const bool cancelledWhileConnecting = support::isCancelled(co_await support::cancellationState);
    check(connectError, cancelledWhileConnecting);
    if (!target.tls) co_return;
    auto& tls = connection->stream;
    // The host name check has to be in place before the handshake; a refusal ends the exchange
    // without starting one.
    if (const auto refused = tls.verifyServer(target.host, target.host)) raise(refused, false);
    auto handshaking = tls.tlsHandshake(websocket_stream::TlsRole::client);
    const boost::system::error_code handshakeError = co_await std::move(handshaking);
    const bool cancelledWhileSecuring = support::isCancelled(co_await support::cancellationState);
    check(handshakeError, cancelledWhileSecuring);
  }

  // The request's own header fields, after the Host.
  websocket_stream::HeaderFields requestFields() const {
    websocket_stream::HeaderFields fields;
    for (const auto& field : request.headers.fields()) fields.emplace_back(field.name, field.value);
    return fields;
  }

  // Registers with the session, connects (or reuses a connection), sends the
  // request and reads the response head.
  Task<void> begin(HTTPHeadCallback onHead) {
    if (session->ended) {
      // This exchange was never registered, so marking it ended makes the caller's later end call
      // return at once.
      ended = true;
      throw sessionCancelled();
    }
    id = session->nextExchange++;
    session->running.emplace(id, weak_from_this());
    resourceDeadline = support::addSaturating(session->clock->monotonicNow(), session->configuration.resourceTimeout);
    // Armed before connecting, while waiting is still false, so resolving, connecting and the
    // handshake run against the resource deadline.
    armWatchdog();
    const websocket_stream::HeaderFields fields = requestFields();
    std::optional<support::ByteView> body;
    // A view into the exchange's const request, which outlives the awaits and can be sent again on
    // a second attempt.
    if (request.body) body = *request.body;
    for (int attempt = 0;; ++attempt) {
      connection = session->takeIdle(target.key);
      const bool reused = connection != nullptr;
      if (!reused) co_await connect();
      beginWait();
      auto writing = connection->stream.writeRequest(request.method, target.target, target.hostHeader, fields, body);
      const boost::system::error_code writeError = co_await std::move(writing);
      endWait();
      const bool cancelledWhileWriting = support::isCancelled(co_await support::cancellationState);
      // A failed write on a pooled connection is retried once whatever the error, unless the
      // exchange was stopped or the caller cancelled. A failure on a new connection, or on the
      // second attempt, goes to check.
      if (writeError && reused && attempt == 0 && !stopped() && !cancelledWhileWriting) {
        connection->close();
        connection.reset();
        continue;
      }
      check(writeError, cancelledWhileWriting);
      responding = true;
      beginWait();
      auto reading = connection->stream.readResponse(headerLimitBytes);
      const websocket_stream::ResponseHead response = co_await std::move(reading);
      const boost::system::error_code readError = response.error;
      endWait();
      const bool cancelledWhileReading = support::isCancelled(co_await support::cancellationState);
      if (readError && reused && attempt == 0 && !stopped() && !cancelledWhileReading && isStaleConnection(readError)) {
        connection->close();
        connection.reset();
        // The next connection has not begun a response, and end must not take it for one that has.
        responding = false;
        continue;
      }
      check(readError, cancelledWhileReading);
      head.status = static_cast<int>(response.status);
      for (const auto& [name, value] : response.fields) head.headers.add(name, value);
      break;
    }
    // Runs on the strand before begin returns, so no body piece is delivered earlier. An exception
    // from it reaches the caller's catch block, which ends the exchange.
    if (onHead) onHead(head);
  }

  // The next body bytes; none at the end of the body.
  Task<std::optional<support::Bytes>> readPiece() {
    // Loops because a read may succeed with no bytes, for example when it only finds the end of
    // the body; callers never see an empty piece.
    for (;;) {
      if (ended) {
        if (cancelled) throw sessionCancelled();
        co_return std::nullopt;
      }
      // Tested before reading, so a response without a body ends on the first call and its
      // connection goes back to the pool.
      if (connection->stream.responseDone()) {
        end(true);
        co_return std::nullopt;
      }
      beginWait();
      auto reading = connection->stream.readBody(chunk);
      const websocket_stream::BodyPiece got = co_await std::move(reading);
      endWait();
      const bool callerCancelled = support::isCancelled(co_await support::cancellationState);
      check(got.error, callerCancelled);
      if (got.bytes > 0) co_return support::Bytes(chunk.data(), chunk.data() + got.bytes);
    }
  }
};

void HTTPSession::Impl::cancelEverything() {
  ended = true;
  closeIdle();
  // Each stop erases its exchange from running, which would invalidate this loop's iterator; the
  // map is therefore swapped out and the copy walked.
  for (auto& [id, weak] : std::exchange(running, {})) {
    if (auto exchange = weak.lock()) exchange->stop();
  }
}

namespace {

// Runs in the caller's task, before the hop to the strand, so a bad URL fails without touching
// shared state. It reads only the const configuration.
std::shared_ptr<HTTPStream::Exchange> makeExchange(const std::shared_ptr<HTTPSession::Impl>& session,
                                                   HTTPRequest request) {
  auto target = httpTargetOf(request.url, session->configuration.allowsLoopbackHTTP);
  if (!target) throw URLTransportError::url(URLTransportError::badURL, "not an https URL");
  return std::make_shared<HTTPStream::Exchange>(session, std::move(request), std::move(*target));
}

}  // namespace

std::shared_ptr<HTTPSession> HTTPSession::make(const support::Executor& executor,
                                               HTTPSessionConfiguration configuration) {
  return std::make_shared<HTTPSession>(std::make_shared<Impl>(asio::make_strand(executor), std::move(configuration)));
}

HTTPSession::HTTPSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HTTPSession::~HTTPSession() = default;

const HTTPSessionConfiguration& HTTPSession::configuration() const { return impl_->configuration; }

Task<HTTPResponse> HTTPSession::load(HTTPRequest request, std::size_t maxBodyBytes, HTTPHeadCallback onHead) {
  auto exchange = makeExchange(impl_, std::move(request));
  // Named: g++ 12 destroys a temporary built inside an awaited call twice.
  auto body = [exchange, maxBodyBytes, onHead = std::move(onHead)]() -> Task<HTTPResponse> {
    try {
      co_await exchange->begin(onHead);
      HTTPResponse response{exchange->head, {}};
      for (;;) {
        std::optional<support::Bytes> piece = co_await exchange->readPiece();
        if (!piece) break;
        // The body never exceeds the limit, so the subtraction cannot wrap as a sum could. With a
        // limit of 2048 and 2000 bytes held, a piece of 48 fits and one of 49 stops the exchange.
        if (piece->size() > maxBodyBytes - response.body.size()) {
          exchange->stop();
          support::raise(HTTPClientError::bodyTooLarge);
        }
        response.body.insert(response.body.end(), piece->begin(), piece->end());
      }
      co_return response;
    } catch (...) {
      // Also when the caller's cancellation cut an await short.
      exchange->end(false);
      throw;
    }
  };
  // On the strand through support's hop, which forwards the caller's
  // cancellation safely (co_spawn's own forwarding reads freed memory when
  // a cancellation meets the call's end).
  const support::Executor strand = impl_->strand;
  auto onStrand = support::onExecutor(strand, std::move(body));
  co_return co_await std::move(onStrand);
}

// Differs from load in handing the exchange to an HTTPStream once the head is in; until then a
// failure ends it here, and afterwards the stream's destructor does.
Task<std::shared_ptr<HTTPStream>> HTTPSession::stream(HTTPRequest request, HTTPHeadCallback onHead) {
  auto exchange = makeExchange(impl_, std::move(request));
  auto body = [exchange, onHead = std::move(onHead)]() -> Task<void> {
    try {
      co_await exchange->begin(onHead);
    } catch (...) {
      exchange->end(false);
      throw;
    }
  };
  const support::Executor strand = impl_->strand;
  auto onStrand = support::onExecutor(strand, std::move(body));
  co_await std::move(onStrand);
  co_return std::make_shared<HTTPStream>(exchange);
}

void HTTPSession::cancelAll() {
  // Only queues the work, so the call returns before anything is cancelled. The captured pointer
  // keeps the state alive should the session be dropped first.
  asio::post(impl_->strand, [impl = impl_] { impl->cancelEverything(); });
}

void HTTPSession::finishTasksAndInvalidate() {
  asio::post(impl_->strand, [impl = impl_] {
    // Running exchanges are left alone; giveBack sees this flag and closes their connections when
    // they finish.
    impl->ended = true;
    impl->closeIdle();
  });
}

HTTPStream::HTTPStream(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}

HTTPStream::~HTTPStream() {
  // The destructor may run on any thread, while ended and the sockets belong to the strand. The
  // captured exchange lives until the posted check has run.
  asio::post(exchange_->session->strand, [exchange = exchange_] {
    if (!exchange->ended) exchange->stop();
  });
}

// begin fills the head before the stream is created and nothing changes it later, so it can be
// read off the strand.
const HTTPResponseHead& HTTPStream::head() const { return exchange_->head; }

Task<std::optional<support::Bytes>> HTTPStream::next() {
  // Captures the exchange rather than this, so the running read does not depend on the stream
  // object.
  auto body = [exchange = exchange_]() -> Task<std::optional<support::Bytes>> {
    try {
      co_return co_await exchange->readPiece();
    } catch (...) {
      exchange->end(false);
      throw;
    }
  };
  const support::Executor strand = exchange_->session->strand;
  auto onStrand = support::onExecutor(strand, std::move(body));
  co_return co_await std::move(onStrand);
}

void HTTPStream::cancel() {
  asio::post(exchange_->session->strand, [exchange = exchange_] { exchange->stop(); });
}

}  // namespace varn::net
