// Options permits over hand-made pages and attempts on a manual clock: the
// two direct grants, the queue and its log record, stale requests dropped at
// hand-over, deadlines, cancellation, close; the small steps over attempts
// and the release of long follow chains.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <thread>

#include "connector/page_cache/page_cache_core.h"
#include "connector/page_cache/tests/page_inspect.h"
#include "connector/page_cache/tests/page_cache_fixture.h"
#include "support/tests/async_test_support.h"

namespace page_cache_options_permits_test {

using namespace varn;
using namespace varn::connector;
using namespace std::chrono_literals;
using support::testing::finishedValue;
using support::testing::pump;

// The box, the scopes and the attempts are all keyed by this one name, so a request finds its page
// unless a case changes something on purpose.
constexpr const char* kEco = "paseo";
constexpr const char* kPath = "/work/app";

// One cache core with a single hand-filled box. The box holds generation 3, options epoch 7 and
// source 11, and the helpers below repeat those numbers in their scopes and attempts. Change one
// side without the other and a fresh request is already stale. The io_context is declared first,
// so it is destroyed after the core and the slots.
struct Core {
  boost::asio::io_context ioc;
  support::ManualClock clock;
  std::vector<HostCacheLog> logs;
  std::shared_ptr<PageCacheCore> core;
  // The same slot objects sit in the box and in the fixture. A test can bump a revision here and
  // the core sees it, while putting a new slot in the box leaves this one behind as the old page.
  std::shared_ptr<OptionSlot> providers = std::make_shared<OptionSlot>();
  std::shared_ptr<OptionSlot> model = std::make_shared<OptionSlot>();
  ModelKey key{"claude", kPath};

  Core() {
    HostPageCacheConfig config;
    config.log = [this](const HostCacheLog& entry) { logs.push_back(entry); };
    core = std::make_shared<PageCacheCore>(ioc.get_executor(), clock, std::move(config));
    // The core already exists here, so its maps are filled under its lock, as the code below does
    // when it changes them.
    std::lock_guard guard(core->lock);
    EcoBox& box = core->ecos[kEco];
    box.generation = 3;
    PageInspect::optionsEpoch(box) = 7;
    box.activeSourceID = 11;
    PageInspect::providers(box) = providers;
    PageInspect::models(box)[key] = model;
    DirectoryPage page;
    page.paths.insert(kPath);
    page.listed.insert(kPath);
    PageInspect::snapshot(box) = std::move(page);
  }
  // Closing ends the waits still queued, and the pump lets their coroutines run out while the
  // io_context is still there.
  ~Core() {
    core->close();
    pump(ioc);
  }

  EcoBox& box() { return core->ecos.at(kEco); }

  // The read revision is copied when the scope is built. A later bump of the slot leaves the old
  // number in the scope, which is how a queued request goes stale.
  LegacyPermitScope providerScope() {
    return {kEco, 3, providers, std::nullopt, std::nullopt, 7, providers->readRevision};
  }
  LegacyPermitScope modelScope() { return {kEco, 3, model, key, std::string(kPath), 7, model->readRevision}; }
  // Built from the slot's present read revision and from the constructor's 3, 11 and 7, so the
  // attempt matches its page at first. It has no consumers and no deadline until a test adds them.
  std::shared_ptr<AuthorityAttempt> attempt(std::shared_ptr<OptionSlot> slot, std::optional<ModelKey> modelKey = {}) {
    return std::make_shared<AuthorityAttempt>(1, slot->readRevision, 3, 11, 7, slot, kEco, std::move(modelKey));
  }

  // A provider attempt one forced reader waits for, due `within` from now.
  std::shared_ptr<AuthorityAttempt> forcedAttempt(support::Duration within) {
    auto a = attempt(providers);
    a->consumers[1] = CreationOptionsRead::force;
    a->deadline = clock.monotonicNow() + within;
    return a;
  }

