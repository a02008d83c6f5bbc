/*
 * Runs a WebSocket client connection with two coroutines on one strand. `run` connects, checks the
 * listener, upgrades and then loops on reads, while `writeAll` drains a queue of outgoing messages
 * and lives only while it has some to send. Callers on other threads touch just the mutex-guarded
 * queue and flags, leaving the stream to the strand. A requested close on an open link travels
 * through the same queue, behind the messages sent before it. Errors and closes all go through
 * `fail`, which takes effect once.
 */
#include "bridges/paseo/bridge/paseo_link.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>

#include "net/listener_ownership.h"
#include "support/task_handle.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::paseo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using support::Task;
using websocket_stream::WebSocketStream;

namespace {

// Makes an asio operation return its error code as the first tuple element instead of throwing, so
// `run` can pass the message to `fail` at each step.
constexpr auto kWithCode = asio::as_tuple(asio::use_awaitable);
constexpr auto kCloseTimeout = std::chrono::seconds(2);

}  // namespace

struct PaseoLink::Impl : std::enable_shared_from_this<Impl> {
  struct Write {
    std::string text;
    std::optional<support::StreamContinuation<PaseoWriteResult>> done;
    std::optional<std::uint16_t> closeCode;  // a closing handshake instead of a message
  };

  Impl(const support::Executor& executor, support::Url url, std::size_t messageLimit,
       std::shared_ptr<const net::ListenerOwnership> ownership, Callbacks callbacks)
      : strand(asio::make_strand(executor)),
        url(std::move(url)),
        messageLimit(messageLimit),
        ownership(std::move(ownership)),
        callbacks(std::move(callbacks)) {
    // The parameter `url` has been moved from by now, so the member is read through `this->`. For
    // any scheme other than wss `tls` stays null, and `run` tests that pointer to decide on the
    // TLS handshake.
    if (this->url.scheme == "wss") {
      tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      tls->set_default_verify_paths();
    }
    ws = std::make_unique<WebSocketStream>(support::Executor(strand), tls.get());
  }

  asio::strand<support::Executor> strand;
  support::Url url;
  std::size_t messageLimit;
  std::shared_ptr<const net::ListenerOwnership> ownership;
  Callbacks callbacks;
  std::unique_ptr<asio::ssl::context> tls;  // outlives the stream
  std::unique_ptr<WebSocketStream> ws;      // strand only

  mutable std::mutex mutex;  // guards everything below
  std::deque<Write> queue;
  // True from the spawn of a writer until it finds the queue empty or the link ended, so two
  // writes never overlap on the stream.
  bool writing = false;
  bool open = false;
  bool ended = false;
  // Set by the first `close`: it refuses later sends and keeps `fail` from reporting to the owner.
  bool closeRequested = false;

  // Call without holding `mutex`: the continuation may resume a writer that calls `send` again,
  // and the mutex is not recursive.
  static void complete(std::optional<support::StreamContinuation<PaseoWriteResult>>& done, std::optional<std::string> error) {
    if (!done) return;
    done->yield(PaseoWriteResult{std::move(error)});
    done->finish();
  }

  // Ends the link: the socket closes, the owner hears of it unless it asked
  // for the close, and then every queued write fails (so that a writer
  // resumed by its failure finds the owner already told why).
  void fail(PaseoLinkFailure failure, std::string detail) {
    std::deque<Write> dropped;
    bool report = false;
    {
      std::lock_guard lock(mutex);
      // The reader and the writer can both fail on the same broken socket. The first call decides
      // the reported reason and the second stops here.
      if (ended) return;
      ended = true;
      open = false;
      report = !closeRequested;
      dropped.swap(queue);
    }
    ws->closeSocket();
    if (report && callbacks.onFailure) callbacks.onFailure(failure, std::move(detail));
    for (Write& write : dropped) complete(write.done, "link closed");
  }

  // The caller holds `mutex`. Setting `writing` before the spawn keeps a second `send` from
  // starting another writer before this one has run.
  void startWriterLocked() {
    if (writing || !open || queue.empty()) return;
    writing = true;
    support::spawn(support::Executor(strand), [self = shared_from_this()]() -> Task<void> { co_await self->writeAll(); });
  }

  Task<void> writeAll() {
    for (;;) {
      Write write;
      {
        std::lock_guard lock(mutex);
        // The empty check and the clearing of `writing` share one lock, so a concurrent `send`
        // either has its message seen here or finds `writing` false and starts a new writer.
        if (queue.empty() || ended) {
          writing = false;
          co_return;
        }
        write = std::move(queue.front());
        queue.pop_front();
      }
      if (write.closeCode) {
        ws->setCloseTimeout(kCloseTimeout);
        co_await ws->close(*write.closeCode);
        // The handshake's outcome does not matter here: the link ends either way, unreported
        // because `closeRequested` is set. The next pass then sees `ended` and clears `writing`.
        fail(PaseoLinkFailure::transport, "closed");
        complete(write.done, std::nullopt);
        continue;
      }
      const websocket_stream::ErrorCode error = co_await ws->write(support::asBytes(write.text), true);
      // This message has already left the queue, so `fail` cannot complete it. It gets the
      // stream's own error text, while those still queued get "link closed".
      complete(write.done, error ? std::optional<std::string>(error.message()) : std::nullopt);
      if (error) fail(PaseoLinkFailure::transport, error.message());
    }
  }

