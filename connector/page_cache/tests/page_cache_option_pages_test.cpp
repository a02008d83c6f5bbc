// The option pages' locked steps over hand-made boxes: open decisions, the
// options epoch and its drop record, read revisions, and the model page
// capacities (last-use order, reservation, idle eviction, empty shells).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "connector/page_cache/page_cache_core.h"
#include "connector/page_cache/tests/page_inspect.h"

namespace page_cache_option_pages_test {

using namespace varn;
using namespace varn::connector;

// Key of the one box most cases work on. The option store tests further down borrow it together
// with rows and Core, so a change here reaches both namespaces.
constexpr const char* kEco = "paseo";

// Builds a payload holding one row that has just an id. The Options value turns into the payload
// variant on return, so callers that need the bare row vector take it back out with std::get.
CreationOptionsPayload rows(std::string id) {
  creation_options_payload::Options options;
  options.options.push_back(CreationOption{});
  options.options.back().id = std::move(id);
  return options;
}

// A page that holds a list but has no reader, no attempt and a last-use order of 0. That makes it
// idle, so the capacity tests can evict it, unlike a default OptionSlot, which is an empty shell.
std::shared_ptr<OptionSlot> storedSlot() {
  auto slot = std::make_shared<OptionSlot>();
  slot->payload = rows("sonnet");
  return slot;
}

// Bundles a page cache core with a hand-driven clock and a log sink. The io_context is never run
// here: the tests call the locked steps directly and take core->lock themselves where a step needs
// it.
struct Core {
  boost::asio::io_context ioc;
  support::ManualClock clock;
  // Declared before core, so it is destroyed after it, and the log callback that core keeps has a
  // vector to write to for as long as this struct's own reference lives.
  std::vector<HostCacheLog> logs;
  std::shared_ptr<PageCacheCore> core;

