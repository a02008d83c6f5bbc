// Both ends of a link on loopback, each a WebSocketStream, with TLS and
// without: the upgrade and its headers, messages both ways, pings, the
// closing handshake, refusals, and a client that trusts the wrong name.

#include "websocket-stream/websocket_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <chrono>
#include <tuple>

#include "crypto/tls_identity.h"
#include "support/task_handle.h"

namespace varn::websocket_stream {
namespace websocket_stream_test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using support::Task;

// Runs `ioc` until `done`; a hang fails after a generous bound.
template <class T>
T runUntilDone(asio::io_context& ioc, const support::TaskHandle<T>& handle) {
  // The context runs in slices of 50 ms so that the deadline is looked at even while some
  // operation stays pending. The restart comes before each slice because a context that has run
  // out of work would otherwise return at once.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!handle.isDone() && std::chrono::steady_clock::now() < giveUp) {
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(50));
  }
  // Throwing fails the test here, so no made-up value is ever compared with an expected one.
  if (!handle.isDone()) throw std::runtime_error("the exchange hung");
  // The task is done by now, so a small coroutine only fetches its result, and `poll`, which does
  // not wait, is enough to run it. The optional spares `T` a default constructor.
  std::optional<T> value;
  support::spawn(ioc.get_executor(), [&]() -> Task<void> { value = co_await handle.value(); });
  ioc.restart();
  ioc.poll();
  return std::move(*value);
}

// The server's side of a refused request: TLS, the request, an answer with
// `status`; the request read.
Task<UpgradeRequest> answerWith(WebSocketStream& server, unsigned status) {
  // Called in the plain runs too: the tests expect a stream made without a TLS context to answer
  // the handshake with no error.
  const ErrorCode tlsError = co_await server.tlsHandshake(TlsRole::server);
  EXPECT_FALSE(tlsError);
  UpgradeRequest request = co_await server.readUpgradeRequest();
  const ErrorCode respondError = co_await server.respond(status, request.version);
  EXPECT_FALSE(respondError);
  // The request goes back even if reading it failed or its body was refused. Its error is not
  // checked here, so a test has to look at the fields it cares about.
  co_return request;
}

// A listener on 127.0.0.1 and the contexts of both ends.
class WebSocketStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  WebSocketStreamTest() {
    acceptor.open(tcp::v4());
    // Port 0 lets the system pick a free port, which the tests then read from `local_endpoint`, so
    // runs side by side do not collide.
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    // One self-signed certificate plays both parts: the server presents it and the client trusts
    // it as an authority. It names the address and "localhost", so either can be the name the
    // client expects.
    const auto identity = crypto::makeSelfSignedIdentity({"127.0.0.1", "localhost"});
    serverTls.use_certificate_chain(asio::buffer(identity.certificatePem));
    serverTls.use_private_key(asio::buffer(identity.privateKeyPem), ssl::context::pem);
    // Without this an OpenSSL client context accepts whatever certificate the server shows.
    clientTls.set_verify_mode(ssl::verify_peer);
    clientTls.add_certificate_authority(asio::buffer(identity.certificatePem));
  }

  bool secure() const { return GetParam(); }

  // Connects a client and accepts its socket; both ends, TLS not yet run.
  std::pair<std::unique_ptr<WebSocketStream>, std::unique_ptr<WebSocketStream>> connectPair() {
    // A null context makes a plain stream. The stream is given a pointer to the fixture's context,
    // so the tests keep their streams as locals, which go before the fixture does.
    auto client = std::make_unique<WebSocketStream>(ioc.get_executor(), secure() ? &clientTls : nullptr);
    tcp::socket accepted(ioc);
    // Connecting and accepting are both spawned before either is waited for, as one thread drives
    // them. They return a bool because `runUntilDone` keeps the result in an optional, which
    // cannot hold void.
    auto connected = support::spawn(ioc.get_executor(), [&]() -> Task<bool> {
      co_await client->socket().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
      co_return true;
    });
    auto accepting = support::spawn(ioc.get_executor(), [&]() -> Task<bool> {
      accepted = co_await acceptor.async_accept(asio::use_awaitable);
      co_return true;
    });
    runUntilDone(ioc, connected);
    runUntilDone(ioc, accepting);
    // Only now does `accepted` hold the connected socket. The unique_ptr keeps each stream at one
    // address while the pair is handed to the test, whose coroutines refer to it.
    auto server = std::make_unique<WebSocketStream>(std::move(accepted), secure() ? &serverTls : nullptr);
    return {std::move(client), std::move(server)};
  }

  // Declared before the acceptor, which is built on it, and so destroyed after it.
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  ssl::context serverTls{ssl::context::tls_server};
  ssl::context clientTls{ssl::context::tls_client};
};

