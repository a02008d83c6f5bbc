// Benchmarks of the host page cache, as ratios measured in one run:
//   - directory apply and catalog encode at 50,000 project paths against
//     1,000 (real files, so canonicalisation reads the disk): near 50 is
//     linear, above it a defect;
//   - hit latency (p50, p99) of git, directory and option snapshot reads
//     (a model page of one catalog path) at 50,000 entries against 1,000,
//     with 1 and 64 readers on their own threads (near 1);
//   - a git page through a real fetch (the git facts reader) against the bare
//     git commands it stands on, at 10, 500 and 5,000 branches;
//   - option and provider-status replies of 1,000 entries against 10 (near
//     100 is linear);
//   - eviction at a total capacity of 256 against 16 (as specified, each
//     eviction scans the ecosystem's slots: about 16 is linear).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "bench/bench_ratio.h"
#include "bench/git_bench_support.h"
#include "connector/model/data_plane_replies.h"
#include "connector/model/creation_options_wire.h"
#include "connector/page_cache/page_cache.h"
#include "connector/model/provider_status_wire.h"
#include "git/git_facts.h"
#include "git/local_git_executor.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace connector_page_cache_bench {

namespace connector = varn::connector;
namespace git = varn::git;
namespace support = varn::support;
using connector::ThreadCatalogFactsWire;
using connector::PageCache;
using varn::bench::compareWithFloors;
using varn::bench::Floor;
using namespace varn::bench_git;

// A scratch folder of empty files standing for project paths, made once.
struct Projects {
  Projects() {
    // mkdtemp writes the unique name over the X characters in place, so the pattern has to be a
    // mutable string that outlives the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-cache-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    // Resolved up front, so that paths built from root hold no symlink of the temp folder and keep
    // the same text when they are canonicalised.
    root = std::filesystem::canonical(pattern).string();
  }
  ~Projects() { std::filesystem::remove_all(root); }
  std::vector<std::string> paths(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(root + "/p" + std::to_string(i));
      // Creates only the files no earlier call has made. After paths(50000), a call of paths(1000)
      // touches no disk and just builds the names p0 to p999; the other way round, the second call
      // creates p1000 to p49999.
      if (made <= i) std::ofstream(out.back()).flush();
    }
    made = std::max(made, count);
    return out;
  }
  std::string root;
  // Files p0 to p(made - 1) exist under root. The value only grows, as paths() takes the maximum.
  int made = 0;
};

Projects& projects() {
  // Built on first use and shared by the benchmarks of this process, so the files are paid for
  // once; the folder goes when statics are destroyed at exit. The git repositories of
  // BM_GitPageThroughFetch live under the same root.
  static Projects instance;
  return instance;
}

// Runs what is ready (parked waiters keep the context busy, so never run()).
void drain(boost::asio::io_context& ioc) {
  // A context that ran out of work stays stopped, and poll() on it returns 0 without running
  // anything, so it is restarted first. The loop then goes on until a pass finds no ready handler.
  ioc.restart();
  while (ioc.poll() > 0) {
  }
}

// Runs the context until the task ends (it may wait on git processes).
template <class T>
T finish(boost::asio::io_context& ioc, support::Task<T> task) {
  const support::TaskHandle<T> handle = support::spawn(ioc.get_executor(), std::move(task));
  while (!handle.isDone()) {
    // The restart clears the stopped state left when the context had no work, without which this
    // loop would spin and run nothing. The 10 ms limit keeps the wait short, so isDone() is looked
    // at again even when no handler comes.
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(10));
  }
  std::optional<T> value;
  // The handle's value can only be awaited, and this function is no coroutine, so a small second
  // task moves it out. The drain must finish that task before value is read.
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> { value = co_await handle.value(); });
  drain(ioc);
  return std::move(*value);
}

