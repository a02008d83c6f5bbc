// Object transfer against a scripted HTTPS object store on 127.0.0.1:443 (in
// a namespace of the test's own, scripts/in-sandbox-ns), its certificate
// trusted as a test CA: grants and their checks, answers and their failures,
// redirects never followed; and the history image assets that seal and
// upload before they hand out a download ticket. Also the archive on a full
// disk (a small tmpfs mounted in the namespace).

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "history-images/history_image_assets.h"
#include "history-images/history_image_cipher.h"
#include "history-images/history_image_http.h"
#include "history-images/image_archive.h"
#include "history-images/tests/history_test_support.h"
#include "net/testing/https_test_server.h"
#include "net/url_transport_error.h"
#include "support/go.h"

namespace varn::history_images {
namespace history_image_storage_test {

using namespace testing;
using namespace std::chrono_literals;
using net::testing::HttpsTestServer;
using net::testing::ScriptedReply;
using net::testing::ServedRequest;
using peer_protocol::HistoryImageSignedObject;
using peer_protocol::HistoryImageTransferFailure;
using support::Bytes;
using support::Task;

constexpr std::int64_t kNow = 1'900'000'000;  // Unix seconds on the manual clock
// The name is 32 lowercase hex digits; the same path with capitals is refused below.
const std::string kObject = "/varn-tolm/history-images/v1/0123456789abcdef0123456789abcdef";

// An empty body adds no piece at all, so a test can put its own pieces into the reply afterwards.
ScriptedReply reply(int status, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply r;
  r.status = status;
  r.headers = std::move(headers);
  if (!body.empty()) r.pieces.push_back(std::move(body));
  return r;
}

// Well formed and good for another 60 seconds unless told otherwise, so a test that spoils one
// field knows which check refused it.
HistoryImageSignedObject grant(std::string method, std::int64_t expires = kNow + 60) {
  HistoryImageSignedObject object;
  object.url = "https://127.0.0.1" + kObject + "?signature=abc";
  object.method = std::move(method);
  object.expires = expires;
  object.headers = {{"host", "127.0.0.1"}};
  return object;
}

// Client and server run on the one io_context, which moves only while a test drives it. Members
// are initialised in order of declaration: io and the handler must come before the server that
// uses them.
class StorageTest : public ::testing::Test {
 protected:
  StorageTest() { clock->setNow(support::Date::fromUnixSeconds(kNow)); }

  // A new transfer for each call, so nothing one of them holds carries over to the next assertion.
  std::shared_ptr<IrohHistoryImageHTTP> transfer() {
    return std::make_shared<IrohHistoryImageHTTP>(io.get_executor(), ObjectStorageSettings{"127.0.0.1", server->trust()},
                                                  clock);
  }
  std::optional<HistoryImageTransferFailure> getFailure(const HistoryImageSignedObject& object, std::int64_t count) {
    return codeOf<HistoryImageTransferFailure>(awaitError(io, transfer()->get(object, count, {})));
  }
  std::optional<HistoryImageTransferFailure> putFailure(const HistoryImageSignedObject& object, Bytes body) {
    return codeOf<HistoryImageTransferFailure>(awaitError(io, transfer()->put(std::move(body), object)));
  }

  boost::asio::io_context io;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  // Ten bytes, which is why the tests below ask for a count of 10.
  std::function<Task<ScriptedReply>(ServedRequest)> handler = [](ServedRequest) -> Task<ScriptedReply> {
    co_return reply(200, "0123456789");
  };
  // The server looks up the handler member at each request, so a test can assign another one
  // without starting the server again.
  std::unique_ptr<HttpsTestServer> server = std::make_unique<HttpsTestServer>(
      io, [this](ServedRequest request) { return handler(std::move(request)); }, 443);

