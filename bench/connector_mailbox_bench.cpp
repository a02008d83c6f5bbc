// Benchmarks of the HTTPS operation road, as ratios measured in one run:
//   - one archive read page (recognition, the page from the organisation
//     state, its "orgStateSnapshot" document and its chunks) from a store of
//     10,000 of the device's entries against one of 100 (a whole page of 128
//     against a page of 100): the page is found in the store's order, so the
//     goal is at most 2, whatever the store holds.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/bench_ratio.h"
#include "connector/keys/org_state_store.h"
#include "connector/mailbox/archive_read_work.h"
#include "connector/mailbox/tests/admission_fakes.h"
#include "support/json_codec.h"
#include "support/task_handle.h"

namespace connector_mailbox_bench {

namespace connector = varn::connector;
namespace support = varn::support;

// The organisation state of one device with `count` entries, on disk and loaded.
struct ArchiveStore {
  explicit ArchiveStore(int count)
      : folder(std::filesystem::temp_directory_path() / ("archive-bench-" + support::Uuid::random().text())) {
    std::vector<connector::OrgStateEntry> entries;
    for (int i = 0; i < count; ++i) {
      char agent[24];
      std::snprintf(agent, sizeof agent, "agent-%06d", i);
      entries.push_back({{connector::archiveHostID("dev-9"), agent}, i % 2 == 0, 1700000000000 + i, "dev-9"});
    }
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "org-state.json") << support::encodeJsonText(entries);
    store = std::make_shared<connector::OrgStateStore>(folder.string());
    store->load();
    face->orgState = store;
  }
  ~ArchiveStore() { std::filesystem::remove_all(folder); }

  // One page read, the way the registry's worker runs it.
  std::size_t page() {
    auto work = connector::archiveHTTPReadWork(body, "dev-9", [] { return true; }, face);
    std::size_t chunks = 0;
    auto handle = support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      const auto result = co_await (*work)();
      chunks = std::get<std::vector<support::Bytes>>(result).size();
    });
    ioc.restart();
    ioc.run();
    benchmark::DoNotOptimize(chunks);
    return chunks;
  }

  std::filesystem::path folder;
  boost::asio::io_context ioc;
  std::shared_ptr<admission_fakes::FakeAdmissionEngine> face =
      std::make_shared<admission_fakes::FakeAdmissionEngine>(std::make_shared<support::ManualClock>());
  std::shared_ptr<connector::OrgStateStore> store;
  support::Bytes body = support::toBytes(R"({"v":2,"kind":"orgStateRead"})");
};

void BM_ArchiveReadPage(benchmark::State& state) {
  ArchiveStore large(10000), small(100);
  varn::bench::compareWithFloors(state, [&] { large.page(); },
                                 varn::bench::Floor{"entries100", [&] { small.page(); }});
}
BENCHMARK(BM_ArchiveReadPage)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace connector_mailbox_bench
