// The Paseo bridge:
//   - inbound session messages (assistant text on the live stream) parsed and
//     translated by the sync model, timed in rounds that alternate with the
//     parse alone (the floor): "x_parse" is the cost of translation on top of
//     reading the wire, which should stay within 3;
//   - a bootstrap of 100 agents over the bridge and the scripted daemon on a
//     loopback WebSocket, one of whose tails never comes: the manual clock
//     ends that request at its 15 s timeout, so the wall time is that of the
//     99 answered tails; timed in rounds that alternate with the same
//     bootstrap with every tail answered (the floor): "x_all_answered" should
//     stay near 1 (a hung agent costs its own request timeout, nothing more;
//     the hung run also waits 1 ms for the bridge to be idle before the
//     clock moves).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/sync/paseo_sync_model.h"
#include "bridges/paseo/testing/scripted_paseo_daemon.h"
#include "bridges/paseo/wire/paseo_wire_codec.h"
#include "support/clock.h"
#include "support/json_library.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace paseo_bench {

using namespace varn;
using namespace varn::paseo;
using support::Json;
namespace dm = paseo::testing::daemon_messages;

constexpr std::size_t kMessages = 8192;

std::vector<std::string> streamTexts() {
  std::vector<std::string> out;
  out.reserve(kMessages);
  for (std::size_t seq = 1; seq <= kMessages; ++seq) {
    const Json message = dm::assistantStream("a1", "e1", static_cast<std::int64_t>(seq), "m" + std::to_string(seq),
                                             "a reply of ordinary length, number " + std::to_string(seq));
    out.push_back(Json{{"type", "session"}, {"message", message}}.dump());
  }
  return out;
}

void InboundSessionTranslation(benchmark::State& state) {
  const std::vector<std::string> texts = streamTexts();
  support::ManualClock clock(support::Date{1000});
  auto model = std::make_unique<PaseoSyncModel>("h1", domain::SyncBudgetPolicy::production, clock);
  std::size_t next = 0;
  std::size_t floorNext = 0;
  const auto subject = [&] {
    if (next == texts.size()) {
      model = std::make_unique<PaseoSyncModel>("h1", domain::SyncBudgetPolicy::production, clock);
      next = 0;
    }
    const auto inbound = PaseoWireCodec::parseInbound(texts[next++]);
    benchmark::DoNotOptimize(model->translate(*inbound->session, 1));
  };
  const auto parse = [&] {
    if (floorNext == texts.size()) floorNext = 0;
    benchmark::DoNotOptimize(PaseoWireCodec::parseInbound(texts[floorNext++]));
  };
  const double best = bench::compareWithFloors(state, subject, bench::Floor{"parse", parse});
  state.counters["messages_per_s"] = 1.0 / best;
}
BENCHMARK(InboundSessionTranslation)->MinTime(1.0);

// One bridge connected to one scripted daemon with 100 agents.
struct Bootstrap {
  static constexpr int kAgents = 100;

  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  paseo::testing::ScriptedPaseoDaemon daemon{ioc};
  std::shared_ptr<PaseoBridge> bridge;
  std::shared_ptr<bool> hungWaiting = std::make_shared<bool>(false);
  std::shared_ptr<int> answered = std::make_shared<int>(0);  // tails answered in this run

  // Every tail is answered but that of `hungAgent`.
  explicit Bootstrap(const std::string& hungAgent) {
    std::vector<Json> agents;
    for (int i = 0; i < kAgents; ++i) {
      const std::string id = "a" + std::to_string(i);
      agents.push_back(dm::agent(id));
    }
    daemon.setAgents(std::move(agents));
    daemon.respond("fetch_agent_timeline_request", [hung = hungWaiting, answered = answered,
                                                    hungAgent](const Json& request) -> std::vector<Json> {
        if (request["agentId"] == hungAgent) {
          *hung = true;
          return {};
        }
        ++*answered;
        return {Json{{"type", "fetch_agent_timeline_response"},
                     {"payload",
                      {{"requestId", request["requestId"]},
                       {"agentId", request["agentId"]},
                       {"epoch", "e1"},
                       {"gap", false},
                       {"staleCursor", false},
                       {"reset", false},
                       {"hasNewer", false},
                       {"hasOlder", false},
                       {"startCursor", {{"epoch", "e1"}, {"seq", 1}}},
                       {"endCursor", {{"epoch", "e1"}, {"seq", 2}}},
                       {"window", {{"minSeq", 1}, {"maxSeq", 2}}},
                       {"entries", Json::array({dm::textEntry(1, "user_message", "hello"),
                                                dm::textEntry(2, "assistant_message", "hi")})}}}}};
    });
    domain::HostDescriptor host;
    host.id = "h1";
    host.payload = domain::pairing::DirectWebSocket{daemon.url()};
    bridge = PaseoBridge::make(host, domain::SyncBudgetPolicy::production, PaseoBridge::kDefaultMaxEncodedRequestBytes,
                               PaseoBridgeEnvironment{ioc.get_executor(), clock, nullptr});
    finish(support::spawn(ioc.get_executor(), bridge->connect()));
  }
  ~Bootstrap() {
    bridge.reset();
    ioc.restart();
    ioc.poll();
  }

  // Runs the io_context until `handle` is done. Once the daemon has answered
  // every other tail and the bridge has read all of it (nothing ran for a
  // while), the hung tail is the only request left waiting: moving the clock
  // past its timeout ends it, and no other request.
  template <class T>
  void finish(const support::TaskHandle<T>& handle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!handle.isDone() && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      const std::size_t ran = ioc.run_one_for(std::chrono::milliseconds(1));
      if (*hungWaiting && *answered == kAgents - 1 && ran == 0) {
        *hungWaiting = false;
        clock->advance(PaseoBridge::nonCreateSessionTimeout);
      }
    }
    ioc.restart();
    ioc.poll();
  }

  std::size_t run() {
    *answered = 0;
    auto handle = support::spawn(ioc.get_executor(), bridge->bootstrap());
    finish(handle);
    return support::testing::finishedValue(ioc, handle).messages.size();
  }
};

void BootstrapWithOneHungAgent(benchmark::State& state) {
  Bootstrap hung("a50");
  Bootstrap answered("none");
  // Two messages per answered tail; fewer would mean a timeout ended more.
  bool complete = true;
  bench::compareWithFloors(state, [&] { complete = complete && hung.run() == 2 * (Bootstrap::kAgents - 1); },
                           bench::Floor{"all_answered", [&] { complete = complete && answered.run() == 2 * Bootstrap::kAgents; }});
  if (!complete) state.SkipWithError("a bootstrap lost tails it was answered");
}
BENCHMARK(BootstrapWithOneHungAgent)->MinTime(2.0);

}  // namespace paseo_bench