  // The server and every session go, and what they still run ends.
  void TearDown() override {
    server.reset();
    // An io_context that ran out of work stays stopped until restart. Polling runs what is ready
    // without waiting, and the fixed number of rounds means a pending timer cannot hang the test.
    for (int i = 0; i < 100; ++i) {
      io.restart();
      io.poll();
    }
  }
};

TEST_F(StorageTest, GrantsOfAnotherFormAreRefusedUnsent) {
  // Each grant differs from a good one in a single point: host, port, fragment, missing query,
  // capitals in the name, an unknown header, or an upload's header on a download.
  auto otherHost = grant("GET");
  otherHost.url = "https://localhost" + kObject + "?signature=abc";
  auto otherPort = grant("GET");
  otherPort.url = "https://127.0.0.1:8443" + kObject + "?signature=abc";
  auto fragment = grant("GET");
  fragment.url += "#x";
  auto noQuery = grant("GET");
  noQuery.url = "https://127.0.0.1" + kObject;
  auto upperHex = grant("GET");
  upperHex.url = "https://127.0.0.1/varn-tolm/history-images/v1/0123456789ABCDEF0123456789abcdef?signature=abc";
  auto extraHeader = grant("GET");
  extraHeader.headers["x-extra"] = "1";
  auto putHeaderOnGet = grant("GET");
  putHeaderOnGet.headers["content-type"] = "application/octet-stream";
  for (const auto& object : {otherHost, otherPort, fragment, noQuery, upperHex, extraHeader, putHeaderOnGet}) {
    EXPECT_EQ(getFailure(object, 10), HistoryImageTransferFailure::invalidResponse) << object.url;
  }
  // A GET grant is good in itself but not for an upload.
  EXPECT_EQ(putFailure(grant("GET"), Bytes(40, 1)), HistoryImageTransferFailure::invalidResponse);
  // The expiry equals the clock's time exactly, so this pins the boundary: a grant is over at its
  // expiry second, not after it.
  EXPECT_EQ(getFailure(grant("GET", kNow), 10), HistoryImageTransferFailure::signatureExpired);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(StorageTest, DownloadsExactlyTheExpectedBytes) {
  std::vector<std::pair<std::string, std::int64_t>> reports;
  const Bytes body = await(io, transfer()->get(grant("GET"), 10, [&](std::string_view event, std::int64_t number) {
    reports.emplace_back(event, number);
  }));
  EXPECT_EQ(support::toString(body), "0123456789");
  // The first event comes once with 1, the last with the full count of 10; there is no report in
  // between.
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::int64_t>>{{"ossFirstByte", 1}, {"ossBodyComplete", 10}}));
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].method, "GET");
  EXPECT_EQ(server->requests()[0].target, kObject + "?signature=abc");

  // An announced length other than the expected one; a chunked body (no
  // announced length) one byte short or one byte long.
  EXPECT_EQ(getFailure(grant("GET"), 11), HistoryImageTransferFailure::integrity);
  handler = [](ServedRequest) -> Task<ScriptedReply> {
    ScriptedReply r = reply(200);
    // Nine bytes in two pieces. Against 10 expected the body ends one short and counts as stalled;
    // against 8 it runs one over and counts as an integrity failure.
    r.pieces = {"01234", "5678"};
    co_return r;
  };
  EXPECT_EQ(getFailure(grant("GET"), 10), HistoryImageTransferFailure::stalled);
  EXPECT_EQ(getFailure(grant("GET"), 8), HistoryImageTransferFailure::integrity);
}

