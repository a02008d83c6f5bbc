// The HTTPS client against a scripted server on loopback, run on the same
// io_context; its time-outs run on a manual clock.

#include "net/https_session.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "net/callback_completion.h"
#include "net/testing/https_test_server.h"
#include "net/url_transport_error.h"
#include "support/task_handle.h"
#include "support/tests/expect_raises.h"

namespace varn::net {
namespace https_session_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::Task;
using testing::HttpsTestServer;
using testing::ScriptedReply;
using testing::ServedRequest;

// A door the server's handler waits at until the test opens it.
class Gate {
 public:
  // The flag is raised before the wait, so a test that sees waiting() return true knows the
  // handler has been entered and has got this far. It is not lowered again, not even after open().
  Task<void> wait() {
    waiting_ = true;
    co_await done_->wait();
  }
  void open() {
    done_->claim(std::monostate{});
    done_->deliver();
  }
  bool waiting() const { return waiting_; }

 private:
  std::shared_ptr<CallbackCompletion<std::monostate>> done_ = std::make_shared<CallbackCompletion<std::monostate>>();
  bool waiting_ = false;
};

// The body decides how the server frames the answer. An empty body leaves pieces empty and a body
// makes one piece; both go out with a length. A chunked answer needs two or more pieces, which
// tests set themselves.
ScriptedReply reply(int status, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply r;
  r.status = status;
  r.headers = std::move(headers);
  if (!body.empty()) r.pieces.push_back(std::move(body));
  return r;
}

struct HTTPSessionTest : ::testing::Test {
  // Declared first and so destroyed last: the server and the clock go before the io_context that
  // runs their coroutines.
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  HttpsTestServer::Handler handler = [](ServedRequest) -> Task<ScriptedReply> { co_return reply(200, "ok"); };
  // The server gets a forwarding lambda, not a copy of handler, so a test can assign a new handler
  // after the server has started and the next request uses it.
  HttpsTestServer server{ioc, [this](ServedRequest request) { return handler(std::move(request)); }};

  std::shared_ptr<HTTPSession> makeSession(HTTPSessionConfiguration configuration = {}) {
    // Time-outs follow the fixture's clock, so they fire only when a test advances it, whatever
    // the real speed of the run.
    configuration.clock = clock;
    // The server's certificate is self-signed, so a session has to be given it as an anchor. A
    // test that brings its own anchors keeps them, which is how the untrusted case is made.
    if (configuration.trust.extraAnchorsPem.empty()) configuration.trust = server.trust();
    return HTTPSession::make(ioc.get_executor(), std::move(configuration));
  }

  template <class Predicate>
  void runUntil(Predicate done) {
    // Bounded by wall time so that a fault fails the test instead of hanging
    // it; only a hang reaches the bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // run_one_for leaves the context stopped when it runs out of work, and a stopped context runs
    // nothing, hence the restart each time round. The 50 ms slice brings control back to the
    // predicate and the deadline even when no handler is ready.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(50));
    }
    // ASSERT_TRUE may stand only in a function that returns void. await returns a value, so it
    // gets its check by calling this function.
    ASSERT_TRUE(done());
  }

  // Starts `task`; `result` and `error` fill in when it ends.
  template <class T>
  struct Running {
    // Optional, so that T needs no default constructor and a missing result can be told from an
    // empty one. A task that ends sets either this or error, not both.
    std::optional<T> result;
    std::exception_ptr error;
    support::TaskHandle<void> handle;
    bool ended() const { return result.has_value() || error != nullptr; }
  };