TEST_P(WebSocketStreamTest, UpgradesWithHeadersAndCarriesMessagesPingsAndTheClose) {
  std::unique_ptr<WebSocketStream> client, server;
  std::tie(client, server) = connectPair();
  EXPECT_EQ(client->secure(), secure());
  // Optional, to tell a header that never arrived from one that arrived empty.
  std::optional<std::string> clientSaw;
  std::string target;
  auto serverSide = support::spawn(ioc.get_executor(), [&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    const ErrorCode tlsError = co_await server->tlsHandshake(TlsRole::server);
    if (tlsError) co_return seen;
    const UpgradeRequest request = co_await server->readUpgradeRequest();
    if (request.error || !request.isUpgrade) co_return seen;
    target = request.target;
    // Looked up in lower case though the client sends "X-Client", and the client looks up
    // "X-SERVER" for "X-Server": names must match whatever their case.
    clientSaw = fieldValue(request.fields, "x-client");
    auto accepting = server->accept({{"X-Server", "yes"}});
    const ErrorCode acceptError = co_await std::move(accepting);
    if (acceptError) co_return seen;
    // Echoes each message with its kind until the client closes.
    for (;;) {
      const ErrorCode readError = co_await server->read();
      // The client's close arrives as a read error, so this is the normal way out of the loop.
      if (readError) break;
      seen.push_back(std::string(server->gotText() ? "text:" : "binary:") + support::toString(server->message()));
      // Copied out of the stream's message, so the bytes being written do not depend on its read
      // buffer.
      const support::Bytes echo(server->message().begin(), server->message().end());
      const ErrorCode writeError = co_await server->write(echo, server->gotText());
      if (writeError) break;
    }
    co_return seen;
  });
  int pongs = 0;
  const std::vector<std::pair<bool, std::string>> sends{{true, "one"}, {false, "two"}};  // text?, bytes
  auto clientSide = support::spawn(ioc.get_executor(), [&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> echoed;
    // The expected name has to be given before the handshake, which is where it is checked. The
    // plain run makes the same call and expects no error either.
    EXPECT_FALSE(client->verifyServer("localhost", "127.0.0.1"));
    const ErrorCode tlsError = co_await client->tlsHandshake(TlsRole::client);
    EXPECT_FALSE(tlsError);
    auto upgrading = client->upgrade("127.0.0.1", "/ws/v1?x=1", {{"X-Client", "hello"}});
    const UpgradeResponse answer = co_await std::move(upgrading);
    EXPECT_FALSE(answer.error) << answer.error.message();
    EXPECT_EQ(answer.status, 101u);
    EXPECT_EQ(fieldValue(answer.fields, "X-SERVER"), "yes");
    EXPECT_TRUE(client->isOpen());
    // Set before the ping goes out, so that its pong cannot slip by uncounted.
    client->onPong([&] { ++pongs; });
    for (const auto& send : sends) {
      const ErrorCode writeError = co_await client->write(support::asBytes(send.second), send.first);
      EXPECT_FALSE(writeError);
      const ErrorCode readError = co_await client->read();
      EXPECT_FALSE(readError);
      echoed.push_back(std::string(client->gotText() ? "text:" : "binary:") + support::toString(client->message()));
    }
    // The pong arrives while a read is pending: the close that follows ends that read.
    const ErrorCode pingError = co_await client->ping();
    const ErrorCode writeError = co_await client->write(support::asBytes("three"), true);
    // Takes the echo of "three", which is not added to `echoed`. That is why the client ends with
    // two messages and the server with three.
    const ErrorCode readError = co_await client->read();
    const ErrorCode closeError = co_await client->close(1000);
    EXPECT_FALSE(pingError);
    EXPECT_FALSE(writeError);
    EXPECT_FALSE(readError);
    EXPECT_FALSE(closeError);
    EXPECT_FALSE(client->isOpen());
    co_return echoed;
  });
  // Both coroutines run on the same context, so waiting for the client also moves the server on.
  // The locals they fill by reference are compared only once both are done.
  const auto echoed = runUntilDone(ioc, clientSide);
  const auto seen = runUntilDone(ioc, serverSide);
  EXPECT_EQ(echoed, (std::vector<std::string>{"text:one", "binary:two"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"text:one", "binary:two", "text:three"}));
  EXPECT_EQ(clientSaw, "hello");
  EXPECT_EQ(target, "/ws/v1?x=1");
  EXPECT_EQ(pongs, 1);
}