TEST_F(StorageTest, AnswersMapToTransferFailures) {
  struct Case {
    int status;
    std::string body;
    std::int64_t expires;
    HistoryImageTransferFailure expected;
  };
  // The status alone does not settle a 403: a body that speaks of expiry makes it
  // signatureExpired, others accessDenied. The grants here are all still valid by the clock, so
  // the answer decides.
  const Case cases[] = {
      {403, "<Error><Code>AccessDenied</Code></Error>", kNow + 60, HistoryImageTransferFailure::accessDenied},
      {403, "<Code>ExpiredToken</Code>", kNow + 60, HistoryImageTransferFailure::signatureExpired},
      {403, "Request has expired", kNow + 60, HistoryImageTransferFailure::signatureExpired},
      {401, "denied", kNow + 60, HistoryImageTransferFailure::accessDenied},
      {404, "", kNow + 60, HistoryImageTransferFailure::objectMissing},
      {410, "", kNow + 60, HistoryImageTransferFailure::objectExpired},
      {302, "", kNow + 60, HistoryImageTransferFailure::storageUnavailable},
      {503, "busy", kNow + 60, HistoryImageTransferFailure::storageUnavailable},
      {409, "Conflict", kNow + 60, HistoryImageTransferFailure::storageUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The case is captured by value because the handler stays in place after this round of the
    // loop. The 302 points at a well-formed object address, so a client that followed it would
    // show up as a second request.
    handler = [c](ServedRequest) -> Task<ScriptedReply> {
      co_return reply(c.status, c.body, c.status == 302 ? std::vector<std::pair<std::string, std::string>>{
                                                              {"Location", "https://127.0.0.1" + kObject + "?signature=b"}}
                                                        : std::vector<std::pair<std::string, std::string>>{});
    };
    const auto before = server->requests().size();
    EXPECT_EQ(getFailure(grant("GET", c.expires), 10), c.expected);
    EXPECT_EQ(server->requests().size(), before + 1) << "one request, no redirect followed";
  }
  // A 403 whose grant ran out meanwhile by the local clock.
  handler = [this](ServedRequest) -> Task<ScriptedReply> {
    // The clock moves while the request is being served, after the grant passed its check at kNow.
    // It expired at kNow + 60 and the time is now kNow + 120, so a body that says nothing of
    // expiry still gives signatureExpired.
    clock->setNow(support::Date::fromUnixSeconds(kNow + 120));
    co_return reply(403, "denied");
  };
  EXPECT_EQ(getFailure(grant("GET"), 10), HistoryImageTransferFailure::signatureExpired);
}

TEST_F(StorageTest, UploadsAndTheirAnswers) {
  const Bytes sealed(40, 7);
  // The content-length of an upload grant has to agree with the 40 bytes sent.
  auto put = grant("PUT");
  put.headers["content-type"] = "application/octet-stream";
  put.headers["content-length"] = "40";
  put.headers["x-oss-forbid-overwrite"] = "true";
  handler = [](ServedRequest) -> Task<ScriptedReply> { co_return reply(200); };
  await(io, transfer()->put(sealed, put));
  const auto& request = server->requests().back();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.body, support::toString(sealed));
  EXPECT_EQ(request.headers.find("x-oss-forbid-overwrite"), std::optional<std::string_view>("true"));
  EXPECT_EQ(request.headers.find("content-type"), std::optional<std::string_view>("application/octet-stream"));

  // An object that already exists counts as a finished upload, so this await must end without an
  // error, unlike the 409 with another body in the table above.
  handler = [](ServedRequest) -> Task<ScriptedReply> { co_return reply(409, "<Code>FileAlreadyExists</Code>"); };
  await(io, transfer()->put(sealed, put));
  // Of the successful statuses only 200 is tried as accepted; a 204 is a failure.
  handler = [](ServedRequest) -> Task<ScriptedReply> { co_return reply(204); };
  EXPECT_EQ(putFailure(put, sealed), HistoryImageTransferFailure::storageUnavailable);
  auto wrongLength = put;
  // The server would still answer 204, which gives storageUnavailable. Getting invalidResponse
  // instead shows that the length is judged before the answer is.
  wrongLength.headers["content-length"] = "41";
  EXPECT_EQ(putFailure(wrongLength, sealed), HistoryImageTransferFailure::invalidResponse);
}

TEST_F(StorageTest, NetworkFailuresAreStalledOrUnavailable) {
  support::Go answered;
  handler = [answered](ServedRequest) -> Task<ScriptedReply> {
    co_await answered.wait();
    co_return reply(200, "0123456789");
  };
  auto http = transfer();
  auto waiting = peer_bindings::testing::start(io, http->get(grant("GET"), 10, {}));
  // The clock may move only once the request has reached the server; earlier, the time would pass
  // before there was an answer to wait for.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return server->requests().size() == 1; }));
  // The manual clock jumps, so the timeout fires without the test waiting 31 real seconds.
  clock->advance(31s);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return waiting->done; }));
  EXPECT_EQ(codeOf<HistoryImageTransferFailure>(waiting->error), HistoryImageTransferFailure::stalled);
  // Lets the suspended handler finish; its copy of the signal shares state with this one.
  answered.signal();

  handler = [](ServedRequest) -> Task<ScriptedReply> {
    ScriptedReply r;
    // A connection that breaks is storageUnavailable, while one that stays silent is stalled.
    r.dropInstead = true;
    co_return r;
  };
  EXPECT_EQ(getFailure(grant("GET"), 10), HistoryImageTransferFailure::storageUnavailable);
}