  // The request runs as a task on the fixture's io_context, so tests pump that context before they
  // look at the queue or the log. The task keeps its own reference to the core.
  support::TaskHandle<bool> acquire(LegacyPermitScope scope) {
    return support::spawn(ioc.get_executor(),
                          [core = core, scope]() -> support::Task<bool> { co_return co_await core->options.acquireOptionsPermit(scope); });
  }
  // Unlike acquire(), this waits on a node made beforehand, which lets a test keep the node's id
  // or tie the node to an attempt.
  support::TaskHandle<bool> wait(std::shared_ptr<PermitNode> node) {
    return support::spawn(ioc.get_executor(),
                           [core = core, node]() -> support::Task<bool> { co_return co_await core->options.waitOptionsPermit(node); });
  }
  std::shared_ptr<PermitNode> authorityNode(std::shared_ptr<AuthorityAttempt> a) {
    // The attempt's deadline is read at this moment, so it has to be set before the node is made.
    // The leading false marks an authority request; legacy requests pass true.
    return core->options.makePermitNode(false, a->deadline, a, std::nullopt);
  }
  // Takes the core's lock itself, as queued() does, so call both only from outside a locked block.
  std::int64_t running() {
    std::lock_guard guard(core->lock);
    return PageInspect::optionsRunning(*core);
  }
  std::size_t queued() {
    std::lock_guard guard(core->lock);
    return PageInspect::optionsWaiters(*core).size();
  }
  // Fills both permits with plain provider fetches.
  void saturate() {
    // Both tasks end still holding their permits, and nothing gives them back until a test calls
    // releaseOptionsPermit(). A failed ASSERT here leaves only this helper; the calling test
    // carries on.
    auto first = acquire(providerScope());
    auto second = acquire(providerScope());
    ASSERT_TRUE(finishedValue(ioc, first));
    ASSERT_TRUE(finishedValue(ioc, second));
  }
};

bool isPermitWait(const HostCacheLog& entry) {
  // The whole entry is compared with one that has just these three fields set, so a record with
  // anything extra in it fails too.
  HostCacheLog expected;
  expected.phase = "wait";
  expected.kind = "options";
  expected.reason = "permit";
  return entry == expected;
}

// Four requests meet two permits. The running count goes 2, 2, 2, 1, 0: the first two releases
// pass their permit to the third and fourth request, and only releases that find the queue empty
// lower the count.
TEST(OptionsPermits, TwoDirectGrantsThenAQueueHandedOnInOrder) {
  Core c;
  c.saturate();
  // Direct grants write no log record; only the two requests that have to queue below write one
  // each.
  EXPECT_TRUE(c.logs.empty());
  auto third = c.acquire(c.providerScope());
  auto fourth = c.acquire(c.modelScope());
  pump(c.ioc);
  EXPECT_FALSE(third.isDone());
  ASSERT_EQ(c.logs.size(), 2u);
  EXPECT_TRUE(isPermitWait(c.logs[0]) && isPermitWait(c.logs[1]));
  // A hand-over keeps the count; the oldest waiter goes first.
  c.core->options.releaseOptionsPermit();
  EXPECT_TRUE(finishedValue(c.ioc, third));
  EXPECT_FALSE(fourth.isDone());
  EXPECT_EQ(c.running(), 2);
  c.core->options.releaseOptionsPermit();
  EXPECT_TRUE(finishedValue(c.ioc, fourth));
  EXPECT_EQ(c.running(), 2);
  c.core->options.releaseOptionsPermit();
  EXPECT_EQ(c.running(), 1);
  c.core->options.releaseOptionsPermit();
  EXPECT_EQ(c.running(), 0);
}

// A queued plain fetch whose page changed is answered false at the next
// hand-over, and the permit goes on to the next live waiter.
TEST(OptionsPermits, StaleQueuedFetchesAreDroppedAtHandOver) {
  // A change runs while the test holds the core's lock, so it must not take that lock itself or
  // call running() or queued().
  struct Case {
    const char* name;
    bool model;
    std::function<void(Core&)> change;
  };
  // Each row breaks one thing the queued scope remembers. In the first, the scope holds epoch 7
  // and the box moves to 8; in the second, the slot's revision moves one past the copied number.
  // Dropping the ecosystem removes the box, so box() would throw after that row's change.
  const std::vector<Case> cases = {
      {"options epoch raised", false, [](Core& c) { PageInspect::optionsEpoch(c.box()) = 8; }},
      {"read revision bumped", false, [](Core& c) { ++c.providers->readRevision; }},
      {"provider page replaced", false, [](Core& c) { PageInspect::providers(c.box()) = std::make_shared<OptionSlot>(); }},
      {"generation changed", false, [](Core& c) { c.box().generation = 4; }},
      {"ecosystem dropped", false, [](Core& c) { c.core->ecos.erase(kEco); }},
      {"model page replaced", true, [](Core& c) { PageInspect::models(c.box())[c.key] = std::make_shared<OptionSlot>(); }},
      {"model path left the catalog", true, [](Core& c) { PageInspect::snapshot(c.box())->listed.clear(); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Core c;
    c.saturate();
    // Two stale requests stand ahead of the live one, so a single release has to pass over both
    // before it finds a taker.
    auto stale1 = c.acquire(test.model ? c.modelScope() : c.providerScope());
    auto stale2 = c.acquire(test.model ? c.modelScope() : c.providerScope());
    // A legacy request without a page is never dropped.
    auto unscoped = c.wait(c.core->options.makePermitNode(true, std::nullopt, nullptr, std::nullopt));
    pump(c.ioc);
    {
      std::lock_guard guard(c.core->lock);
      test.change(c);
    }
    // One release settles the whole queue: two requests are answered false and the third takes the
    // permit, so the count stays at 2 and nothing is left waiting.
    c.core->options.releaseOptionsPermit();
    pump(c.ioc);
    // Checked before any value is read, so it is the pump after the release that must have
    // answered all three.
    ASSERT_TRUE(stale1.isDone() && stale2.isDone() && unscoped.isDone());
    EXPECT_FALSE(finishedValue(c.ioc, stale1));
    EXPECT_FALSE(finishedValue(c.ioc, stale2));
    EXPECT_TRUE(finishedValue(c.ioc, unscoped));
    EXPECT_EQ(c.running(), 2);
    EXPECT_EQ(c.queued(), 0u);
  }
}

TEST(OptionsPermits, CancellationAnswersFalseAndLeavesTheQueue) {
  Core c;
  // Cancelled before asking: no permit, nothing queued, nothing logged. (A
  // task cancelled right after it was spawned still starts; this one is
  // cancelled while it waits for its turn to ask.)
  support::Go turn;
  auto early = support::spawn(c.ioc.get_executor(), [core = c.core, scope = c.providerScope(),
                                                     turn]() -> support::Task<bool> {
    co_await turn.wait();
    co_return co_await core->options.acquireOptionsPermit(scope);
  });
  pump(c.ioc);
  early.cancel();
  pump(c.ioc);
  turn.signal();
  EXPECT_TRUE(support::testing::endedByCancellation(c.ioc, early));
  EXPECT_EQ(c.running(), 0);
  EXPECT_TRUE(c.logs.empty());

  c.saturate();
  auto queued = c.acquire(c.providerScope());
  auto next = c.acquire(c.providerScope());
  pump(c.ioc);
  ASSERT_EQ(c.queued(), 2u);
  // A cancelled wait ends with false instead of an exception and takes its node out of the queue.
  // The next release therefore goes straight to the request behind it.
  queued.cancel();
  EXPECT_FALSE(finishedValue(c.ioc, queued));
  EXPECT_EQ(c.queued(), 1u);
  c.core->options.releaseOptionsPermit();
  EXPECT_TRUE(finishedValue(c.ioc, next));
  EXPECT_EQ(c.running(), 2);

  // Cancelled after the grant: the holder keeps the permit.
  c.core->options.releaseOptionsPermit();
  // Two releases with an empty queue bring the count from 2 to 0, so the next request is granted
  // directly.
  c.core->options.releaseOptionsPermit();
  auto held = c.acquire(c.providerScope());
  pump(c.ioc);
  // The pump has already granted this permit. Cancelling now neither changes the answer nor
  // returns the permit: the count stays at 1 until somebody releases it.
  held.cancel();
  EXPECT_TRUE(finishedValue(c.ioc, held));
  EXPECT_EQ(c.running(), 1);
}

TEST(OptionsPermits, AuthorityDeadlines) {
  // Queued past its deadline: false from the timer, attempt cancelled.
  {
    Core c;
    c.saturate();
    auto a = c.forcedAttempt(2s);
    auto waiting = c.wait(c.authorityNode(a));
    pump(c.ioc);
    // The attempt learns the id of the node that waits for it. The two fetches of saturate() came
    // first, which makes this the third node.
    EXPECT_EQ(a->permitNodeID, std::optional<std::uint64_t>(3));
    // One millisecond short of the 2 s deadline the request still waits. The next step lands
    // exactly on the deadline, and that already counts as expired.
    c.clock.advance(1999ms);
    pump(c.ioc);
    EXPECT_FALSE(waiting.isDone());
    c.clock.advance(1ms);
    EXPECT_FALSE(finishedValue(c.ioc, waiting));
    // The attempt has a forced reader and is cancelled all the same. A passed deadline does not
    // spare an attempt with consumers, unlike a plain failure of its queued permit.
    EXPECT_TRUE(a->cancelFlag->isSet());
    EXPECT_FALSE(a->permitGranted);
    EXPECT_EQ(c.queued(), 0u);
  }
  // A deadline already past when queuing fails the request at once.
  {
    Core c;
    c.saturate();
    auto a = c.forcedAttempt(0s);
    c.clock.advance(1s);
    auto waiting = c.wait(c.authorityNode(a));
    // Dead when asked: refused without queuing.
    EXPECT_FALSE(finishedValue(c.ioc, waiting));
    EXPECT_EQ(c.queued(), 0u);
  }
  // Granted by hand-over, still running at the deadline: the timer cancels it.
  {
    Core c;
    c.saturate();
    auto a = c.forcedAttempt(2s);
    auto waiting = c.wait(c.authorityNode(a));
    pump(c.ioc);
    c.core->options.releaseOptionsPermit();
    EXPECT_TRUE(finishedValue(c.ioc, waiting));
    EXPECT_TRUE(a->permitGranted);
    // No fetch runs in this test, so the flag is set by hand to put the attempt in the state of
    // one under way when the deadline comes.
    a->running = true;
    EXPECT_FALSE(a->cancelFlag->isSet());
    // The grant did not disarm the deadline: the timer still reaches the running attempt and sets
    // its cancel flag.
    c.clock.advance(2s);
    pump(c.ioc);
    EXPECT_TRUE(a->cancelFlag->isSet());
  }
  // A legacy wait has no timer: it waits until a release.
  {
    Core c;
    c.saturate();
    auto waiting = c.acquire(c.providerScope());
    pump(c.ioc);
    // No sleeper on the manual clock means no timer was armed, so even the hour that follows
    // cannot end the wait.
    EXPECT_EQ(c.clock.pendingSleepers(), 0u);
    c.clock.advance(1h);
    pump(c.ioc);
    EXPECT_FALSE(waiting.isDone());
    c.core->options.releaseOptionsPermit();
    EXPECT_TRUE(finishedValue(c.ioc, waiting));
  }
}

TEST(OptionsPermits, FailingAQueuedAttemptCancelsItOnlyWithoutConsumers) {
  for (const bool withConsumer : {false, true}) {
    SCOPED_TRACE(withConsumer);
    Core c;
    c.saturate();
    // This attempt has no deadline, so its node has none either and only the explicit failure
    // below can end the wait.
    auto a = c.attempt(c.providers);
    if (withConsumer) a->consumers[1] = CreationOptionsRead::revalidate;
    auto node = c.authorityNode(a);
    auto waiting = c.wait(node);
    pump(c.ioc);
    c.core->options.failQueuedPermit(node->id, false, nullptr);
    EXPECT_FALSE(finishedValue(c.ioc, waiting));
    // The cancel flag depends on the consumers alone: set for an attempt nobody waits for, left
    // clear when a reader could still use it.
    EXPECT_EQ(a->cancelFlag->isSet(), !withConsumer);
    // A second failure of the same id finds nothing.
    c.core->options.failQueuedPermit(node->id, false, nullptr);
    // A queued request holds no permit, so failing it once or twice leaves the running count as it
    // was.
    EXPECT_EQ(c.running(), 2);
  }
}

TEST(OptionsPermits, CloseAnswersEveryQueuedRequestFalse) {
  Core c;
  c.saturate();
  auto plain = c.acquire(c.providerScope());
  auto a = c.forcedAttempt(1h);
  auto authority = c.wait(c.authorityNode(a));
  pump(c.ioc);
  c.core->close();
  // Close also opens the gates of both pages, so readers parked on a page wake up along with the
  // permit waiters.
  EXPECT_TRUE(c.providers->go.isOpen());
  EXPECT_TRUE(c.model->go.isOpen());
  EXPECT_FALSE(finishedValue(c.ioc, plain));
  EXPECT_FALSE(finishedValue(c.ioc, authority));
  // Both permits are still held here. If a closed core let this request queue, nothing would ever
  // answer it, so it has to be refused at once.
  auto late = c.acquire(c.providerScope());
  EXPECT_FALSE(finishedValue(c.ioc, late));
}

TEST(OptionsPermits, PageIdentity) {
  struct Case {
    const char* name;
    bool model;
    std::function<void(Core&)> change;
    SlotIdentity expected;
  };
  // Revised means the same page with another read revision: the call below passes 0, and one bump
  // makes the slot 1. A moved source, a moved epoch, a missing page or an unlisted path gives
  // gone. The source id is checked here although permit scopes do not carry one.
  const std::vector<Case> cases = {
      {"provider unchanged", false, [](Core&) {}, SlotIdentity::current},
      {"provider revised", false, [](Core& c) { ++c.providers->readRevision; }, SlotIdentity::revised},
      {"model unchanged", true, [](Core&) {}, SlotIdentity::current},
      {"model revised", true, [](Core& c) { ++c.model->readRevision; }, SlotIdentity::revised},
      {"source moved", false, [](Core& c) { c.box().activeSourceID = 12; }, SlotIdentity::gone},
      {"epoch moved", true, [](Core& c) { PageInspect::optionsEpoch(c.box()) = 9; }, SlotIdentity::gone},
      {"provider page replaced", false, [](Core& c) { PageInspect::providers(c.box()).reset(); }, SlotIdentity::gone},
      {"model path not listed", true, [](Core& c) { PageInspect::snapshot(c.box()).reset(); }, SlotIdentity::gone},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Core c;
    // Declared after the fixture, so the lock is released before the fixture's destructor calls
    // close().
    std::lock_guard guard(c.core->lock);
    test.change(c);
    // The question is asked about the slot the fixture owns. It stays alive even in the row that
    // takes the page out of the box.
    const auto& slot = test.model ? *c.model : *c.providers;
    const auto key = test.model ? std::optional(c.key) : std::nullopt;
    const auto path = test.model ? std::optional<std::string>(kPath) : std::nullopt;
    EXPECT_EQ(c.core->options.identityLocked(kEco, 3, 11, slot, key, path, 7, 0), test.expected);
  }
  // A fresh fixture with nothing changed, so only the missing path can account for the answer.
  Core c;
  std::lock_guard guard(c.core->lock);
  // A model key without a path names no page.
  EXPECT_EQ(c.core->options.identityLocked(kEco, 3, 11, *c.model, c.key, std::nullopt, 7, 0), SlotIdentity::gone);
}

using page_cache_fixture::yieldOnce;

// Plain and authority requests, cancellations, deadlines, read revision
// bumps and releases on four threads: never more than two holders, every
// request answered, nothing left queued or held. Bounded in wall time.
TEST(OptionsPermits, RequestsCancellationsAndDeadlinesRaceOnFourThreads) {
  boost::asio::io_context ioc;
  // Keeps run() from returning on the four threads while requests merely wait and no handler is
  // ready.
  auto work = boost::asio::make_work_guard(ioc);
  support::ManualClock clock;
  HostPageCacheConfig config;
  auto core = std::make_shared<PageCacheCore>(ioc.get_executor(), clock, config);
  auto providers = std::make_shared<OptionSlot>();
  {
    std::lock_guard guard(core->lock);
    // The box is created here with default fields, and the attempts below carry zeros for their
    // revision, generation, source and epoch.
    PageInspect::providers(core->ecos[kEco]) = providers;
  }
  // holders counts the permits held right now, most keeps the highest value it reached, and
  // answered counts the requests whose wait came back in whatever way.
  std::atomic<int> holders{0}, most{0}, answered{0};
  constexpr int kRequests = 400;
  std::vector<support::TaskHandle<void>> tasks;
  for (int i = 0; i < kRequests; ++i) {
    std::shared_ptr<PermitNode> node;
    // Every third request is an authority one, due i milliseconds from the start, so request 0 is
    // due at once. The clock moves 58 times by 5 ms, 290 ms in all, so later deadlines are never
    // reached and those requests end by a grant, a cancellation or a refusal.
    if (i % 3 == 0) {
      auto attempt = std::make_shared<AuthorityAttempt>(i, 0, 0, 0, 0, providers, kEco, std::nullopt);
      attempt->consumers[1] = CreationOptionsRead::force;
      attempt->deadline = clock.monotonicNow() + std::chrono::milliseconds(i);
      node = core->options.makePermitNode(false, attempt->deadline, attempt, std::nullopt);
    } else {
      node = core->options.makePermitNode(true, std::nullopt, nullptr, std::nullopt);
    }
    // Each request on its own strand: a task's handlers run one at a time,
    // while the four threads run different requests at once.
    tasks.push_back(support::spawn(boost::asio::make_strand(ioc), [&, node]() -> support::Task<void> {
      bool granted = false;
      try {
        granted = co_await core->options.waitOptionsPermit(node);
      } catch (const std::exception&) {
        // Cancelled at close: counted as not granted.
      }
      ++answered;
      if (!granted) co_return;
      const int now = ++holders;
      int seen = most.load();
      // Raises the maximum without a lock. A failed exchange loads the current value into seen,
      // and the loop ends once this thread has stored its number or another has stored one at
      // least as high.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      try {
        // Gives up the thread while holding the permit, so that other requests get a chance to
        // overlap with this one.
        co_await yieldOnce();
      } catch (const std::exception&) {
        // Cancelled at close: the hold ends anyway.
      }
      // Must come before the release. The other way round, the next holder could count itself in
      // before this one counts itself out, and most would show 3 with only two permits granted.
      --holders;
      core->options.releaseOptionsPermit();
    }));
  }
  std::vector<std::thread> threads;
  // The threads start once all tasks are in the vector. It no longer grows while the disturber and
  // the check for the end read it.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ioc.run(); });
  std::thread disturber([&] {
    for (int i = 0; i < kRequests; i += 7) {
      tasks[i].cancel();
      clock.advance(std::chrono::milliseconds(5));
      std::lock_guard guard(core->lock);
      // The attempts were made with revision 0, so from the first bump on their pages have moved
      // past them.
      ++providers->readRevision;
    }
  });
  disturber.join();
  // Every request ends, granted, refused or cancelled.
  const auto allDone = [&] {
    return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task.isDone(); });
  };
  // Real time is used here because the manual clock moves only when advanced. It bounds the test
  // if a request is never answered.
  const auto limit = std::chrono::steady_clock::now() + 120s;
  while (!allDone() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  // Read once, so the check and the choice to stop the context below rest on the same answer.
  const bool done = allDone();
  EXPECT_TRUE(done);
  EXPECT_GT(answered.load(), kRequests / 2);
  core->close();
  work.reset();
  // Only a stuck run is stopped. Normally the threads leave by themselves once the work guard is
  // gone; without the stop, a hanging request could block the joins for good.
  if (!done) ioc.stop();
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most.load(), 2);
  EXPECT_GE(most.load(), 1);
  std::lock_guard guard(core->lock);
  EXPECT_EQ(PageInspect::optionsRunning(*core), 0);
  EXPECT_TRUE(PageInspect::optionsWaiters(*core).empty());
}