  template <class T>
  std::shared_ptr<Running<T>> start(std::function<Task<T>()> make) {
    auto running = std::make_shared<Running<T>>();
    // The lambda holds both by value. Sharing running keeps the place for the outcome alive even
    // if the test drops its pointer. make has to live as long as the task it returned, because a
    // lambda coroutine reads its captures from the lambda object.
    running->handle = support::spawn(ioc.get_executor(), [running, make]() -> Task<void> {
      try {
        auto value = co_await make();
        running->result.emplace(std::move(value));
      } catch (...) {
        // Cancellation is caught here too, so the spawned task itself ends normally and a test can
        // look at what the exchange threw.
        running->error = std::current_exception();
      }
    });
    return running;
  }

  template <class T>
  T await(std::function<Task<T>()> make) {
    auto running = start<T>(std::move(make));
    runUntil([&] { return running->ended(); });
    // A failed exchange throws out of await in the test's own frame, which is what lets
    // EXPECT_RAISES wrap a plain load() call.
    if (running->error) std::rethrow_exception(running->error);
    return std::move(*running->result);
  }

  HTTPResponse load(const std::shared_ptr<HTTPSession>& session, HTTPRequest request, std::size_t limit = 1 << 20) {
    // Copies the session pointer, the request and the limit into the function, so the running task
    // doesn't depend on the caller's arguments. The default limit, 1 << 20, is 1,048,576 bytes.
    return await<HTTPResponse>([=] { return session->load(request, limit); });
  }

  // The path is appended to the origin as it stands, so it must begin with a slash.
  HTTPRequest get(std::string path) { return HTTPRequest{.method = "GET", .url = server.origin() + path}; }

  // The URL-loading code an exchange failed with.
  long failureCode(const std::exception_ptr& error) {
    try {
      // The pointer must not be null: rethrowing a null exception_ptr is undefined. Call this only
      // for an exchange that ended without a result.
      std::rethrow_exception(error);
    } catch (const URLTransportError& e) {
      return e.code();
    } catch (const std::exception& e) {
      // Another kind of exception fails the test here with its own text; the 0 returned afterwards
      // only completes the function.
      ADD_FAILURE() << "not a URL error: " << e.what();
    }
    return 0;
  }

  void TearDown() override {
    // Runs the handlers that are ready, without waiting for more, while the fixture's members
    // still exist. They are destroyed only after TearDown.
    ioc.restart();
    ioc.poll();
  }
};

TEST_F(HTTPSessionTest, SendsTheRequestAsGivenAndReadsTheAnswer) {
  handler = [](ServedRequest) -> Task<ScriptedReply> {
    // The mixed case and the charset parameter are there for mimeType(), which must cut the
    // parameter and lower the case to give text/event-stream.
    co_return reply(201, "made", {{"X-Varn-Lease", "abc"}, {"Content-Type", "Text/Event-Stream; charset=utf-8"}});
  };
  auto session = makeSession();
  HTTPRequest request{.method = "PUT",
                      .url = server.origin() + "/a/b?after=-1",
                      .headers = {{"X-Varn-Consumer", "c1"}},
                      .body = support::toBytes("sealed")};
  const HTTPResponse response = load(session, request);
  EXPECT_EQ(response.head.status, 201);
  EXPECT_EQ(support::toString(response.body), "made");
  // Sent as X-Varn-Lease and looked up in lower case: header names compare without regard to case.
  EXPECT_EQ(response.head.headers.find("x-varn-lease"), "abc");
  EXPECT_EQ(response.head.mimeType(), "text/event-stream");
  ASSERT_EQ(server.requests().size(), 1u);
  const ServedRequest& served = server.requests()[0];
  EXPECT_EQ(served.method, "PUT");
  EXPECT_EQ(served.target, "/a/b?after=-1");
  EXPECT_EQ(served.headers.find("X-Varn-Consumer"), "c1");
  EXPECT_EQ(served.body, "sealed");

  // A given empty body travels with its length; no body sends no length.
  load(session, HTTPRequest{.method = "POST", .url = server.origin() + "/e", .body = Bytes{}});
  EXPECT_EQ(server.requests()[1].headers.find("Content-Length"), "0");
  load(session, get("/g"));
  EXPECT_FALSE(server.requests()[2].headers.contains("Content-Length"));
  EXPECT_EQ(server.connections(), 1);  // one kept-alive connection served all three
}