// The assets on the object store: sealing, uploading and the tickets.
class AssetsStorageTest : public StorageTest {
 protected:
  // Puts one real JPEG into the archive and makes the reference that leads back to it. The handler
  // keeps the body of the last PUT, so a test can open what was uploaded.
  void SetUp() override {
    archive = std::make_shared<IrohImageArchive>(dir.path() / "archive");
    const auto picture = testing::picture("i1", "image/jpeg", makeJpeg(TestImage{64, 48}));
    std::vector<IrohUploadedImage> images{picture};
    await(io, archive->save("agent", "m1", std::move(images)));
    reference = referenceOf("agent", "m1", picture);
    handler = [this](ServedRequest request) -> Task<ScriptedReply> {
      if (request.method == "PUT") stored = request.body;
      co_return reply(200);
    };
  }

  // Answers the calls in turn: the first gets methods[0], the second methods[1]. The position is
  // the length of purposes, so a test must clear that before it scripts a new run, and a call
  // beyond the script throws from at.
  IrohHistoryImageAssets::Authorize authorizer(std::vector<std::string> methods) {
    return [this, methods](std::string purpose) -> Task<HistoryImageSignedObject> {
      purposes.push_back(purpose);
      auto object = grant(methods.at(purposes.size() - 1));
      if (object.method == "PUT") {
        object.headers["content-type"] = "application/octet-stream";
        // The length of the sealed image, which is 28 bytes more than the plain one.
        object.headers["content-length"] = std::to_string(reference.byteCount + 28);
      }
      co_return object;
    };
  }

  TempDir dir;
  std::shared_ptr<IrohImageArchive> archive;
  peer_protocol::IrohHistoryImageReference reference;
  std::vector<std::string> purposes;
  std::vector<std::string> events;
  std::string stored;
  Bytes secret = Bytes(32, 9);
};

TEST_F(AssetsStorageTest, ANewImageIsSealedUploadedAndTicketed) {
  auto assets = std::make_shared<IrohHistoryImageAssets>(io.get_executor(), transfer(), clock);
  const auto ticket = await(io, assets->detail(reference, archive, secret, authorizer({"PUT", "GET"}),
                                               [this](std::string_view event) { events.emplace_back(event); }));
  // The method granted for "prepare" tells what to do: PUT means the object has to be uploaded.
  // The grant in the ticket then comes from a second call.
  EXPECT_EQ(purposes, (std::vector<std::string>{"prepare", "download"}));
  EXPECT_EQ(events, (std::vector<std::string>{"ossUploadAuthorized", "ossCiphertextPrepared", "ossUploadStarted",
                                              "ossUploadFinished", "ossDownloadAuthorized"}));
  EXPECT_EQ(ticket.version, IrohHistoryImageCipher::version(reference));
  EXPECT_EQ(ticket.key, IrohHistoryImageCipher::key(secret, ticket.version));
  EXPECT_EQ(ticket.object.method, "GET");
  // The stored object opens to the image with the ticket's key and version.
  const Bytes opened = IrohHistoryImageCipher::open(support::toBytes(stored), ticket.key, ticket.version);
  EXPECT_EQ(opened, await(io, archive->image(reference)));
}

TEST_F(AssetsStorageTest, AStoredObjectIsReusedAndBadGrantsRefused) {
  auto assets = std::make_shared<IrohHistoryImageAssets>(io.get_executor(), transfer(), clock);
  // A GET in answer to "prepare" means the object is already stored. That grant serves as the
  // ticket's, so one call is enough and nothing is sent.
  await(io, assets->detail(reference, archive, secret, authorizer({"GET"}),
                           [this](std::string_view event) { events.emplace_back(event); }));
  EXPECT_EQ(events, (std::vector<std::string>{"ossObjectReused", "ossDownloadAuthorized"}));
  EXPECT_TRUE(server->requests().empty());
  purposes.clear();
  EXPECT_EQ(codeOf<HistoryImageTransferFailure>(awaitError(io, assets->detail(reference, archive, secret,
                                                                             authorizer({"DELETE"}), {}))),
            HistoryImageTransferFailure::invalidResponse);
  purposes.clear();
  // The first PUT is a proper upload grant; the second is refused because a ticket needs a GET.
  EXPECT_EQ(codeOf<HistoryImageTransferFailure>(awaitError(io, assets->detail(reference, archive, secret,
                                                                             authorizer({"PUT", "PUT"}), {}))),
            HistoryImageTransferFailure::invalidResponse);
}

