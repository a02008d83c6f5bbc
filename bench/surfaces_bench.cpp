// Artifacts, attachments and skills, each against a floor measured in the
// same run:
//   - transcoding a 12 and a 48 MP photo for the outbox against libvips'
//     own resize and save of the same image ("x_vips"), and the relay
//     ladder's first pass against libvips' resize and HEIC save ("x_vips");
//   - a store that the quota answers by dropping the oldest of 10,000 rows
//     against the same store under a quota with room ("x_room");
//   - 100 concurrent requests for 10 artifacts through the resource channel
//     (one fetch each, counter "fetches_per_key") against storing and
//     reading the 10 artifacts directly ("x_direct");
//   - a skill discovery of 1,000 entries reconciled into the mirror store on
//     a database against writing the same 1,000 rows one transaction each
//     ("x_rows").
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "domain/host_sources.h"
#include "history-images/image_codec.h"
#include "history-images/testing/test_images.h"
#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "sqlite/tests/sqlite_test_support.h"
#include "support/clock.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"
#include "surfaces/artifact_store.h"
#include "surfaces/attachment_transcode.h"
#include "surfaces/resource_channel.h"
#include "surfaces/skill_mirror_store.h"

namespace surfaces_bench {

using namespace varn;
using bench::compareWithFloors;
using bench::Floor;
namespace codec = history_images::image_codec;

using Scratch = sqlite::testing::TemporaryDirectory;

// The JPEG is made once, before anything is measured, and both sides read the same bytes. The
// floor shrinks to 2048 and saves at JPEG quality 80; if the transcoder's own size or quality
// changes, these two numbers must follow or the ratio compares different work.
void transcodePhoto(benchmark::State& state, std::int64_t width, std::int64_t height) {
  const support::Bytes photo = history_images::testing::makeJpeg({.width = width, .height = height});
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(surfaces::attachment_transcode::transcode(photo)); },
      Floor{"vips", [&] { benchmark::DoNotOptimize(codec::thumbnail(photo, 2048)->jpeg(80)); }});
}
void BM_Transcode12MP(benchmark::State& state) { transcodePhoto(state, 4000, 3000); }
void BM_Transcode48MP(benchmark::State& state) { transcodePhoto(state, 8000, 6000); }
// The iteration count is fixed because one pass over a photo this large is slow; otherwise the
// library would pick the count by itself.
BENCHMARK(BM_Transcode12MP)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transcode48MP)->Iterations(2)->Unit(benchmark::kMillisecond);

// Encodes the photo once by hand to learn the size of the first pass, then hands that size to the
// ladder as its budget. A smaller budget would let later, smaller passes into the measurement,
// which the floor does not do.
void relayPhoto(benchmark::State& state, std::int64_t width, std::int64_t height) {
  const support::Bytes photo = history_images::testing::makeJpeg({.width = width, .height = height, .quality = 100});
  const auto first = codec::thumbnail(photo, 2048);
  auto encoded = first->heic(88);
  // An empty HEIC result falls back to JPEG at 90, so the budget is still set where HEIC cannot be
  // written.
  if (!encoded) encoded = first->jpeg(90);
  const auto budget = static_cast<std::int64_t>(encoded->size());
  compareWithFloors(
      state,
      [&] { benchmark::DoNotOptimize(surfaces::attachment_transcode::prepareRelayImage(photo, "image/jpeg", budget)); },
      Floor{"vips", [&] {
              // Repeats the steps that set the budget, fallback included, with the resize now
              // inside the measured part. The values 2048, 88 and 90 must stay equal in both
              // places.
              const auto image = codec::thumbnail(photo, 2048);
              auto bytes = image->heic(88);
              if (!bytes) bytes = image->jpeg(90);
              benchmark::DoNotOptimize(bytes);
            }});
}
void BM_RelayLadder12MP(benchmark::State& state) { relayPhoto(state, 4000, 3000); }
void BM_RelayLadder48MP(benchmark::State& state) { relayPhoto(state, 8000, 6000); }
BENCHMARK(BM_RelayLadder12MP)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayLadder48MP)->Iterations(2)->Unit(benchmark::kMillisecond);

