/*
 * Checks the channel that answers artifact requests from memory, then from the store on disk, then
 * from a source registered for the route. Requests for the same host and reference share one
 * fetch, whose bytes are stored and remembered before later requests use them. The tests run on a
 * manual clock: SlowSource sleeps one second in each fetch, so a test can start requests, wait
 * until they are all attached, cancel some, and then advance the clock to let the fetch end.
 * Failures, history images and the bounds of the memory cache are covered too.
 */
#include <gtest/gtest.h>

#include "domain/host_sources.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"
#include "surfaces/artifact_store.h"
#include "surfaces/resource_channel.h"
#include "surfaces/tests/surfaces_test_support.h"

namespace resource_channel_test {

using namespace varn;
using support::Task;
using surfaces::ArtifactState;
using surfaces::ArtifactStore;
using surfaces::ResourceChannel;
using surfaces::ResourceChannelError;
namespace key = surfaces::artifact_content_key;

// A host's artifacts that arrive after a delay on the manual clock.
class SlowSource final : public domain::ArtifactSource {
 public:
  SlowSource(std::shared_ptr<support::Clock> clock, std::string mimeType) : clock_(std::move(clock)), mime_(std::move(mimeType)) {}
  Task<domain::ArtifactBlob> fetch(std::string hostID, std::string ref) override {
    // Counted before the sleep, so calls tells how many fetches have begun, not how many ended.
    // The failure is looked at after the sleep. On success host "h" and reference "r" give the
    // bytes "h:r".
    ++calls;
    co_await clock_->sleep(std::chrono::seconds(1));
    if (failure) throw std::runtime_error(*failure);
    co_return domain::ArtifactBlob{support::toBytes(hostID + ":" + ref), mime_};
  }
  int calls = 0;
  std::optional<std::string> failure;

 private:
  std::shared_ptr<support::Clock> clock_;
  std::string mime_;
};

struct ChannelFixture : surfaces::testing::SurfacesFixture {
  ChannelFixture() {
    store = std::make_shared<ArtifactStore>(queue, folder.path(), ArtifactStore::Config{}, clock);
    channel = ResourceChannel::make(ioc.get_executor(), store);
    // The source says image/png while request() declares image/jpeg, which lets a test tell whose
    // type named the stored file.
    source = std::make_shared<SlowSource>(clock, "image/png");
    run(channel->registerSource("paseo", source));
  }

  // Starts a request without waiting for it. By default the fetch may run on after its requester
  // is gone; passing true lets it be cancelled once nobody needs it.
  support::TaskHandle<std::optional<support::Bytes>> request(const std::string& host, const std::string& ref,
                                                             bool cancelWhenUnused = false) {
    return support::spawn(ioc.get_executor(), channel->bytes(host, ref, "image/jpeg", "paseo", cancelWhenUnused));
  }
  // Until the source was asked `calls` times in all and `waiters` requests
  // wait for the fetch of (host, ref).
  void waitForFetch(int calls, const std::string& host, const std::string& ref, std::size_t waiters) {
    // The clock may be advanced only once the source is asleep: a sleep that began after the
    // advance would wait for another second and the test would hang. The waiter count makes sure
    // that the requests have joined the fetch. calls is a running total for the test, so a second
    // fetch is awaited with 2.
    runUntil([&] {
      return source->calls == calls && clock->pendingSleepers() == 1 &&
             run(channel->waiterCount(key::make(host, ref))) == waiters;
    });
  }
  std::size_t inFlight() { return run(channel->inFlightCount()); }
  std::optional<surfaces::ArtifactRecord> record(const std::string& host, const std::string& ref) {
    return run(store->record(key::make(host, ref)));
  }