TEST_F(AssetsStorageTest, UploadsOfOneImageShareOneTaskAndAThirdImageIsBusy) {
  auto assets = std::make_shared<IrohHistoryImageAssets>(io.get_executor(), transfer(), clock);
  support::Go release;
  int puts = 0;
  // Uploads hang at the server until released, which keeps them running while further requests
  // arrive.
  handler = [&, release](ServedRequest request) -> Task<ScriptedReply> {
    if (request.method == "PUT") {
      ++puts;
      co_await release.wait();
    }
    co_return reply(200);
  };
  // Three different images: two uploads run, the third is busy; a second
  // request for the first image joins its upload.
  std::vector<peer_protocol::IrohHistoryImageReference> references{reference};
  // The pictures are 16 by 8 and 24 by 8 pixels and lie under messages of their own, so each has
  // its own version and cannot join another's upload.
  for (int i = 2; i <= 3; ++i) {
    const auto picture = testing::picture("i" + std::to_string(i), "image/png", makePng(TestImage{8 * i, 8}));
    std::vector<IrohUploadedImage> images{picture};
    await(io, archive->save("agent", "m" + std::to_string(i), std::move(images)));
    references.push_back(referenceOf("agent", "m" + std::to_string(i), picture));
  }
  // Chooses by purpose, not by position, because several requests call it interleaved.
  auto always = [](std::string purpose) -> Task<HistoryImageSignedObject> {
    auto object = grant(purpose == "prepare" ? "PUT" : "GET");
    if (object.method == "PUT") object.headers["content-type"] = "application/octet-stream";
    co_return object;
  };
  auto first = peer_bindings::testing::start(io, assets->detail(references[0], archive, secret, always, {}));
  auto joined = peer_bindings::testing::start(io, assets->detail(references[0], archive, secret, always, {}));
  auto second = peer_bindings::testing::start(io, assets->detail(references[1], archive, secret, always, {}));
  // Both uploads must be at the server before the third image is asked for, or it could still find
  // a free place.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return puts == 2; }));
  EXPECT_EQ(codeOf<HistoryImageTransferFailure>(awaitError(io, assets->detail(references[2], archive, secret, always, {}))),
            HistoryImageTransferFailure::busy);
  release.signal();
  peer_bindings::testing::finish(io, first);
  peer_bindings::testing::finish(io, joined);
  peer_bindings::testing::finish(io, second);
  // Three requests succeeded with two uploads: the joined one sent nothing of its own.
  EXPECT_EQ(puts, 2);
}

TEST_F(AssetsStorageTest, PreviewsAreCachedSharedAndBounded) {
  auto assets = std::make_shared<IrohHistoryImageAssets>(io.get_executor(), transfer(), clock);
  int reports = 0;
  auto count = [&reports](const std::map<std::string, std::string>&) { ++reports; };
  const Bytes once = await(io, assets->thumbnail(reference, 144, archive, count));
  const Bytes twice = await(io, assets->thumbnail(reference, 144, archive, count));
  EXPECT_EQ(once, twice);
  EXPECT_EQ(reports, 1) << "a cached preview is not reported again";
  // The same preview five times at once renders once.
  reports = 0;
  std::vector<std::shared_ptr<peer_bindings::testing::Outcome<Bytes>>> same;
  // All five are started before any is waited for, so the later ones find the first still
  // unfinished and not yet in the cache.
  for (int i = 0; i < 5; ++i) same.push_back(peer_bindings::testing::start(io, assets->thumbnail(reference, 256, archive, count)));
  std::vector<Bytes> results;
  for (auto& s : same) results.push_back(peer_bindings::testing::finish(io, s));
  for (const auto& result : results) EXPECT_EQ(result, results.front());
  EXPECT_EQ(reports, 1);
  // Five different previews at once: one is busy.
  std::vector<std::shared_ptr<peer_bindings::testing::Outcome<Bytes>>> different;
  for (std::int64_t pixels : {96, 100, 110, 120, 130}) {
    different.push_back(peer_bindings::testing::start(io, assets->thumbnail(reference, pixels, archive, count)));
  }
  int busy = 0;
  for (auto& d : different) {
    // Waits for done instead of calling finish, since one of these is expected to end with an
    // error.
    ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return d->done; }));
    if (codeOf<HistoryImageTransferFailure>(d->error) == HistoryImageTransferFailure::busy) ++busy;
  }
  EXPECT_EQ(busy, 1);
  // The thirty-third preview empties the cache first.
  for (std::int64_t pixels = 10; await(io, assets->cachedPreviewCount()) < 32; ++pixels) {
    await(io, assets->thumbnail(reference, pixels, archive, count));
  }
  // The size 500 has not been used before, so it cannot come from the cache. A count of 1
  // afterwards shows that all 32 went, not just the oldest.
  await(io, assets->thumbnail(reference, 500, archive, count));
  EXPECT_EQ(await(io, assets->cachedPreviewCount()), 1u);
}