// Fills a store exactly to its quota, then measures stores that each bring a new row. The quota is
// 10,000 rows of 1,024 bytes, 10,240,000 bytes, so one more row goes over it by 1,024.
void BM_QuotaWith10000Rows(benchmark::State& state) {
  Scratch scratch;
  boost::asio::io_context ioc;
  auto clock = std::make_shared<support::ManualClock>(support::Date{700'000'000});
  auto queue = sqlite::DatabaseQueue::open(scratch.path() / "threads.sqlite");
  constexpr std::int64_t kRows = 10'000;
  constexpr std::size_t kSize = 1024;
  auto tight = std::make_shared<surfaces::ArtifactStore>(queue, scratch.path(), surfaces::ArtifactStore::Config{kRows * kSize},
                                                         clock);
  // Shares the queue and the directory with the tight store, so the floor works on the same large
  // database and the ratio shows the cost of the drop, not of the table's size.
  auto roomy = std::make_shared<surfaces::ArtifactStore>(queue, scratch.path(), surfaces::ArtifactStore::Config{}, clock);
  for (std::int64_t i = 0; i < kRows; ++i) {
    // A millisecond per row gives the rows distinct times, so which one is oldest is never a tie.
    clock->advance(std::chrono::milliseconds(1));
    support::testing::runToEnd(ioc, tight->storeBytes("h", "r" + std::to_string(i), "image/png", support::Bytes(kSize, 1)));
  }
  // Numbering goes on from the fill: the first measured ref is "r10000". No ref comes twice, so
  // each store adds a row instead of replacing one.
  std::int64_t next = kRows;
  compareWithFloors(
      state,
      [&] {
        clock->advance(std::chrono::milliseconds(1));
        support::testing::runToEnd(ioc, tight->storeBytes("h", "r" + std::to_string(next++), "image/png",
                                                          support::Bytes(kSize, 1)));
      },
      Floor{"room", [&] {
              clock->advance(std::chrono::milliseconds(1));
              // The same row again: no drop, the same file replaced.
              support::testing::runToEnd(ioc, roomy->storeBytes("h", "again", "image/png", support::Bytes(kSize, 1)));
            }});
}
BENCHMARK(BM_QuotaWith10000Rows)->Iterations(20)->Unit(benchmark::kMillisecond);

// Answers without waiting on anything, so the time measured belongs to the channel and the store.
// It counts its calls, which shows how many requests were joined into one fetch.
class InstantSource final : public domain::ArtifactSource {
 public:
  support::Task<domain::ArtifactBlob> fetch(std::string hostID, std::string ref) override {
    static_cast<void>(hostID);
    ++fetches;
    // The bytes are filled with the length of the ref: "1-0" gives 4096 bytes of 3.
    co_return domain::ArtifactBlob{support::Bytes(4096, static_cast<std::uint8_t>(ref.size())), "image/png"};
  }
  std::atomic<int> fetches{0};
};

