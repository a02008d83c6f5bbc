/*
 * Runs a relay on the loopback interface inside the test process: it accepts connections, with or
 * without TLS, checks the token of each upgrade and passes binary frames between connector and
 * device legs. The constructor starts acceptLoop, which spawns a serveOne per socket; the
 * handshake, admit and accept follow, and then converse reads until the leg ends. State is shared
 * by these coroutines and the public methods without a lock, so the io_context should be run by
 * one thread at a time. The destructor runs that context itself until the coroutines have
 * finished.
 */
#include "connector/transport/tests/relay_test_peer.h"
#include "support/json_library.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <charconv>

#include "connector/transport/device_token_verifier.h"
#include "connector/transport/relay_signing_labels.h"
#include "crypto/signatures.h"
#include "crypto/tls_identity.h"
#include "net/leg_probe.h"
#include "pairing/relay_frame.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/url.h"
#include "support/task_handle.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::connector::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using support::Task;
using websocket_stream::ErrorCode;
using websocket_stream::WebSocketStream;

// TLS, the upgrade and the WebSocket run on the shared stream, which compiles
// Beast once for the tree.

struct RelayTestPeer::State {
  // Port 0 lets the system pick a free port, which origin() reads back. The certificate is made
  // afresh for each peer and handed to clients through trust().
  State(asio::io_context& context, Options opts, RelayTestPeer& owner)
      : ioc(context),
        options(std::move(opts)),
        peer(owner),
        identity(crypto::makeSelfSignedIdentity({"127.0.0.1", "localhost"})),
        tls(asio::ssl::context::tls_server),
        acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    tls.use_certificate_chain(asio::buffer(identity.certificatePem));
    tls.use_private_key(asio::buffer(identity.privateKeyPem), asio::ssl::context::pem);
  }

  asio::io_context& ioc;
  Options options;
  // The owner's switches, such as stallReads and ackProbes, are read through this at each use, so
  // a test can change them while a connection is running.
  RelayTestPeer& peer;
  crypto::TlsIdentity identity;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  // connections, senders and droppers share one index. session appends to all three without
  // suspending in between, and nothing is removed, so an index stays valid after its leg has
  // closed.
  std::vector<std::shared_ptr<PeerConnection>> connections;
  std::vector<std::function<Task<void>(std::string, bool)>> senders;
  std::vector<std::function<void()>> droppers;
  // Filled by bind alone: which leg receives a connector's frames for a connection id.
  std::map<support::Uuid, std::size_t> routes;
  int refused = 0;
  bool stopping = false;
  // Counts the accept loop and the running serveOne coroutines; the destructor waits for it to
  // reach 0.
  int serving = 0;

  Task<void> pause(std::chrono::milliseconds span) {
    asio::steady_timer timer(ioc, span);
    co_await timer.async_wait(asio::use_awaitable);
  }

  // Without a key every token passes; with one, the token must be signed for
  // the leg the path names, as the relay service checks it.
  bool signedFor(const std::vector<std::string>& segments, const std::string& token) const {
    if (!options.connectorPublicKey) return true;
    const support::Date now = support::systemClock()->now();
    if (segments.size() >= 3 && segments[0] == "connect" && segments[1] == "connector") {
      // connectorID ":" exp ":" hex signature over the label and the first two.
      const auto first = token.find(':');
      // For "cdc-1:1700:ab" the colons are at 5 and 10, so signedPart is "cdc-1:1700" and expText
      // "1700". A token without a first colon has no second one either, and one check covers both.
      const auto second = first == std::string::npos ? first : token.find(':', first + 1);
      if (second == std::string::npos) return false;
      const std::string signedPart = token.substr(0, second);
      const std::string expText = token.substr(first + 1, second - first - 1);
      std::int64_t exp = 0;
      // from_chars stops at the first character that is no digit, so the end position is compared
      // too: "17x" is refused, and so is an empty expiry.
      const auto [end, ec] = std::from_chars(expText.data(), expText.data() + expText.size(), exp);
      if (ec != std::errc{} || end != expText.data() + expText.size()) return false;
      const auto signature = support::hexDecode(std::string_view(token).substr(second + 1));
      // The id in the token must be the one in the path, and an expiry equal to now is already too
      // late. The decoded signature is tested here because it is dereferenced below.
      if (token.substr(0, first) != segments[2] || exp <= static_cast<std::int64_t>(now.unixSeconds()) ||
          !signature) {
        return false;
      }
      const std::string message = std::string(RelaySigningLabels::connectorLegToken) + signedPart;
      return crypto::detachedVerify(*signature, support::asBytes(message), *options.connectorPublicKey);
    }
    if (segments.size() == 4 && segments[0] == "connect" && segments[1] == "device") {
      const DeviceTokenVerdict verdict = DeviceTokenVerifier{*options.connectorPublicKey}.verify(token, now);
      const auto* valid = std::get_if<DeviceTokenValid>(&verdict);
      // A valid token is not enough: it must name both the connector and the device of this path,
      // or one device's token would open another device's leg.
      return valid && valid->connectorID == segments[2] && valid->deviceID == segments[3];
    }
    return false;
  }

  // Answers a refused upgrade with 401; true when the upgrade may proceed.
  Task<bool> admit(WebSocketStream& ws, PeerConnection& connection) {
    const websocket_stream::HttpRequest request = co_await ws.readRequest(64 * 1024, 1024 * 1024);
    // A request that cannot be read gets no answer and is not counted as refused.
    if (request.error) co_return false;
    connection.target = request.target;
    connection.attempt = websocket_stream::fieldValue(request.fields, "X-Varn-Relay-Attempt").value_or("");
    // The query is split by support's reader: Boost.URL's parameter view
    // reads past an empty query that a fragment follows.
    if (auto parsed = boost::urls::parse_origin_form(connection.target)) {
      // A target or query that does not parse leaves the map empty, so the token is missing and
      // the upgrade gets 401. A name without a value is stored as "", and of repeated names the
      // last one wins.
      if (auto items = support::parseQuery(std::string_view(parsed->encoded_query()))) {
        for (auto& item : *items) connection.query[item.name] = item.value.value_or("");
      }
    }
    std::vector<std::string> segments;
    if (auto parsed = boost::urls::parse_origin_form(connection.target)) {
      for (const auto segment : parsed->segments()) segments.emplace_back(segment);
    }
    const auto token = connection.query.find("token");
    // admits is asked before the signature is checked, so it also sees tokens that signedFor then
    // turns down.
    if (token != connection.query.end() && options.admits(token->second) && signedFor(segments, token->second)) {
      co_return true;
    }
    // Counted before the answer is written, so the number is right even when the client has gone
    // and the write fails.
    ++refused;
    const std::string body = R"({"error":"unauthorized"})";
    const websocket_stream::HeaderFields none;
    const ErrorCode ignored = co_await ws.writeResponse(401, request.version, none, support::asBytes(body), false);
    (void)ignored;
    co_return false;
  }

  // Writes one message; false when the connection failed.
  static Task<bool> write(WebSocketStream& ws, const support::Bytes data, bool text) {
    // data is a by-value parameter, so the coroutine frame keeps the bytes alive while the write
    // is suspended.
    const ErrorCode error = co_await ws.write(data, text);
    co_return !error;
  }

  Task<void> converse(WebSocketStream& ws, std::shared_ptr<PeerConnection> connection) {
    for (;;) {
      // While stalled, nothing is read, so data backs up in the socket buffers and the sender
      // feels it. The flags are polled every 5 ms and only between reads: a read already waiting
      // still delivers its message. stopping ends the stall so that the destructor can finish.
      while ((peer.stallReads || (peer.stallAfterHello && connection->hello)) && !stopping) {
        co_await pause(std::chrono::milliseconds(5));
      }
      const ErrorCode readError = co_await ws.read();
      if (readError) co_return;
      PeerMessage message{support::toString(ws.message()), ws.gotText()};
      // The first text message is taken as the hello and is not added to received. Binary messages
      // before it are routed as those of a device, since connector is still false.
      if (message.text && !connection->hello) {
        connection->hello = message.data;
        // Parsed without exceptions: broken JSON gives a value that is not an object, and the leg
        // then counts as a device.
        const auto hello = nlohmann::json::parse(message.data, nullptr, false);
        connection->connector = hello.is_object() && hello.value("role", "") == "connector";
        if (hello.is_object() && hello.value("lp", "") == "1" && peer.answerReady) {
          const support::Bytes ready = net::LegProbeCodec::encodeRelayReady();
          const bool written = co_await write(ws, ready, true);
          if (!written) co_return;
        }
        continue;
      }
      if (peer.keepMessages) connection->received.push_back(message);
      if (message.text) {
        const auto text = net::LegProbeCodec::decode(message.data);
        if (const auto* probe = std::get_if<net::LegProbeTextProbe>(&text)) {
          // Counted even when acks are switched off, so a test can see probes that went
          // unanswered. The ack repeats the probe's id.
          ++connection->probes;
          if (peer.ackProbes) {
            const support::Bytes ack = net::LegProbeCodec::encodeAck(probe->id);
            const bool written = co_await write(ws, ack, true);
            if (!written) co_return;
          }
        }
        // Text messages end here; only binary frames are passed on to another leg.
        continue;
      }
      const auto frame = pairing::RelayFrame::decodeView(support::toBytes(message.data));
      const auto* view = std::get_if<pairing::RelayFrameView>(&frame);
      if (!view) continue;
      std::optional<std::size_t> to;
      if (connection->connector) {
        // A connector's frame for an id that was not bound has no target and is dropped.
        if (auto route = routes.find(view->header.connID); route != routes.end()) to = route->second;
      } else {
        // A device's frames go to the newest open connector leg.
        for (std::size_t i = connections.size(); i-- > 0;) {
          if (connections[i]->connector && connections[i]->open) {
            to = i;
            break;
          }
        }
      }
      // bind takes any index, so it is checked here. The frame goes on unchanged, and this leg
      // reads nothing more until the other leg's write is done.
      if (to && *to < senders.size() && connections[*to]->open) co_await senders[*to](message.data, false);
    }
  }

  Task<void> session(std::shared_ptr<WebSocketStream> ws, int receiveBufferBytes, unsigned short clientPort) {
    auto connection = std::make_shared<PeerConnection>();
    connection->receiveBufferBytes = receiveBufferBytes;
    connection->clientPort = clientPort;
    const bool admitted = co_await admit(*ws, *connection);
    if (!admitted) co_return;
    const websocket_stream::HeaderFields none;
    const ErrorCode acceptError = co_await ws->accept(none);
    if (acceptError) co_return;
    ws->setMessageLimit(64ull * 1024 * 1024);
    // Registered only after the upgrade has succeeded, so a refused attempt takes no index.
    connections.push_back(connection);
    connection->open = true;
    // A failed send throws, to the test or the routing connection.
    senders.emplace_back([ws](std::string data, bool text) -> Task<void> {
      const ErrorCode error = co_await ws->write(support::asBytes(data), text);
      if (error) throw boost::system::system_error(error);
    });
    droppers.emplace_back([ws] { ws->closeSocket(); });
    try {
      co_await converse(*ws, connection);
    } catch (...) {
      // The device went away: the connection ends.
    }
    // Takes the leg out of routing. Its entry stays in connections, so a test can still look at
    // what it received.
    connection->open = false;
    connection->ended = true;
  }

  Task<void> serveOne(tcp::socket socket) {
    ++serving;
    boost::system::error_code noDelayIgnored;
    socket.set_option(tcp::no_delay(true), noDelayIgnored);  // as a relay answers: no wait for Nagle
    if (options.receiveBufferBytes) {
      socket.set_option(asio::socket_base::receive_buffer_size(*options.receiveBufferBytes), noDelayIgnored);
    }
    // Read back because the system may not use the size as asked: on Linux a request for 4096 is
    // reported as 8192.
    asio::socket_base::receive_buffer_size actual;
    socket.get_option(actual, noDelayIgnored);
    // Must come before the socket is moved into the stream below.
    const tcp::endpoint client = socket.remote_endpoint(noDelayIgnored);
    try {
      auto ws = std::make_shared<WebSocketStream>(std::move(socket), options.tls ? &tls : nullptr);
      const ErrorCode handshakeError = co_await ws->tlsHandshake(websocket_stream::TlsRole::server);
      if (!handshakeError) co_await session(ws, actual.value(), client.port());
    } catch (...) {
      // A failed handshake or a closed socket ends the connection.
    }
    --serving;
  }

  Task<void> acceptLoop() {
    ++serving;
    for (;;) {
      // The error arrives as a value instead of an exception. Closing the acceptor in the
      // destructor ends this wait with an error, and that ends the loop.
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      // A socket can only be moved; behind a shared_ptr the lambda that holds it stays copyable.
      support::spawn(ioc.get_executor(), [this, s = std::make_shared<tcp::socket>(std::move(socket))]() {
        return serveOne(std::move(*s));
      });
    }
    --serving;
  }
};