TEST(AuthorityAttempts, TightenSameRichRefreshAndStamp) {
  Core c;
  const auto now = c.clock.monotonicNow();
  auto a = c.attempt(c.providers);
  // An absent limit changes nothing. After that only an earlier instant counts: 5 s is kept
  // against 9 s and then gives way to 1 s.
  tighten(*a, std::nullopt);
  EXPECT_FALSE(a->deadline);
  tighten(*a, now + 5s);
  tighten(*a, now + 9s);
  EXPECT_EQ(a->deadline, now + 5s);
  tighten(*a, now + 1s);
  EXPECT_EQ(a->deadline, now + 1s);

  auto origin = c.attempt(c.providers);
  a->rich = true;
  a->need = ProviderStatusIntent::observe;
  EXPECT_FALSE(sameRichRefresh(*a, *origin));
  a->need = ProviderStatusIntent::refresh;
  EXPECT_TRUE(sameRichRefresh(*a, *origin));
  // The numbers equal those of the first attempt and only the slot object differs, so the page
  // itself has to be part of the comparison.
  auto otherPage = std::make_shared<AuthorityAttempt>(1, 0, 3, 11, 7, std::make_shared<OptionSlot>(), kEco,
                                                      std::nullopt);
  EXPECT_FALSE(sameRichRefresh(*a, *otherPage));

  struct Case {
    CreationOptionsRead intent;
    bool entered;
    bool forceExecuted;
  };
  for (const Case& test : std::vector<Case>{{CreationOptionsRead::revalidate, true, false},
                                            {CreationOptionsRead::force, true, true},
                                            {CreationOptionsRead::force, false, false}}) {
    snapshot_step::Done done;
    // Preset to the opposite of the expected value, so the check passes only if stamp() really
    // writes the field. It becomes true only for a force read that entered.
    done.record.life.forceExecuted = !test.forceExecuted;
    const SnapshotStep stamped = stamp(done, test.intent, test.entered);
    EXPECT_EQ(std::get<snapshot_step::Done>(stamped).record.life.forceExecuted, test.forceExecuted);
  }
  const SnapshotStep invalidated = stamp(snapshot_step::Invalidated{c.providers, false}, CreationOptionsRead::force, true);
  EXPECT_TRUE(std::get<snapshot_step::Invalidated>(invalidated).entered);
}

