// The rich provider status through a scripted provider-status fetch: the
// placeholders, refreshes started, joined and followed, the proof and its
// 30 s window, the refresh log's states, expired budgets and relay renewal.

#include <gtest/gtest.h>

#include "connector/page_cache/tests/page_cache_fixture.h"

namespace page_cache_rich_status_test {

using namespace page_cache_fixture;
using connector::CreationOptionsAuthority;
using connector::ProviderStatusEntry;
using connector::ProviderStatusProbe;
using connector::CreationOptionsRead;
using connector::ProviderStatusRecord;
using support::testing::finishedValue;

ProviderStatusEntry entry(std::string id, std::string status = "ready", bool enabled = true) {
  return ProviderStatusEntry{id, id + " label", enabled, std::move(status), std::nullopt};
}

// The domain names the same source 3 and epoch 2 that the fixture sets, so the answer belongs to
// the page being read. The acknowledged flag decides whether it counts as proof or only as an
// observation.
ProviderStatusProbe statusProbe(std::vector<ProviderStatusEntry> entries, bool acknowledged = true) {
  ProviderStatusProbe probe;
  probe.entries = std::move(entries);
  probe.refreshAcknowledged = acknowledged;
  probe.domain.processInstance = Fixture::kProcess;
  probe.domain.sourceID = 3;
  probe.domain.resolverEpoch = 2;
  return probe;
}

// The common fixture with a scripted status fetch. Its constructor moves paseo to source 3 and
// options epoch 2, the numbers that read() and statusProbe() use by default.
struct Status : Fixture {
  explicit Status(bool fetcher = true, std::optional<support::Duration> limit = std::chrono::seconds(30))
      : Fixture(make(fetcher, limit)) {
    cache->drop("paseo", 3);
    cache->invalidateOptions("paseo", 2);
  }
  // Static because it runs before the base class is built, when no member may be touched yet.
  static Fixture::Options make(bool fetcher, std::optional<support::Duration> limit) {
    Fixture::Options options;
    options.optionProbes = true;
    options.providerStatus = fetcher;
    options.providerStatusAttemptLimit = limit;
    return options;
  }
  support::TaskHandle<ProviderStatusRecord> read(CreationOptionsRead intent,
                                                 std::optional<support::Instant> cutoff = std::nullopt,
                                                 std::optional<std::uint64_t> epoch = 2, std::string eco = "paseo") {
    return support::spawn(ioc.get_executor(), [this, intent, cutoff, epoch, eco]() {
      return cache->serveProviderStatus(eco, epoch, intent, cutoff);
    });
  }
  // Runs one whole round: start a reader, pump until its fetch is open, answer that fetch, then
  // take the record. It fits only where the read opens a fetch; a read answered without one would
  // leave nothing to answer.
  ProviderStatusRecord refresh(std::vector<ProviderStatusEntry> entries,
                               CreationOptionsRead intent = CreationOptionsRead::revalidate, bool acknowledged = true) {
    auto reader = read(intent);
    pump();
    answerStatus(statusProbe(std::move(entries), acknowledged));
    return finishedValue(ioc, reader);
  }
};

TEST(RichStatus, PlaceholdersWithoutARefresh) {
  struct Case {
    const char* name;
    bool fetcher;
    std::optional<support::Duration> limit;
    std::string eco;
    std::optional<std::uint64_t> epoch;
    std::string membership;
    std::string refresh;
    std::uint64_t sourceID;
    bool retained;
  };
  // Only paseo was given a source, so the opencode row reports source 0. The third row asks for
  // epoch 5 while the cache holds 2. Where a fetch source exists the record is marked as retained;
  // without one it is unsupported and not retained.
  const std::vector<Case> cases = {
      {"no provider-status source", false, std::chrono::seconds(30), "paseo", 2, "unsupported", "unsupported", 3, false},
      {"opencode", true, std::chrono::seconds(30), "opencode", 2, "full", "failed", 0, true},
      {"an epoch the cache does not hold", true, std::chrono::seconds(30), "paseo", 5, "full", "failed", 3, true},
      {"no attempt limit: no refresh starts", true, std::nullopt, "paseo", 2, "full", "failed", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status f(c.fetcher, c.limit);
    // Even a forced read must not start a fetch in these cases, and it has to finish without
    // anybody answering one.
    auto reader = f.read(CreationOptionsRead::force, std::nullopt, c.epoch, c.eco);
    const ProviderStatusRecord record = finishedValue(f.ioc, reader);
    EXPECT_EQ(record.membership, c.membership);
    EXPECT_EQ(record.life.refresh, c.refresh);
    EXPECT_EQ(record.life.sourceID, c.sourceID);
    EXPECT_EQ(record.retained, c.retained);
    EXPECT_TRUE(record.entries.empty());
    EXPECT_TRUE(f.statusCalls.empty());
  }
}

TEST(RichStatus, AnAcknowledgedRefreshIsVerifiedRenewedAndAgesOut) {
  Status f;
  // The disabled provider is part of the status but must be missing from the provider list checked
  // further down.
  ProviderStatusRecord record = f.refresh({entry("codex"), entry("claude"), entry("off", "ready", false)});
  ASSERT_EQ(f.statusCalls.size(), 1u);
  EXPECT_EQ(f.statusCalls[0]->path, "refresh");
  EXPECT_EQ(record.life.authority, CreationOptionsAuthority::authoritative);
  EXPECT_EQ(record.life.successVersion, 1u);
  EXPECT_EQ(record.life.verification, 1u);
  EXPECT_EQ(record.life.refresh, "fresh");
  EXPECT_EQ(record.life.ageMs, 0);
  EXPECT_EQ(record.life.remainingMs, 30000);
  EXPECT_FALSE(record.retained);
  EXPECT_EQ(f.logsOf("refresh", "providers").back().state, "ready");
  // The provider list is seeded from the enabled, ready providers.
  auto providers = support::spawn(f.ioc.get_executor(), [&f]() { return f.cache->serveProviders("paseo", 2, {}); });
  // The helper's titles are replaced by the labels that entry() makes, because the seeded list
  // takes its titles from the status entries.
  auto expected = listed({"codex", "claude"});
  for (auto& option : std::get<connector::creation_options_payload::Options>(expected).options) {
    option.title = option.id + " label";
  }
  EXPECT_EQ(finishedValue(f.ioc, providers), expected);

  // The same entries 10 s later: the verification count goes up and the refresh is renewed, but
  // the version stays at 1 because nothing changed.
  f.clock.advance(std::chrono::seconds(10));
  record = f.refresh({entry("codex"), entry("claude"), entry("off", "ready", false)});
  EXPECT_EQ(record.life.verification, 2u);
  EXPECT_EQ(record.life.refresh, "renewed");
  EXPECT_EQ(record.life.successVersion, 1u);

  // Without a fetch the stored status is served until its proof ages out.
  f.clock.advance(std::chrono::milliseconds(29999));
  auto cached = f.read(CreationOptionsRead::cacheAllowed);
  f.pump();
  ASSERT_EQ(f.openStatusCalls(), 1u);  // an observe refresh
  EXPECT_EQ(f.statusCalls.back()->path, "observe");
  // An unacknowledged answer with the same entries keeps the proof but does not extend it. Of the
  // 30,000 ms since the renewal 29,999 are gone, so 1 remains.
  f.answerStatus(statusProbe({entry("codex"), entry("claude"), entry("off", "ready", false)}, false));
  record = finishedValue(f.ioc, cached);
  EXPECT_EQ(record.life.remainingMs, 1);
  EXPECT_EQ(f.logsOf("refresh", "providers").back().reason, "observe");
  // The last millisecond ends the window. The same entries, again unacknowledged, are now only
  // observed and the authority falls to unknown.
  f.clock.advance(std::chrono::milliseconds(1));
  record = f.refresh({entry("codex"), entry("claude"), entry("off", "ready", false)}, CreationOptionsRead::cacheAllowed,
                     false);
  EXPECT_EQ(record.life.authority, CreationOptionsAuthority::unknown);
  EXPECT_EQ(record.life.refresh, "observed");
  // Different entries from an observe refresh drop the proof and count a version.
  record = f.refresh({entry("claude")}, CreationOptionsRead::cacheAllowed, false);
  EXPECT_EQ(record.life.successVersion, 2u);
  EXPECT_EQ(record.life.authority, CreationOptionsAuthority::unknown);
}

TEST(RichStatus, TheRefreshLogStateFollowsTheEntries) {
  struct Case {
    const char* name;
    std::vector<ProviderStatusEntry> entries;
    bool acknowledged;
    std::string state;
  };
  // One loading provider is enough for discovering, even beside a ready one. An error next to a
  // ready provider is decided by the acknowledgement: ready with it, unknown without. An empty
  // list that was verified is a real answer and reads as empty.
  const std::vector<Case> cases = {
      {"discovering", {entry("a", "loading"), entry("b")}, true, "discovering"},
      {"only an error", {entry("a", "error")}, true, "failed"},
      {"an error beside a ready provider, verified", {entry("a", "error"), entry("b")}, true, "ready"},
      {"an error beside a ready provider, unverified", {entry("a", "error"), entry("b")}, false, "unknown"},
      {"nothing, verified", {}, true, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status f;
    f.refresh(c.entries, CreationOptionsRead::revalidate, c.acknowledged);
    // Stops the test before back() is called on an empty list, which would be undefined behaviour.
    ASSERT_FALSE(f.logsOf("refresh", "providers").empty());
    EXPECT_EQ(f.logsOf("refresh", "providers").back().state, c.state);
  }
}

TEST(RichStatus, AnExpiredBudgetClosesTheReplyAndAFailedFetchKeepsTheStatus) {
  Status f;
  const auto cutoff = f.clock.monotonicNow() + std::chrono::seconds(2);
  auto reader = f.read(CreationOptionsRead::revalidate, cutoff);
  f.pump();
  // Reaches the cutoff exactly while the fetch is still unanswered, so the reader gets a failed
  // reply that is marked as closed by its budget.
  f.clock.advance(std::chrono::seconds(2));
  f.pump();
  ProviderStatusRecord record = finishedValue(f.ioc, reader);
  EXPECT_TRUE(record.budgetClosed);
  EXPECT_FALSE(record.retained);
  EXPECT_EQ(record.life.refresh, "failed");
  // The refresh ran on for later readers: its proof shows through an
  // unacknowledged observe of the same entries.
  f.answerStatus(statusProbe({entry("claude")}));
  // This read opens a second fetch, the observe. An unacknowledged answer proves nothing by
  // itself, so the authoritative result can come only from the late reply to the first.
  record = f.refresh({entry("claude")}, CreationOptionsRead::cacheAllowed, false);
  EXPECT_EQ(record.life.refresh, "fresh");
  EXPECT_EQ(record.life.authority, CreationOptionsAuthority::authoritative);
  EXPECT_EQ(f.statusCalls.size(), 2u);
}

// A reader cancelled while it waits within its budget ends there (its wait
// for the reply is raced against the budget and drained while cancelled);
// the refresh runs on for later readers.
TEST(RichStatus, AReaderCancelledWhileItWaitsForTheReplyEnds) {
  Status f;
  auto reader = f.read(CreationOptionsRead::revalidate, f.clock.monotonicNow() + std::chrono::seconds(2));
  f.pump();
  // Makes sure the reader is really waiting, so that the cancellation and not an early answer is
  // what ends it.
  ASSERT_FALSE(reader.isDone());
  reader.cancel();
  f.pump();
  ASSERT_TRUE(reader.isDone());
  // The fetch is still open although its only reader has gone; the fresh result below comes from
  // this answer.
  f.answerStatus(statusProbe({entry("claude")}));
  const ProviderStatusRecord record = f.refresh({entry("claude")}, CreationOptionsRead::cacheAllowed, false);
  EXPECT_EQ(record.life.refresh, "fresh");
  EXPECT_EQ(f.statusCalls.size(), 2u);
}

TEST(RichStatus, ARevalidateReaderOfAnObserveRefreshFollowsItWithItsOwn) {
  Status f;
  // With no stored proof a cache-allowed read opens an observe fetch. The two revalidating readers
  // that follow need an acknowledged answer, so they wait for this fetch to end and do not open
  // one beside it.
  auto observer = f.read(CreationOptionsRead::cacheAllowed);
  f.pump();
  auto revalidating = f.read(CreationOptionsRead::revalidate);
  auto second = f.read(CreationOptionsRead::revalidate);
  f.pump();
  ASSERT_EQ(f.statusCalls.size(), 1u);
  f.answerStatus(statusProbe({entry("claude")}, false));
  // The observer is content with the unacknowledged answer and finishes here, before the follow
  // refresh is answered.
  EXPECT_EQ(finishedValue(f.ioc, observer).life.authority, CreationOptionsAuthority::unknown);
  f.pump();
  ASSERT_EQ(f.statusCalls.size(), 2u);  // one follow refresh shared by both
  EXPECT_EQ(f.statusCalls[1]->path, "refresh");
  f.answerStatus(statusProbe({entry("claude")}));
  EXPECT_EQ(finishedValue(f.ioc, revalidating).life.authority, CreationOptionsAuthority::authoritative);
  EXPECT_EQ(finishedValue(f.ioc, second).life.authority, CreationOptionsAuthority::authoritative);
}

TEST(RichStatus, RelayReadsShowTheStatusDuringARefreshAndRenewNearItsEnd) {
  Status f;
  // Each relay read gets its own cutoff, 7 s after the moment it runs.
  const auto relay = [&](CreationOptionsRead intent) {
    return support::spawn(f.ioc.get_executor(), [&f, intent]() {
      return f.cache->serveProviderStatusForRelay("paseo", 2, intent, 20000,
                                                  f.clock.monotonicNow() + std::chrono::seconds(7));
    });
  };
  f.refresh({entry("claude")});
  // A lane refresh runs: a relay read answers at once with the stored status.
  auto lane = f.read(CreationOptionsRead::revalidate);
  f.pump();
  // The second fetch is still unanswered when this read finishes. Its 30,000 ms come from the
  // first refresh, as the clock has not moved since.
  auto during = relay(CreationOptionsRead::revalidate);
  ProviderStatusRecord record = finishedValue(f.ioc, during);
  EXPECT_EQ(record.life.remainingMs, 30000);
  EXPECT_FALSE(record.retained);
  EXPECT_EQ(f.statusCalls.size(), 2u);
  f.answerStatus(statusProbe({entry("claude")}));
  finishedValue(f.ioc, lane);

  // 15 s left after an observe: a revalidate relay read renews in the background.
  f.clock.advance(std::chrono::seconds(15));
  auto nearEnd = relay(CreationOptionsRead::revalidate);
  f.pump();
  ASSERT_EQ(f.statusCalls.size(), 3u);
  EXPECT_EQ(f.statusCalls[2]->path, "observe");
  // The observe leaves the proof at 15,000 ms, which is what the reader is told. The renewal
  // starts only after that and does not hold up the answer.
  f.answerStatus(statusProbe({entry("claude")}, false));
  record = finishedValue(f.ioc, nearEnd);
  EXPECT_EQ(record.life.remainingMs, 15000);
  f.pump();
  ASSERT_EQ(f.statusCalls.size(), 4u);
  EXPECT_EQ(f.statusCalls[3]->path, "refresh");
  // Ends the background renewal, so the forced read below opens a fetch of its own.
  f.answerStatus(statusProbe({entry("claude")}));

  // A forced relay read refreshes and renews nothing after it.
  auto forced = relay(CreationOptionsRead::force);
  f.pump();
  ASSERT_EQ(f.statusCalls.size(), 5u);
  f.answerStatus(statusProbe({entry("claude")}));
  EXPECT_EQ(finishedValue(f.ioc, forced).life.refresh, "renewed");
  // Gives a further renewal the chance to start; the count staying at 5 shows that none did.
  f.pump();
  EXPECT_EQ(f.statusCalls.size(), 5u);
}

// One call of the publish callback, comparable so that a test can check the whole list of calls at
// once.
struct Published {
  std::uint64_t revision;
  bool covered;
  friend bool operator==(const Published&, const Published&) = default;
};

// The publish callback writes through the given pointer and may run well after the snapshot was
// handed in, so the list must outlive the notice. Whether the connection is current is fixed when
// the notice is built.
connector::ProviderNotice notice(std::vector<ProviderStatusEntry> entries, std::int64_t bridgeEpoch,
                                 support::Instant seenAt, std::vector<Published>* published,
                                 bool current = true) {
  connector::ProviderNotice out;
  out.bridgeEpoch = bridgeEpoch;
  out.seenAt = seenAt;
  out.entries = std::move(entries);
  out.isCurrent = [current] { return current; };
  out.publish = [published](std::uint64_t revision, bool covered) { published->push_back({revision, covered}); };
  return out;
}

TEST(ProviderNotices, ChangedSnapshotsAdvanceTheRevision) {
  Status f;
  std::vector<Published> published;
  const auto now = f.clock.monotonicNow();
  struct Case {
    const char* name;
    std::uint64_t source;
    std::vector<ProviderStatusEntry> entries;
    std::int64_t bridgeEpoch;
    support::Duration seenAfter;
    bool current;
    std::optional<std::uint64_t> revision;
  };
  // The rows share one cache and build on each other, so their order matters. The revision goes 1,
  // 2, 3 and only accepted snapshots raise it. A new bridge epoch counts as a change even with
  // equal entries, while the older snapshot, seen at 0 s after later ones, is refused although its
  // entries differ.
  const std::vector<Case> cases = {
      {"a first snapshot", 3, {entry("b"), entry("a")}, 1, std::chrono::seconds(1), true, 1},
      {"the same entries in another order", 3, {entry("a"), entry("b")}, 1, std::chrono::seconds(2), true, std::nullopt},
      {"another bridge epoch", 3, {entry("a"), entry("b")}, 2, std::chrono::seconds(3), true, 2},
      {"an older snapshot", 3, {entry("c")}, 2, std::chrono::seconds(0), true, std::nullopt},
      {"another source", 4, {entry("c")}, 2, std::chrono::seconds(4), true, std::nullopt},
      {"a connection no longer current", 3, {entry("c")}, 2, std::chrono::seconds(4), false, std::nullopt},
      {"changed entries", 3, {entry("c")}, 2, std::chrono::seconds(5), true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.cache->noteProviderSnapshot(c.source, 2, notice(c.entries, c.bridgeEpoch, now + c.seenAfter,
                                                                 &published, c.current)),
              c.revision);
  }
  EXPECT_TRUE(published.empty());  // the engine sends what the cache answers
}

// While a refresh runs the snapshot gets no revision at first. The refresh's answer settles it:
// equal entries mean that the snapshot is covered, other entries mean that it is news the refresh
// did not see.
TEST(ProviderNotices, ASnapshotDuringAnAcknowledgedRefreshWaitsForIt) {
  struct Case {
    const char* name;
    std::vector<ProviderStatusEntry> noticed;
    bool acknowledged;
    bool covered;
    bool retained;
  };
  const std::vector<Case> cases = {
      {"the refresh saw the same entries", {entry("claude")}, true, true, false},
      {"the refresh saw other entries", {entry("codex")}, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status f;
    std::vector<Published> published;
    auto reader = f.read(CreationOptionsRead::revalidate);
    f.pump();
    ASSERT_EQ(f.openStatusCalls(), 1u);
    // No value comes back because the decision is put off; the revision arrives later through the
    // publish callback.
    EXPECT_EQ(f.cache->noteProviderSnapshot(3, 2, notice(c.noticed, 1, f.clock.monotonicNow(), &published)),
              std::nullopt);
    f.answerStatus(statusProbe({entry("claude")}, c.acknowledged));
    const ProviderStatusRecord record = finishedValue(f.ioc, reader);
    // Exactly one call, with revision 1 in both rows. Only the covered flag differs, and the
    // reader's record is marked as retained just where the snapshot was not covered.
    EXPECT_EQ(published, (std::vector<Published>{{1, c.covered}}));
    EXPECT_EQ(record.retained, c.retained);
  }
}

}  // namespace page_cache_rich_status_test