TEST_F(HTTPSessionTest, ARedirectIsTheAnswerAndIsNeverFollowed) {
  // Every path gets the same 302, so a client that followed it would show up as a second request,
  // for /elsewhere.
  handler = [](ServedRequest) -> Task<ScriptedReply> { co_return reply(302, {}, {{"Location", "/elsewhere"}}); };
  auto session = makeSession();
  EXPECT_EQ(load(session, get("/here")).head.status, 302);
  ASSERT_EQ(server.requests().size(), 1u);
}

TEST_F(HTTPSessionTest, BodiesAreReadToTheLimitAndNoByteFurther) {
  handler = [](ServedRequest request) -> Task<ScriptedReply> {
    ScriptedReply r = reply(200);
    // The path carries the wanted size: /2049 becomes 2049 and is split into 1024 and 1025 bytes,
    // the second piece taking the odd one. Two pieces make the server send chunks, so no
    // Content-Length tells the client the size in advance and it has to count what it reads.
    const std::size_t size = std::stoul(request.target.substr(1));
    r.pieces = {std::string(size / 2, 'a'), std::string(size - size / 2, 'b')};  // chunked
    co_return r;
  };
  auto session = makeSession();
  // A body of exactly the limit is accepted; one byte more fails the whole load and doesn't give a
  // shortened body.
  EXPECT_EQ(load(session, get("/2048"), 2048).body.size(), 2048u);
  EXPECT_RAISES(HTTPClientError::bodyTooLarge, load(session, get("/2049"), 2048)) << "read past the limit";
}

TEST_F(HTTPSessionTest, ASilentServerTimesOutOnTheSessionsClock) {
  Gate never;
  handler = [&](ServedRequest) -> Task<ScriptedReply> {
    co_await never.wait();
    co_return reply(200);
  };
  auto session = makeSession({.requestTimeout = 15s});
  auto running = start<HTTPResponse>([&] { return session->load(get("/slow"), 100); });
  // The clock may move only once the request has reached the handler. Moved earlier, it could pass
  // before the client had begun to wait for the answer, and the 14 s and 1 s steps would no longer
  // add up to its 15 s.
  runUntil([&] { return never.waiting(); });
  clock->advance(14s);
  ioc.restart();
  // poll runs what is ready and returns, so a time-out that fired too early would have ended the
  // exchange by the next line.
  ioc.poll();
  EXPECT_FALSE(running->ended());
  clock->advance(1s);
  runUntil([&] { return running->ended(); });
  EXPECT_EQ(failureCode(running->error), URLTransportError::timedOut);

  // The request's own time-out replaces the session's; the whole exchange is
  // bounded by the resource time-out however busy it is.
  auto bounded = makeSession({.requestTimeout = 60s, .resourceTimeout = 18s});
  HTTPRequest request = get("/slow");
  request.timeout = 4s;
  auto first = start<HTTPResponse>([&] { return bounded->load(request, 100); });
  // The request count is used here because the gate's waiting flag is still set from the first
  // exchange. The server is shared by both sessions, so this is its second request.
  runUntil([&] { return server.requests().size() == 2; });
  // At 4 s the session's 60 s and the resource time-out's 18 s both lie ahead, so only the
  // request's own time-out can end the exchange.
  clock->advance(4s);
  runUntil([&] { return first->ended(); });
  EXPECT_EQ(failureCode(first->error), URLTransportError::timedOut);
  never.open();
}

