/*
 * Drives a PageCache step by step: its work runs when a test pumps the io_context, and time passes
 * when the test advances the manual clock. A fetch or probe made by the cache becomes a Call
 * record on a public list and parks on its gate. The answer and fail helpers find the oldest open
 * record, store a result, signal the gate and pump, so the cache has reacted by the time they
 * return. Reads are spawned as handles, which gives the usual order: start the read, pump, answer
 * the fetch, take the value.
 */
#pragma once
// A page cache on a hand-driven io_context and a manual clock, with scripted
// directory and git fetches: each call parks until the test answers it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connector/page_cache/page_cache.h"
#include "support/clock.h"
#include "support/go.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace page_cache_fixture {

using namespace varn;
using varn::connector::HostCacheLog;
using varn::connector::HostPageCacheConfig;
using varn::connector::ThreadCatalogFactsWire;
using varn::connector::PageCache;

// Lets the other ready handlers of the executor run once.
inline support::Task<void> yieldOnce() {
  // Posting never resumes inline, so the coroutine goes behind the handlers that are already
  // queued, and those run before it continues.
  const auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

inline ThreadCatalogFactsWire catalog(std::vector<std::string> directories,
                                      std::vector<ThreadCatalogFactsWire::DirectoryEntry> entries = {},
                                      std::vector<ThreadCatalogFactsWire::Machine> machines = {}) {
  ThreadCatalogFactsWire wire;
  wire.directories = std::move(directories);
  // Without entries the field keeps its default instead of being assigned an empty list, so a
  // catalog built from paths alone carries no entry data.
  if (!entries.empty()) wire.directoryEntries = std::move(entries);
  wire.machines = std::move(machines);
  return wire;
}

// The current branch need not be in the list: gitFacts("dev") names dev as current while branches
// holds just main. A null current gives facts without a current branch.
inline git::GitFactsFacts gitFacts(std::optional<std::string> current, std::vector<std::string> branches = {"main"}) {
  git::GitFactsCases::Git facts;
  facts.currentBranch = std::move(current);
  // The name "main" gives the full name "refs/heads/main" and the short name "main"; the last two
  // fields, occupied and isDefault, stay unknown.
  for (const auto& name : branches) facts.branches.push_back({"refs/heads/" + name, name, std::nullopt, std::nullopt});
  return facts;
}

// An option list of the ids, in order.
inline connector::CreationOptionsPayload listed(std::vector<std::string> ids) {
  connector::creation_options_payload::Options out;
  for (auto& id : ids) {
    // The option is built in place and gets just its id, so its other fields keep their defaults.
    out.options.emplace_back();
    out.options.back().id = std::move(id);
  }
  return out;
}

// One parked fetch call.
template <class T>
struct Call {
  std::string eco;
  std::string path;
  // Probe and provider-status calls store their epoch here instead of a source.
  std::uint64_t sourceID = 0;
  // The gate the fetch waits on. Fill answer or error before signalling it, because the resumed
  // coroutine reads them at once.
  support::Go go;
  std::optional<T> answer;
  // Wins over answer when both are set.
  std::exception_ptr error;
  // Set when the wait ended without the gate opening; a call the test answered or failed leaves it
  // false.
  bool cancelled = false;
  // Set once the coroutine is past its wait, by result or by cancellation. A call counts as open
  // while this is false and the gate is not yet signalled.
  bool ended = false;
};

// One delivery to gitChangeSink. The isCurrent predicate is stored, not evaluated, so a test can
// ask it again after changing the cache and see the answer turn.
struct GitNotice {
  std::string eco;
  std::string path;
  std::uint64_t sourceID = 0;
  std::uint64_t revision = 0;
  std::function<bool()> isCurrent;
};

// One delivery to directoryChangeSink. The constructor fills this struct and GitNotice by
// position, so a field added or moved here must be matched in the push_back there.
struct DirectoryChange {
  std::string eco;
  std::uint64_t sourceID = 0;
  bool initial = false;
  ThreadCatalogFactsWire catalog;
  std::function<bool()> isCurrent;
};

class Fixture {
 public:
  // Used both in scripted probe answers and as the processInstance bound to the cache, so the two
  // name the same process.
  static constexpr const char* kProcess = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  // A probe answer of this process for the source and options epoch.
  static connector::CreationOptionsProbe authoritative(connector::CreationOptionsPayload payload,
                                                       std::uint64_t source, std::uint64_t epoch) {
    connector::CreationOptionsProbe probe;
    probe.payload = std::move(payload);
    probe.authority = connector::CreationOptionsAuthority::authoritative;
    probe.domain.processInstance = kProcess;
    probe.domain.sourceID = source;
    probe.domain.resolverEpoch = epoch;
    return probe;
  }

  struct Options {
    std::optional<std::int64_t> gitQueueTrialCapacity;
    std::optional<std::int64_t> gitQueryIdleTrialCapacity;
    std::optional<std::int64_t> gitQueryTotalTrialCapacity;
    // Measured on the manual clock, so it does not shrink while a test runs: a forced read that
    // has just stored facts reports 30000 ms remaining.
    support::Duration gitFreshness = std::chrono::seconds(30);
    // When false, no sinks are bound, and notices and changes stay empty.
    bool sinks = true;
    std::optional<std::int64_t> modelQueryIdleTrialCapacity;
    std::optional<std::int64_t> modelQueryTotalTrialCapacity;
    std::optional<std::int64_t> modelPrefetchCapacity;
    // Binds scripted provider and model probes (parked like the fetches), as
    // this process.
    bool optionProbes = false;
    std::optional<support::Duration> modelRefreshAttemptLimit;
    // Binds a scripted provider-status fetch (parked like the fetches).
    bool providerStatus = false;
    std::optional<support::Duration> providerStatusAttemptLimit;
  };

  Fixture() : Fixture(Options{}) {}
  // The callbacks bound here capture this, so the fixture must not move and must outlive the tasks
  // of the cache.
  explicit Fixture(Options options) {
    HostPageCacheConfig config;
    // The coalescing window sleeps on the manual clock, so a signalled refresh waits until the
    // test advances the clock by 300 ms and pumps.
    config.coalesce = [this]() -> support::Task<void> { return clock.sleep(std::chrono::milliseconds(300)); };
    config.watch = [this](std::set<std::string> paths) { watched.push_back(std::move(paths)); };
    config.log = [this](const HostCacheLog& record) { logs.push_back(record); };
    config.gitFreshness = options.gitFreshness;
    config.gitQueueTrialCapacity = options.gitQueueTrialCapacity;
    config.gitQueryIdleTrialCapacity = options.gitQueryIdleTrialCapacity;
    config.gitQueryTotalTrialCapacity = options.gitQueryTotalTrialCapacity;
    config.modelQueryIdleTrialCapacity = options.modelQueryIdleTrialCapacity;
    config.modelQueryTotalTrialCapacity = options.modelQueryTotalTrialCapacity;
    config.modelPrefetchCapacity = options.modelPrefetchCapacity;
    // The cache works on the fixture's own executor and clock. Both are declared before the cache
    // member, so they are destroyed after the fixture lets go of it.
    cache = std::make_shared<PageCache>(ioc.get_executor(), clock, std::move(config));
    connector::HostPageCacheFetches fetches;
    fetches.fetchDirectory = [this](std::string eco, std::uint64_t sourceID) {
      return fetchDirectory(std::move(eco), sourceID);
    };
    fetches.fetchGit = [this](std::string eco, std::string path, std::uint64_t sourceID) {
      return fetchGit(std::move(eco), std::move(path), sourceID);
    };
    cache->bind(std::move(fetches));
    // Either option binds the provider and model probes: with providerStatus alone, those probes
    // park in probeCalls too. The status fetch is bound just for providerStatus.
    if (options.optionProbes || options.providerStatus) {
      connector::HostPageCacheProbes probes;
      probes.providerStatusAttemptLimit = options.providerStatusAttemptLimit;
      if (options.providerStatus) {
        probes.fetchProviderStatus = [this](std::string eco, std::uint64_t epoch,
                                            connector::ProviderStatusIntent intent, connector::AuthorityAttemptBudget,
                                            std::shared_ptr<connector::CreationOptionsProbeTicket>) {
          return fetchStatus(std::move(eco), epoch, intent);
        };
      }
      probes.processInstance = kProcess;
      probes.modelRefreshAttemptLimit = options.modelRefreshAttemptLimit;
      probes.fetchProviderProbe = [this](std::string eco, std::uint64_t epoch,
                                         std::shared_ptr<connector::CreationOptionsProbeTicket> ticket) {
        // Provider probes use the empty string as their page, which is how answerProbe(probe, "")
        // and settleProviderPrefetch pick them out.
        return fetchProbe(std::move(eco), "", epoch, std::move(ticket));
      };
      probes.fetchModelProbe = [this](std::string eco, std::string provider, std::string path, std::uint64_t epoch,
                                      std::shared_ptr<connector::CreationOptionsProbeTicket> ticket) {
        // The page joins provider and path with one space: provider "x" and path "/p/a" give "x
        // /p/a", the string a test must pass to answerProbe.
        return fetchProbe(std::move(eco), provider + " " + path, epoch, std::move(ticket));
      };
      cache->bindProbes(std::move(probes));
    }
    if (options.sinks) {
      connector::HostPageCacheSinks sinks;
      sinks.gitChangeSink = [this](std::string eco, std::string path, std::uint64_t sourceID, std::uint64_t revision,
                                   std::function<bool()> isCurrent) {
        notices.push_back({std::move(eco), std::move(path), sourceID, revision, std::move(isCurrent)});
      };
      sinks.directoryChangeSink = [this](std::string eco, std::uint64_t sourceID, bool initial,
                                         ThreadCatalogFactsWire wire, std::function<bool()> isCurrent) {
        changes.push_back({std::move(eco), sourceID, initial, std::move(wire), std::move(isCurrent)});
      };
      cache->bindSinks(std::move(sinks));
    }
  }

  ~Fixture() {
    // Closing and pumping happen in the destructor body, while the lists, counters and clock that
    // the callbacks reach through this still exist. Left to member destruction, the lists declared
    // after the cache would go before it.
    cache->close();
    pump();
  }

  void pump() { support::testing::pump(ioc); }
  // Starts a task of the cache (it runs at the next pump).
  void run(support::Task<void> task) { support::spawn(ioc.get_executor(), std::move(task)); }

  // Starts a directory read; its result lands in the returned handle.
  support::TaskHandle<ThreadCatalogFactsWire> readDirectory(std::string eco, std::uint64_t sourceID = 0,
                                                            bool force = false,
                                                            std::optional<support::Instant> cutoff = std::nullopt) {
    // The arguments are captured by value because the task can run after this call has returned,
    // when the caller's temporaries are gone.
    return support::spawn(ioc.get_executor(), [this, eco, sourceID, force, cutoff]() {
      return cache->serveDirectory(eco, sourceID, force, cutoff);
    });
  }

  support::TaskHandle<git::GitFactsFacts> readGit(std::string eco, std::string path,
                                                  std::optional<std::uint64_t> sourceID = std::nullopt,
                                                  bool revalidateExpired = true) {
    return support::spawn(ioc.get_executor(), [this, eco, path, sourceID, revalidateExpired]() {
      return cache->serveGit(eco, path, sourceID, revalidateExpired, std::nullopt);
    });
  }

  // Answers the oldest open directory call.
  void answerDirectory(ThreadCatalogFactsWire wire) {
    // The result is stored before the signal, and the pump then runs what the cache does with it.
    // With no open call, openCall throws std::logic_error, so the read needs a pump first to reach
    // its fetch.
    auto call = openCall(directoryCalls);
    call->answer = std::move(wire);
    call->go.signal();
    pump();
  }
  void failDirectory() {
    auto call = openCall(directoryCalls);
    call->error = std::make_exception_ptr(std::runtime_error("bridge down"));
    call->go.signal();
    pump();
  }
  // Answers the oldest open git call of the path (any path when empty).
  void answerGit(git::GitFactsFacts facts, const std::string& path = "") {
    // An empty path matches any open call here because anyPath keeps its default of true.
    auto call = openCall(gitCalls, path);
    call->answer = std::move(facts);
    call->go.signal();
    pump();
  }
  void failGit(const std::string& path = "") {
    auto call = openCall(gitCalls, path);
    call->error = std::make_exception_ptr(std::runtime_error("git broke"));
    call->go.signal();
    pump();
  }

  // Stores a first directory for the ecosystem (through a cold read), then
  // releases the gates as the engine does once the read was answered: the
  // git prefetches of its paths start.
  void seed(const std::string& eco, ThreadCatalogFactsWire wire, std::uint64_t sourceID = 0) {
    // The read has to be pumped up to its fetch before that fetch can be answered. The answer goes
    // to the oldest open directory call, so no other directory read should be parked when seeding.
    // On return the first git prefetch can already be parked in gitCalls, and tests answer it
    // next.
    auto read = readDirectory(eco, sourceID);
    pump();
    answerDirectory(std::move(wire));
    support::testing::finishedValue(ioc, read);
    cache->releaseGates();
    pump();
  }

  // Answers the oldest open probe of the page ("" for providers, else
  // "provider path"; any page when absent).
  void answerProbe(connector::CreationOptionsProbe probe, std::optional<std::string> page = std::nullopt) {
    // An absent page passes "" with anyPath true and matches any probe; a page of "" passes
    // anyPath false and matches provider probes alone.
    auto call = openCall(probeCalls, page.value_or(""), !page);
    call->answer = std::move(probe);
    call->go.signal();
    pump();
  }
  void failProbe(std::optional<std::string> page = std::nullopt) {
    auto call = openCall(probeCalls, page.value_or(""), !page);
    call->error = std::make_exception_ptr(std::runtime_error("resolver broke"));
    call->go.signal();
    pump();
  }
  std::size_t openProbeCalls() const { return countOpen(probeCalls); }
  // A stored catalog fetches the provider list first, to prefetch its
  // models: answers that fetch with no providers, so nothing follows.
  void settleProviderPrefetch() {
    // Looks for the call itself instead of using openCall, because finding none is fine here and
    // must not throw. At most one call is answered.
    for (const auto& call : probeCalls) {
      if (!call->ended && !call->go.isOpen() && call->path.empty()) {
        connector::CreationOptionsProbe none;
        none.payload = connector::creation_options_payload::Options{};
        answerProbe(std::move(none), "");
        return;
      }
    }
  }
  // Answers the oldest open provider-status fetch.
  void answerStatus(connector::ProviderStatusProbe probe) {
    auto call = openCall(statusCalls);
    call->answer = std::move(probe);
    call->go.signal();
    pump();
  }
  std::size_t openStatusCalls() const { return countOpen(statusCalls); }

  std::size_t openDirectoryCalls() const { return countOpen(directoryCalls); }
  std::size_t openGitCalls() const { return countOpen(gitCalls); }

  // Returns copies in the order they were logged, so back() is the latest one; it needs at least
  // one match.
  std::vector<HostCacheLog> logsOf(const std::string& phase, const std::string& kind) const {
    std::vector<HostCacheLog> out;
    for (const auto& record : logs) {
      if (record.phase == phase && record.kind == kind) out.push_back(record);
    }
    return out;
  }

  boost::asio::io_context ioc;
  support::ManualClock clock;
  std::shared_ptr<PageCache> cache;
  std::vector<HostCacheLog> logs;
  std::vector<std::set<std::string>> watched;
  std::vector<GitNotice> notices;
  std::vector<DirectoryChange> changes;
  std::vector<std::shared_ptr<Call<ThreadCatalogFactsWire>>> directoryCalls;
  std::vector<std::shared_ptr<Call<git::GitFactsFacts>>> gitCalls;
  std::vector<std::shared_ptr<Call<connector::CreationOptionsProbe>>> probeCalls;
  // The path of a provider-status call is its intent's raw value.
  std::vector<std::shared_ptr<Call<connector::ProviderStatusProbe>>> statusCalls;
  // Git fetches between entry and end at this moment; gitRunningMost keeps the highest value
  // reached, which a test compares with the number of permits.
  std::size_t gitRunningNow = 0;
  std::size_t gitRunningMost = 0;

 private:
  template <class T>
  static std::shared_ptr<Call<T>> openCall(std::vector<std::shared_ptr<Call<T>>>& calls,
                                           const std::string& path = "", bool anyPath = true) {
    // Calls are appended as they start, so the first match is the oldest. A signalled call is
    // skipped even before its coroutine has resumed, so two answers in a row cannot hit the same
    // call. A non-empty path always has to match exactly, whatever anyPath says.
    for (auto& call : calls) {
      if (!call->ended && !call->go.isOpen() && ((anyPath && path.empty()) || call->path == path)) return call;
    }
    throw std::logic_error("no open fetch call");
  }
  template <class T>
  static std::size_t countOpen(const std::vector<std::shared_ptr<Call<T>>>& calls) {
    std::size_t open = 0;
    // Each open call adds true, which counts as 1.
    for (const auto& call : calls) open += !call->ended && !call->go.isOpen();
    return open;
  }

  template <class T>
  static support::Task<T> parked(std::shared_ptr<Call<T>> call) {
    // Waits for the test, then delivers what it stored. The cancellation is thrown inside the try,
    // so it passes through the same handler as an exception from the wait itself, and ended is set
    // on each way out.
    try {
      const bool opened = co_await call->go.waitCancellable();
      if (!opened) {
        call->cancelled = true;
        call->ended = true;
        support::throwCancellation();
      }
    } catch (...) {
      call->ended = true;
      throw;
    }
    call->ended = true;
    // The error is checked first because a failed call has no answer to dereference.
    if (call->error) std::rethrow_exception(call->error);
    // Copies the answer, so the record on the list still holds it for later inspection.
    co_return *call->answer;
  }

  support::Task<ThreadCatalogFactsWire> fetchDirectory(std::string eco, std::uint64_t sourceID) {
    auto call = std::make_shared<Call<ThreadCatalogFactsWire>>();
    call->eco = eco;
    call->sourceID = sourceID;
    // Recorded before parking, so the call is visible to the test as soon as the fetch waits.
    directoryCalls.push_back(call);
    co_return co_await parked(call);
  }

  support::Task<connector::CreationOptionsProbe> fetchProbe(std::string eco, std::string page, std::uint64_t epoch,
                                                            std::shared_ptr<connector::CreationOptionsProbeTicket> ticket) {
    auto call = std::make_shared<Call<connector::CreationOptionsProbe>>();
    call->eco = eco;
    call->path = page;
    call->sourceID = epoch;
    // Marked before the call parks, so the ticket counts as entered while the answer is still
    // outstanding.
    ticket->markEntered();
    probeCalls.push_back(call);
    co_return co_await parked(call);
  }

  support::Task<connector::ProviderStatusProbe> fetchStatus(std::string eco, std::uint64_t epoch,
                                                           connector::ProviderStatusIntent intent) {
    auto call = std::make_shared<Call<connector::ProviderStatusProbe>>();
    call->eco = eco;
    call->path = std::string(support::rawValue(intent));
    call->sourceID = epoch;
    statusCalls.push_back(call);
    co_return co_await parked(call);
  }

  support::Task<git::GitFactsFacts> fetchGit(std::string eco, std::string path, std::uint64_t sourceID) {
    auto call = std::make_shared<Call<git::GitFactsFacts>>();
    call->eco = eco;
    call->path = path;
    call->sourceID = sourceID;
    gitCalls.push_back(call);
    // The count goes up before the peak is taken, so this fetch is included: a second fetch beside
    // a parked one records 2.
    gitRunningMost = std::max(gitRunningMost, ++gitRunningNow);
    // The outcome is held in locals so that one decrement below covers success, failure and
    // cancellation. Throwing straight out of the await would leave the count too high and spoil
    // gitRunningMost.
    std::exception_ptr error;
    std::optional<git::GitFactsFacts> facts;
    try {
      facts = co_await parked(call);
    } catch (...) {
      error = std::current_exception();
    }
    --gitRunningNow;
    if (error) std::rethrow_exception(error);
    co_return std::move(*facts);
  }
};

}  // namespace page_cache_fixture