  std::shared_ptr<ArtifactStore> store;
  std::shared_ptr<ResourceChannel> channel;
  std::shared_ptr<SlowSource> source;
};

bool endedCancelled(ChannelFixture& f, const support::TaskHandle<std::optional<support::Bytes>>& handle) {
  // The handle must be done before its ending is examined, so the loop is driven until then.
  f.runUntil([&] { return handle.isDone(); });
  return support::testing::endedByCancellation(f.ioc, handle);
}

TEST(ResourceChannel, ConcurrentRequestsShareOneFetchWhoseBytesAreStoredAndRemembered) {
  ChannelFixture f;
  auto first = f.request("h", "r");
  auto second = f.request("h", "r");
  // Both must be waiting before time moves; a request arriving after the fetch could be answered
  // from memory and would not show the sharing.
  f.waitForFetch(1, "h", "r", 2);
  f.clock->advance(std::chrono::seconds(1));
  f.runUntil([&] { return first.isDone() && second.isDone(); });
  EXPECT_EQ(support::testing::finishedValue(f.ioc, first), support::toBytes("h:r"));
  EXPECT_EQ(support::testing::finishedValue(f.ioc, second), support::toBytes("h:r"));
  EXPECT_EQ(f.source->calls, 1);
  EXPECT_EQ(f.inFlight(), 0u);
  EXPECT_EQ(f.run(f.channel->memoryKeys()), std::vector<std::string>{key::make("h", "r")});
  const auto stored = f.record("h", "r");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, ArtifactState::fetched);
  EXPECT_TRUE(stored->localPath->ends_with(".png"));  // the source's type, not the requester's
  // Memory answers without the source.
  EXPECT_EQ(f.run(f.channel->bytes("h", "r", "image/png", "unwired")), support::toBytes("h:r"));
  EXPECT_EQ(f.source->calls, 1);
}

TEST(ResourceChannel, AFetchNobodyWaitsForIsCancelledUnlessOneRequesterAskedItToRunOn) {
  ChannelFixture f;
  // Alone and cancellable: the fetch stops and nothing is stored.
  auto alone = f.request("h", "alone", true);
  f.waitForFetch(1, "h", "alone", 1);
  alone.cancel();
  EXPECT_TRUE(endedCancelled(f, alone));
  // The sleeper disappearing shows that the cancellation reached the source and did not merely
  // release the requester.
  f.runUntil([&] { return f.clock->pendingSleepers() == 0; });
  EXPECT_EQ(f.inFlight(), 0u);
  // Time passes and the loop is run so that a fetch which had survived would have had its chance
  // to store something.
  f.clock->advance(std::chrono::seconds(1));
  support::testing::pump(f.ioc);
  EXPECT_FALSE(f.record("h", "alone"));

  // A second requester that wants the end keeps it running past both.
  auto cancellable = f.request("h", "kept", true);
  auto keeper = f.request("h", "kept", false);
  f.waitForFetch(2, "h", "kept", 2);
  cancellable.cancel();
  EXPECT_TRUE(endedCancelled(f, cancellable));
  keeper.cancel();
  EXPECT_TRUE(endedCancelled(f, keeper));
  EXPECT_EQ(f.inFlight(), 1u);  // joinable until its task ends
  f.clock->advance(std::chrono::seconds(1));
  // The stored record and the end of the fetch are awaited separately, as the second need not
  // coincide with the first.
  f.runUntil([&] { return f.record("h", "kept").has_value(); });
  f.runUntil([&] { return f.inFlight() == 0; });
  EXPECT_EQ(f.record("h", "kept")->state, ArtifactState::fetched);
  // One fetch for "alone" and one shared by both requesters of "kept".
  EXPECT_EQ(f.source->calls, 2);
}

TEST(ResourceChannel, RoutesWithoutASourceAnswerFromDiskOrFail) {
  ChannelFixture f;
  f.run(f.store->storeBytes("h", "disk", "image/png", support::toBytes("on disk")));
  EXPECT_EQ(f.run(f.channel->bytes("h", "disk", "image/png", "nowhere")), support::toBytes("on disk"));
  try {
    f.run(f.channel->bytes("h", "absent", "image/png", "outbox"));
    ADD_FAILURE() << "no error";
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.is(ResourceChannelError::routeNotWired));
    // The detail names the route that has no source.
    EXPECT_EQ(error.detail(), "outbox");
  }
  EXPECT_FALSE(f.channel->historyImageByteCount("absent"));
}

// A history image is what the channel holds for the reference, preview or
// not, with no route wired for it: nothing is fetched, not even through a
// source registered under "outbox", and an image it does not hold is none.
TEST(ResourceChannel, HistoryImagesAreTheStoredBytes) {
  ChannelFixture f;
  f.run(f.store->storeBytes("h", "sent.png", "image/png", support::toBytes("png bytes")));
  for (const std::optional<std::int64_t> preview : {std::optional<std::int64_t>(256), std::optional<std::int64_t>()}) {
    EXPECT_EQ(f.run(f.channel->historyImage("h", "sent.png", "image/png", preview, support::Uuid::random())),
              support::toBytes("png bytes"));
  }
  EXPECT_EQ(f.run(f.channel->historyImage("h", "absent", "image/png", 256, support::Uuid::random())), std::nullopt);
  // The host is part of the key, so the same reference under another host finds nothing.
  EXPECT_EQ(f.run(f.channel->historyImage("other-host", "sent.png", "image/png", std::nullopt,
                                          support::Uuid::random())),
            std::nullopt);
  f.run(f.channel->registerSource("outbox", f.source));
  EXPECT_EQ(f.run(f.channel->historyImage("h", "absent", "image/png", std::nullopt, support::Uuid::random())),
            std::nullopt);
  EXPECT_EQ(f.source->calls, 0);
  EXPECT_FALSE(f.channel->historyImageByteCount("sent.png"));
}