TEST(DownloadGate, AFifthDownloadIsBusyAtOnce) {
  boost::asio::io_context io;
  IrohHistoryImageDownloads gate;
  support::Go release;
  std::vector<std::shared_ptr<peer_bindings::testing::Outcome<Bytes>>> running;
  for (int i = 0; i < 4; ++i) {
    // Each task holds its place in the gate until the signal, so four of them fill it.
    running.push_back(peer_bindings::testing::start(io, gate.perform([release]() -> Task<Bytes> {
      co_await release.wait();
      co_return Bytes{1};
    })));
  }
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return gate.active() == 4; }));
  // This task would return at once if it ran, so busy can only come from the gate, and it comes
  // while the other four are still held.
  EXPECT_EQ(codeOf<HistoryImageTransferFailure>(awaitError(io, gate.perform([]() -> Task<Bytes> { co_return Bytes{}; }))),
            HistoryImageTransferFailure::busy);
  release.signal();
  for (auto& r : running) EXPECT_EQ(peer_bindings::testing::finish(io, r), Bytes{1});
  // Finished downloads must give their places back, or the gate would stay full for good.
  EXPECT_EQ(gate.active(), 0);
}

TEST(ArchiveOnAFullDisk, AFailedWriteLeavesNoFileAndTheArchiveReadable) {
  boost::asio::io_context io;
  TempDir dir;
  const auto mountPoint = dir.path() / "small";
  std::filesystem::create_directories(mountPoint);
  // 128k is 131,072 bytes, so the small picture fits and the 200,000 bytes of the second one
  // cannot. Mounting needs the rights the namespace gives.
  ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=128k"), 0) << "run through scripts/in-sandbox-ns";
  auto archive = std::make_shared<IrohImageArchive>(mountPoint / "HistoryImages");
  const auto small = picture("s", "image/png", makePng(TestImage{16, 16}));
  std::vector<IrohUploadedImage> first{small};
  await(io, archive->save("agent", "m1", std::move(first)));
  Bytes large(200'000, 0x33);
  const Bytes jpeg = makeJpeg(TestImage{});
  // A JPEG's first three bytes are its signature. With them the filler passes for a JPEG by its
  // start, so that the save gets as far as writing and fails there.
  std::copy(jpeg.begin(), jpeg.begin() + 3, large.begin());
  std::vector<IrohUploadedImage> second{picture("l", "image/jpeg", large)};
  const auto error = awaitError(io, archive->save("agent", "m2", std::move(second)));
  EXPECT_EQ(codeOf<ArchiveIOError>(error), ArchiveIOError::writeFailed);
  std::size_t entries = 0;
  // Only the file of the first save may remain. A name with a leading dot would be a temporary
  // file left by the failed write.
  for (const auto& entry : std::filesystem::directory_iterator(archive->directory())) {
    ++entries;
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "no temporary file left";
  }
  EXPECT_EQ(entries, 1u);
  // The failed save must leave no trace in the index either, and the picture saved before it must
  // still read back byte for byte.
  EXPECT_TRUE(await(io, archive->references("agent", "m2")).empty());
  EXPECT_EQ(await(io, archive->image(referenceOf("agent", "m1", small))), small.data);
  ::umount(mountPoint.c_str());
}

}  // namespace history_image_storage_test
}  // namespace varn::history_images
