// Subscriptions and duplex exchanges between a peer server and a client in
// one process, and against scripted peers that write what a faulty peer
// would.

#include "peer-transport/tests/peer_fixture.h"

namespace varn::peer_transport {
namespace peer_stream_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::Task;
using testing::PeerFixture;
using testing::SetOnExit;

// Holds one client connection, made either to a real server or to a scripted endpoint that stands
// in its place under the same serverKey. A test calls one of the two starters before it uses the
// connection.
class PeerStreamTest : public PeerFixture {
 protected:
  std::shared_ptr<PeerConnection> connection;
  std::shared_ptr<PeerEndpoint> scripted;
  support::ScopedTask<void> scriptedLoop;

  void connectToServer() {
    auto server = startServer();
    connection = connect(makeClient(*server));
  }

  // A peer that answers every stream with `script` after reading its request.
  void startScripted(std::function<Task<void>(std::shared_ptr<Stream>)> script) {
    EndpointOptions options;
    options.accept = true;
    // Bound with the server's key, so the endpoint proves the very id that the address below tells
    // the client to dial.
    scripted = run(PeerEndpoint::bind(context(), Bytes(serverKey.bytes().begin(), serverKey.bytes().end()),
                                      std::nullopt, PathMode::directOnly, options));
    auto endpoint = scripted;
    scriptedLoop = support::ScopedTask<void>(support::spawn(
        endpoint->executor(), [endpoint, script]() -> Task<void> {
          // One connection is accepted for the whole loop, so a test that needs a second one has
          // to start another scripted peer.
          auto incoming = co_await endpoint->accept();
          co_await incoming->waitEstablished();
          // Each budget has room for one request frame of the largest size, and all streams of the
          // connection draw on the same two.
          auto connectionBudget = std::make_shared<RequestBudget>(kMaxRequestFrameBytes);
          auto serverBudget = std::make_shared<RequestBudget>(kMaxRequestFrameBytes);
          // Owns the stream tasks, finished ones included, until the loop's frame ends.
          std::vector<support::ScopedTask<void>> streams;
          for (;;) {
            auto stream = co_await incoming->accept();
            // No stream means the connection brings no more of them; returning also destroys the
            // tasks held above.
            if (!stream) co_return;
            streams.emplace_back(support::spawn(endpoint->executor(), [=]() -> Task<void> {
              // The request's content is dropped, so a script answers the same way whether the
              // client opened a call, a subscription or a duplex.
              co_await readRequest(*stream, connectionBudget, serverBudget);
              co_await script(stream);
            }));
          }
        }));
    PeerAddress address;
    address.endpointId = serverKey.endpointId().text();
    address.relay = relay->url();
    address.direct = {PacketAddress::loopbackV4(scripted->socketAddresses().at(0).port).text()};
    connection = connect(makeClient(address, PathMode::directOnly, clientKey));
  }

  void TearDown() override {
    // The loop goes first because it works on the endpoint closed next. The base class comes last:
    // it closes the clients and drains the io_context, which the close above still needs.
    scriptedLoop = {};
    if (scripted) run(scripted->close());
    connection.reset();
    PeerFixture::TearDown();
  }

