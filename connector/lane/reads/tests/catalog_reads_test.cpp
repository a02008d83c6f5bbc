// Thread catalog reads in a real engine over the page cache's test double:
// budgets, the wait for the creation binding, the source-less answer and a
// binding that changes while the cache serves.

#include <gtest/gtest.h>

#include <stdexcept>

#include "connector/engine/lane_engine.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/engine/creation_bindings.h"
#include "connector/lane/reads/catalog_reads.h"
#include "connector/lane/reads/tests/lane_reply_capture.h"
#include "support/task_handle.h"

namespace catalog_reads_test {

using namespace engine_fakes;
using namespace varn::connector;

std::string field(const observability::LogRecord& record, const std::string& key) {
  const auto it = record.fields.find(key);
  return it == record.fields.end() ? "<none>" : std::get<observability::PublicValue>(it->second).text;
}

struct Fixture {
  // The session negotiates read budgets here, so a test that needs the refusal has to switch
  // readBudget off through the probe.
  Fixture() {
    reads = std::make_unique<CatalogReads>(catalogReadFaces(h.core().lane(), engineReplies));
    session = addSession(h.core(), [](Session& s) { s.readBudget = true; });
  }
  // The destructor body runs before any member is destroyed, so the engine stops while the reads,
  // the replies and the lane capture it may still reach are alive.
  ~Fixture() { h.stop(); }
  // Replaces the paseo registration in place. The id shows up again in the cache's call record,
  // and calling this a second time with another id is how a test simulates a changed binding.
  void bind(std::uint64_t id, bool ready, bool withSource) {
    h.core().creation().with([&](CreationBox& box) {
      CreationRegistration& r = box.creationRegistrations[Ecosystem::paseo];
      r.id = id;
      r.ready = ready;
      r.source = withSource ? std::make_shared<IdleCreationSource>() : nullptr;
    });
  }
  CatalogRead read(std::optional<std::uint64_t> remainingMs = std::nullopt, bool force = false) {
    CatalogRead r;
    r.eco = Ecosystem::paseo;
    r.requestID = "c-1";
    r.force = force;
    r.remainingMs = remainingMs;
    r.connID = session.connID;
    r.generation = session.generation;
    // The budget counts from this instant, so a read has to be built before the clock is advanced
    // past its deadline.
    r.enqueuedAt = h.clock->monotonicNow();
    r.started = h.core().now();
    r.agentModelReply = lane.capture();
    return r;
  }
  void run(CatalogRead r) { h.run(reads->handleCatalogRequest(std::move(r))); }
  std::int64_t badFrames() {
    return engine_fakes::EngineProbe(h.core()).stats().badFrames;
  }

