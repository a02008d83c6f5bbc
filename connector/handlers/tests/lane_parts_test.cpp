// The engine's agent/model lane as the production makers build it: a git
// facts read on the lane answered with Debian's git on a temporary
// repository, through the concrete host page cache's engine; a git facts read
// whose directory catalog the creation source never serves ends at its cutoff,
// and so do creation options and provider status reads whose resolver or
// source never answers.

#include <gtest/gtest.h>

#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/tests/transport_road.h"
#include "connector/handlers/handler_parts.h"
#include "connector/lane/core/creation_options_read_work.h"
#include "connector/page_cache/page_cache.h"
#include "git/tests/git_test_support.h"
#include "pairing/agent_model_lane_wire.h"
#include "support/async_stream.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/task_handle.h"

namespace lane_parts_test {

using namespace transport_road;
namespace LaneWire = pairing::AgentModelLaneWire;

// With `providerStatusLimit`, the engine also routes paseo's rich provider
// status to its resolver, each attempt limited to that.
RoadOptions productionLane(std::optional<support::Duration> providerStatusLimit = std::nullopt) {
  RoadOptions options;
  options.configure = [providerStatusLimit](Harness::Options& harness) {
    harness.hostPageCache = varn::connector::hostPageCacheMaker();
    harness.laneReads = varn::connector::laneReadsMaker(harness.slots);
    harness.config.providerStatusAttemptLimit = providerStatusLimit;
  };
  return options;
}

// The production lane of a started engine, one primary lane leg served, and a
// device session with a lane key that may send project reads with budgets.
struct LaneParts {
  explicit LaneParts(RoadOptions options = productionLane()) : road(std::move(options)) {
    road.start();
    device = &road.addDevice([&](Session& s) {
      s.agentModelKey = SessionKey(LaneWire::key(s.key.bytes(), s.connID, epoch));
      s.projectReads = true;
      s.readBudget = true;
    });
    key = LaneWire::key(device->session.key.bytes(), device->session.connID, epoch);
    served = support::spawn(road.h->ioc.get_executor(), [&core = road.core(), leg = leg]() -> support::Task<void> {
      co_await core.transports().serveAgentModelLeg(leg, std::nullopt);
    });
  }
  ~LaneParts() {
    served.cancel();
    road.settle();
  }

  void send(const std::string& request, std::uint32_t seq) {
    pairing::RelayFrameHeader header;
    header.connID = device->session.connID;
    header.seq = seq;
    leg->deliver(RelayLegFrame{header, LaneWire::seal(bytesOf(request), header, LaneWire::Direction::request, key)});
  }

  Road road;
  support::Uuid epoch = support::Uuid::random();
  Device* device = nullptr;
  support::Bytes key;
  std::shared_ptr<ScriptedLeg> leg = std::make_shared<ScriptedLeg>();
  support::TaskHandle<void> served;
};

TEST(LaneParts, AGitFactsReadOnTheLaneIsAnsweredFromARealRepository) {
  LaneParts f;
  Road& road = f.road;
  git::testing::TempDir repo;
  git::testing::makeRepository(repo.path());
  road.core().creation().with([&](CreationBox& box) {
    CreationRegistration& r = box.creationRegistrations[Ecosystem::opencode];
    r.id = 1;
    r.ready = true;
    r.directoryGate = [gate = repo.path()] { return std::set<std::string>{gate}; };
  });

  const std::string request = R"({"directory":)" + support::writeJson(support::Json(repo.path())) +
                              R"(,"eco":"opencode","kind":"gitFacts","machineID":"m1","remainingMs":60000,)"
                              R"("requestID":"r-1","v":1})";
  f.send(request, 1);
  road.waitUntil([&] { return f.leg->sentCount() == 1; });
  const RelayLegFrame reply = f.leg->sent().at(0);
  EXPECT_EQ(textOf(LaneWire::open(reply.payload, reply.header, LaneWire::Direction::response, f.key)),
            R"({"eco":"opencode","facts":{"branches":[{"fullName":"refs/heads/main","occupied":true,"shortName":"main"}],)"
            R"("case":"git","currentBranch":"main","undecodableLineCount":0},"kind":"gitFactsResponse","requestID":"r-1","v":2})");
}

// A creation source asked for its directory catalog that answers only when the
// test lets it.
class HeldCatalogSource final : public IdleCreationSource {
 public:
  support::Task<ThreadCatalogFactsWire> catalog() override {
    auto [stream, input] = support::makeAsyncStream<int>();
    held.push_back(input);
    (void)co_await stream.next();
    co_return ThreadCatalogFactsWire{};
  }
  void release() {
    for (auto& input : held) input.finish();
  }
  std::vector<support::StreamContinuation<int>> held;
};

// The lane with a happy source whose directory catalog the test holds back.
struct HeldCatalog : LaneParts {
  explicit HeldCatalog(RoadOptions options = productionLane()) : LaneParts(std::move(options)) {
    road.core().creation().with([&](CreationBox& box) {
      CreationRegistration& r = box.creationRegistrations[Ecosystem::happy];
      r.id = 3;
      r.ready = true;
      r.source = source;
    });
    varn::connector::concreteHostPageCache(road.core())->drop("happy", 3);
  }
  ~HeldCatalog() { source->release(); }