TEST_P(WebSocketStreamTest, RefusalsAndLimitsReachTheOtherEnd) {
  struct Case {
    const char* name;
    unsigned refuseWith;  // 0: accept, with a message limit of 4 bytes
    unsigned status;      // what the client reads
  };
  // The two refusals and the accepted case share one body; `refuseWith` picks the server's branch,
  // and the client's expectations follow from it.
  for (const Case& c : {Case{"not found", 404, 404}, Case{"upgrade required", 426, 426}, Case{"accepted", 0, 101}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WebSocketStream> client, server;
    std::tie(client, server) = connectPair();
    auto serverSide = support::spawn(ioc.get_executor(), [&, s = server.get(), c]() -> Task<bool> {
      const ErrorCode tlsError = co_await s->tlsHandshake(TlsRole::server);
      if (tlsError) co_return false;
      const UpgradeRequest request = co_await s->readUpgradeRequest();
      if (c.refuseWith != 0) {
        const ErrorCode respondError = co_await s->respond(c.refuseWith, request.version);
        // True when the refusal was written, so `true` means "went as planned" in both branches.
        co_return !respondError;
      }
      // Set before the WebSocket opens, so that it covers the first message. The client sends "too
      // long", 8 bytes against a limit of 4.
      s->setMessageLimit(4);
      const HeaderFields none;
      auto accepting = s->accept(none);
      const ErrorCode acceptError = co_await std::move(accepting);
      if (acceptError) co_return false;
      const ErrorCode readError = co_await s->read();  // the message is too large
      // Inverted on purpose: here the failed read is the success.
      co_return static_cast<bool>(readError);
    });
    auto clientSide = support::spawn(ioc.get_executor(), [&, w = client.get()]() -> Task<unsigned> {
      EXPECT_FALSE(w->verifyServer("", "127.0.0.1"));
      const ErrorCode tlsError = co_await w->tlsHandshake(TlsRole::client);
      EXPECT_FALSE(tlsError);
      const HeaderFields none;
      auto upgrading = w->upgrade("127.0.0.1", "/", none);
      const UpgradeResponse answer = co_await std::move(upgrading);
      // A refusal is both an error and a status, so the client can tell a 404 from a connection
      // that broke. Only the 101 comes without an error.
      EXPECT_EQ(static_cast<bool>(answer.error), c.refuseWith != 0);
      if (!answer.error) {
        const ErrorCode writeError = co_await w->write(support::asBytes("too long"), false);
        // The write itself succeeds, since the limit belongs to the reading end and shows only in
        // what follows.
        EXPECT_FALSE(writeError);
        // The server closes the link over it; the read answers that close.
        const ErrorCode readError = co_await w->read();
        EXPECT_TRUE(readError);
      }
      co_return answer.status;
    });
    EXPECT_EQ(runUntilDone(ioc, clientSide), c.status);
    EXPECT_TRUE(runUntilDone(ioc, serverSide));
  }
}

TEST_P(WebSocketStreamTest, ARequestWithABodyIsRefusedBeforeTheBody) {
  std::unique_ptr<WebSocketStream> client, server;
  std::tie(client, server) = connectPair();
  auto serverSide = support::spawn(ioc.get_executor(), [&]() -> Task<UpgradeRequest> {
    co_return co_await answerWith(*server, 400);
  });
  auto clientSide = support::spawn(ioc.get_executor(), [&]() -> Task<unsigned> {
    const ErrorCode tlsError = co_await client->tlsHandshake(TlsRole::client);
    EXPECT_FALSE(tlsError);
    // Written by hand to give the upgrade a body. Head and body leave in one write, so the five
    // bytes may already be at the server when it refuses them.
    const std::string request =
        "GET / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nContent-Length: 5\r\n\r\nhello";
    const ErrorCode writeError = co_await client->writeRaw(support::asBytes(request));
    // 0 equals no expected status, so a failed write fails the comparison below.
    if (writeError) co_return 0u;
    const ResponseHead head = co_await client->readResponseHead();
    co_return head.status;
  });
  // The 400 is the number the test told the server to send, so it only shows that the answer came
  // through. The refusal itself shows in `bodyRefused`.
  EXPECT_EQ(runUntilDone(ioc, clientSide), 400u);
  EXPECT_TRUE(runUntilDone(ioc, serverSide).bodyRefused);
}

TEST_P(WebSocketStreamTest, AHeadRequestGetsTheHeadOfTheAnswer) {
  std::unique_ptr<WebSocketStream> client, server;
  std::tie(client, server) = connectPair();
  auto serverSide = support::spawn(ioc.get_executor(), [&]() -> Task<UpgradeRequest> {
    co_return co_await answerWith(*server, 204);
  });
  auto clientSide = support::spawn(ioc.get_executor(), [&]() -> Task<unsigned> {
    const ErrorCode tlsError = co_await client->tlsHandshake(TlsRole::client);
    EXPECT_FALSE(tlsError);
    // Only the head of the answer is read afterwards, and the target seen by the server proves
    // that the request line arrived whole.
    auto writing = client->writeHeadRequest("127.0.0.1", "/probe");
    const ErrorCode writeError = co_await std::move(writing);
    if (writeError) co_return 0u;
    const ResponseHead head = co_await client->readResponseHead();
    co_return head.status;
  });
  EXPECT_EQ(runUntilDone(ioc, clientSide), 204u);
  EXPECT_EQ(runUntilDone(ioc, serverSide).target, "/probe");
}

// A server that goes away before it answers leaves no status: the client
// cannot mistake the failure for an HTTP refusal.
TEST_P(WebSocketStreamTest, AnUpgradeWithoutAnAnswerHasNoStatus) {
  std::unique_ptr<WebSocketStream> client, server;
  std::tie(client, server) = connectPair();
  auto serverSide = support::spawn(ioc.get_executor(), [&]() -> Task<bool> {
    const ErrorCode tlsError = co_await server->tlsHandshake(TlsRole::server);
    const UpgradeRequest request = co_await server->readUpgradeRequest();
    // Closed after the request was read, so the client has sent its part and is waiting for the
    // answer when the link ends.
    server->closeSocket();
    // Makes sure that the upgrade request really arrived; otherwise a failure earlier in the
    // exchange would look the same to the client.
    co_return !tlsError && request.isUpgrade;
  });
  auto clientSide = support::spawn(ioc.get_executor(), [&]() -> Task<UpgradeResponse> {
    const ErrorCode tlsError = co_await client->tlsHandshake(TlsRole::client);
    EXPECT_FALSE(tlsError);
    const HeaderFields none;
    auto upgrading = client->upgrade("127.0.0.1", "/", none);
    co_return co_await std::move(upgrading);
  });
  const UpgradeResponse answer = runUntilDone(ioc, clientSide);
  EXPECT_TRUE(answer.error);
  // Status 0 beside an error marks a failure of the link, where a refusal would carry its HTTP
  // status.
  EXPECT_EQ(answer.status, 0u);
  EXPECT_TRUE(runUntilDone(ioc, serverSide));
}

// Messages written together arrive one by one, byte for byte, both ways
// (the client's frames masked, the server's not): lengths at each of the
// frame header's length forms, a batch over one TLS record, and a message
// too large for a record among small ones.
TEST_P(WebSocketStreamTest, MessagesWrittenTogetherArriveOneByOne) {
  std::unique_ptr<WebSocketStream> client, server;
  std::tie(client, server) = connectPair();
  // Bytes step by 7 from the seed, so seed 1 gives 1, 8, 15 and the pattern repeats only after 256
  // bytes. A shifted, lost or swapped piece therefore shows up in the comparison.
  auto message = [](std::size_t size, std::uint8_t seed) {
    support::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
  };
  // Lengths at each edge of the short and 16-bit length forms, then about
  // four records' worth.
  std::vector<support::Bytes> together;
  // 125 is the longest length that fits the short form; 126 and 127 need the 16-bit one. The empty
  // message has to arrive as a message too, and the 3 bytes after 16000 check that a small one
  // follows a large one correctly.
  for (const std::size_t size : {0, 1, 125, 126, 127, 1000, 16000, 3}) together.push_back(message(size, 1));
  // The forty messages add 60,000 bytes to the 17,382 above. The batch of 48 thus comes to 77,382
  // bytes and has to span several TLS records, which hold at most 16,384 bytes each.
  for (std::uint8_t i = 0; i < 40; ++i) together.push_back(message(1500, i));
  // One too large for a record, among small ones.
  const std::vector<support::Bytes> mixed{message(10, 2), message(65536, 3), message(20, 4)};
  // The views point into the vectors above, which must stay as they are until both ends are done.
  const std::vector<support::ByteView> togetherViews(together.begin(), together.end());
  const std::vector<support::ByteView> mixedViews(mixed.begin(), mixed.end());

  // Reads `count` binary messages off `ws`.
  auto readAll = [](WebSocketStream& ws, std::size_t count) -> Task<std::vector<support::Bytes>> {
    std::vector<support::Bytes> got;
    while (got.size() < count) {
      const ErrorCode error = co_await ws.read();
      if (error) break;
      EXPECT_FALSE(ws.gotText());
      got.emplace_back(ws.message().begin(), ws.message().end());
    }
    co_return got;
  };
  auto serverSide = support::spawn(ioc.get_executor(), [&]() -> Task<std::vector<support::Bytes>> {
    const ErrorCode tlsError = co_await server->tlsHandshake(TlsRole::server);
    const UpgradeRequest request = co_await server->readUpgradeRequest();
    auto accepting = server->accept({});
    const ErrorCode acceptError = co_await std::move(accepting);
    // An empty list after a failed set-up cannot equal the expected one, so the test still fails.
    if (tlsError || request.error || acceptError) co_return std::vector<support::Bytes>{};
    // Reads all 51 messages, 48 and 3, before writing. The client writes both batches before it
    // reads, so the two directions take turns.
    auto reading = readAll(*server, together.size() + mixed.size());
    std::vector<support::Bytes> got = co_await std::move(reading);
    const ErrorCode writeError = co_await server->writeMessages(togetherViews);
    EXPECT_FALSE(writeError);
    co_return got;
  });
  auto clientSide = support::spawn(ioc.get_executor(), [&]() -> Task<std::vector<support::Bytes>> {
    EXPECT_FALSE(client->verifyServer("localhost", "127.0.0.1"));
    const ErrorCode tlsError = co_await client->tlsHandshake(TlsRole::client);
    auto upgrading = client->upgrade("127.0.0.1", "/ws", {});
    const UpgradeResponse answer = co_await std::move(upgrading);
    if (tlsError || answer.error) co_return std::vector<support::Bytes>{};
    const ErrorCode togetherError = co_await client->writeMessages(togetherViews);
    EXPECT_FALSE(togetherError);
    const ErrorCode mixedError = co_await client->writeMessages(mixedViews);
    EXPECT_FALSE(mixedError);
    auto reading = readAll(*client, together.size());
    co_return co_await std::move(reading);
  });
  const std::vector<support::Bytes> atServer = runUntilDone(ioc, serverSide);
  const std::vector<support::Bytes> atClient = runUntilDone(ioc, clientSide);
  // Two batches written one after the other must look like one run of messages: the mixed ones
  // follow straight after the others.
  std::vector<support::Bytes> expected = together;
  expected.insert(expected.end(), mixed.begin(), mixed.end());
  EXPECT_EQ(atServer, expected);
  EXPECT_EQ(atClient, together);
}

// A server's whole-request reads: a request with a body and one more sent in
// the same write (what the first read took past its request is kept for the
// next), then an upgrade accepted on the request read last, and pings counted.
TEST_P(WebSocketStreamTest, ReadsWholeRequestsAndUpgradesOnTheLastOne) {
  std::unique_ptr<WebSocketStream> client, server;
  std::tie(client, server) = connectPair();
  int pings = 0;
  auto serverSide = support::spawn(ioc.get_executor(), [&]() -> Task<std::vector<HttpRequest>> {
    std::vector<HttpRequest> seen;
    const ErrorCode tlsError = co_await server->tlsHandshake(TlsRole::server);
    EXPECT_FALSE(tlsError);
    // The three reads take the POST, the GET that came with it and the upgrade. The arguments
    // bound the head at 8192 bytes and the body at 1024.
    for (int i = 0; i < 3; ++i) seen.push_back(co_await server->readRequest(8192, 1024));
    const HeaderFields none;
    // Answers the request read last, so the upgrade has to be the third one.
    const ErrorCode acceptError = co_await server->accept(none);
    EXPECT_FALSE(acceptError);
    server->onPing([&pings] { ++pings; });
    // The ping comes ahead of the text and is counted on the way. The read returns only for the
    // text.
    const ErrorCode readError = co_await server->read();
    EXPECT_FALSE(readError);
    // Kept in a local of its own, as the write takes a view of these bytes.
    const std::string echo = support::toString(server->message());
    const ErrorCode echoError = co_await server->write(support::asBytes(echo), true);
    EXPECT_FALSE(echoError);
    co_return seen;
  });
  auto clientSide = support::spawn(ioc.get_executor(), [&]() -> Task<std::string> {
    const ErrorCode tlsError = co_await client->tlsHandshake(TlsRole::client);
    EXPECT_FALSE(tlsError);
    // The GET starts right behind the fifth byte of "hello", so a server that misjudged the body's
    // length would misread the second request.
    const std::string post =
        "POST /box?x=1 HTTP/1.1\r\nHost: a\r\nX-Id: 7\r\nContent-Length: 5\r\n\r\nhello"
        "GET /next HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    const ErrorCode postError = co_await client->writeRaw(support::asBytes(post));
    EXPECT_FALSE(postError);
    const HeaderFields none;
    // The server answers neither of the first two requests, so the first head the client reads is
    // the 101 to this one.
    auto upgrading = client->upgrade("127.0.0.1", "/socket", none);
    const UpgradeResponse upgraded = co_await std::move(upgrading);
    EXPECT_EQ(upgraded.status, 101u);
    const ErrorCode pingError = co_await client->ping();
    EXPECT_FALSE(pingError);
    const std::string text = "over the upgrade";
    const ErrorCode writeError = co_await client->write(support::asBytes(text), true);
    EXPECT_FALSE(writeError);
    const ErrorCode readError = co_await client->read();
    if (readError) co_return "";
    co_return support::toString(client->message());
  });
  EXPECT_EQ(runUntilDone(ioc, clientSide), "over the upgrade");
  const std::vector<HttpRequest> seen = runUntilDone(ioc, serverSide);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].error);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/box?x=1");
  EXPECT_EQ(support::toString(seen[0].body), "hello");
  EXPECT_EQ(fieldValue(seen[0].fields, "x-id"), "7");
  // HTTP/1.1 keeps a connection alive unless told otherwise. The POST says nothing about it; the
  // GET asks for "close" and gives false below.
  EXPECT_TRUE(seen[0].keepAlive);
  EXPECT_FALSE(seen[0].isUpgrade);
  EXPECT_FALSE(seen[1].error);
  EXPECT_EQ(seen[1].target, "/next");
  EXPECT_FALSE(seen[1].keepAlive);
  EXPECT_TRUE(seen[1].body.empty());
  EXPECT_FALSE(seen[2].error);
  EXPECT_EQ(seen[2].target, "/socket");
  EXPECT_TRUE(seen[2].isUpgrade);
  EXPECT_EQ(pings, 1);
}

