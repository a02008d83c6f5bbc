// Image staging: reservations against the area's limits, commits and leases
// on a manual clock, lookups per scope; and the upload protocol over a real
// duplex stream of the peer transport, a scripted phone on the other end.

#include <gtest/gtest.h>

#include "history-images/image_staging.h"
#include "history-images/tests/history_test_support.h"
#include "peer-bindings/irpc_client.h"
#include "peer-bindings/irpc_server.h"
#include "support/clock.h"

namespace varn::history_images {
namespace image_staging_test {

using namespace testing;
using namespace std::chrono_literals;
using peer_bindings::IrohDuplex;
using peer_protocol::AttachmentUploadAcknowledgement;
using peer_protocol::AttachmentUploadRPC;
using peer_protocol::UploadedImageReference;
using support::Bytes;
using support::Task;
using Scope = IrohImageStaging::Scope;
using Key = IrohImageStaging::Key;

// The default scope for the area tests, filled in the order tolm, claim, agentID, messageID. Tests
// copy it and change one field, so that a different result can be put down to that field.
const Scope kScope{"tolm", "claim-1", "agent", "message"};

// Digest and byte count both come from `data`, and agent and message ids from `scope`, so the
// request is consistent until a test alters it. The UUID is fresh on each call, yet two calls with
// equal data and id still name the same picture.
AttachmentUploadRPC requestFor(const Bytes& data, std::string id = "i1", const Scope& scope = kScope,
                               std::string mime = "image/png") {
  return AttachmentUploadRPC(scope.agentID, scope.messageID, {std::move(id), crypto::sha256(data)}, std::move(mime),
                             static_cast<std::int64_t>(data.size()), support::Uuid::random());
}

// The key joins the scope to the image's id and digest and leaves out the request's UUID.
// Repeating `requestFor` with the same arguments therefore reaches the existing entry, which the
// duplicate and already-staged checks depend on.
Key keyOf(const AttachmentUploadRPC& request, const Scope& scope = kScope) { return Key{scope, request.image}; }

class ImageStagingTest : public ::testing::Test {
 protected:
  boost::asio::io_context io;  // first: the clock and staging go before it
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  // The area is given the manual clock, so leases and upload deadlines move only when a test calls
  // `advance`.
  std::shared_ptr<IrohImageStaging> staging = std::make_shared<IrohImageStaging>(io.get_executor(), clock);
  Bytes png = makePng(TestImage{40, 30});

  // Ends the leases still running: the staging area cancels them as it goes.
  void TearDown() override {
    // Dropping the fixture's reference comes first; the rounds below then let the cancelled lease
    // tasks finish while `io` still exists.
    staging.reset();
    for (int i = 0; i < 10; ++i) {
      // An io_context that has run out of work stays stopped, and `poll` would return at once
      // without this restart.
      io.restart();
      io.poll();
    }
  }