  std::int64_t projectReads() {
    return road.core().withAgentModelLeg([](AgentModelLegState& s) { return s.projectReads; });
  }
  // Sends the project read with a budget of 500 ms while the catalog is held,
  // then lets the budget run out.
  void sendAndRunOut(const std::string& request) {
    send(request, 1);
    road.waitUntil([&] { return source->held.size() == 1; });
    EXPECT_EQ(projectReads(), 1);
    road.h->advance(std::chrono::milliseconds(500));
    road.settle();
  }
  std::vector<std::string> events(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& record : road.h->log->withEvent(event)) out.push_back(record.message);
    return out;
  }

  std::shared_ptr<HeldCatalogSource> source = std::make_shared<HeldCatalogSource>();
};

// The catalog is still not served when a project read's budget runs out: the
// read ends and gives its unit of the engine-wide project reads back.
TEST(LaneParts, AGitFactsReadWaitingForItsDirectoryCatalogEndsAtItsCutoff) {
  HeldCatalog f;
  f.sendAndRunOut(R"({"directory":"/p/a","eco":"happy","kind":"gitFacts","machineID":"m1",)"
                  R"("remainingMs":500,"requestID":"r-1","v":1})");
  EXPECT_EQ(f.projectReads(), 0);
  // Its answer (the catalog not current) comes too late for the lane.
  EXPECT_EQ(f.leg->sentCount(), 0u);
  const auto abandoned = f.road.h->log->withEvent("downlinkWriteAbandoned");
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_EQ(std::get<observability::PublicValue>(abandoned[0].fields.at("outcome")).text, "requestExpired");
}

TEST(LaneParts, ACatalogReadWaitingForItsSourceEndsAtItsCutoff) {
  HeldCatalog f;
  f.sendAndRunOut(R"({"eco":"happy","kind":"threadCatalog","remainingMs":500,"requestID":"r-1","v":1})");
  EXPECT_EQ(f.projectReads(), 0);
  // The serve given up is a failed source call: no answer.
  EXPECT_EQ(f.events("creationError").size(), 1u);
  EXPECT_EQ(f.events("serviceCompleted").size(), 1u);
  EXPECT_EQ(f.leg->sentCount(), 0u);
}

// A resolver whose every call answers only when the test lets it.
class HeldResolver final : public ProviderStatusResolving {
 public:
  support::Task<std::vector<CreationOption>> providers() override {
    co_await hold();
    co_return std::vector<CreationOption>{};
  }
  support::Task<std::vector<CreationOption>> models(std::string, std::optional<std::string>) override {
    co_await hold();
    co_return std::vector<CreationOption>{};
  }
  support::Task<CreationOptionsAuthoritySnapshot> providerAuthority() override {
    co_await hold();
    co_return CreationOptionsAuthoritySnapshot{};
  }
  support::Task<CreationOptionsAuthoritySnapshot> modelAuthority(std::string, std::optional<std::string>) override {
    co_await hold();
    co_return CreationOptionsAuthoritySnapshot{};
  }
  support::Task<ProviderStatusSource> providerStatus(ProviderStatusIntent, AuthorityAttemptBudget) override {
    co_await hold();
    co_return ProviderStatusSource{};
  }
  void release() {
    for (auto& input : held) input.finish();
  }
  std::vector<support::StreamContinuation<int>> held;