  // Leaving a capacity out means no limit of that kind, which is not the same as a limit of zero.
  // The log callback captures this, so a Core must stay at the address where it was built.
  explicit Core(std::optional<std::int64_t> totalCapacity = std::nullopt,
                std::optional<std::int64_t> idleCapacity = std::nullopt) {
    HostPageCacheConfig config;
    config.log = [this](const HostCacheLog& entry) { logs.push_back(entry); };
    config.modelQueryTotalTrialCapacity = totalCapacity;
    config.modelQueryIdleTrialCapacity = idleCapacity;
    core = std::make_shared<PageCacheCore>(ioc.get_executor(), clock, std::move(config));
  }
  // A box at options epoch 4 listing "/a" and "/b".
  EcoBox& box() {
    // Later calls return the same box untouched. A test can therefore change state through one
    // call and check it through another; filling the box each time would put the epoch back to 4
    // and hide a raise.
    auto [it, made] = core->ecos.try_emplace(kEco);
    if (made) {
      PageInspect::optionsEpoch(it->second) = 4;
      DirectoryPage page;
      // These two paths decide which model pages may be opened or stored: a key with "/a" passes,
      // one with "/c" or the relative "a" is rejected.
      page.listed = {"/a", "/b"};
      page.paths = page.listed;
      auto wire = std::make_shared<ThreadCatalogFactsWire>();
      wire->directories = {"/a", "/b"};
      page.wire = std::move(wire);
      PageInspect::snapshot(it->second) = std::move(page);
    }
    return it->second;
  }
};

// Runs each open decision on a fresh core. The epoch is judged before the page: asking for epoch 5
// where no box exists is stale, while asking for no epoch there is a plain miss.
TEST(OptionPages, OpenDecisions) {
  using K = OptionOpen::Kind;
  struct Case {
    const char* name;
    bool box;
    std::optional<std::uint64_t> epoch;
    std::function<void(EcoBox&)> setup;
    std::optional<ModelKey> model;
    K kind;
    // The epoch the decision reports. It is 0 when there is no box and also when the asked epoch
    // is stale; otherwise it is the box's 4, even for a reject.
    std::uint64_t decidedEpoch;
  };
  // A failed page has a reason and no payload. That is what sets it apart from the empty shell
  // below, which has neither and so counts as a miss.
  const auto failed = [](EcoBox& box) {
    PageInspect::providers(box) = std::make_shared<OptionSlot>();
    PageInspect::providers(box)->failedReason = "resolver-failed";
  };
  // The two stale rows differ in direction. With no box, 5 is asked of nothing; with a box at 4,
  // the older 3 is asked. A mismatch is refused either way, whether or not a page is held.
  const std::vector<Case> cases = {
      {"no box, no epoch", false, std::nullopt, nullptr, std::nullopt, K::miss, 0},
      {"no box, epoch 5", false, 5, nullptr, std::nullopt, K::stale, 0},
      {"box at 4, asked 3", true, 3, nullptr, std::nullopt, K::stale, 0},
      {"no page", true, std::nullopt, nullptr, std::nullopt, K::miss, 4},
      {"empty shell", true, 4, [](EcoBox& b) { PageInspect::providers(b) = std::make_shared<OptionSlot>(); }, std::nullopt,
       K::miss, 4},
      {"stored", true, 4, [](EcoBox& b) { PageInspect::providers(b) = storedSlot(); }, std::nullopt, K::stored, 4},
      {"failed", true, 4, failed, std::nullopt, K::failed, 4},
      {"model relative path", true, 4, nullptr, ModelKey{"claude", "a"}, K::reject, 4},
      {"model not listed", true, 4, nullptr, ModelKey{"claude", "/c"}, K::reject, 4},
      {"model missing", true, 4, nullptr, ModelKey{"claude", "/a"}, K::miss, 4},
      {"model stored", true, 4, [](EcoBox& b) { PageInspect::models(b)[{"claude", "/a"}] = storedSlot(); },
       ModelKey{"claude", "/a"}, K::stored, 4},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new core for each row, so that a box made by one row can't satisfy the "no box"
    // expectation of another.
    Core c;
    std::lock_guard guard(c.core->lock);
    if (test.box) c.box();
    // An empty std::function throws when called, hence the check. The setup rows all have box set
    // to true; otherwise c.box() here would make the box that the count at the end expects to be
    // absent.
    if (test.setup) test.setup(c.box());
    const OptionOpen open = test.model ? c.core->options.modelOpenLocked(kEco, *test.model, test.epoch)
                                       : c.core->options.providerOpenLocked(kEco, test.epoch);
    EXPECT_EQ(open.kind, test.kind);
    EXPECT_EQ(open.epoch, test.decidedEpoch);
    // A reason comes with a failed page alone. A reject carries none, so a caller has to tell it
    // apart by its kind.
    EXPECT_EQ(open.reason.has_value(), test.kind == K::failed);
    EXPECT_EQ(open.payload.has_value(), test.kind == K::stored);
    // A decision never makes a box.
    EXPECT_EQ(c.core->ecos.count(kEco), test.box ? 1u : 0u);
  }
}

// Raising the epoch from 4 to 5 drops the pages, wakes whoever waits on them and writes a single
// record, however often the same or an older epoch arrives afterwards.
TEST(OptionPages, AnEpochRaiseDropsEveryPageOnce) {
  Core c;
  // Copies of the pages' gates, taken while the pages still exist. The pages are gone by the time
  // the gates are checked, and the copies share the open state with the originals.
  std::vector<support::Go> gates;
  {
    std::lock_guard guard(c.core->lock);
    EcoBox& box = c.box();
    // A value unlike the epoch numbers, so the record below shows that generation and resolver
    // epoch are not mixed up.
    box.generation = 6;
    PageInspect::providers(box) = storedSlot();
    PageInspect::models(box)[{"claude", "/a"}] = storedSlot();
    // An empty shell on purpose: it still counts as a page in the drop record, and its gate must
    // open like the others.
    PageInspect::models(box)[{"codex", "/b"}] = std::make_shared<OptionSlot>();
    gates = {PageInspect::providers(box)->go, PageInspect::models(box).begin()->second->go, PageInspect::models(box).rbegin()->second->go};
  }
  // The first 5 raises the epoch. The second 5 is equal and the 3 is lower, so neither may drop
  // anything, log anything or move the epoch back.
  for (const std::uint64_t epoch : {5, 5, 3}) {
    OptionsInvalidation dropped;
    {
      // The work is split in two: the pages are taken out under the lock, and finishInvalidation
      // gets the result by move once this block has released it.
      std::lock_guard guard(c.core->lock);
      dropped = c.core->options.invalidateOptionsLocked(kEco, epoch);
    }
    c.core->options.finishInvalidation(kEco, epoch, std::move(dropped));
  }
  for (const auto& gate : gates) EXPECT_TRUE(gate.isOpen());
  // Three rounds and one record, which proves that the equal and the lower epoch stayed silent.
  // The assertion stops the test here because logs[0] is read next.
  ASSERT_EQ(c.logs.size(), 1u);
  HostCacheLog expected;
  expected.phase = "drop";
  expected.kind = "options";
  expected.eco = kEco;
  expected.reason = "resolver-epoch";
  expected.state = "invalidated";
  // One provider page plus two model pages, the empty shell included.
  expected.entryCount = 3;
  expected.generation = 6;
  expected.resolverEpoch = 5;
  EXPECT_EQ(c.logs[0], expected);
  std::lock_guard guard(c.core->lock);
  // Still 5 after the round with 3. Calling box() here doesn't reset it, since the box already
  // exists.
  EXPECT_EQ(PageInspect::optionsEpoch(c.box()), 5u);
  EXPECT_FALSE(PageInspect::providers(c.box()));
  EXPECT_TRUE(PageInspect::models(c.box()).empty());
  // A raise with no pages, on an ecosystem not seen before, makes its box and
  // logs nothing.
  auto none = c.core->options.invalidateOptionsLocked("happy", 2);
  EXPECT_EQ(none.pages, 0);
  // at() throws if the raise did not make the box, so this line checks both that it exists and
  // that it took the epoch.
  EXPECT_EQ(PageInspect::optionsEpoch(c.core->ecos.at("happy")), 2u);
}

// Dropping an ecosystem has to reach past the directory listing: the option pages go, their gates
// open, and the model prefetch state returns to its starting values.
TEST(OptionPages, DroppingAnEcosystemDropsItsOptionPages) {
  Core c;
  std::vector<support::Go> gates;
  {
    std::lock_guard guard(c.core->lock);
    EcoBox& box = c.box();
    PageInspect::providers(box) = storedSlot();
    PageInspect::models(box)[{"claude", "/a"}] = storedSlot();
    PageInspect::models(box)[{"codex", "/a"}] = storedSlot();
    // The release flag and the cursor get values other than their defaults, so that the checks at
    // the end can tell a reset from state that was never touched.
    PageInspect::modelPrefetchReleased(box) = true;
    PageInspect::modelPrefetchCursor(box) = {1, 2};
    for (const auto& [key, slot] : PageInspect::models(box)) gates.push_back(slot->go);
    gates.push_back(PageInspect::providers(box)->go);
  }
  // Called after the block above has released the lock, unlike the steps whose names end in
  // Locked.
  c.core->drop(kEco, std::nullopt);
  for (const auto& gate : gates) EXPECT_TRUE(gate.isOpen());
  std::vector<std::pair<std::string, std::int64_t>> dropped;
  // A record without a count becomes -1, so it can't pass for a real count of 0 such as the one
  // expected for git.
  for (const HostCacheLog& entry : c.logs) dropped.emplace_back(entry.kind, entry.entryCount.value_or(-1));
  // Compared as a sequence, so the order of the records matters too. The directory count of 2 is
  // the listed "/a" and "/b"; git is logged with 0 although the box held no git pages.
  const std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"directory", 2}, {"git", 0}, {"providers", 1}, {"models", 2}};
  EXPECT_EQ(dropped, expected);
  std::lock_guard guard(c.core->lock);
  EXPECT_FALSE(PageInspect::providers(c.box()));
  EXPECT_TRUE(PageInspect::models(c.box()).empty());
  EXPECT_FALSE(PageInspect::modelPrefetchReleased(c.box()));
  EXPECT_EQ(PageInspect::modelPrefetchCursor(c.box()), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

// A bump picks its page by which arguments are given: neither means the provider page, both mean
// one model page, and a provider without a directory means no page.
TEST(OptionPages, ReadRevisions) {
  struct Case {
    const char* name;
    std::optional<std::string> provider;
    std::optional<std::string> directory;
    // Revisions expected after one bump, both starting from 0. Each row checks both pages, so a
    // bump that hit the wrong one would show.
    std::uint64_t providers, model;
  };
  const std::vector<Case> cases = {
      {"the provider page", std::nullopt, std::nullopt, 1, 0},
      {"a model page", "claude", "/a", 0, 1},
      {"a provider without a directory", "claude", std::nullopt, 0, 0},
      {"a model page not held", "codex", "/a", 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Core c;
    std::lock_guard guard(c.core->lock);
    PageInspect::providers(c.box()) = storedSlot();
    PageInspect::models(c.box())[{"claude", "/a"}] = storedSlot();
    c.core->options.bumpOptionReadLocked(kEco, test.provider, test.directory);
    c.core->options.bumpOptionReadLocked("happy", test.provider, test.directory);  // no box: nothing
    EXPECT_EQ(PageInspect::providers(c.box())->readRevision, test.providers);
    // The page looked up is always the claude one, so the codex row proves that a bump for an
    // absent page does not fall on another.
    EXPECT_EQ(PageInspect::models(c.box()).at({"claude", "/a"})->readRevision, test.model);
  }
}

// With room for two pages, a background request may not push anything out, while a foreground one
// may, as long as some page is idle.
TEST(ModelQueries, ReservationAndEvictionUnderTheTotalCapacity) {
  Core c(2);
  std::lock_guard guard(c.core->lock);
  EcoBox& box = c.box();
  PageInspect::models(box)[{"claude", "/a"}] = storedSlot();
  PageInspect::models(box)[{"claude", "/b"}] = storedSlot();
  // Touched in the reverse of key order: "/b" becomes the older one although "/a" sorts first. The
  // eviction below therefore has to follow last use and not the key.
  c.core->options.touchModelQueryLocked(*PageInspect::models(box).at({"claude", "/b"}));
  c.core->options.touchModelQueryLocked(*PageInspect::models(box).at({"claude", "/a"}));
  // Background: refused, nothing evicted.
  EXPECT_FALSE(c.core->options.reserveModelQueryLocked(box, {"codex", "/a"}, false));
  // The refused reservation must leave both pages in place.
  EXPECT_EQ(PageInspect::models(box).size(), 2u);
  // A retained page of the key is always admitted.
  EXPECT_TRUE(c.core->options.reserveModelQueryLocked(box, {"claude", "/a"}, false));
  // Foreground: the least recently used idle page goes.
  EXPECT_TRUE(c.core->options.reserveModelQueryLocked(box, {"codex", "/a"}, true));
  // "/b" was touched first, so it is the one to go. The reservation only makes room: it does not
  // add codex "/a" itself, which is why a single further page fills the box again.
  EXPECT_EQ(PageInspect::models(box).count({"claude", "/b"}), 0u);
  EXPECT_EQ(PageInspect::models(box).count({"claude", "/a"}), 1u);
  // Busy pages are never evicted: a full box of them refuses the reservation.
  PageInspect::models(box)[{"claude", "/a"}]->modelQueryReaders = 1;
  auto running = std::make_shared<AuthorityAttempt>(1, 0, 0, 0, 4, storedSlot(), kEco, std::nullopt);
  // A running attempt is one way for a page to be busy, and a reader count above zero, set just
  // before, is the other. The two pages use one each.
  running->running = true;
  PageInspect::models(box)[{"codex", "/b"}] = storedSlot();
  PageInspect::models(box)[{"codex", "/b"}]->authority = running;
  // Even a foreground request is turned down here: both places are taken and neither page may be
  // evicted.
  EXPECT_FALSE(c.core->options.reserveModelQueryLocked(box, {"codex", "/c"}, true));
  EXPECT_EQ(PageInspect::models(box).size(), 2u);
  PageInspect::models(box)[{"codex", "/b"}]->authority.reset();
}

// With an idle capacity of 1, eviction goes on until one idle page is left. Of the three stored
// pages claude "/a" and then claude "/b" go, and codex "/a" stays.
TEST(ModelQueries, IdleEvictionOrderAndShells) {
  Core c(std::nullopt, 1);
  std::lock_guard guard(c.core->lock);
  EcoBox& box = c.box();
  // Equal orders (never touched): the smaller provider, then path, goes first.
  PageInspect::models(box)[{"codex", "/a"}] = storedSlot();
  PageInspect::models(box)[{"claude", "/b"}] = storedSlot();
  PageInspect::models(box)[{"claude", "/a"}] = storedSlot();
  // Kept in a local because dropEmptyModelShellLocked compares slot objects, and the same object
  // has to be passed in later.
  auto shell = std::make_shared<OptionSlot>();
  PageInspect::models(box)[{"open", "/a"}] = shell;
  c.core->options.evictIdleModelQueriesLocked(kEco);
  // The two are codex "/a" and the shell, which does not count against the idle capacity.
  ASSERT_EQ(PageInspect::models(box).size(), 2u);
  EXPECT_EQ(PageInspect::models(box).count({"codex", "/a"}), 1u);
  // The shell is not idle; it goes only by its own drop, matched by identity.
  EXPECT_EQ(PageInspect::models(box).count({"open", "/a"}), 1u);
  // Another empty slot with equal content: it is not the object in the box, so nothing may be
  // removed.
  c.core->options.dropEmptyModelShellLocked(kEco, std::make_shared<OptionSlot>());
  EXPECT_EQ(PageInspect::models(box).size(), 2u);
  c.core->options.dropEmptyModelShellLocked(kEco, shell);
  EXPECT_EQ(PageInspect::models(box).count({"open", "/a"}), 0u);
  // The order counter wraps to 1, never 0.
  PageInspect::nextModelQueryOrder(*c.core) = UINT64_MAX;
  // The shell is gone, so begin() is codex "/a". Order 0 is what a page that was never touched
  // holds, so handing out 0 after the wrap would make a page just used look like the oldest.
  c.core->options.touchModelQueryLocked(*PageInspect::models(box).begin()->second);
  EXPECT_EQ(PageInspect::models(box).begin()->second->modelQueryOrder, 1u);
}

// Without a capacity the bookkeeping is off altogether: reservations succeed, touching leaves no
// mark, and neither idle pages nor empty shells are removed.
TEST(ModelQueries, WithoutCapacitiesNothingIsCountedOrRemoved) {
  Core c;
  std::lock_guard guard(c.core->lock);
  EcoBox& box = c.box();
  auto shell = std::make_shared<OptionSlot>();
  PageInspect::models(box)[{"claude", "/a"}] = shell;
  // Keys "/0", "/1" and "/2", which with the shell make the four pages that must still be there at
  // the end.
  for (int i = 0; i < 3; ++i) PageInspect::models(box)[{"codex", "/" + std::to_string(i)}] = storedSlot();
  EXPECT_TRUE(c.core->options.reserveModelQueryLocked(box, {"x", "/a"}, false));
  c.core->options.touchModelQueryLocked(*shell);
  // Still 0, whereas the same call under a capacity hands out an order number.
  EXPECT_EQ(shell->modelQueryOrder, 0u);
  c.core->options.evictIdleModelQueriesLocked(kEco);
  c.core->options.dropEmptyModelShellLocked(kEco, shell);
  EXPECT_EQ(PageInspect::models(box).size(), 4u);
}

// Leaving returns the queued permit's node only if four things hold at once: the attempt is
// running, is not rich, has no permit yet and has no other consumer.
TEST(AuthorityConsumers, TheLastReaderOfAnAttemptWaitingForItsPermitStopsIt) {
  struct Case {
    const char* name;
    bool rich, running, granted, otherReader;
    bool answered;
  };
  // The first row meets every condition and each later row breaks exactly one, so a failure names
  // the condition that was lost.
  const std::vector<Case> cases = {
      {"last reader, waiting for the permit", false, true, false, false, true},
      {"another reader stays", false, true, false, true, false},
      {"permit already granted", false, true, true, false, false},
      {"not running", false, false, false, false, false},
      {"rich attempt", true, true, false, false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Core c;
    AuthorityAttempt attempt(1, 0, 0, 0, 0, std::make_shared<OptionSlot>(), kEco, std::nullopt);
    attempt.rich = test.rich;
    attempt.running = test.running;
    attempt.permitGranted = test.granted;
    // Set in every row, so an empty result comes from the decision and not from a missing node id.
    attempt.permitNodeID = 9;
    std::lock_guard guard(c.core->lock);
    const std::uint64_t reader = attempt.addConsumer(CreationOptionsRead::cacheAllowed);
    if (test.otherReader) {
      // Ids are handed out in sequence, and the second consumer is what keeps the attempt alive in
      // this row.
      EXPECT_EQ(attempt.addConsumer(CreationOptionsRead::force), reader + 1);
    }
    const auto node = c.core->options.leaveOptionConsumerLocked(attempt, reader);
    EXPECT_EQ(node, test.answered ? std::optional<std::uint64_t>(9) : std::nullopt);
    // The cancel flag and the returned node go together. An attempt that carries on, for whatever
    // reason, must not find its flag set.
    EXPECT_EQ(attempt.cancelFlag->isSet(), test.answered);
    // The reader is removed in every row, even where the attempt is left running.
    EXPECT_EQ(attempt.consumers.count(reader), 0u);
    // A left id is not handed out again.
    EXPECT_GT(attempt.addConsumer(CreationOptionsRead::revalidate), reader);
  }
}

// The same rows from the same domain renew the current version; a change in either starts a new
// one and puts the verification count back to 1.
TEST(AuthorityConsumers, AcceptedSuccessesRenewOrStartAVersion) {
  Core c;
  OptionSlot slot;
  const auto sonnet = std::get<creation_options_payload::Options>(rows("sonnet")).options;
  const CreationOptionsProbeDomain domain{"p", 1, 2};
  struct Step {
    std::vector<CreationOption> rows;
    CreationOptionsProbeDomain domain;
    std::uint64_t successVersion, verification;
    const char* refresh;
  };
  // The steps build on each other and can't be reordered. The third changes only the domain, so
  // the version goes from 1 to 2. The fourth changes only the rows, so it goes to 3.
  // "authoritativeEmpty" marks the start of an empty version; repeating it is "renewed".
  const std::vector<Step> steps = {
      {sonnet, domain, 1, 1, "fresh"},
      {sonnet, domain, 1, 2, "renewed"},
      {sonnet, {"p", 1, 3}, 2, 1, "fresh"},
      {{}, {"p", 1, 3}, 3, 1, "authoritativeEmpty"},
      {{}, {"p", 1, 3}, 3, 2, "renewed"},
  };
  std::lock_guard guard(c.core->lock);
  for (const Step& step : steps) {
    // One slot is used throughout, since each result depends on what the step before left in
    // slot.accepted.
    c.core->options.noteAcceptedLocked(slot, step.rows, step.domain);
    ASSERT_TRUE(slot.accepted);
    EXPECT_EQ(slot.accepted->successVersion, step.successVersion);
    EXPECT_EQ(slot.accepted->verification, step.verification);
    EXPECT_EQ(slot.accepted->refresh, step.refresh);
    EXPECT_EQ(slot.accepted->resolverEpoch, step.domain.resolverEpoch);
  }
}

}  // namespace page_cache_option_pages_test

namespace page_cache_option_store_test {

using namespace varn;
using namespace varn::connector;
using page_cache_option_pages_test::Core;
using page_cache_option_pages_test::kEco;
using page_cache_option_pages_test::rows;

// Sets the fields by name, so the probe cases can vary the process, the source or the epoch one at
// a time.
CreationOptionsProbeDomain domainOf(std::string process, std::uint64_t source, std::uint64_t epoch) {
  CreationOptionsProbeDomain domain;
  domain.processInstance = std::move(process);
  domain.sourceID = source;
  domain.resolverEpoch = epoch;
  return domain;
}

// Checks three results of each answer separately: what the reader gets, what the page keeps and
// what the diagnostic says. They can differ, as when a failed refresh hands the reader the old
// list under the state "staleError".
TEST(OptionStore, AProbeAnswerIsStoredAndClassifiedByWhatThePageHolds) {
  const std::string process = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  const auto probe = [](CreationOptionsPayload payload, CreationOptionsAuthority authority,
                        CreationOptionsProbeDomain domain) {
    CreationOptionsProbe out;
    out.payload = std::move(payload);
    out.authority = authority;
    out.domain = std::move(domain);
    return out;
  };
  const CreationOptionsPayload failed = creation_options_payload::Unavailable{"rpc-failure"};
  // Matches the core below on all three parts: its process, active source 7 and epoch 4. The three
  // refused rows each change one of them.
  const auto mine = domainOf(process, 7, 4);
  struct Case {
    const char* name;
    std::function<void(OptionSlot&)> before;
    std::optional<CreationOptionsProbe> answer;  // none: the source failed
    std::optional<CreationOptionsPayload> load;  // none: the answer is refused
    bool fresh;
    std::optional<std::string> state;
    std::optional<std::int64_t> count;
    std::optional<CreationOptionsPayload> storedAfter;
    std::optional<std::string> failedAfter;
  };
  // Sets the accepted rows and the payload to the same list, as a page with an earlier
  // authoritative success holds them.
  const auto accepted = [&](OptionSlot& slot) {
    slot.accepted = AcceptedSuccess{};
    slot.accepted->rows = std::get<creation_options_payload::Options>(rows("opus")).options;
    slot.payload = rows("opus");
  };
  // An unknown list beside an accepted one reaches the reader as "a", not fresh, while the page
  // keeps "opus". On an empty page the same list is stored. A refusal leaves its reason on an
  // empty page only; beside a list it changes nothing.
  const std::vector<Case> cases = {
      {"unknown list on an empty page", nullptr, probe(rows("a"), CreationOptionsAuthority::unknown, {}), rows("a"),
       true, "unknown", 1, rows("a"), std::nullopt},
      {"unknown list beside an accepted one", accepted, probe(rows("a"), CreationOptionsAuthority::unknown, {}),
       rows("a"), false, "unknown", 1, rows("opus"), std::nullopt},
      {"authoritative list of this process", nullptr, probe(rows("a"), CreationOptionsAuthority::authoritative, mine),
       rows("a"), true, "ready", 1, rows("a"), std::nullopt},
      {"authoritative empty list", nullptr,
       probe(creation_options_payload::Options{}, CreationOptionsAuthority::authoritative, mine),
       creation_options_payload::Options{}, true, "empty", 0, creation_options_payload::Options{}, std::nullopt},
      {"authoritative list of another process", nullptr,
       probe(rows("a"), CreationOptionsAuthority::authoritative, domainOf("other", 7, 4)), std::nullopt, false,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"authoritative list of another epoch", nullptr,
       probe(rows("a"), CreationOptionsAuthority::authoritative, domainOf(process, 7, 3)), std::nullopt, false,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"authoritative list of another source", nullptr,
       probe(rows("a"), CreationOptionsAuthority::authoritative, domainOf(process, 8, 4)), std::nullopt, false,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"refusal on an empty page", nullptr, probe(failed, CreationOptionsAuthority::unknown, {}), failed, false,
       "failed", std::nullopt, std::nullopt, "rpc-failure"},
      {"refusal beside an accepted list", accepted, probe(failed, CreationOptionsAuthority::unknown, {}), rows("opus"),
       false, "staleError", 1, rows("opus"), std::nullopt},
      {"refusal beside a plain list", [](OptionSlot& slot) { slot.payload = rows("b"); },
       probe(failed, CreationOptionsAuthority::unknown, {}), rows("b"), false, "staleError", 1, rows("b"),
       std::nullopt},
      {"source error on an empty page", nullptr, std::nullopt,
       creation_options_payload::Unavailable{"probe-failed"}, false, "failed", std::nullopt, std::nullopt,
       "probe-failed"},
      {"source error beside an accepted list", accepted, std::nullopt, rows("opus"), false, "staleError", 1,
       rows("opus"), std::nullopt},
      {"source error beside a stored refusal", [&](OptionSlot& slot) { slot.payload = failed; }, std::nullopt, failed,
       false, "failed", std::nullopt, failed, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Core core;
    core.core->processInstance = process;
    EcoBox& box = core.box();
    // The source that an authoritative answer must name: 7 is accepted, and the row with 8 is
    // turned down.
    box.activeSourceID = 7;
    auto slot = std::make_shared<OptionSlot>();
    // The box and the local share one slot, because a store is accepted only for the object that
    // the box holds at that moment.
    PageInspect::providers(box) = slot;
    if (c.before) c.before(*slot);
    CacheDiagnostic diagnostic;
    std::optional<OptionLoad> load;
    {
      std::lock_guard guard(core.core->lock);
      if (c.answer) {
        // The empty model key selects the provider page. The 4 is the epoch the fetch began under
        // and the 0 after it the read revision; both must still match, as the next test shows.
        load = core.core->options.storeProbeLocked(kEco, *slot, std::nullopt, 0, 4, 0, *c.answer, &diagnostic);
      } else {
        load = core.core->options.storeSourceFailureLocked(*slot, &diagnostic);
      }
    }
    // Has to stop the test on a mismatch, since the expected load is dereferenced inside the block
    // below.
    ASSERT_EQ(load.has_value(), c.load.has_value());
    if (load) {
      EXPECT_EQ(load->payload, *c.load);
      EXPECT_EQ(load->fresh, c.fresh);
    }
    // For a refused answer the expected state is empty, so a refusal must not write to the
    // diagnostic either.
    EXPECT_EQ(diagnostic.state, c.state);
    EXPECT_EQ(diagnostic.count, c.count);
    EXPECT_EQ(slot->payload, c.storedAfter);
    EXPECT_EQ(slot->failedReason, c.failedAfter);
  }
}

// A fetch may finish after its page was replaced, its epoch raised or its read revised. Each of
// these alone must keep the answer out.
TEST(OptionStore, AStaleSlotTakesNothing) {
  Core core;
  EcoBox& box = core.box();
  auto slot = std::make_shared<OptionSlot>();
  PageInspect::providers(box) = std::make_shared<OptionSlot>();  // another page object of equal content
  CreationOptionsProbe probe;
  probe.payload = rows("a");
  std::lock_guard guard(core.core->lock);
  EXPECT_FALSE(core.core->options.storeProbeLocked(kEco, *slot, std::nullopt, 0, 4, 0, probe, nullptr));
  // Now the box holds the right object, so the next two refusals can come only from the epoch and
  // the revision.
  PageInspect::providers(box) = slot;
  EXPECT_FALSE(core.core->options.storeProbeLocked(kEco, *slot, std::nullopt, 0, 3, 0, probe, nullptr));  // another epoch
  EXPECT_FALSE(core.core->options.storeProbeLocked(kEco, *slot, std::nullopt, 0, 4, 1, probe, nullptr));  // read again since
  EXPECT_FALSE(PageInspect::providers(box)->payload);
  // A model page must still be listed by the catalog.
  auto model = std::make_shared<OptionSlot>();
  // The box at epoch 4 lists "/a" and "/b", so this page is held, and is the right object, but its
  // directory is not in the catalog.
  PageInspect::models(box)[ModelKey{"c", "/gone"}] = model;
  EXPECT_FALSE(core.core->options.storeProbeLocked(kEco, *model, ModelKey{"c", "/gone"}, 0, 4, 0, probe, nullptr));
  // The same slot filed under a listed path. The key is all that changed, and the store goes
  // through.
  PageInspect::models(box)[ModelKey{"c", "/a"}] = model;
  EXPECT_TRUE(core.core->options.storeProbeLocked(kEco, *model, ModelKey{"c", "/a"}, 0, 4, 0, probe, nullptr));
}

// A shared fetch has to last as long as its most patient reader. From 5 seconds, a reader with 9
// extends it, one with 2 leaves it at 9, and one without a cutoff removes the limit.
TEST(OptionStore, JoiningAFetchWidensOrDropsItsCutoff) {
  Core core;
  OptionSlot slot;
  // The clock moves only by hand, so the cutoffs can be compared exactly and the boundary below is
  // hit on the spot.
  const auto now = core.clock.monotonicNow();
  std::lock_guard guard(core.core->lock);
  slot.readCutoff = now + std::chrono::seconds(5);
  EXPECT_TRUE(core.core->options.attachOptionsCutoffLocked(slot, now + std::chrono::seconds(9)));
  EXPECT_EQ(slot.readCutoff, now + std::chrono::seconds(9));
  EXPECT_TRUE(core.core->options.attachOptionsCutoffLocked(slot, now + std::chrono::seconds(2)));
  EXPECT_EQ(slot.readCutoff, now + std::chrono::seconds(9));
  EXPECT_TRUE(core.core->options.attachOptionsCutoffLocked(slot, std::nullopt));
  EXPECT_EQ(slot.readCutoff, std::nullopt);
  // A fetch refused at launch answers "timeout": only a reader past its own
  // cutoff may take it.
  slot.readLaunchRefused = true;
  EXPECT_FALSE(core.core->options.attachOptionsCutoffLocked(slot, std::nullopt));
  EXPECT_FALSE(core.core->options.attachOptionsCutoffLocked(slot, now + std::chrono::seconds(1)));
  // A cutoff equal to the current time already counts as past, so this reader may take the
  // timeout, while the one a second later in the line above may not.
  EXPECT_TRUE(core.core->options.attachOptionsCutoffLocked(slot, now));
  EXPECT_EQ(core.core->options.optionAgeMs(now + std::chrono::seconds(1)), 0);  // the future has no age
}

}  // namespace page_cache_option_store_test