  // Gives the ticket that `commit` and `release` need, or an empty optional when the picture is
  // already staged.
  std::optional<support::Uuid> reserve(const AttachmentUploadRPC& request, const Scope& scope = kScope) {
    return await(io, staging->reserve(keyOf(request, scope), request));
  }
  // The code comes back as an optional, so comparing it with an enumerator also fails when no such
  // error was raised.
  std::optional<IrohImageUploadError> reserveFailure(const AttachmentUploadRPC& request, const Scope& scope = kScope) {
    return codeOf<IrohImageUploadError>(awaitError(io, staging->reserve(keyOf(request, scope), request)));
  }
  // Takes a picture all the way from reservation to staged. The ASSERT returns from this helper
  // alone, so the calling test goes on after a failure here.
  void stage(const Bytes& data, const std::string& id, const Scope& scope = kScope) {
    const auto request = requestFor(data, id, scope);
    const auto ticket = reserve(request, scope);
    ASSERT_TRUE(ticket);
    await(io, staging->commit(data, keyOf(request, scope), *ticket));
  }
};

TEST_F(ImageStagingTest, ReservationLimits) {
  // Four pictures per message; another message of the same phone still fits.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(reserve(requestFor(png, "p" + std::to_string(i))));
  // None of the four has been committed: open reservations count against the message's limit just
  // as staged pictures do.
  EXPECT_EQ(reserveFailure(requestFor(png, "p4")), IrohImageUploadError::capacity);
  Scope other = kScope;
  other.messageID = "message-2";
  EXPECT_TRUE(reserve(requestFor(png, "p4", other), other));
  // The same key while it uploads; a request that does not match its scope.
  EXPECT_EQ(reserveFailure(requestFor(png, "p0")), IrohImageUploadError::capacity);
  // The message still holds its four reservations, so a well-formed "q" would be refused for
  // capacity. Getting invalidFrame instead shows that the request is judged before the limits are.
  auto mismatched = requestFor(png, "q");
  mismatched.agentID = "elsewhere";
  EXPECT_EQ(reserveFailure(mismatched), IrohImageUploadError::invalidFrame);
  auto invalid = requestFor(png, "q");
  // Agent and message match again here, which leaves the unsupported type as the one reason for
  // refusal.
  invalid.mimeType = "image/gif";
  EXPECT_EQ(reserveFailure(invalid), IrohImageUploadError::invalidFrame);
}

TEST_F(ImageStagingTest, TheAreaHoldsSixtyFourEntriesAndFortyMebibytes) {
  // 64 entries of 16 messages; a 65th is refused, a staged picture is still
  // answered at once.
  Bytes small = png;
  for (int m = 0; m < 16; ++m) {
    Scope scope = kScope;
    scope.messageID = "m" + std::to_string(m);
    for (int i = 0; i < 4; ++i) {
      // One entry is committed and the other 63 stay reservations, so the total is made up of both
      // kinds.
      if (m == 0 && i == 0) {
        stage(small, "p0", scope);
      } else {
        ASSERT_TRUE(reserve(requestFor(small, "p" + std::to_string(i), scope), scope));
      }
    }
  }
  Scope next = kScope;
  next.messageID = "m16";
  // Message m16 has no entries of its own, so its limit of four cannot be the cause; the 64
  // entries of the whole area are.
  EXPECT_EQ(reserveFailure(requestFor(small, "p", next), next), IrohImageUploadError::capacity);
  Scope first = kScope;
  first.messageID = "m0";
  // The area is full at this point, yet the answer is an empty optional and not a capacity error:
  // a staged picture is recognised before the limits apply.
  EXPECT_FALSE(reserve(requestFor(small, "p0", first), first)) << "already staged";

  // The byte bound (40 MiB) lies beyond 64 pictures of at most 512 KiB; the
  // entry bound is the one a phone can reach.
  static_assert(IrohImageStaging::maximumEntries * 524'288 < IrohImageStaging::maximumTotalBytes);
}

TEST_F(ImageStagingTest, CommitsReleasesAndLeases) {
  const auto request = requestFor(png, "i1");
  const auto ticket = reserve(request);
  ASSERT_TRUE(ticket);
  // Three bytes match neither the announced size nor the digest. The refusal leaves the
  // reservation open, as the commit with the same ticket further down succeeds.
  EXPECT_EQ(codeOf<IrohImageUploadError>(awaitError(io, staging->commit(Bytes(3, 1), keyOf(request), *ticket))),
            IrohImageUploadError::invalidImage);
  // Right bytes under a foreign ticket fail with the same code, so a caller that does not hold the
  // reservation can neither fill it nor end it.
  EXPECT_EQ(codeOf<IrohImageUploadError>(awaitError(io, staging->commit(png, keyOf(request), support::Uuid::random()))),
            IrohImageUploadError::invalidImage);
  // A pending entry is reported like one that was never sent; a lookup sees committed pictures
  // only.
  EXPECT_EQ(codeOf<IrohImageUploadError>(awaitError(io, staging->images({request.image}, kScope))),
            IrohImageUploadError::missingUpload) << "still uploading";
  await(io, staging->commit(png, keyOf(request), *ticket));
  const auto found = await(io, staging->images({request.image}, kScope));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (IrohUploadedImage{"i1", "image/png", png}));
  // Asking for no pictures is a valid lookup with an empty answer, not a missingUpload.
  EXPECT_TRUE(await(io, staging->images({}, kScope)).empty());
  EXPECT_EQ(await(io, staging->images({request.image}, kScope)).size(), 1u) << "reading removes nothing";
  Scope otherGrant = kScope;
  // Only the claim differs, with the same tolm, agent and message. That is enough to hide the
  // picture, because the claim is part of the key.
  otherGrant.claim = "claim-2";
  EXPECT_EQ(codeOf<IrohImageUploadError>(awaitError(io, staging->images({request.image}, otherGrant))),
            IrohImageUploadError::missingUpload);
  // One unknown reference fails the whole lookup, although the first picture is staged; there is
  // no partial answer.
  UploadedImageReference never{"never", Bytes(32, 1)};
  EXPECT_EQ(codeOf<IrohImageUploadError>(awaitError(io, staging->images({request.image, never}, kScope))),
            IrohImageUploadError::missingUpload);
  // A stale ticket changes nothing; the lease ends the picture after 120 s.
  await(io, staging->release(keyOf(request), support::Uuid::random()));
  EXPECT_EQ(await(io, staging->entryCount()), 1u);
  // The clock stood still until now, so exactly 119 s have passed since the commit. The poll gives
  // a lease that ended too early the chance to show itself.
  clock->advance(119s);
  io.restart();
  io.poll();
  EXPECT_EQ(await(io, staging->entryCount()), 1u);
  // This makes 119 + 1 = 120 s, the exact end of the lease.
  clock->advance(1s);
  // Moving the clock only makes the lease due. Its task still has to be resumed on `io` and remove
  // the entry, which can take more than one round.
  for (int i = 0; i < 20; ++i) {
    io.restart();
    io.poll();
  }
  EXPECT_EQ(await(io, staging->entryCount()), 0u);
  // After the lease the lookup fails exactly as for a picture that was never uploaded.
  EXPECT_EQ(codeOf<IrohImageUploadError>(awaitError(io, staging->images({request.image}, kScope))),
            IrohImageUploadError::missingUpload);
}

TEST(ImageSignatures, MatchTheirTypesOnly) {
  const Bytes jpeg = makeJpeg(TestImage{});
  const Bytes png = makePng(TestImage{});
  const Bytes heic = makeHeic(TestImage{});
  EXPECT_TRUE(IrohImageStaging::matchesImageSignature(jpeg, "image/jpeg"));
  EXPECT_TRUE(IrohImageStaging::matchesImageSignature(png, "image/png"));
  EXPECT_TRUE(IrohImageStaging::matchesImageSignature(heic, "image/heic"));
  EXPECT_FALSE(IrohImageStaging::matchesImageSignature(png, "image/jpeg"));
  EXPECT_FALSE(IrohImageStaging::matchesImageSignature(jpeg, "image/heic"));
  // The bytes are a proper PNG, but a type outside the known ones matches nothing.
  EXPECT_FALSE(IrohImageStaging::matchesImageSignature(png, "image/gif"));
  // Empty data is a plain mismatch, so callers need no length check of their own.
  EXPECT_FALSE(IrohImageStaging::matchesImageSignature({}, "image/png"));
}

// The upload protocol over the real transport: the Mac's staging behind a
// server's duplex handler, a scripted phone on the client.
class StagingLinkTest : public ImageStagingTest {
 protected:
  // Starts the server first, because the phone's configuration needs the address the server ends
  // up listening on. The handler captures the fixture, so the server has to be closed before the
  // fixture's members go.
  void SetUp() override {
    auto& relay = peer_bindings::testing::sharedRelay();
    peer_bindings::IrohServer::StreamFunction bidi = [this](std::string peer, Bytes request,
                                                            std::shared_ptr<IrohDuplex> stream) -> Task<void> {
      try {
        const auto upload = peer_protocol::decodeMessage<AttachmentUploadRPC>(request);
        Scope scope = kScope;
        // The scope takes the peer the transport reports and nothing the request says about its
        // sender. Lookups must use the same identity, which the end of SetUp puts into `scope`.
        scope.tolm = peer;
        // Copies the check as it stands when the upload begins, so a test has to replace
        // `stillAuthorized` before it calls `upload`.
        auto check = stillAuthorized;
        IrohImageStaging::StillAuthorized authorized = [check]() -> Task<bool> { co_return check(); };
        co_await staging->receive(upload, scope, stream, std::move(authorized));
      } catch (...) {
        // The phone sees just a broken stream, so the tests read the exact code from here.
        // Rethrowing lets the transport end the stream as failed.
        serverError = std::current_exception();
        throw;
      }
      ++served;
    };
    server = await(io, peer_bindings::IRPCServer::start(serverSecret, relay.url(), {}, bidi, {},
                                                        [](std::string, Bytes) -> Task<peer_bindings::IrohServerReply> {
                                                          co_return peer_bindings::IrohServerReply{};
                                                        }));
    const auto direct = peer_bindings::testing::loopbackOf(await(io, server.addresses()));
    phone = std::make_shared<peer_bindings::IRPCClient>(
        io.get_executor(), peer_bindings::IRPCConfiguration{phoneSecret,
                                                            {peer_bindings::endpointIdentity(serverSecret), relay.url(), {direct}},
                                                            peer_bindings::IrohPathMode::directOnly});
    scope = kScope;
    // Derived from the phone's secret, this equals the `peer` the handler receives; with the
    // default tolm each lookup would miss.
    scope.tolm = peer_bindings::endpointIdentity(phoneSecret);
  }
  // Replaces the base version. Phone and server close before `staging` is reset, because a handler
  // still running would use that pointer; the drain at the end checks that `io` has no work left
  // over.
  void TearDown() override {
    await(io, phone->close());
    await(io, server.close());
    staging.reset();  // ends the leases still running
    EXPECT_TRUE(peer_bindings::testing::drain(io));
  }