  // Taking the bytes by value keeps them in this coroutine's own frame, so the caller's temporary
  // need not outlive the call.
  static Task<void> write(const std::shared_ptr<Stream>& stream, Bytes bytes) {
    co_await stream->write(std::move(bytes));
  }
};

// An absent reply and an empty one differ on the wire: std::nullopt reads as
// TransportError::Remote at the client, while empty Bytes arrive as a reply of size 0.
Bytes item(const std::optional<Bytes>& reply) { return frameReplyItem(reply); }

// --- subscriptions ---

TEST_F(PeerStreamTest, ASubscriptionDeliversItsFramesThenItsEnd) {
  subscriptions = std::make_shared<testing::TestSubscriptionHandler>();
  subscriptions->onSubscribe = [](std::string, Bytes request, std::shared_ptr<SubscriptionOutput> output) -> Task<void> {
    for (std::uint8_t i = 0; i < 3; ++i) {
      Bytes frame{i};
      co_await output->send(std::move(frame));
    }
    // Raised after three sends, so the client must still get all three frames and meets the
    // failure only at its fourth read.
    if (request == support::toBytes("fail")) support::raise(TransportError::Remote);
  };
  connectToServer();
  // Both subscriptions use the same connection, one after the other, and differ only in how the
  // handler ends.
  for (const char* request : {"ok", "fail"}) {
    auto subscription = run(connection->subscribe(support::toBytes(request), 10'000));
    for (std::uint8_t i = 0; i < 3; ++i) {
      auto frame = run(subscription->next());
      ASSERT_TRUE(frame) << request;
      EXPECT_EQ(frame->bytes, Bytes{i});
      EXPECT_GT(frame->completedAtUnixMs, 0u);
    }
    if (std::string_view(request) == "ok") {
      EXPECT_FALSE(run(subscription->next()));
      EXPECT_FALSE(run(subscription->next())) << "the end, again";
    } else {
      EXPECT_EQ(failure(subscription->next()), TransportError::Remote);
    }
  }
}

TEST_F(PeerStreamTest, WithoutASubscriptionHandlerTheFirstReadIsNoData) {
  connectToServer();
  // Subscribing succeeds even here; the refusal shows only when an item is read.
  auto subscription = run(connection->subscribe(Bytes{1}, 10'000));
  EXPECT_EQ(failure(subscription->next()), TransportError::Remote);
}

TEST_F(PeerStreamTest, SubscriptionFramesUpToTheLimitPassAndLargerSendsAreRefused) {
  subscriptions = std::make_shared<testing::TestSubscriptionHandler>();
  auto refusal = std::make_shared<std::optional<TransportError>>();
  subscriptions->onSubscribe = [refusal](std::string, Bytes, std::shared_ptr<SubscriptionOutput> output) -> Task<void> {
    Bytes largest(kMaxReplyBytes, 1);
    co_await output->send(std::move(largest));
    // Caught inside the handler so that it can go on: the frame sent afterwards shows that a
    // refused send leaves the output usable and puts nothing of the large frame on the stream.
    try {
      Bytes tooLarge(kMaxReplyBytes + 1, 2);
      co_await output->send(std::move(tooLarge));
    } catch (const support::Error& error) {
      *refusal = error.as<TransportError>();
    }
    Bytes after{3};
    co_await output->send(std::move(after));
  };
  connectToServer();
  auto subscription = run(connection->subscribe(Bytes{}, 10'000));
  EXPECT_EQ(run(subscription->next())->bytes.size(), kMaxReplyBytes);
  EXPECT_EQ(run(subscription->next())->bytes, Bytes{3});
  // The handler stores the refusal before it sends the frame {3}, so once that frame has been read
  // no further wait is needed.
  EXPECT_EQ(*refusal, TransportError::Response);
  EXPECT_FALSE(run(subscription->next()));
}

TEST_F(PeerStreamTest, ClosingASubscriptionEndsItsReadsAndCancelsTheServersCall) {
  subscriptions = std::make_shared<testing::TestSubscriptionHandler>();
  auto cancelled = std::make_shared<bool>(false);
  auto output = std::make_shared<std::shared_ptr<SubscriptionOutput>>();
  subscriptions->onSubscribe = [this, cancelled, output](std::string, Bytes,
                                                          std::shared_ptr<SubscriptionOutput> out) -> Task<void> {
    // Destroyed with the handler's frame. The sleep below lasts an hour, so within the test the
    // flag can only come from a cancelled call.
    SetOnExit guard{cancelled};
    *output = out;
    Bytes first{1};
    co_await out->send(std::move(first));
    co_await clock->sleep(1h);
  };
  connectToServer();
  auto subscription = run(connection->subscribe(Bytes{}, 10'000));
  EXPECT_EQ(run(subscription->next())->bytes, Bytes{1});
  // Started rather than run, since this read must still be waiting when close() is called;
  // settle() lets it get that far.
  auto waiting = testing::start(io, subscription->next());
  testing::settle(io);
  EXPECT_FALSE(waiting->done);
  run(subscription->close());
  wait(waiting);
  EXPECT_FALSE(*waiting->value) << "a waiting next() returns the end";
  EXPECT_FALSE(run(subscription->next()));
  run(subscription->close());  // again: fine
  ASSERT_TRUE(until([&] { return *cancelled; }));
  // The host kept the output: sends on it now fail.
  Bytes late{2};
  EXPECT_EQ(failure((*output)->send(std::move(late))), TransportError::Connection);
}

TEST_F(PeerStreamTest, ScriptedItemsThatAreAbsentOrOversizedFailOneReadEach) {
  startScripted([](std::shared_ptr<Stream> stream) -> Task<void> {
    // Built outside the awaits: GCC 12 destroys braced temporaries of a
    // co_await expression twice.
    const Bytes one = {1};
    // Present but empty, unlike the std::nullopt of the first item.
    const Bytes none;
    Bytes all = item(std::nullopt);
    // One write carries four items: no data, {1}, one of kMaxReplyBytes + 1 bytes, and an empty
    // one. The empty item after the large one checks that the client passes over exactly the
    // refused payload; stopping anywhere else would misread what follows.
    for (const Bytes& next : {item(one), item(Bytes(kMaxReplyBytes + 1, 7)), item(none)}) {
      all.insert(all.end(), next.begin(), next.end());
    }
    co_await write(stream, std::move(all));
    stream->finish();
  });
  auto subscription = run(connection->subscribe(Bytes{}, 10'000));
  EXPECT_EQ(failure(subscription->next()), TransportError::Remote);
  EXPECT_EQ(run(subscription->next())->bytes, Bytes{1});
  EXPECT_EQ(failure(subscription->next()), TransportError::Response);
  const auto empty = run(subscription->next());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes.empty());
  EXPECT_FALSE(run(subscription->next()));
}

TEST_F(PeerStreamTest, AnOversizedReplyToACallIsRefused) {
  startScripted([](std::shared_ptr<Stream> stream) -> Task<void> {
    // A real server sends no data in place of a reply this large, so it takes a script to reach
    // the client's own check.
    co_await write(stream, item(Bytes(kMaxReplyBytes + 1, 7)));
    stream->finish();
  });
  EXPECT_EQ(failure(connection->request(Bytes{1}, 20'000)), TransportError::Response);
}

TEST_F(PeerStreamTest, ARetiredConnectionClosesLocallyAndFailsItsSubscriptions) {
  subscriptions = std::make_shared<testing::TestSubscriptionHandler>();
  subscriptions->onSubscribe = [this](std::string, Bytes, std::shared_ptr<SubscriptionOutput>) -> Task<void> {
    co_await clock->sleep(1h);
  };
  connectToServer();
  auto subscription = run(connection->subscribe(Bytes{}, 10'000));
  auto waiting = testing::start(io, subscription->next());
  testing::settle(io);
  // Closing the whole connection fails the waiting read with Connection, whereas closing just the
  // subscription would give it a normal end.
  connection->close();
  EXPECT_EQ(run(connection->waitClosed()), "localClose");
  wait(waiting);
  EXPECT_EQ(testing::failureOf(waiting), TransportError::Connection);
  EXPECT_EQ(failure(connection->request(Bytes{1}, 1'000)), TransportError::Connection);
}

// --- duplex exchanges ---

Task<void> echo(std::string, Bytes, std::shared_ptr<PeerDuplex> stream) {
  for (;;) {
    auto frame = co_await stream->next(60'000);
    // No frame means the other side finished sending. Returning then lets the server finish its
    // side too. A frame of size 0 still holds a value, so it is echoed and does not end the loop.
    if (!frame) co_return;
    co_await stream->send(std::move(*frame), 60'000);
  }
}

TEST_F(PeerStreamTest, ADuplexCarriesFramesOfEverySizeBothWaysThenEndsCleanly) {
  duplexes = std::make_shared<testing::TestDuplexHandler>();
  auto requests = std::make_shared<std::vector<std::size_t>>();
  duplexes->onExchange = [requests](std::string peer, Bytes request, std::shared_ptr<PeerDuplex> stream) -> Task<void> {
    // Recorded first, because the request is moved away in the next statement.
    requests->push_back(request.size());
    co_await echo(std::move(peer), std::move(request), std::move(stream));
  };
  connectToServer();
  auto duplex = run(connection->duplex(Bytes(kMaxDuplexRequestBytes, 1), 10'000));
  // Size 0 matters most here: the answer must be a frame that holds no bytes, not the missing
  // value that stands for the end.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kMaxDuplexPayloadBytes}) {
    run(duplex->send(Bytes(size, 9), 10'000));
    const auto back = run(duplex->next(10'000));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), size);
  }
  run(duplex->finishSending());
  run(duplex->finishSending());  // no effect the second time
  EXPECT_FALSE(run(duplex->next(10'000))) << "the server finished after its handler returned";
  EXPECT_FALSE(run(duplex->next(10'000)));
  EXPECT_EQ(*requests, std::vector<std::size_t>{kMaxDuplexRequestBytes});
  // A request one byte over is refused before anything is sent.
  EXPECT_EQ(failure(connection->duplex(Bytes(kMaxDuplexRequestBytes + 1, 1), 10'000)), TransportError::Response);
  // Still the one request from the start of the test, so the refused one never reached the
  // handler.
  EXPECT_EQ(requests->size(), 1u);
}

TEST_F(PeerStreamTest, AnOversizedSendIsRefusedAndTheDuplexGoesOn) {
  duplexes = std::make_shared<testing::TestDuplexHandler>();
  duplexes->onExchange = echo;
  connectToServer();
  auto duplex = run(connection->duplex(Bytes{}, 10'000));
  // The size is refused without harm to the stream, unlike a send that misses its deadline or
  // follows finishSending(), both of which close the duplex.
  EXPECT_EQ(failure(duplex->send(Bytes(kMaxDuplexPayloadBytes + 1, 1), 10'000)), TransportError::Response);
  run(duplex->send(Bytes{4}, 10'000));
  EXPECT_EQ(run(duplex->next(10'000)), Bytes{4});
}

TEST_F(PeerStreamTest, AServerWithoutAHandlerOrWithAFailingOneClosesTheDuplex) {
  for (bool withHandler : {false, true}) {
    // The first round's server stays up until TearDown, so the second needs a key, and with it an
    // id, of its own.
    serverKey = SecretKey::generate();
    if (withHandler) {
      duplexes = std::make_shared<testing::TestDuplexHandler>();
      duplexes->onExchange = [](std::string, Bytes, std::shared_ptr<PeerDuplex>) -> Task<void> {
        support::raise(TransportError::Remote);
        co_return;
      };
    }
    connectToServer();
    // Opening succeeds in both rounds; that the server closed the duplex is seen at the first
    // read.
    auto duplex = run(connection->duplex(Bytes{}, 10'000));
    EXPECT_EQ(failure(duplex->next(10'000)), TransportError::Connection) << withHandler;
    EXPECT_EQ(failure(duplex->send(Bytes{1}, 10'000)), TransportError::Connection) << "closed by the failure";
  }
}

TEST_F(PeerStreamTest, CutOrOversizedIncomingFramesCloseTheDuplex) {
  const struct {
    const char* why;
    // Raw stream content: a four-byte length, highest byte first, then the payload. 00 01 00 01
    // announces 65537 bytes, and 00 00 00 05 promises five bytes of which two follow.
    Bytes bytes;
  } cases[] = {
      {"a length above the limit", {0x00, 0x01, 0x00, 0x01}},
      {"an end after two length bytes", {0x00, 0x00}},
      {"an end inside the payload", {0x00, 0x00, 0x00, 0x05, 1, 2}},
  };
  for (const auto& c : cases) {
    serverKey = SecretKey::generate();
    // The script owns a copy of the bytes, so it does not depend on the loop variable.
    startScripted([bytes = c.bytes](std::shared_ptr<Stream> stream) -> Task<void> {
      co_await write(stream, bytes);
      stream->finish();
      co_await stream->sendEnded();
    });
    auto duplex = run(connection->duplex(Bytes{}, 10'000));
    // The first read names the cause, a malformed frame; after it the duplex is closed, and the
    // next read reports just that.
    EXPECT_EQ(failure(duplex->next(10'000)), TransportError::Response) << c.why;
    EXPECT_EQ(failure(duplex->next(10'000)), TransportError::Connection) << c.why << ": closed";
    // Each round takes its peer down in the same order as TearDown, before startScripted() fills
    // these members again. The reset keeps TearDown from closing the last endpoint a second time.
    scriptedLoop = {};
    run(scripted->close());
    scripted.reset();
  }
}

TEST_F(PeerStreamTest, CancelAndCloseEndTheDuplexWithoutWaiting) {
  duplexes = std::make_shared<testing::TestDuplexHandler>();
  auto cancelled = std::make_shared<bool>(false);
  duplexes->onExchange = [cancelled](std::string, Bytes, std::shared_ptr<PeerDuplex> stream) -> Task<void> {
    SetOnExit guard{cancelled};
    // The loop has no exit of its own, so the frame ends through an error out of next() or through
    // cancellation, and the guard sets the flag either way.
    for (;;) co_await stream->next(3'600'000);
  };
  connectToServer();
  auto duplex = run(connection->duplex(Bytes{}, 10'000));
  auto waiting = testing::start(io, duplex->next(60'000));
  // Brings next() to its wait, so that cancel() meets a read in progress. The second duplex below
  // is cancelled with no read pending, and there the sending side is left for finishSending().
  testing::settle(io);
  duplex->cancel();
  wait(waiting);
  EXPECT_EQ(testing::failureOf(waiting), TransportError::Connection);
  EXPECT_EQ(failure(duplex->next(10'000)), TransportError::Connection);
  run(duplex->finishSending());  // the sending side was taken by the close: nothing to finish
  run(duplex->close());
  run(duplex->close());
  // The server saw its stream stopped and cancelled the exchange.
  ASSERT_TRUE(until([&] { return *cancelled; }));

  // Cancelled before anything else, the sending side can still be finished.
  auto second = run(connection->duplex(Bytes{}, 10'000));
  second->cancel();
  run(second->finishSending());
  EXPECT_EQ(failure(second->send(Bytes{1}, 10'000)), TransportError::Connection);
}

TEST_F(PeerStreamTest, ASendAfterFinishingFailsAndClosesTheDuplex) {
  duplexes = std::make_shared<testing::TestDuplexHandler>();
  duplexes->onExchange = echo;
  connectToServer();
  auto duplex = run(connection->duplex(Bytes{}, 10'000));
  run(duplex->finishSending());
  // Finishing alone leaves the reading side open. It is this late send that closes the duplex,
  // which is why the read after it fails as well.
  EXPECT_EQ(failure(duplex->send(Bytes{1}, 10'000)), TransportError::Connection);
  EXPECT_EQ(failure(duplex->next(10'000)), TransportError::Connection);
}

TEST_F(PeerStreamTest, ANextPastItsDeadlineClosesTheDuplex) {
  useManualClock();
  duplexes = std::make_shared<testing::TestDuplexHandler>();
  duplexes->onExchange = [this](std::string, Bytes, std::shared_ptr<PeerDuplex>) -> Task<void> {
    co_await clock->sleep(1h);
  };
  connectToServer();
  auto duplex = run(connection->duplex(Bytes{}, 10'000));
  auto waiting = testing::start(io, duplex->next(5'000));
  // Of the 5'000 ms allowed, 10 are left after this step, so the read must still be pending;
  // wait() then moves the clock over the deadline.
  testing::advanceBy(io, *manual, 4'990ms);
  EXPECT_FALSE(waiting->done);
  wait(waiting);
  EXPECT_EQ(testing::failureOf(waiting), TransportError::Deadline);
  EXPECT_EQ(failure(duplex->next(5'000)), TransportError::Connection);
}

TEST_F(PeerStreamTest, ASendHeldBackPastItsDeadlineClosesTheDuplex) {
  useManualClock();
  duplexes = std::make_shared<testing::TestDuplexHandler>();
  duplexes->onExchange = [this](std::string, Bytes, std::shared_ptr<PeerDuplex>) -> Task<void> {
    co_await clock->sleep(1h);  // reads nothing: flow control holds the client's frames back
  };
  connectToServer();
  auto duplex = run(connection->duplex(Bytes{}, 10'000));
  std::shared_ptr<testing::Outcome<void>> waiting;
  // Sends whole frames until one stays pending. The bound of 1000 turns a missing hold-back into a
  // test failure instead of an endless loop.
  for (std::size_t sent = 0;; ++sent) {
    ASSERT_LT(sent, 1000u);
    waiting = testing::start(io, duplex->send(Bytes(kMaxDuplexPayloadBytes, 7), 5'000));
    testing::settle(io);
    if (!waiting->done) break;
    // A send that finished must have succeeded; otherwise a failure would pass for progress.
    ASSERT_FALSE(waiting->error);
  }
  // The deadline belongs to the last send alone, since each send started with its own 5'000 ms.
  testing::advanceBy(io, *manual, 4'990ms);
  EXPECT_FALSE(waiting->done);
  wait(waiting);
  EXPECT_EQ(testing::failureOf(waiting), TransportError::Deadline);
  EXPECT_EQ(failure(duplex->send(Bytes{1}, 5'000)), TransportError::Connection);
}

TEST_F(PeerStreamTest, ASendAbandonedPartWayResetsTheStreamInsteadOfCuttingAFrame) {
  duplexes = std::make_shared<testing::TestDuplexHandler>();
  auto gate = std::make_shared<Flag>();
  auto received = std::make_shared<std::vector<std::size_t>>();
  auto ending = std::make_shared<std::optional<TransportError>>();
  duplexes->onExchange = [gate, received, ending](std::string, Bytes, std::shared_ptr<PeerDuplex> stream) -> Task<void> {
    // Without the gate the handler would keep reading, and no send would ever be held back for
    // long.
    co_await gate->waitSet();  // reads nothing until the client has given up a send
    try {
      for (;;) {
        auto frame = co_await stream->next(60'000);
        if (!frame) co_return;
        received->push_back(frame->size());
      }
    } catch (const support::Error& error) {
      *ending = error.as<TransportError>();
    }
  };
  connectToServer();
  auto duplex = run(connection->duplex(Bytes{}, 10'000));
  // Frames go out until flow control holds one back.
  std::size_t sent = 0;
  support::TaskHandle<void> blocked;
  for (;;) {
    // Spawned directly because the test needs a handle it can cancel.
    blocked = support::spawn(io.get_executor(), [duplex]() { return duplex->send(Bytes(kMaxDuplexPayloadBytes, 5), 60'000); });
    // Calls runUntil() itself, since until() would stretch the limit to two minutes on the system
    // clock. A send not done after 300 ms counts as held back.
    testing::runUntil(io, [&] { return blocked.isDone(); }, 300ms);
    if (!blocked.isDone()) break;
    // Counts finished sends only. The one given up is left out, which makes this the upper bound
    // for the frames the handler may read.
    ++sent;
    ASSERT_LT(sent, 1000u);
  }
  blocked.cancel();  // the host gives the send up
  ASSERT_TRUE(until([&] { return blocked.isDone(); }));
  // Opened only once the cancelled send is done; reading any earlier would free room and might let
  // that send complete.
  gate->set();
  // Set only by an error. If the handler saw a clean end it would return without a value here, and
  // the test would fail.
  ASSERT_TRUE(until([&] { return ending->has_value(); }));
  // The reset may take frames that were not yet read with it, but no cut
  // frame is ever read as a whole one (nor its payload as the next length).
  EXPECT_LE(received->size(), sent);
  for (std::size_t size : *received) EXPECT_EQ(size, kMaxDuplexPayloadBytes);
  EXPECT_TRUE(*ending == TransportError::Connection || *ending == TransportError::Response);
  EXPECT_EQ(failure(duplex->send(Bytes{1}, 10'000)), TransportError::Connection);
}

}  // namespace peer_stream_test
}  // namespace varn::peer_transport