// A cache on one io_context with a directory fetch that answers `catalog`.
struct Bench {
  // Declared first and so destroyed last, after the cache pointer, whose executor belongs to this
  // context.
  boost::asio::io_context ioc;
  support::ManualClock clock;
  std::shared_ptr<PageCache> cache;
  ThreadCatalogFactsWire catalog;
  git::GitFactsFacts facts = git::GitFactsCases::Git{"main", {{"refs/heads/main", "main", true, true}}, false, 0};

  explicit Bench(std::optional<std::int64_t> totalCapacity = std::nullopt) {
    connector::HostPageCacheConfig config;
    // Completes at once, so no coalescing delay enters the timings; the watch and log hooks below
    // do nothing for the same reason.
    config.coalesce = []() -> support::Task<void> { co_return; };
    config.watch = [](std::set<std::string>) {};
    config.log = [](const connector::HostCacheLog&) {};
    config.gitQueueTrialCapacity = 16;
    // Stays empty unless a caller passes a capacity, as BM_Eviction does with 256 and 16.
    config.gitQueryTotalTrialCapacity = totalCapacity;
    cache = std::make_shared<PageCache>(ioc.get_executor(), clock, config);
    connector::HostPageCacheFetches fetches;
    fetches.fetchDirectory = [this](std::string, std::uint64_t) -> support::Task<ThreadCatalogFactsWire> {
      // Returns a copy, since the member must survive for the next forced read. The copy of the
      // whole path list is therefore part of a timed directory apply.
      co_return catalog;
    };
    fetches.fetchGit = [this](std::string, std::string, std::uint64_t) -> support::Task<git::GitFactsFacts> {
      // The same one-branch answer for every path and without a git process, so reads through this
      // fetch measure the cache's own work.
      co_return facts;
    };
    cache->bind(std::move(fetches));
    connector::HostPageCacheProbes probes;
    probes.processInstance = kProcess;
    probes.fetchModelProbe = [](std::string, std::string provider, std::string, std::uint64_t,
                                std::shared_ptr<connector::CreationOptionsProbeTicket>)
        -> support::Task<connector::CreationOptionsProbe> {
      connector::CreationOptionsProbe probe;
      connector::creation_options_payload::Options rows;
      // One row named after the provider: a read for "claude" gets the single option
      // "claude-model". The domain below carries the same process instance as the probes object,
      // so change the two together.
      rows.options.emplace_back();
      rows.options.back().id = provider + "-model";
      probe.payload = std::move(rows);
      probe.authority = connector::CreationOptionsAuthority::authoritative;
      probe.domain = {kProcess, 0, 0};
      co_return probe;
    };
    cache->bindProbes(std::move(probes));
  }
  static constexpr const char* kProcess = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  ~Bench() {
    // Close comes before the drain, so that handlers it makes ready still run while the context,
    // clock and catalog exist.
    cache->close();
    drain(ioc);
  }
  // A forced directory read: fetch, canonicalise, apply.
  void applyDirectory() {
    support::spawn(ioc.get_executor(), [this]() -> support::Task<void> {
      // The true forces a fetch, so repeated calls do the full work again; the readers in
      // hitPercentiles pass false here to get the stored page.
      co_await cache->serveDirectoryPage("paseo", std::nullopt, true, std::nullopt);
    });
    drain(ioc);
  }
  support::Task<connector::OptionRecord> snapshot(const std::string& path,
                                                             connector::CreationOptionsRead intent) {
    // Hands the task back without running it, so the caller chooses the context: bench.ioc while
    // warming, a reader's own one while measuring.
    return cache->serveSnapshot("paseo", "claude", path, std::nullopt, intent, std::nullopt);
  }
  void gitRead(const std::string& path) {
    support::spawn(ioc.get_executor(), [this, path]() -> support::Task<void> {
      co_await cache->serveGit("paseo", path, std::nullopt, false, std::nullopt);
    });
    drain(ioc);
  }
};