  Task<void> run() {
    const std::string host = url.host.value_or("");
    const std::uint16_t port = url.port.value_or(url.scheme == "wss" ? 443 : 80);
    tcp::resolver resolver{support::Executor(strand)};
    const std::string service = std::to_string(port);
    const auto resolved = co_await resolver.async_resolve(host, service, kWithCode);
    const auto& [resolveError, endpoints] = resolved;
    if (resolveError) {
      fail(PaseoLinkFailure::transport, resolveError.message());
      co_return;
    }
    const auto connection = co_await asio::async_connect(ws->socket(), endpoints, kWithCode);
    const boost::system::error_code connectError = std::get<0>(connection);
    if (connectError) {
      fail(PaseoLinkFailure::transport, connectError.message());
      co_return;
    }
    boost::system::error_code localError;
    boost::system::error_code remoteError;
    const tcp::endpoint local = ws->socket().local_endpoint(localError);
    const tcp::endpoint remote = ws->socket().remote_endpoint(remoteError);
    // Both ends are read from the connected socket, so the answer concerns this very connection. A
    // null `ownership` or an unreadable endpoint counts as a refusal, and this comes before any
    // TLS or upgrade bytes are sent.
    if (localError || remoteError || !ownership ||
        !ownership->ownedByCurrentUser(net::tcpSocketEndpoint(local), net::tcpSocketEndpoint(remote))) {
      fail(PaseoLinkFailure::untrustedListener, "the listener on " + host + ":" + std::to_string(port) +
                                                    " does not belong to the current user");
      co_return;
    }
    if (tls) {
      if (const auto error = ws->verifyServer(host, host)) {
        fail(PaseoLinkFailure::transport, error.message());
        co_return;
      }
      const websocket_stream::ErrorCode handshakeError = co_await ws->tlsHandshake(websocket_stream::TlsRole::client);
      if (handshakeError) {
        fail(PaseoLinkFailure::transport, handshakeError.message());
        co_return;
      }
    }
    std::string target = url.percentEncodedPath.empty() ? std::string("/") : url.percentEncodedPath;
    if (url.percentEncodedQuery) target += "?" + *url.percentEncodedQuery;
    // An IPv6 literal contains colons and needs brackets to stay apart from the port: host "::1"
    // with port 8080 gives "[::1]:8080". A port left out of the URL is left out here too.
    std::string hostHeader = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (url.port) hostHeader += ":" + std::to_string(*url.port);
    websocket_stream::HeaderFields noHeaders;
    const websocket_stream::UpgradeResponse upgraded = co_await ws->upgrade(hostHeader, target, std::move(noHeaders));
    if (upgraded.error) {
      fail(PaseoLinkFailure::transport, upgraded.error.message());
      co_return;
    }
    ws->setMessageLimit(messageLimit);
    {
      std::lock_guard lock(mutex);
      // A `close` during the connection steps may have ended the link already; opening it now
      // would call `onOpen` after the end.
      if (ended) co_return;
      open = true;
      startWriterLocked();
    }
    if (callbacks.onOpen) callbacks.onOpen();
    for (;;) {
      const websocket_stream::ErrorCode error = co_await ws->read();
      if (error) {
        fail(PaseoLinkFailure::transport, error.message());
        co_return;
      }
      // Messages that are not text are read and dropped without ending the link.
      if (!ws->gotText()) continue;
      const support::ByteView message = ws->message();
      if (callbacks.onText) callbacks.onText(std::string(message.begin(), message.end()));
    }
  }
};

std::shared_ptr<PaseoLink> PaseoLink::open(const support::Executor& executor, const support::Url& url,
                                           std::size_t messageLimit,
                                           std::shared_ptr<const net::ListenerOwnership> ownership,
                                           Callbacks callbacks) {
  auto impl = std::make_shared<Impl>(executor, url, messageLimit, std::move(ownership), std::move(callbacks));
  // The task holds `Impl` and not the `PaseoLink`, so dropping the last link pointer still runs
  // the destructor, whose `close` ends the connection.
  support::spawn(support::Executor(impl->strand), [impl]() -> Task<void> {
    try {
      co_await impl->run();
    } catch (const std::exception& error) {
      // Nothing holds this task, so nothing cancels it: the link ends as failed.
      impl->fail(PaseoLinkFailure::transport, error.what());
    }
  });
  return std::shared_ptr<PaseoLink>(new PaseoLink(std::move(impl)));
}

// 1001 is WebSocket's "going away" code; after an earlier `close` or failure this call does
// nothing.
PaseoLink::~PaseoLink() { close(1001); }

void PaseoLink::send(std::string text, std::optional<support::StreamContinuation<PaseoWriteResult>> done) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->ended || impl_->closeRequested) {
    lock.unlock();
    Impl::complete(done, "link closed");
    return;
  }
  impl_->queue.push_back(Impl::Write{std::move(text), std::move(done), std::nullopt});
  impl_->startWriterLocked();
}

void PaseoLink::close(std::uint16_t code) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->ended || impl_->closeRequested) return;
  impl_->closeRequested = true;
  if (impl_->open) {
    impl_->queue.push_back(Impl::Write{{}, std::nullopt, code});
    impl_->startWriterLocked();
    return;
  }
  // `fail` touches the stream, which belongs to the strand, while `close` may run on any thread.
  // Messages queued before the link opened are failed there, not sent.
  lock.unlock();
  asio::post(impl_->strand, [impl = impl_] { impl->fail(PaseoLinkFailure::transport, "closed"); });
}

bool PaseoLink::isOpen() const {
  std::lock_guard lock(impl_->mutex);
  // Stays true after `close` until the link has actually ended, so it does not tell whether `send`
  // still accepts messages.
  return impl_->open && !impl_->ended;
}

}  // namespace varn::paseo