RelayTestPeer::RelayTestPeer(asio::io_context& ioc, Options options)
    : state_(std::make_shared<State>(ioc, std::move(options), *this)) {
  // The loop needs the context to run, but the acceptor is already listening, so a client may
  // start connecting before that.
  support::spawn(ioc.get_executor(), [state = state_] { return state->acceptLoop(); });
}

RelayTestPeer::~RelayTestPeer() {
  // Set before anything is closed, so that a leg held in a stall leaves its pause and goes on to a
  // read that fails.
  state_->stopping = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  for (auto& drop : state_->droppers) drop();
  // An upper bound, so a coroutine that does not finish delays the test run but does not hang it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (state_->serving > 0 && std::chrono::steady_clock::now() < deadline) {
    // A context that has run out of work counts as stopped, and run_one_for would then return at
    // once; restart clears that. No other thread may be running the context at this point.
    state_->ioc.restart();
    state_->ioc.run_one_for(std::chrono::milliseconds(50));
  }
}

std::string RelayTestPeer::origin() const {
  return std::string(state_->options.tls ? "wss" : "ws") + "://127.0.0.1:" +
         std::to_string(state_->acceptor.local_endpoint().port());
}

net::TlsTrust RelayTestPeer::trust() const { return net::TlsTrust{{state_->identity.certificatePem}}; }

const std::vector<std::shared_ptr<PeerConnection>>& RelayTestPeer::connections() const {
  return state_->connections;
}

int RelayTestPeer::refusedUpgrades() const { return state_->refused; }

Task<void> RelayTestPeer::send(std::size_t index, std::string data, bool text) {
  // at() throws std::out_of_range for an index no leg has taken, and a failed write throws to the
  // awaiting test.
  co_await state_->senders.at(index)(std::move(data), text);
}

void RelayTestPeer::drop(std::size_t index) { state_->droppers.at(index)(); }

// A second bind for the same id replaces the first, so its frames can be pointed at a newer leg.
void RelayTestPeer::bind(support::Uuid connID, std::size_t index) { state_->routes[connID] = index; }

}  // namespace varn::connector::testing
