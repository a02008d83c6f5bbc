// Creation options and provider status reads as their roads hand them over:
// decoding, the options read budget and its cap, the transport rule, the
// Paseo in-flight count, and the answer on the lane or the downlink.

#include <gtest/gtest.h>

#include "connector/engine/lane_engine.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/lane/reads/options_read_requests.h"
#include "connector/lane/reads/tests/lane_reply_capture.h"

namespace options_read_requests_test {

using namespace engine_fakes;
using namespace varn::connector;

// Drives provider status and creation options reads straight through the request handler on a
// harness engine, then checks what came out. A read carrying a lane reply is observed through the
// captured replies; one without is observed through the frames written to the fake transport.
// Refusals are observed through the bad frame count and log. Expected cutoffs are computed from
// the harness clock, so they are exact rather than approximate.
support::Bytes bytesOf(const std::string& text) { return support::Bytes(text.begin(), text.end()); }

// Joins a harness engine, one session and the handler under test. The session starts with budgets
// and provider status negotiated, so a test for a refusal has to take a capability away.
struct Fixture {
  explicit Fixture(std::shared_ptr<RelayTransporting> transport = nullptr)
      : h([&] {
          Harness::Options options;
          options.transport = std::move(transport);
          return options;
        }()) {
    reads = std::make_shared<CreationOptionsReads>(h.core().lane().weakSelf(), *h.slots.optionsReads, nullptr, nullptr);
    requests = std::make_unique<OptionsReadRequests>(h.core().lane(), *h.slots.readBudget, reads);
    session = addSession(h.core(), [](Session& s) {
      s.readBudget = true;
      s.providerStatus = "1";
    });
  }
  // Stops the engine while the handler, the reads and the capture still exist, since members are
  // destroyed after this body.
  ~Fixture() { h.stop(); }
  // Builds a read addressed to the fixture's session incarnation, enqueued now. The flag picks the
  // road: true sets a capturing lane reply, false leaves it unset so that the answer goes out on
  // the downlink.
  OptionsRead read(const std::string& payload, bool lane) {
    OptionsRead r;
    r.payload = bytesOf(payload);
    r.connID = session.connID;
    r.generation = session.generation;
    r.enqueuedAt = h.clock->monotonicNow();
    if (lane) {
      r.agentModelReply = captured.capture();
    }
    return r;
  }
  // Polls the harness before taking the transport mutex, then copies the plaintexts under it, so
  // callers hold text of their own.
  std::vector<std::string> written() {
    h.poll();
    std::lock_guard lock(h.transports->mutex);
    std::vector<std::string> out;
    for (const auto& w : h.transports->written) out.emplace_back(w.plaintext.begin(), w.plaintext.end());
    return out;
  }
  std::int64_t badFrames() {
    return engine_fakes::EngineProbe(h.core()).stats().badFrames;
  }

  // Declared first, hence destroyed last: the reads and requests below are built on its engine.
  Harness h;
  std::shared_ptr<CreationOptionsReads> reads;
  std::unique_ptr<OptionsReadRequests> requests;
  Session session;
  lane_reply_capture::LaneReplies captured;
  std::vector<std::string>& laneReplies = captured.replies;
  std::vector<std::optional<support::Instant>>& cutoffs = captured.cutoffs;
  std::vector<std::optional<DownlinkReadTrace>>& traces = captured.traces;
};

// The extra text lands between the request ID and the closing brace, so it has to bring its own
// leading comma, as in ,"remainingMs":500.
std::string status(const std::string& eco, const std::string& extra = "") {
  return R"({"v":1,"kind":"providerStatus","eco":")" + eco + R"(","requestID":"s-1")" + extra + "}";
}

TEST(OptionsReadRequests, ProviderStatusIsAnsweredOnEitherRoadWithinItsCutoff) {
  Fixture f;
  // Without a budget the queue deadline bounds the read; opencode's status is
  // deferred.
  f.h.run(f.requests->handleProviderStatusRequest(f.read(status("opencode"), true)));
  ASSERT_EQ(f.laneReplies.size(), 1u);
  EXPECT_NE(f.laneReplies[0].find(R"("kind":"providerStatusResponse")"), std::string::npos) << f.laneReplies[0];
  EXPECT_NE(f.laneReplies[0].find("opencode-deferred"), std::string::npos);
  EXPECT_EQ(f.cutoffs[0], f.h.clock->monotonicNow() + std::chrono::seconds(30));
  // The trace pairs the response kind, not the request kind, with the ID the request carried.
  EXPECT_EQ(f.traces[0], (DownlinkReadTrace{"providerStatusResponse", "s-1"}));
  // A budget above the cap is capped to ten minutes, on the main leg too.
  f.h.run(f.requests->handleProviderStatusRequest(f.read(status("opencode", R"(,"remainingMs":900000)"), true)));
  // 900000 ms would be fifteen minutes; the cutoff shows 600000 ms instead.
  EXPECT_EQ(f.cutoffs.at(1), f.h.clock->monotonicNow() + std::chrono::minutes(10));
  f.h.run(f.requests->handleProviderStatusRequest(f.read(status("paseo"), false)));
  // This read had no lane reply, so its answer is the single downlink frame; the two lane answers
  // before it wrote nothing here.
  const auto written = f.written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find("no-creation-options-source"), std::string::npos) << written[0];
  // The Paseo read counted itself in flight and out again.
  EXPECT_EQ(
      engine_fakes::EngineProbe(f.h.core()).session(f.session.connID).providerReadsInFlight, 0);
}