  Harness h;
  EngineReplies engineReplies{h.core()};
  std::unique_ptr<CatalogReads> reads;
  Session session;
  lane_reply_capture::LaneReplies lane;
  // These three are references into `lane`, so `lane` has to stay declared above them.
  std::vector<std::string>& replies = lane.replies;
  std::vector<std::optional<support::Instant>>& cutoffs = lane.cutoffs;
  std::vector<std::optional<DownlinkReadTrace>>& traces = lane.traces;
};

TEST(CatalogReads, TheBudgetDecidesTheDeadline) {
  using namespace CatalogReadBudget;
  const support::Instant t0{};
  const support::Instant t1 = t0 + std::chrono::seconds(5);
  // Without a budget the decision is Legacy whether or not the session negotiated budgets.
  EXPECT_EQ(decide(std::nullopt, true, t1, t0), Decision{Legacy{}});
  EXPECT_EQ(decide(std::nullopt, false, t1, t0), Decision{Legacy{}});
  // Zero is refused even when budgets were negotiated, and any budget is refused when they were
  // not.
  EXPECT_EQ(decide(0, true, t1, t0), Decision{Rejected{}});
  EXPECT_EQ(decide(10, false, t1, t0), Decision{Rejected{}});
  // Counted from the earlier of now and the enqueue instant.
  EXPECT_EQ(decide(1000, true, t1, t0), Decision{Accepted{t0 + std::chrono::seconds(1)}});
  // With the two instants swapped the deadline is still t0 + 1 s, because the earlier one is
  // taken.
  EXPECT_EQ(decide(1000, true, t0, t1), Decision{Accepted{t0 + std::chrono::seconds(1)}});
  // The largest count of milliseconds does not fit the clock's range, so the deadline saturates at
  // the maximum instead of wrapping into the past.
  EXPECT_EQ(decide(std::numeric_limits<std::uint64_t>::max(), true, t0, t0),
            Decision{Accepted{support::Instant::max()}});
}

TEST(CatalogReads, AServedCatalogIsAnsweredWithItsCutoffAndReadTrace) {
  Fixture f;
  f.bind(3, true, true);
  f.h.cache->served.directories = {"/work/a", "/work/b"};
  f.h.cache->served.machines = {{"m-1", "Mac", true}};
  f.run(f.read(60000, true));
  ASSERT_EQ(f.replies.size(), 1u);
  EXPECT_EQ(f.replies[0],
            R"({"catalog":{"directories":["/work/a","/work/b"],"machines":[{"machineID":"m-1","name":"Mac","online":true}]},"eco":"paseo","kind":"threadCatalogResponse","requestID":"c-1","v":2})");
  // The clock has not moved since the read was built, so 60000 ms gives exactly now + 60 s.
  EXPECT_EQ(f.cutoffs[0], f.h.clock->monotonicNow() + std::chrono::seconds(60));
  EXPECT_EQ(f.traces[0], (DownlinkReadTrace{"threadCatalogResponse", "c-1"}));
  // The record holds the ecosystem, the binding's id 3 and the force flag, which shows that the
  // read used the registration bound above.
  EXPECT_EQ(f.h.cache->calls.back(), "serveDirectory:paseo:3:force");
  EXPECT_EQ(f.h.cache->gatesReleased, 1);
  const auto done = f.h.log->withEvent("serviceCompleted");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(field(done[0], "outcome"), "ok");
  EXPECT_EQ(done[0].corr, "c-1");
  // A legacy read has no cutoff.
  f.run(f.read());
  EXPECT_EQ(f.cutoffs.at(1), std::nullopt);
}

TEST(CatalogReads, RefusedAndStaleReadsEndWithoutAnAnswer) {
  {
    Fixture f;
    f.bind(3, true, true);
    f.run(f.read(0));
    EXPECT_EQ(f.badFrames(), 1);
    EXPECT_EQ(f.h.log->withEvent("badFrame").at(0).message, "threadCatalog read budget rejected");
    // A replaced session: nothing at all.
    CatalogRead stale = f.read(1000);
    // A fresh generation no longer matches the stored session. The read ends before its budget is
    // judged, so it adds nothing to the bad frame count.
    stale.generation = support::Uuid::random();
    f.run(stale);
    // A session that did not negotiate budgets sends one anyway.
    engine_fakes::EngineProbe(f.h.core()).editSession(f.session.connID, [&](Session& s) { s.readBudget = false; });
    f.run(f.read(1000));
    // Two refusals: the zero budget and the one that was not negotiated. The stale read between
    // them is not counted.
    EXPECT_EQ(f.badFrames(), 2);
    EXPECT_TRUE(f.replies.empty());
  }
  {
    // The binding never gets ready: the wait ends at the deadline, silently.
    Fixture f;
    f.bind(3, false, true);
    bool done = false;
    support::spawn(f.h.ioc.get_executor(), [&]() -> support::Task<void> {
      co_await f.reads->handleCatalogRequest(f.read(500));
      done = true;
    });
    // Lets the read start and reach its wait, so its enqueue instant is fixed before the clock
    // moves.
    f.h.poll();
    EXPECT_FALSE(done);
    // 600 ms passes the 500 ms deadline, and the wait ends although the binding never became
    // ready.
    f.h.advance(std::chrono::milliseconds(600));
    f.h.waitUntil([&] { return done; });
    EXPECT_TRUE(f.replies.empty());
    EXPECT_EQ(f.h.log->count("serviceCompleted"), 0u);
  }
}

TEST(CatalogReads, WithoutASourceTheCatalogIsEmpty) {
  Fixture f;  // no binding at all
  f.run(f.read());
  ASSERT_EQ(f.replies.size(), 1u);
  EXPECT_EQ(f.replies[0],
            R"({"catalog":{"directories":[],"machines":[]},"eco":"paseo","kind":"threadCatalogResponse","requestID":"c-1","v":2})");
  EXPECT_EQ(field(f.h.log->withEvent("creationUnsupported").at(0), "kind"), "threadCatalog");
  EXPECT_EQ(field(f.h.log->withEvent("serviceCompleted").at(0), "outcome"), "noSource");
}

TEST(CatalogReads, ABindingChangedWhileServingDropsTheFacts) {
  Fixture f;
  f.bind(3, true, true);
  // Swaps id 3 for id 4 while the cache is serving, so the facts that come back belong to a
  // registration that is no longer current.
  f.h.cache->onServe = [&f] { f.bind(4, true, true); };
  f.run(f.read());
  EXPECT_TRUE(f.replies.empty());
  const auto done = f.h.log->withEvent("serviceCompleted");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(field(done[0], "outcome"), "bridgeError");
  // The time spent at the source is recorded even though its facts were dropped.
  EXPECT_NE(field(done[0], "sourceMs"), "<none>");
  // The gate stays unreleased when nothing is answered; the served catalog in the earlier test
  // released it once.
  EXPECT_EQ(f.h.cache->gatesReleased, 0);

  f.h.cache->onServe = nullptr;
  f.h.cache->serveError = std::make_exception_ptr(std::runtime_error("fetch failed"));
  f.run(f.read());
  EXPECT_TRUE(f.replies.empty());
  EXPECT_EQ(f.h.log->withEvent("creationError").at(0).message, "creation sourcing failed: fetch failed");
  // The failed fetch writes a completion record as well, the second after the changed binding's.
  EXPECT_EQ(f.h.log->count("serviceCompleted"), 2u);
}

}  // namespace catalog_reads_test