void BM_Channel100RequestsFor10Keys(benchmark::State& state) {
  Scratch scratch;
  boost::asio::io_context ioc;
  auto clock = std::make_shared<support::ManualClock>(support::Date{700'000'000});
  auto queue = sqlite::DatabaseQueue::open(scratch.path() / "threads.sqlite");
  auto store = std::make_shared<surfaces::ArtifactStore>(queue, scratch.path(), surfaces::ArtifactStore::Config{}, clock);
  auto channel = surfaces::ResourceChannel::make(ioc.get_executor(), store);
  auto source = std::make_shared<InstantSource>();
  support::testing::runToEnd(ioc, channel->registerSource("paseo", source));
  // round names the keys and moves on both sides, so neither side meets a key the other has
  // already stored. rounds counts channel runs only, because the floor never calls the source and
  // would dilute the fetch count.
  int round = 0;
  int rounds = 0;
  // Turns the loop until all handles are done. An io_context that ran out of work stays stopped
  // and returns at once, hence the restart before each step; the 10 ms limit lets the handles be
  // checked again even when no handler is ready.
  const auto drive = [&](std::vector<support::TaskHandle<std::optional<support::Bytes>>>& handles) {
    while (!std::all_of(handles.begin(), handles.end(), [](const auto& h) { return h.isDone(); })) {
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(10));
    }
  };
  compareWithFloors(
      state,
      [&] {
        ++round;
        ++rounds;
        std::vector<support::TaskHandle<std::optional<support::Bytes>>> handles;
        // i % 10 gives each of the 10 keys 10 requests; in round 3 the keys are "3-0" to "3-9".
        // All 100 are spawned before drive() turns the loop, so requests for one key can overlap.
        for (int i = 0; i < 100; ++i) {
          handles.push_back(support::spawn(ioc.get_executor(), channel->bytes("h", std::to_string(round) + "-" + std::to_string(i % 10),
                                                                              "image/png", "paseo")));
        }
        drive(handles);
      },
      Floor{"direct", [&] {
              ++round;
              // One store and one load per key, each run to its end before the next, with as many
              // bytes as the source returns.
              for (int i = 0; i < 10; ++i) {
                const std::string ref = std::to_string(round) + "-" + std::to_string(i);
                support::testing::runToEnd(ioc, store->storeBytes("h", ref, "image/png", support::Bytes(4096, 1)));
                support::testing::runToEnd(ioc, store->loadBytes("h", ref));
              }
            }});
  // One fetch per key gives 1: 5 rounds make 50 fetches over 5 * 10 keys. If each request fetched
  // for itself, it would be 10.
  state.counters["fetches_per_key"] = static_cast<double>(source->fetches.load()) / (rounds * 10.0);
}
BENCHMARK(BM_Channel100RequestsFor10Keys)->Iterations(5)->Unit(benchmark::kMillisecond);

// Reconciles the same 1,000 entries on each call, so the first call meets an empty store and later
// ones meet the rows already there.
void BM_SkillReconcile1000(benchmark::State& state) {
  Scratch scratch;
  auto clock = std::make_shared<support::ManualClock>(support::Date{700'000'000});
  auto queue = sqlite::DatabaseQueue::open(scratch.path() / "threads.sqlite");
  surfaces::SkillMirrorStore store(queue, clock);
  std::vector<domain::HostSkillEntry> discovered;
  std::map<std::string, std::string> hashes;
  for (int i = 0; i < 1000; ++i) {
    domain::HostSkillEntry entry;
    entry.hostID = "h";
    entry.name = "skill-" + std::to_string(i);
    entry.path = "/home/dev/.claude/skills/" + entry.name;
    discovered.push_back(entry);
    // Keyed by the entry's name, not its path or id; all entries share one hash, so no content
    // changes between calls.
    hashes[entry.name] = "0123456789abcdef";
  }
  // True for all entries here, since each has host "h".
  const auto covers = [](const domain::HostSkillEntry& entry) { return entry.hostID == "h"; };
  // Created before the comparison, so the floor pays for rows only. It lies in the same database
  // as the mirror store, so both sides write to the same file.
  queue->writeSync([](sqlite::Database& db) {
    db.execute("CREATE TABLE floor_rows (id TEXT PRIMARY KEY, hostID TEXT, name TEXT, path TEXT, body TEXT)");
  });
  compareWithFloors(
      state, [&] { store.reconcile(discovered, hashes, {}, covers); },
      Floor{"rows", [&] {
              for (const auto& entry : discovered) {
                // Each writeSync is its own transaction, 1,000 per run, and that is the cost the
                // floor stands for.
                queue->writeSync([&](sqlite::Database& db) {
                  // The ids repeat from run to run, so from the second run on the insert turns
                  // into an update instead of failing on the primary key.
                  db.run("INSERT INTO floor_rows (id, hostID, name, path, body) VALUES (?, ?, ?, ?, '') "
                         "ON CONFLICT(id) DO UPDATE SET path = excluded.path",
                         entry.id(), entry.hostID, entry.name, entry.path);
                });
              }
            }});
}
BENCHMARK(BM_SkillReconcile1000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace surfaces_bench