TEST_F(HTTPSessionTest, TheHeadIsReportedBeforeTheBodyAndStreamsArriveInPieces) {
  Gate second;
  handler = [&](ServedRequest) -> Task<ScriptedReply> {
    ScriptedReply r = reply(200, {}, {{"Content-Type", "text/event-stream"}});
    r.pieces = {"data: 1\n\n", "data: 2\n\n"};
    // The server calls this from the second piece on. The head and the first piece therefore go
    // out freely and only the second is held at the gate.
    r.beforePiece = [&](std::size_t) -> Task<void> { co_await second.wait(); };
    co_return r;
  };
  auto session = makeSession();
  int heads = 0;
  auto stream = await<std::shared_ptr<HTTPStream>>(
      [&] { return session->stream(get("/events"), [&](const HTTPResponseHead& head) { heads += head.status; }); });
  // Checked before the first next(), so the callback must have run by the time stream() hands over
  // the stream.
  EXPECT_EQ(heads, 200);
  EXPECT_EQ(stream->head().mimeType(), "text/event-stream");
  std::string received;
  // The first event is 9 bytes long. The loop joins pieces because the transport may split a
  // chunk; it can't run on into the second event, which is still held back.
  while (received.size() < 9) {
    auto piece = await<std::optional<Bytes>>([&] { return stream->next(); });
    ASSERT_TRUE(piece);
    received += support::toString(*piece);
  }
  EXPECT_EQ(received, "data: 1\n\n");  // the first piece came while the second waits
  // A reader that waits does not run down the idle time-out.
  clock->advance(120s);
  second.open();
  // An empty optional marks the end of the body and ends the loop.
  while (auto piece = await<std::optional<Bytes>>([&] { return stream->next(); }))
    received += support::toString(*piece);
  EXPECT_EQ(received, "data: 1\n\ndata: 2\n\n");
}

TEST_F(HTTPSessionTest, CancelAllFailsRunningAndLaterExchangesAndCallerCancellationPassesThrough) {
  Gate never;
  handler = [&](ServedRequest) -> Task<ScriptedReply> {
    co_await never.wait();
    co_return reply(200);
  };
  auto session = makeSession();
  auto running = start<HTTPResponse>([&] { return session->load(get("/a"), 10); });
  // Makes sure the exchange is under way, so that cancelAll meets a running one and not one that
  // has yet to start.
  runUntil([&] { return never.waiting(); });
  session->cancelAll();
  runUntil([&] { return running->ended(); });
  EXPECT_EQ(failureCode(running->error), URLTransportError::cancelled);
  // cancelAll is lasting: a load begun after it fails with the same code as the one it
  // interrupted.
  auto later = start<HTTPResponse>([&] { return session->load(get("/b"), 10); });
  runUntil([&] { return later->ended(); });
  EXPECT_EQ(failureCode(later->error), URLTransportError::cancelled);

  auto other = makeSession();
  auto cancelled = start<HTTPResponse>([&] { return other->load(get("/c"), 10); });
  // The two requests are /a and /c; the refused /b is not among them.
  runUntil([&] { return server.requests().size() == 2; });
  // Here the caller cancels its own task, and the session is left alone. The exchange must then
  // end with the cancellation itself, not with a URL error as after cancelAll.
  cancelled->handle.cancel();
  runUntil([&] { return cancelled->ended(); });
  try {
    std::rethrow_exception(cancelled->error);
  } catch (const std::exception& e) {
    EXPECT_TRUE(support::isCancellation(e)) << e.what();
  }
  never.open();
}

