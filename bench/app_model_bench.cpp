// The application model: the initial state a new device session gets (the
// host directory, the snapshot burst of every bridged ecosystem, the
// directory-complete marker, the organisation state) for 100 threads of 100
// messages, against encoding the same snapshot's burst alone (goal: at most
// 1.5x). The model runs over the fakes of its tests on a hand-driven
// io_context.
#include <benchmark/benchmark.h>

#include "app/model/tests/model_fakes.h"
#include "bench/bench_ratio.h"
#include "connector/model/data_plane_changes.h"

namespace app_model_bench {

using namespace varn;
using namespace varn::app;
using namespace varn::app::model_fakes;

domain::TolmSnapshot hundredThreads() {
  domain::TolmSnapshot snapshot;
  for (int thread = 0; thread < 100; ++thread) {
    domain::AgentSummary agent;
    agent.id = "agent-" + std::to_string(thread);
    agent.title = "Thread " + std::to_string(thread);
    snapshot.agents.push_back(agent);
    for (int i = 0; i < 100; ++i) {
      domain::ChatMessage m;
      m.id = agent.id + "-message-" + std::to_string(i);
      m.agentID = agent.id;
      m.role = i % 2 == 0 ? domain::MessageRole::user : domain::MessageRole::agent;
      m.turnID = agent.id + "-turn-" + std::to_string(i / 2);
      m.parts = {domain::MessagePart::text("A reply of moderate length that explains one step of the work, number " +
                                           std::to_string(i) + ", with a path /home/me/src/app/main.cpp.")};
      m.state = domain::MessageState::done;
      m.createdAt = support::Date{736214400.0 + thread * 100 + i};
      m.position = domain::TranscriptCoordinate{"epoch-1", i};
      snapshot.messages.push_back(std::move(m));
    }
  }
  return snapshot;
}

// A bridge whose store holds one fixed snapshot.
class SnapshotBridge final : public BridgeHandle {
 public:
  explicit SnapshotBridge(domain::TolmSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
  std::shared_ptr<connector::HostBridging> bridging() override { return host_; }
  std::shared_ptr<connector::BridgeTunnel> tunnel() override { return nullptr; }
  support::Task<domain::TolmSnapshot> snapshot() override { co_return snapshot_; }
  support::Task<bool> directoryReadCompleted() override { co_return true; }
  support::Task<domain::ConnectionState> connectionState() override { co_return domain::ConnectionState::online; }
  support::Task<void> resync(connector::ResyncSignal::Trigger trigger) override {
    (void)trigger;
    co_return;
  }
  support::Task<void> stop() override { co_return; }

 private:
  domain::TolmSnapshot snapshot_;
  std::shared_ptr<FakeHostBridging> host_ = std::make_shared<FakeHostBridging>();
};

void BM_InitialStateBatch(benchmark::State& state) {
  const domain::TolmSnapshot snapshot = hundredThreads();
  Fixture f;
  AssembledBridge bridge;
  bridge.bridge = std::make_shared<SnapshotBridge>(snapshot);
  f.bridges[Ecosystem::paseo] = bridge;
  auto& model = f.make();
  std::size_t payloads = 0;
  varn::bench::compareWithFloors(
      state,
      [&] {
        auto handle = support::spawn(f.ioc.get_executor(), model.initialStatePayloads(true));
        f.run();
        payloads = 0;
        support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> { payloads = (co_await handle.value()).size(); });
        f.run();
      },
      varn::bench::Floor{"burst", [&] {
        benchmark::DoNotOptimize(connector::DataPlaneCodec::snapshotBurst(snapshot, Ecosystem::paseo, true).data());
      }});
  state.counters["payloads"] = static_cast<double>(payloads);
}
BENCHMARK(BM_InitialStateBatch)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace app_model_bench