// Whole answers and chunked ones reach the client with their status; a body
// over the server's limit fails the read.
TEST_P(WebSocketStreamTest, AnswersWholeOrChunkedAndRefusesOversizedBodies) {
  struct Case {
    const char* name;
    bool chunked;
    std::size_t bodyLimit;
    unsigned expectedStatus;  // 0: the server refuses to read the request
  };
  // The same 5-byte body is sent each time. A limit of 64 lets it through, and a limit of 4 makes
  // the server's read fail.
  for (const Case c : {Case{"whole", false, 64, 202}, Case{"chunked", true, 64, 200}, Case{"oversized", false, 4, 0}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WebSocketStream> client, server;
    std::tie(client, server) = connectPair();
    auto serverSide = support::spawn(ioc.get_executor(), [&, s = server.get()]() -> Task<bool> {
      const ErrorCode tlsError = co_await s->tlsHandshake(TlsRole::server);
      EXPECT_FALSE(tlsError);
      const HttpRequest request = co_await s->readRequest(8192, c.bodyLimit);
      if (request.error) {
        // Closed without an answer, so the client's wait for a head ends at once with status 0.
        s->closeSocket();
        co_return false;
      }
      const std::string body = "done";
      const HeaderFields headers{{"X-Kind", c.chunked ? "chunked" : "whole"}};
      ErrorCode error;
      if (!c.chunked) {
        error = co_await s->writeResponse(202, request.version, headers, support::asBytes(body), false);
      } else {
        error = co_await s->writeChunkedHead(200, headers, false);
        // Each step runs only if the one before succeeded, so `error` keeps the first failure.
        // Without the last chunk the client could not tell where the body ends.
        if (!error) error = co_await s->writeChunk(support::asBytes(body));
        if (!error) error = co_await s->writeLastChunk();
      }
      co_return !error;
    });
    auto clientSide = support::spawn(ioc.get_executor(), [&, cl = client.get()]() -> Task<unsigned> {
      const ErrorCode tlsError = co_await cl->tlsHandshake(TlsRole::client);
      EXPECT_FALSE(tlsError);
      const std::string post = "PUT /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello";
      const ErrorCode postError = co_await cl->writeRaw(support::asBytes(post));
      EXPECT_FALSE(postError);
      const ResponseHead head = co_await cl->readResponseHead();
      co_return head.status;
    });
    EXPECT_EQ(runUntilDone(ioc, clientSide), c.expectedStatus);
    // The server's task reports false only in the oversized case, where it never got as far as
    // answering.
    EXPECT_EQ(runUntilDone(ioc, serverSide), c.expectedStatus != 0);
  }
}

// A client's requests on one kept-alive connection: a PUT with a body whose
// chunked answer is read a few bytes at a time, then a GET without one whose
// whole answer closes the connection.
TEST_P(WebSocketStreamTest, AClientReadsAnswersPieceByPieceOnAKeptAliveConnection) {
  std::unique_ptr<WebSocketStream> client, server;
  std::tie(client, server) = connectPair();
  auto serverSide = support::spawn(ioc.get_executor(), [&]() -> Task<std::vector<HttpRequest>> {
    std::vector<HttpRequest> seen;
    const ErrorCode tlsError = co_await server->tlsHandshake(TlsRole::server);
    EXPECT_FALSE(tlsError);
    seen.push_back(co_await server->readRequest(8192, 1024));
    const std::string first = "chunked answer";
    const HeaderFields kind{{"X-Kind", "chunked"}};
    // The last argument decides what the client later reads from `responseKeepsAlive`: true here,
    // so a second request may follow, and false for the whole answer below.
    ErrorCode error = co_await server->writeChunkedHead(200, kind, true);
    if (!error) error = co_await server->writeChunk(support::asBytes(first));
    if (!error) error = co_await server->writeLastChunk();
    EXPECT_FALSE(error);
    seen.push_back(co_await server->readRequest(8192, 1024));
    const std::string second = "whole";
    const HeaderFields none;
    error = co_await server->writeResponse(404, 11, none, support::asBytes(second), false);
    EXPECT_FALSE(error);
    co_return seen;
  });
  struct Answer {
    ResponseHead head;
    std::string body;
    bool keepsAlive = false;
  };
  auto clientSide = support::spawn(ioc.get_executor(), [&]() -> Task<std::vector<Answer>> {
    std::vector<Answer> answers;
    const ErrorCode tlsError = co_await client->tlsHandshake(TlsRole::client);
    EXPECT_FALSE(tlsError);
    const std::string put = "payload";
    // No body is not the same as an empty one: for the GET the server must see no Content-Length
    // at all.
    const std::vector<std::optional<support::ByteView>> bodies{support::asBytes(put), std::nullopt};
    const std::vector<std::string> methods{"PUT", "GET"};
    const HeaderFields extra{{"X-N", "1"}};
    for (std::size_t i = 0; i < 2; ++i) {
      auto writing = client->writeRequest(methods[i], "/r" + std::to_string(i), "127.0.0.1", extra, bodies[i]);
      const ErrorCode writeError = co_await std::move(writing);
      EXPECT_FALSE(writeError);
      Answer answer;
      answer.head = co_await client->readResponse(8192);
      EXPECT_FALSE(answer.head.error);
      // Three bytes at a time, so the 14 bytes of "chunked answer" need at least five reads, and
      // pieces do not line up with the chunk.
      std::vector<std::uint8_t> piece(3);
      // `responseDone` ends the loop, not a piece of zero bytes, so a read that brings only
      // framing does not cut the body short.
      while (!client->responseDone()) {
        const BodyPiece got = co_await client->readBody(piece);
        EXPECT_FALSE(got.error);
        if (got.error) break;
        // Only `got.bytes` of the buffer are new; the rest may still hold an earlier piece.
        answer.body.append(reinterpret_cast<const char*>(piece.data()), got.bytes);
      }
      // Asked once the body is read to its end and before the next request replaces this answer.
      answer.keepsAlive = client->responseKeepsAlive();
      answers.push_back(std::move(answer));
    }
    co_return answers;
  });
  const std::vector<Answer> answers = runUntilDone(ioc, clientSide);
  const std::vector<HttpRequest> seen = runUntilDone(ioc, serverSide);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].head.status, 200u);
  EXPECT_EQ(fieldValue(answers[0].head.fields, "x-kind"), "chunked");
  EXPECT_EQ(answers[0].body, "chunked answer");
  EXPECT_TRUE(answers[0].keepsAlive);
  EXPECT_EQ(answers[1].head.status, 404u);
  EXPECT_EQ(answers[1].body, "whole");
  EXPECT_FALSE(answers[1].keepsAlive);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/r0");
  EXPECT_EQ(support::toString(seen[0].body), "payload");
  EXPECT_EQ(fieldValue(seen[0].fields, "host"), "127.0.0.1");
  EXPECT_EQ(fieldValue(seen[0].fields, "x-n"), "1");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(fieldValue(seen[1].fields, "content-length"), std::nullopt);
  EXPECT_FALSE(seen[1].error);
}