// A caller's cancellation may meet its exchange at any step, also just as the
// exchange ends on the session's strand: the session's forwarding of it must
// not outlive the call (co_spawn's own read freed memory there). Every step
// of one exchange in turn gets the cancellation.
TEST_F(HTTPSessionTest, ACancellationAtAnyStepOfAnExchangeEndsItCleanly) {
  auto session = makeSession();
  std::size_t steps = 0;
  {
    // A first run without cancellation counts the handlers one exchange takes. Client and server
    // share the io_context, so the server's steps are counted as well.
    auto running = start<HTTPResponse>([&] { return session->load(get("/count"), 10); });
    while (!running->ended() && steps < 10'000) {
      ioc.restart();
      // Adds 1 for a handler that ran and 0 for a slice in which nothing was ready.
      steps += ioc.run_one_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(running->ended());
  }
  // Round 0 cancels before any handler has run. The last rounds go past the counted steps, so the
  // cancellation also meets an exchange that has already ended; the inner loop stops early in that
  // case.
  for (std::size_t k = 0; k <= steps + 2; ++k) {
    SCOPED_TRACE(k);
    auto running = start<HTTPResponse>([&] { return session->load(get("/step"), 10); });
    for (std::size_t i = 0; i < k && !running->ended(); ++i) {
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(50));
    }
    running->handle.cancel();
    runUntil([&] { return running->ended(); });
    ioc.restart();
    // Runs what is still queued after the exchange ended, while the session exists, so that late
    // work of the cancellation happens inside this round.
    ioc.poll();
    if (running->error) {
      try {
        std::rethrow_exception(running->error);
      } catch (const std::exception& e) {
        // Depending on the step, the cancellation arrives first, the transport fails first or the
        // answer is already complete. Each of these is a proper end; another exception type is
        // not.
        EXPECT_TRUE(support::isCancellation(e) || dynamic_cast<const URLTransportError*>(&e)) << e.what();
      }
    } else {
      EXPECT_EQ(running->result->head.status, 200);
    }
  }
}

// A relay server whose chunked answer has a size line (an extension) or a
// trailer that never ends: the exchange fails once the head limit and the
// stream's pending allowance are full, instead of buffering what the server
// sends (a hostile server took the client past 2.7 GB).
TEST_F(HTTPSessionTest, AChunkLineOrTrailerThatNeverEndsFailsTheExchange) {
  auto session = makeSession();
  // The first tail opens a chunk-size line with an extension and leaves it open. The second sends
  // one whole chunk holding x, then the last chunk and a trailer field whose value goes on.
  for (const std::string tail : {"1;", "1\r\nx\r\n0\r\nX-T: "}) {
    SCOPED_TRACE(tail);
    testing::RawFlood flood{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + tail, 64 * 1024 * 1024};
    handler = [flood](ServedRequest) -> Task<ScriptedReply> {
      ScriptedReply answer;
      answer.flood = flood;
      co_return answer;
    };
    // The body is at most one byte long in either case, so this limit of 1 MiB can't be what ends
    // the exchange.
    auto running = start<HTTPResponse>([&] { return session->load(get("/flood"), 1 << 20); });
    runUntil([&] { return running->ended() && *flood.ended; });
    EXPECT_TRUE(running->error);
    EXPECT_TRUE(*flood.writeFailed) << "the client took 64 MiB";
  }
}

TEST_F(HTTPSessionTest, FinishThenCloseLetsRunningExchangesEnd) {
  Gate later;
  handler = [&](ServedRequest) -> Task<ScriptedReply> {
    co_await later.wait();
    co_return reply(200, "done");
  };
  auto session = makeSession();
  auto running = start<HTTPResponse>([&] { return session->load(get("/a"), 10); });
  // The exchange has to be running before the session is closed to new ones; otherwise it would be
  // refused like /b below.
  runUntil([&] { return later.waiting(); });
  // Unlike cancelAll, this refuses new exchanges but leaves the running one to finish with its
  // full answer.
  session->finishTasksAndInvalidate();
  auto refused = start<HTTPResponse>([&] { return session->load(get("/b"), 10); });
  runUntil([&] { return refused->ended(); });
  EXPECT_EQ(failureCode(refused->error), URLTransportError::cancelled);
  later.open();
  runUntil([&] { return running->ended(); });
  // The message is evaluated only if the check fails, that is, when there is no result and the
  // error is the thing to show.
  ASSERT_TRUE(running->result) << failureCode(running->error);
  EXPECT_EQ(support::toString(running->result->body), "done");
}