TEST(OptionsReadRequests, RefusedReadsAreCountedOrDroppedSilently) {
  // One refused payload; the flag selects which of the two entry points receives it.
  struct Case {
    std::string payload;
    bool providerStatus;
    std::int64_t badFrames;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"v":1,"kind":"providerStatus"})", true, 1, "providerStatus decode failed"},
      // A budget from a session that did not negotiate budgets.
      {status("paseo", R"(,"remainingMs":500)"), true, 1, "providerStatus read budget rejected"},
      {R"({"v":1,"kind":"creationOptions"})", false, 1, "creationOptionsRequest decode failed"},
      {R"({"v":1,"kind":"creationOptions","eco":"paseo","requestID":"o-1","remainingMs":500})", false, 1,
       "creationOptions read budget rejected"},
  };
  for (const auto& c : cases) {
    // A new engine for every case keeps the bad frame count and the first log entry those of this
    // payload alone.
    Fixture f;
    // Edits the engine's session in place. Its generation stays the same, so the read still
    // matches and is refused for its content, not as stale.
    engine_fakes::EngineProbe(f.h.core()).editSession(f.session.connID, [&](Session& s) { s.readBudget = false; });
    OptionsRead read = f.read(c.payload, false);
    if (c.providerStatus) {
      f.h.run(f.requests->handleProviderStatusRequest(std::move(read)));
    } else {
      f.h.run(f.requests->dispatchCreationOptionsRead(std::move(read)));
    }
    EXPECT_EQ(f.badFrames(), c.badFrames) << c.payload;
    EXPECT_EQ(f.h.log->withEvent("badFrame").at(0).message, c.message);
    EXPECT_TRUE(f.written().empty());
  }
  // A replaced session: nothing at all.
  Fixture f;
  OptionsRead stale = f.read(status("opencode"), true);
  // The connection ID still matches; just the generation differs, as it would for a read queued
  // before the session was replaced.
  stale.generation = support::Uuid::random();
  f.h.run(f.requests->handleProviderStatusRequest(std::move(stale)));
  EXPECT_TRUE(f.laneReplies.empty());
  EXPECT_EQ(f.badFrames(), 0);
}

TEST(OptionsReadRequests, OnTheCloudRelayProviderStatusAndProviderlessOptionsAreNotServed) {
  // Both payloads are well formed and both reads have a lane reply, so the silence checked below
  // comes from the transport and not from decoding.
  Fixture f(std::make_shared<FakeCloudTransport>());
  f.h.run(f.requests->handleProviderStatusRequest(f.read(status("opencode"), true)));
  f.h.run(f.requests->dispatchCreationOptionsRead(
      f.read(R"({"v":1,"kind":"creationOptions","eco":"paseo","requestID":"o-1"})", true)));
  EXPECT_TRUE(f.laneReplies.empty());
  EXPECT_EQ(f.badFrames(), 0);
  EXPECT_TRUE(f.h.log->withEvent("badFrame").empty());
}

}  // namespace options_read_requests_test