// Far more than the limits the readers are given, and meant to be more than the sockets' buffers
// take in, so the writer can finish only if the reader keeps on reading.
constexpr std::size_t kFlood = 8 * 1024 * 1024;

// Writes `head`, then filler in 64 KiB pieces until `total` bytes or a
// failed write, then closes: a peer whose chunk line or trailer never ends.
Task<bool> flood(WebSocketStream& stream, std::string head, std::size_t total) {
  ErrorCode error = co_await stream.writeRaw(support::asBytes(head));
  // Holds no line break, so a chunk line or trailer begun in `head` never comes to an end.
  const std::string piece(64 * 1024, 'a');
  // `sent` counts the filler alone, without the head, and goes up by whole pieces: 8 MiB takes 128
  // of them.
  for (std::size_t sent = 0; !error && sent < total; sent += piece.size()) {
    error = co_await stream.writeRaw(support::asBytes(piece));
  }
  // Closed on failure as well, so a reader still waiting sees the end of the link.
  stream.closeSocket();
  co_return !error;
}

// A chunk's size line (its extension) or a trailer that never ends fails the
// read once the head limit and the pending allowance are full, on each kind
// of plain-HTTP read, instead of being buffered without end (a hostile peer
// took a process past 2 GB that way).
TEST_P(WebSocketStreamTest, EndlessChunkLinesAndTrailersFailEachKindOfRead) {
  const std::string upgrade =
      "GET /u HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string post = "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  enum class Read { upgradeRequest, request, response };
  struct Case {
    const char* name;
    Read read;
    std::string head;
  };
  // Each head breaks off inside a line, which the filler then continues. "1;" opens the extension
  // of a one-byte chunk; "0" and a line break end the chunks and leave the field X-T open in the
  // trailer. The plain request and the response first complete a chunk holding "x", so their
  // trailers follow a real body.
  const Case cases[] = {
      {"upgrade request, chunk extension", Read::upgradeRequest, upgrade + "1;"},
      {"upgrade request, trailer", Read::upgradeRequest, upgrade + "0\r\nX-T: "},
      {"request, chunk extension", Read::request, post + "1;"},
      {"request, trailer", Read::request, post + "1\r\nx\r\n0\r\nX-T: "},
      {"response, chunk extension", Read::response, answer + "1;"},
      {"response, trailer", Read::response, answer + "1\r\nx\r\n0\r\nX-T: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ends = connectPair();
    // Requests come from the client and answers from the server, so a response case swaps which
    // end floods and which one reads. The TLS roles below follow from the same flag.
    const bool serverWrites = c.read == Read::response;
    WebSocketStream* writer = serverWrites ? ends.second.get() : ends.first.get();
    WebSocketStream* reader = serverWrites ? ends.first.get() : ends.second.get();
    // Captures copies of the pointer, the flag and the head. The streams stay in `ends`, which
    // lives until both tasks have been waited for.
    auto writing = support::spawn(ioc.get_executor(), [writer, serverWrites, head = c.head]() -> Task<bool> {
      const ErrorCode tlsError = co_await writer->tlsHandshake(serverWrites ? TlsRole::server : TlsRole::client);
      EXPECT_FALSE(tlsError);
      co_return co_await flood(*writer, head, kFlood);
    });
    auto reading = support::spawn(ioc.get_executor(), [reader, serverWrites, read = c.read]() -> Task<ErrorCode> {
      const ErrorCode tlsError = co_await reader->tlsHandshake(serverWrites ? TlsRole::client : TlsRole::server);
      EXPECT_FALSE(tlsError);
      ErrorCode error;
      if (read == Read::upgradeRequest) {
        const UpgradeRequest request = co_await reader->readUpgradeRequest();
        error = request.error;
      } else if (read == Read::request) {
        const HttpRequest request = co_await reader->readRequest(8192, 1024);
        error = request.error;
      } else {
        // Gives the head only, so the endless part is met in the `readBody` loop. Both errors go
        // into one variable, as the test does not mind which call reports the overflow.
        const ResponseHead head = co_await reader->readResponse(8192);
        error = head.error;
        std::vector<std::uint8_t> piece(4096);
        while (!error && !reader->responseDone()) {
          const BodyPiece got = co_await reader->readBody(piece);
          error = got.error;
        }
      }
      // Lets the writer go: its next write fails on the closed link, where it would otherwise wait
      // for room that never comes.
      reader->closeSocket();
      co_return error;
    });
    // Waiting for the reader first is enough, since the writer moves on over the same context in
    // the meantime.
    EXPECT_EQ(runUntilDone(ioc, reading), boost::beast::http::error::buffer_overflow);
    EXPECT_FALSE(runUntilDone(ioc, writing)) << "the reader took the whole flood";
  }
}

// An answer to a client's upgrade is read like a plain-HTTP head: the head
// limit and the pending allowance bound all it may take, body included, so
// a refusal whose chunk line, trailer or body never ends fails the upgrade
// (Beast's `buffer_overflow`; a head, its `header_limit`) instead of being
// buffered; the status and fields of a whole head are still reported.
TEST_P(WebSocketStreamTest, AnUpgradeAnswerIsBoundedLikeAHead) {
  const std::size_t endless = 16 * 1024 * 1024;  // past Beast's own 8 MB body limit
  struct Case {
    const char* name;
    std::string answer;
    std::size_t filler;  // bytes of filler after the answer, then the server closes
    ErrorCode error;     // none: the WebSocket's own refusal
    unsigned status;
  };
  // X-Why stands before the part that goes wrong. Where the head is whole, the client must report
  // it with the status despite the overflow. In the last case the head never ends, so there is
  // neither a status nor the field.
  const Case cases[] = {
      {"a refusal with a short body", "HTTP/1.1 403 Forbidden\r\nX-Why: no\r\nContent-Length: 5\r\n\r\nnope!", 0, {},
       403},
      {"a refusal whose chunk extension never ends",
       "HTTP/1.1 400 Bad Request\r\nX-Why: no\r\nTransfer-Encoding: chunked\r\n\r\n1;", endless,
       boost::beast::http::error::buffer_overflow, 400},
      {"a refusal whose trailer never ends",
       "HTTP/1.1 400 Bad Request\r\nX-Why: no\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-T: ", endless,
       boost::beast::http::error::buffer_overflow, 400},
      {"a refusal whose body runs to the end", "HTTP/1.1 400 Bad Request\r\nX-Why: no\r\n\r\n", endless,
       boost::beast::http::error::buffer_overflow, 400},
      {"a head that never ends", "HTTP/1.1 400 Bad Request\r\nX-Why: ", endless,
       boost::beast::http::error::header_limit, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WebSocketStream> client, server;
    std::tie(client, server) = connectPair();
    auto writing = support::spawn(ioc.get_executor(), [s = server.get(), c]() -> Task<bool> {
      const ErrorCode tlsError = co_await s->tlsHandshake(TlsRole::server);
      EXPECT_FALSE(tlsError);
      // With no filler the socket stays open, so the client has to finish by the Content-Length of
      // 5 that "nope!" fills, not by the end of the link. The server never reads the request in
      // either branch.
      if (c.filler > 0) co_return co_await flood(*s, c.answer, c.filler);
      const ErrorCode writeError = co_await s->writeRaw(support::asBytes(c.answer));
      co_return !writeError;
    });
    auto upgrading = support::spawn(ioc.get_executor(), [w = client.get()]() -> Task<UpgradeResponse> {
      EXPECT_FALSE(w->verifyServer("", "127.0.0.1"));
      const ErrorCode tlsError = co_await w->tlsHandshake(TlsRole::client);
      EXPECT_FALSE(tlsError);
      const HeaderFields none;
      UpgradeResponse answer = co_await w->upgrade("127.0.0.1", "/", none);
      // Ends the server's flood, whose writes would otherwise wait for a reader.
      w->closeSocket();
      co_return answer;
    });
    const UpgradeResponse answer = runUntilDone(ioc, upgrading);
    if (c.error) {
      EXPECT_EQ(answer.error, c.error) << answer.error.message();
    } else {
      // The short refusal was read completely, so no limit was hit and the error is the
      // WebSocket's own.
      EXPECT_EQ(answer.error, boost::beast::websocket::error::upgrade_declined) << answer.error.message();
    }
    EXPECT_EQ(answer.status, c.status);
    // The field is expected exactly where a status is: both come from a whole head.
    EXPECT_EQ(fieldValue(answer.fields, "x-why"), c.status != 0 ? std::optional<std::string>("no") : std::nullopt);
    (void)runUntilDone(ioc, writing);
  }
}

// Runs each parameterised test twice, with `secure()` false and true, and names the runs "Plain"
// and "Tls".
INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebSocketStreamTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// A client that expects another name fails its TLS handshake.
TEST(WebSocketStreamTls, AServerOfAnotherNameIsRefused) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  // Names "localhost" alone. The client trusts this very certificate, so the name is the one thing
  // left that can fail the handshake.
  const auto identity = crypto::makeSelfSignedIdentity({"localhost"});
  ssl::context serverTls{ssl::context::tls_server};
  serverTls.use_certificate_chain(asio::buffer(identity.certificatePem));
  serverTls.use_private_key(asio::buffer(identity.privateKeyPem), ssl::context::pem);
  // Sets no verify mode, unlike the fixture's context, so the refusal has to come from what the
  // stream itself sets up.
  ssl::context clientTls{ssl::context::tls_client};
  clientTls.add_certificate_authority(asio::buffer(identity.certificatePem));
  WebSocketStream client(ioc.get_executor(), &clientTls);
  // Made inside the server's coroutine but held out here, so its socket stays open after that
  // coroutine has ended.
  std::unique_ptr<WebSocketStream> server;
  auto serverSide = support::spawn(ioc.get_executor(), [&]() -> Task<bool> {
    tcp::socket accepted = co_await acceptor.async_accept(asio::use_awaitable);
    server = std::make_unique<WebSocketStream>(std::move(accepted), &serverTls);
    const ErrorCode tlsError = co_await server->tlsHandshake(TlsRole::server);
    co_return static_cast<bool>(tlsError);
  });
  auto clientSide = support::spawn(ioc.get_executor(), [&]() -> Task<bool> {
    co_await client.socket().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    // Gives no error, because the name is only noted at this point; the handshake is what compares
    // it with the certificate.
    EXPECT_FALSE(client.verifyServer("relay.example", "relay.example"));
    const ErrorCode tlsError = co_await client.tlsHandshake(TlsRole::client);
    co_return static_cast<bool>(tlsError);
  });
  EXPECT_TRUE(runUntilDone(ioc, clientSide));
  // The server's handshake has to fail as well: the client breaks off, and the server must not
  // take the link as established.
  EXPECT_TRUE(runUntilDone(ioc, serverSide));
}

}  // namespace websocket_stream_test
}  // namespace varn::websocket_stream