TEST(ResourceChannel, FetchErrorsReachEveryWaiterMappedByKind) {
  ChannelFixture f;
  f.source->failure = "host went away";
  auto first = f.request("h", "r");
  auto second = f.request("h", "r");
  f.waitForFetch(1, "h", "r", 2);
  f.clock->advance(std::chrono::seconds(1));
  f.runUntil([&] { return first.isDone() && second.isDone(); });
  for (const auto& handle : {first, second}) {
    try {
      support::testing::finishedValue(f.ioc, handle);
      ADD_FAILURE() << "no error";
    } catch (const support::Error& error) {
      // The source's std::runtime_error arrives as fetchFailed with its text as the detail, and
      // both waiters receive it.
      EXPECT_TRUE(error.is(ResourceChannelError::fetchFailed));
      EXPECT_EQ(error.detail(), "host went away");
    }
  }
  EXPECT_EQ(f.inFlight(), 0u);
  // The store's own refusal passes through unchanged.
  f.source->failure.reset();
  // The source answers for any host, so this fetch succeeds, and the refusal arises when the store
  // is asked to keep bytes under the host \"..\".
  auto refused = f.request("..", "r");
  f.waitForFetch(2, "..", "r", 1);
  f.clock->advance(std::chrono::seconds(1));
  f.runUntil([&] { return refused.isDone(); });
  EXPECT_RAISES(surfaces::ArtifactStoreError::invalidHostID, {
    support::testing::finishedValue(f.ioc, refused);
  }) << "no error";
}

TEST(ResourceChannel, TheMemoryCacheIsBoundedByCountAndBytes) {
  ChannelFixture f;
  for (int i = 0; i < 25; ++i) {
    f.run(f.store->storeBytes("h", "r" + std::to_string(i), "text/plain", support::Bytes(10, 1)));
    // storeBytes fills the disk alone; asking the channel is what brings the bytes into memory.
    // With 25 keys and room for 24, r0 is dropped and r1 becomes the oldest.
    f.run(f.channel->bytes("h", "r" + std::to_string(i), "text/plain", "paseo"));
  }
  auto keys = f.run(f.channel->memoryKeys());
  ASSERT_EQ(keys.size(), 24u);
  EXPECT_EQ(keys.front(), key::make("h", "r1"));
  // A hit does not move a key.
  f.run(f.channel->bytes("h", "r1", "text/plain", "paseo"));
  EXPECT_EQ(f.run(f.channel->memoryKeys()).front(), key::make("h", "r1"));

  // Three artifacts of 30 MiB: the bytes bound keeps two at most.
  const std::size_t large = 30 * 1024 * 1024;
  // Two of these make 60 MiB, which fits, and three make 90 MiB, which does not. Eviction starts
  // at the oldest key, so the small entries leave first although each frees just 10 bytes, and
  // big0 follows.
  for (int i = 0; i < 3; ++i) {
    f.run(f.store->storeBytes("h", "big" + std::to_string(i), "image/png", support::Bytes(large, 2)));
    f.run(f.channel->bytes("h", "big" + std::to_string(i), "image/png", "paseo"));
  }
  keys = f.run(f.channel->memoryKeys());
  EXPECT_EQ(std::count(keys.begin(), keys.end(), key::make("h", "big0")), 0);
  EXPECT_EQ(keys.back(), key::make("h", "big2"));
  EXPECT_EQ(keys.size(), 2u);  // the small ones went first, then big0
  // One artifact above the bound is served but not kept.
  f.run(f.store->storeBytes("h", "huge", "image/png", support::Bytes(ResourceChannel::kMemoryByteLimit + 1, 3)));
  // One byte over the whole bound: keeping it could not satisfy the limit even with everything
  // else evicted.
  EXPECT_EQ(f.run(f.channel->bytes("h", "huge", "image/png", "paseo"))->size(), ResourceChannel::kMemoryByteLimit + 1);
  keys = f.run(f.channel->memoryKeys());
  EXPECT_EQ(std::count(keys.begin(), keys.end(), key::make("h", "huge")), 0);
}

}  // namespace resource_channel_test