TEST(AuthorityAttempts, ALongFollowChainIsReleasedWithoutRecursion) {
  auto slot = std::make_shared<OptionSlot>();
  auto make = [&] { return std::make_shared<AuthorityAttempt>(1, 0, 0, 0, 0, slot, kEco, std::nullopt); };
  auto head = make();
  std::weak_ptr<AuthorityAttempt> kept;
  std::shared_ptr<AuthorityAttempt> held;
  // A plain pointer walks along the end of the chain. An owning one would count as a second holder
  // of the link it stands on.
  AuthorityAttempt* tail = head.get();
  // Nested destructors this deep would overflow the stack.
  for (int i = 0; i < 200'000; ++i) {
    tail->followAttempt = make();
    tail = tail->followAttempt.get();
    // This round appends one more link and keeps a second reference to it, and the chain grows on
    // from there. The 99,999 rounds that remain add one link each, which makes 100,000 with the
    // held link itself.
    if (i == 100'000) held = tail->followAttempt = make(), tail = held.get();
  }
  kept = held;
  // Frees the front half and must stop at the held link, which still has another owner.
  head.reset();
  // A link someone else holds keeps its own chain.
  ASSERT_FALSE(kept.expired());
  std::size_t rest = 0;
  for (AuthorityAttempt* at = held.get(); at; at = at->followAttempt.get()) ++rest;
  EXPECT_EQ(rest, 100'000u);
  held.reset();
  // Each attempt keeps a reference to the slot, so a count of one shows that no link of either
  // half is left.
  EXPECT_EQ(slot.use_count(), 1);
}

}  // namespace page_cache_options_permits_test