 private:
  support::Task<void> hold() {
    auto [stream, input] = support::makeAsyncStream<int>();
    held.push_back(input);
    (void)co_await stream.next();
  }
};

// The lane with a paseo binding whose resolver (and, when bound with one, its
// source's directory catalog) the test holds back.
struct HeldOptions : HeldCatalog {
  explicit HeldOptions(bool withSource, RoadOptions options = productionLane())
      : HeldCatalog(std::move(options)) {
    road.core().creation().bindCreation(Ecosystem::paseo, withSource ? source : nullptr, nullptr, resolver);
    road.settle();
  }
  ~HeldOptions() { resolver->release(); }

  std::int64_t reads() {
    return road.core().withAgentModelLeg([](AgentModelLegState& s) { return s.reads; });
  }
  // Sends the read with a budget of 500 ms while the resolver (or the
  // source's catalog) holds its answer, then lets the budget run out.
  void sendAndRunOut(const std::string& request, bool onCatalog = false) {
    send(request, 1);
    road.settle();
    EXPECT_EQ(reads(), 1);
    EXPECT_GE((onCatalog ? source->held.size() : resolver->held.size()), 1u);
    road.h->advance(std::chrono::milliseconds(500));
    road.settle();
  }

  std::shared_ptr<HeldResolver> resolver = std::make_shared<HeldResolver>();
};

// Whatever the read waits for (the resolver asked directly, the page cache's
// option fetch, the source's directory catalog), it ends when its budget runs
// out and gives its unit of the engine-wide lane reads back; its answer comes
// too late for the lane.
TEST(LaneParts, ACreationOptionsReadWaitingForItsSourceEndsAtItsCutoff) {
  struct Case {
    const char* name;
    bool withSource;
    const char* fields;
    bool onCatalog = false;
  };
  const Case cases[] = {
      {"provider models from the resolver", true, R"("provider":"p1",)"},
      {"providers of a binding without source", false, ""},
      {"provider models of a binding without source", false, R"("provider":"p1",)"},
      {"providers through the option fetch", true, ""},
      {"models of a directory waiting for its catalog", true, R"("directory":"/p/a","provider":"p1",)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldOptions f(c.withSource);
    f.sendAndRunOut(std::string(R"({"eco":"paseo",)") + c.fields +
                    R"("kind":"creationOptions","remainingMs":500,"requestID":"r-1","v":1})",
                    c.onCatalog);
    EXPECT_EQ(f.reads(), 0);
    EXPECT_EQ(f.leg->sentCount(), 0u);
    f.road.slots().optionsReads->with([](CreationOptionsReadWork::Reads& reads) { EXPECT_TRUE(reads.tasks.empty()); });
  }
}

TEST(LaneParts, AProviderStatusReadWaitingForItsSourceEndsAtItsCutoff) {
  for (const char* intent : {"cacheAllowed", "force"}) {
    SCOPED_TRACE(intent);
    // An attempt may run far longer than the read's budget.
    HeldOptions f(true, productionLane(std::chrono::seconds(60)));
    f.road.core().withState([&](EngineBox& box) { box.sessions.at(f.device->session.connID).providerStatus = "1"; });
    f.sendAndRunOut(std::string(R"({"eco":"paseo","kind":"providerStatus","read":")") + intent +
                    R"(","remainingMs":500,"requestID":"r-1","v":1})");
    EXPECT_EQ(f.reads(), 0);
    EXPECT_EQ(f.leg->sentCount(), 0u);
    f.road.core().withState([&](EngineBox& box) {
      EXPECT_EQ(box.sessions.at(f.device->session.connID).providerReadsInFlight, 0);
    });
  }
}

}  // namespace lane_parts_test