  // The acknowledgement of a frame; {-1, false} when the stream ended.
  static AttachmentUploadAcknowledgement ack(const std::optional<Bytes>& frame) {
    // No real acknowledgement has a negative count, so an ended stream can be stored and compared
    // like any other answer.
    return frame ? peer_protocol::decodeMessage<AttachmentUploadAcknowledgement>(*frame)
                 : AttachmentUploadAcknowledgement{-1, false};
  }

  // Runs `script` as the phone on a stream opened with `request`.
  std::exception_ptr upload(const AttachmentUploadRPC& request,
                            std::function<Task<void>(std::shared_ptr<IrohDuplex>)> script) {
    // Returns null when the script ran through. The failure tests ignore the result and look at
    // `serverError`, since what the phone notices is not the staging area's verdict.
    return awaitError(io, phone->withBidi(peer_protocol::encodeMessageBytes(request), 30'000, std::move(script)));
  }

  // Sends `data` in frames of `frame` bytes, reading an acknowledgement after each.
  std::function<Task<void>(std::shared_ptr<IrohDuplex>)> sender(Bytes data, std::size_t frame,
                                                                 std::vector<AttachmentUploadAcknowledgement>* acks) {
    // The data is captured by value, but `acks` points to the caller's vector, which must outlive
    // the script.
    return [data, frame, acks](std::shared_ptr<IrohDuplex> duplex) -> Task<void> {
      acks->push_back(ack(co_await duplex->next(30'000)));
      // A complete first answer means the picture is already staged, so the script ends without
      // sending a frame.
      if (acks->back().complete) co_return;
      // The last piece is cut to what remains: 40,000 bytes in frames of 16,384 go out as 16,384,
      // 16,384 and 7,232.
      for (std::size_t at = 0; at < data.size(); at += frame) {
        Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + frame)));
        co_await duplex->send(std::move(piece), 30'000);
        acks->push_back(ack(co_await duplex->next(30'000)));
      }
      // Ending the sending side tells the server that no more frames follow; the closing
      // acknowledgement is read after that.
      co_await duplex->finishSending();
      std::optional<Bytes> last = co_await duplex->next(30'000);
      acks->push_back(ack(last));
    };
  }

  Bytes serverSecret = peer_bindings::generateIdentity();
  Bytes phoneSecret = peer_bindings::generateIdentity();
  peer_bindings::IRPCServer server;
  std::shared_ptr<peer_bindings::IRPCClient> phone;
  Scope scope;
  std::function<bool()> stillAuthorized = [] { return true; };
  std::exception_ptr serverError;
  int served = 0;
};

TEST_F(StagingLinkTest, AnUploadIsAcknowledgedFrameByFrameAndStaged) {
  const Bytes image = makeJpeg(TestImage{300, 200, Fill::noise});
  // Makes sure the picture needs more than one frame. Otherwise the second acknowledgement would
  // not be exactly 16,384; the noise fill keeps the JPEG from compressing below that.
  ASSERT_GT(image.size(), 16'384u);
  const auto request = requestFor(image, "i1", scope, "image/jpeg");
  std::vector<AttachmentUploadAcknowledgement> acks;
  EXPECT_FALSE(upload(request, sender(image, 16'384, &acks)));
  ASSERT_GE(acks.size(), 3u);
  EXPECT_EQ(acks.front(), (AttachmentUploadAcknowledgement{0, false}));
  EXPECT_EQ(acks[1], (AttachmentUploadAcknowledgement{16'384, false}));
  EXPECT_EQ(acks.back(), (AttachmentUploadAcknowledgement{static_cast<std::int64_t>(image.size()), true}));
  EXPECT_EQ(await(io, staging->images({request.image}, scope)).at(0).data, image);

  // The same picture again: only the final acknowledgement, no frame read.
  std::vector<AttachmentUploadAcknowledgement> again;
  EXPECT_FALSE(upload(requestFor(image, "i1", scope, "image/jpeg"), sender(image, 16'384, &again)));
  // One element in total: `sender` stopped at its first read, and that read already carried the
  // full size and the complete flag.
  EXPECT_EQ(again, (std::vector{AttachmentUploadAcknowledgement{static_cast<std::int64_t>(image.size()), true}}));
}

TEST_F(StagingLinkTest, FailedUploadsLeaveNothingStaged) {
  const Bytes image = makePng(TestImage{64, 64, Fill::noise});
  struct Case {
    const char* name;
    std::function<void(Bytes&, AttachmentUploadRPC&)> damage;
    std::size_t frame = 4'096;
    IrohImageUploadError expected;
  };
  Bytes altered = image;
  // Flipping one bit of the last byte keeps the length and the PNG signature, so only the digest
  // can give it away.
  altered.back() ^= 1;
  const Case cases[] = {
      {"a short upload", [](Bytes& data, AttachmentUploadRPC&) { data.pop_back(); }, 4'096,
       IrohImageUploadError::invalidImage},
      {"a wrong digest", [&](Bytes& data, AttachmentUploadRPC&) { data = altered; }, 4'096,
       IrohImageUploadError::invalidImage},
      {"PNG as JPEG", [](Bytes&, AttachmentUploadRPC& r) { r.mimeType = "image/jpeg"; }, 4'096,
       IrohImageUploadError::invalidImage},
      {"too many bytes", [](Bytes& data, AttachmentUploadRPC&) { data.push_back(0); }, 4'096,
       IrohImageUploadError::invalidFrame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, or the wait below would end at once on the previous case's error.
    serverError = nullptr;
    Bytes data = image;
    // Built from the intact picture before the damage, so size and digest describe what should
    // have arrived.
    auto request = requestFor(image, "i1", scope);
    c.damage(data, request);
    std::vector<AttachmentUploadAcknowledgement> acks;
    upload(request, sender(data, c.frame, &acks));
    // The phone's script may end before the server's handler has thrown, so the test keeps running
    // `io` until the error is recorded.
    ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return serverError != nullptr; }));
    EXPECT_EQ(codeOf<IrohImageUploadError>(serverError), c.expected);
    // The failed upload has to give up its reservation as well. The next case uploads under "i1"
    // again and would be refused as still uploading if the entry remained.
    EXPECT_EQ(await(io, staging->entryCount()), 0u);
  }
  // An empty frame.
  serverError = nullptr;
  const auto request = requestFor(image, "i1", scope);
  upload(request, [](std::shared_ptr<IrohDuplex> duplex) -> Task<void> {
    co_await duplex->next(30'000);
    Bytes empty;
    co_await duplex->send(std::move(empty), 30'000);
    // Waits for the server's reaction, so that the phone does not end the stream first and the
    // empty frame is what fails.
    co_await duplex->next(30'000);
  });
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return serverError != nullptr; }));
  EXPECT_EQ(codeOf<IrohImageUploadError>(serverError), IrohImageUploadError::invalidFrame);
  EXPECT_EQ(await(io, staging->entryCount()), 0u);
}

TEST_F(StagingLinkTest, AGrantThatChangesDuringTheUploadStagesNothing) {
  const Bytes image = makePng(TestImage{32, 32});
  stillAuthorized = [] { return false; };
  std::vector<AttachmentUploadAcknowledgement> acks;
  upload(requestFor(image, "i1", scope), sender(image, 16'384, &acks));
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return serverError != nullptr; }));
  // The bytes themselves are in order; a lost authorisation is reported with the same code as a
  // bad picture.
  EXPECT_EQ(codeOf<IrohImageUploadError>(serverError), IrohImageUploadError::invalidImage);
  EXPECT_EQ(await(io, staging->entryCount()), 0u);
}

TEST_F(StagingLinkTest, AnUploadPastItsSixtySecondsFailsAtTheNextCheck) {
  const Bytes image = makePng(TestImage{64, 64, Fill::noise});
  const auto request = requestFor(image, "i1", scope);
  // A shared copy lets the script move the clock without capturing the fixture. It is the clock
  // the staging area reads, so no real time is spent.
  auto phoneClock = clock;
  upload(request, [image, phoneClock](std::shared_ptr<IrohDuplex> duplex) -> Task<void> {
    co_await duplex->next(30'000);
    // The acknowledgement of a first frame comes after the Mac set its deadline.
    Bytes first(image.begin(), image.begin() + 100);
    co_await duplex->send(std::move(first), 30'000);
    co_await duplex->next(30'000);
    phoneClock->advance(61s);
    Bytes second(image.begin() + 100, image.begin() + 200);
    // This frame is valid in itself, and its arrival is what makes the server look at the time.
    // Only 200 bytes have been sent by then, so the upload can neither be complete nor too long.
    co_await duplex->send(std::move(second), 30'000);
    co_await duplex->next(30'000);
    co_await duplex->next(30'000);
  });
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return serverError != nullptr; }));
  EXPECT_EQ(codeOf<IrohImageUploadError>(serverError), IrohImageUploadError::deadline);
  EXPECT_EQ(await(io, staging->entryCount()), 0u);
}

}  // namespace image_staging_test
}  // namespace varn::history_images