void BM_DirectoryApply(benchmark::State& state) {
  Bench large;
  Bench small;
  // The large list is asked for first, so the small one is a prefix of it and both sides read from
  // the same folder of 50,000 files or more.
  large.catalog.directories = projects().paths(50000);
  small.catalog.directories = projects().paths(1000);
  compareWithFloors(state, [&] { large.applyDirectory(); }, Floor{"paths1k", [&] { small.applyDirectory(); }});
}
BENCHMARK(BM_DirectoryApply)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CatalogEncode(benchmark::State& state) {
  ThreadCatalogFactsWire large;
  ThreadCatalogFactsWire small;
  large.directories = projects().paths(50000);
  small.directories = projects().paths(1000);
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(connector::DataPlaneCodec::encodeCatalog(large, "r", connector::Ecosystem::paseo)); },
      Floor{"paths1k", [&] {
              benchmark::DoNotOptimize(connector::DataPlaneCodec::encodeCatalog(small, "r", connector::Ecosystem::paseo));
            }});
}
BENCHMARK(BM_CatalogEncode)->Unit(benchmark::kMillisecond)->Iterations(5);

// Hit latencies of `readers` threads, each with its own io_context, reading
// stored pages of a cache holding `entries` paths.
enum class Page { directory = 0, git = 1, snapshot = 2 };

std::pair<double, double> hitPercentiles(int entries, int readers, Page page) {
  using connector::CreationOptionsRead;
  Bench bench;
  bench.catalog.directories = projects().paths(entries);
  // The steps up to the thread start fill the cache in order: the directory first, then the git
  // page, read again after the gates are released, then the snapshot with revalidate. Each is
  // drained before the next, so the measured reads find stored pages.
  bench.applyDirectory();
  const std::string path = bench.catalog.directories[entries / 2];
  bench.gitRead(path);
  bench.cache->releaseGates();
  drain(bench.ioc);
  bench.gitRead(path);
  support::spawn(bench.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await bench.snapshot(path, CreationOptionsRead::revalidate);
  });
  drain(bench.ioc);
  constexpr int kReads = 2000;
  // Sized before the threads start, and each thread appends only to its own slot, so the samples
  // need no lock.
  std::vector<std::vector<double>> times(readers);
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      boost::asio::io_context own;
      support::spawn(own.get_executor(), [&]() -> support::Task<void> {
        // The total stays near kReads however many readers share it: 1 reader does 2001 reads, 64
        // readers do 2000 / 64 + 1 = 32 each, 2048 in all.
        for (int i = 0; i < kReads / readers + 1; ++i) {
          const auto start = Clock::now();
          if (page == Page::git) {
            benchmark::DoNotOptimize(co_await bench.cache->serveGit("paseo", path, std::nullopt, false, std::nullopt));
          } else if (page == Page::snapshot) {
            benchmark::DoNotOptimize(co_await bench.snapshot(path, CreationOptionsRead::cacheAllowed));
          } else {
            benchmark::DoNotOptimize(co_await bench.cache->serveDirectoryPage("paseo", std::nullopt, false, std::nullopt));
          }
          times[r].push_back(seconds(Clock::now() - start));
        }
      });
      // Returns once this reader's context has no work left. Nothing runs bench.ioc meanwhile, so
      // work posted there would wait for the next drain.
      own.run();
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<double> all;
  for (auto& t : times) all.insert(all.end(), t.begin(), t.end());
  std::sort(all.begin(), all.end());
  // Taken by index from the sorted samples: of 2048, the median is number 1024 and the p99 number
  // 2027, counted from zero.
  return {all[all.size() / 2], all[all.size() * 99 / 100]};
}