TEST_F(HTTPSessionTest, AKeptConnectionTheServerClosedIsReplacedTransparently) {
  auto session = makeSession();
  EXPECT_EQ(load(session, get("/1")).head.status, 200);
  // Closes the server's end while the session still keeps the connection for reuse, so the next
  // load meets a dead one.
  server.closeConnections();
  EXPECT_EQ(load(session, get("/2")).head.status, 200);
  // The second connection shows that the session opened a new one by itself; the caller saw
  // nothing but the 200.
  EXPECT_EQ(server.connections(), 2);

  // A server that drops a fresh connection is a lost connection, not retried.
  handler = [](ServedRequest) -> Task<ScriptedReply> {
    ScriptedReply r;
    r.dropInstead = true;
    co_return r;
  };
  // A new session has no kept connection, so the drop hits a fresh one. The first session could
  // still hold a connection from /2 and might treat the loss as a stale one.
  auto fresh = makeSession();
  auto dropped = start<HTTPResponse>([&] { return fresh->load(get("/3"), 10); });
  runUntil([&] { return dropped->ended(); });
  EXPECT_EQ(failureCode(dropped->error), URLTransportError::networkConnectionLost);
}

TEST_F(HTTPSessionTest, OnlyTrustedCertificatesAndHttpsUrlsAreTaken) {
  HTTPSessionConfiguration untrusted;
  // A different certificate for the same host: the name matches and only the anchor is wrong. As
  // the list isn't empty, makeSession doesn't replace it with the server's own.
  untrusted.trust.extraAnchorsPem = {crypto::makeSelfSignedIdentity({"127.0.0.1"}).certificatePem};
  auto session = makeSession(untrusted);
  auto refused = start<HTTPResponse>([&] { return session->load(get("/"), 10); });
  runUntil([&] { return refused->ended(); });
  EXPECT_EQ(failureCode(refused->error), URLTransportError::serverCertificateUntrusted);

  auto trusted = makeSession();
  // Two wrong schemes, an empty host and a text that is no URL. Plain HTTP is refused here even to
  // loopback, because this session doesn't allow it.
  for (const char* url : {"http://127.0.0.1/", "wss://127.0.0.1/", "https:///nohost", "not a url"}) {
    auto bad = start<HTTPResponse>([&] { return trusted->load(HTTPRequest{.url = url}, 10); });
    runUntil([&] { return bad->ended(); });
    EXPECT_EQ(failureCode(bad->error), URLTransportError::badURL) << url;
  }
}

TEST_F(HTTPSessionTest, PlainHttpOnlyToLoopbackAndOnlyWhenAllowed) {
  HTTPSessionConfiguration loopback;
  loopback.allowsLoopbackHTTP = true;
  auto session = makeSession(loopback);
  // The permission covers loopback only: an outside address, a host name and a private-network
  // address, with or without a port, are still refused as URLs.
  for (const char* url : {"http://192.0.2.1/", "http://example.com/", "http://10.0.0.1:4096/x"}) {
    auto refused = start<HTTPResponse>([&] { return session->load(HTTPRequest{.url = url}, 10); });
    runUntil([&] { return refused->ended(); });
    EXPECT_EQ(failureCode(refused->error), URLTransportError::badURL) << url;
  }
  // Loopback addresses are taken: nothing listens on port 1, so the
  // connection is refused rather than the URL.
  for (const char* url : {"http://127.0.0.1:1/", "http://127.9.9.9:1/", "http://localhost:1/"}) {
    auto tried = start<HTTPResponse>([&] { return session->load(HTTPRequest{.url = url}, 10); });
    runUntil([&] { return tried->ended(); });
    // Only badURL is ruled out; which connection error comes instead is left open. failureCode
    // still demands that it is a URL error.
    EXPECT_NE(failureCode(tried->error), URLTransportError::badURL) << url;
  }
}

}  // namespace https_session_test
}  // namespace varn::net