void BM_HitLatency(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  // The benchmark argument is the enum's number, so the list {0, 1, 2} in the registration must
  // match the values of Page.
  const Page page = static_cast<Page>(state.range(1));
  // Starts at 1e9 seconds, above any real hit, so the first pass replaces it. Each percentile
  // keeps its own minimum, so p50 and p99 may come from different passes.
  std::pair<double, double> large{1e9, 1e9}, small{1e9, 1e9};
  for (auto _ : state) {
    // Builds and warms a new cache in every iteration, so the benchmark's own time column is
    // mostly setup; the hit latencies are in the counters.
    const auto l = hitPercentiles(50000, readers, page);
    const auto s = hitPercentiles(1000, readers, page);
    large = {std::min(large.first, l.first), std::min(large.second, l.second)};
    small = {std::min(small.first, s.first), std::min(small.second, s.second)};
  }
  state.counters["p50_ns"] = large.first * 1e9;
  state.counters["p99_ns"] = large.second * 1e9;
  state.counters["p50_1k_ns"] = small.first * 1e9;
  state.counters["p99_1k_ns"] = small.second * 1e9;
  state.counters["x_p50_1k"] = large.first / small.first;
  state.counters["x_p99_1k"] = large.second / small.second;
}
BENCHMARK(BM_HitLatency)->ArgsProduct({{1, 64}, {0, 1, 2}})->ArgNames({"readers", "page"})->Iterations(2)->Unit(
    benchmark::kMillisecond);

// A forced git read through the real git facts reader against bare git.
void BM_GitPageThroughFetch(benchmark::State& state) {
  const int branches = static_cast<int>(state.range(0));
  const std::string repo = projects().root + "/repo" + std::to_string(branches);
  // With no fixed iteration count the library may call this function several times for one
  // argument, and the repository is then reused.
  if (!std::filesystem::exists(repo)) {
    const std::string g = "git -c user.name=b -c user.email=b@b -C '" + repo + "' ";
    sh("git init -q -b main '" + repo + "' && mkdir -p '" + repo + "/src' && for i in $(seq 1 3000); do echo $i > '" +
       repo + "/src/f'$i; done && " + g + "add -A && " + g + "commit -q -m x");
    std::ofstream batch(repo + "/.git/batch");
    // Starts at 1 because main is the first branch: for 10 branches this writes b1 to b9. One
    // update-ref process then creates them all.
    for (int i = 1; i < branches; ++i) batch << "create refs/heads/b" << i << " HEAD\n";
    // Closing flushes the batch, which git reads as its input on the next line.
    batch.close();
    sh(g + "update-ref --stdin < '" + repo + "/.git/batch'");
  }
  Bench bench;
  bench.catalog.directories = {repo};
  const auto service = std::make_shared<git::GitFactsService>(
      [repo](std::string_view) { return std::set<std::string>{repo}; },
      std::make_shared<git::LocalGitExecutor>("/usr/bin/git", std::vector{repo}));
  connector::HostPageCacheFetches fetches;
  fetches.fetchDirectory = [&bench](std::string, std::uint64_t) -> support::Task<ThreadCatalogFactsWire> {
    co_return bench.catalog;
  };
  fetches.fetchGit = [service](std::string eco, std::string path, std::uint64_t) {
    return service->facts(std::move(eco), "", std::move(path));
  };
  // Binds again after the constructor, with the real git reader in place of the scripted facts.
  bench.cache->bind(std::move(fetches));
  bench.applyDirectory();
  const std::vector<std::string> probe = {"rev-parse", "--is-inside-work-tree", "--show-toplevel"};
  const std::vector<std::string> current = {"rev-parse", "--abbrev-ref", "HEAD"};
  const std::vector<std::string> listing = {
      "for-each-ref", "--format=%(refname)%09%(objectname)%09%(if)%(worktreepath)%(then)+%(end)%09%(symref:short)", "refs/heads",
      "refs/remotes"};
  double ours = 0, floor = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(bareGit(probe, repo));
    benchmark::DoNotOptimize(bareGit(current, repo));
    benchmark::DoNotOptimize(bareGit(listing, repo));
    const auto b = Clock::now();
    benchmark::DoNotOptimize(finish(bench.ioc, bench.cache->serveGitForce("paseo", repo, 0, std::nullopt)));
    const auto c = Clock::now();
    // Both sums cover the same iterations, so their ratio needs no division by the count.
    floor += seconds(b - a);
    ours += seconds(c - b);
  }
  report(state, ours, floor);
}
BENCHMARK(BM_GitPageThroughFetch)->Arg(10)->Arg(500)->Arg(5000)->ArgName("branches")->Unit(benchmark::kMillisecond);

// Reading a new path at a full total capacity evicts the oldest idle query.
void BM_Eviction(benchmark::State& state) {
  auto run = [](std::int64_t capacity) {
    // Held by pointer because the fetch lambdas capture this, so a Bench must not move once built.
    auto bench = std::make_shared<Bench>(capacity);
    bench->catalog.directories = projects().paths(2000);
    bench->applyDirectory();
    bench->cache->releaseGates();
    drain(bench->ioc);
    return bench;
  };
  auto large = run(256);
  auto small = run(16);
  std::size_t nextLarge = 0, nextSmall = 0;
  compareWithFloors(
      state, [&] { large->gitRead(large->catalog.directories[nextLarge++ % 2000]); },
      Floor{"capacity16", [&] { small->gitRead(small->catalog.directories[nextSmall++ % 2000]); }});
}
BENCHMARK(BM_Eviction)->Unit(benchmark::kMicrosecond)->Iterations(20);

connector::CreationOptionsLife benchLife() {
  connector::CreationOptionsLife life;
  life.processInstance = "8E0B3C0A-5A4A-4E4B-9A59-2F5E2E0E8C11";
  life.scope = "provider";
  life.entryID = "providers";
  life.verification = 1;
  life.ageMs = 10;
  life.remainingMs = 29990;
  life.refresh = "fresh";
  life.authority = connector::CreationOptionsAuthority::authoritative;
  return life;
}

void BM_OptionsEncode(benchmark::State& state) {
  auto payload = [](int count) {
    connector::creation_options_payload::Options options;
    for (int i = 0; i < count; ++i) {
      connector::CreationOption option;
      option.id = "model-" + std::to_string(i);
      option.title = "Model " + std::to_string(i);
      option.thinkingOptions = {{"low", "Low", false}, {"high", "High", true}};
      options.options.push_back(std::move(option));
    }
    return connector::CreationOptionsPayload(std::move(options));
  };
  const auto large = payload(1000);
  const auto small = payload(10);
  // Both sides carry the same life and request id, a fixed cost that pulls a linear ratio below
  // 100: if it weighed as much as 5 entries, the result would be 1005 / 15 = 67.
  const auto life = benchLife();
  namespace Wire = connector::CreationOptionsWire;
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(Wire::encodeDownlink("r", connector::Ecosystem::paseo, large, life)); },
      Floor{"entries10", [&] {
              benchmark::DoNotOptimize(Wire::encodeDownlink("r", connector::Ecosystem::paseo, small, life));
            }});
}
BENCHMARK(BM_OptionsEncode)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_ProviderStatusEncode(benchmark::State& state) {
  auto value = [](int count) {
    connector::provider_status_downlink::Value out;
    for (int i = 0; i < count; ++i) {
      out.entries.push_back({"provider-" + std::to_string(i), "Provider", true, "ready", std::nullopt});
    }
    // The life is set once per reply, not per entry, so the fixed share described for
    // BM_OptionsEncode applies here too.
    out.life = benchLife();
    return connector::ProviderStatusDownlink(std::move(out));
  };
  const auto large = value(1000);
  const auto small = value(10);
  namespace Wire = connector::ProviderStatusWire;
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(Wire::encodeDownlink("r", connector::Ecosystem::paseo, large)); },
      Floor{"entries10", [&] { benchmark::DoNotOptimize(Wire::encodeDownlink("r", connector::Ecosystem::paseo, small)); }});
}
BENCHMARK(BM_ProviderStatusEncode)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace connector_page_cache_bench
