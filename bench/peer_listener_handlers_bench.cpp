// The Kiv listener's handlers against floors measured in the same run
// (bench_ratio.h), with a test engine behind the business gate (the
// engine's own peer interface is not in the tree yet, so the store's part of
// the road is not measured here):
//
//   - ListenerHistoryPage: a history page of 50 messages of 60,000 bytes
//     each (3 MB of JSON, past the 2 MiB bound): the handler reads 50, halves
//     to 25, which fits, and frames it; against encoding and framing the
//     fitting 25-message page once (x_fitting_page: what the halving step
//     costs); counters "reads" (engine reads per page) and "halvings";
//   - ListenerWatchUpdate: one timeline update (a message upsert of 4 KB)
//     through the watch (the update stream, the projection, JSON, the peer
//     frame, the send) and decoded as the phone does (frame, JSON), against
//     encoding and framing the same update alone (x_encode_frame; the goal:
//     at most 2).
//
// Everything runs on this thread, on a manual clock.

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/kiv_business_engine.h"
#include "peer-listener/kiv_request_handlers.h"
#include "peer-listener/testing/fake_peer_engine.h"
#include "peer-protocol/json_frame.h"
#include "support/json_codec.h"

namespace varn::bench {
namespace peer_listener_handlers_bench {

using namespace std::chrono_literals;
using peer_listener::KivHandlerContext;
using peer_listener::testing::FakePeerEngine;
using support::Bytes;
using support::Task;

domain::ChatMessage largeMessage(std::size_t index, std::size_t bytes) {
  domain::ChatMessage message;
  message.id = "m" + std::to_string(index);
  message.agentID = "agent-1";
  message.role = domain::MessageRole::agent;
  message.parts.push_back(domain::MessagePart::text(std::string(bytes, 'x')));
  return message;
}

struct Rig {
  Rig() {
    context->gate = std::make_shared<peer_listener::KivBusinessEngine>(clock, 10s, nullptr);
    context->gate->attach(engine);
    context->clock = clock;
  }
  boost::asio::io_context io;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::shared_ptr<FakePeerEngine> engine = std::make_shared<FakePeerEngine>();
  std::shared_ptr<KivHandlerContext> context = std::make_shared<KivHandlerContext>(
      KivHandlerContext{nullptr, peer_listener::KivListenerLog(nullptr, clock), nullptr, nullptr, nullptr, "", {},
                        nullptr, {}});
};

void BM_ListenerHistoryPage(benchmark::State& state) {
  Rig rig;
  int reads = 0;
  rig.engine->history = [&reads](const domain::HistoryRequest& request) {
    ++reads;
    domain::HistoryPage page;
    for (std::int64_t i = 0; i < request.limit; ++i) page.messages.push_back(largeMessage(i, 60'000));
    return page;
  };
  const peer_protocol::TimelineHistoryRequest request("agent-1", std::nullopt, 50, std::nullopt, std::nullopt);
  domain::HistoryPage fitting;
  for (int i = 0; i < 25; ++i) fitting.messages.push_back(largeMessage(i, 60'000));
  std::size_t bytes = 0;
  compareWithFloors(
      state,
      [&] {
        const Bytes frame = peer_bindings::testing::await(
            rig.io, peer_listener::kiv_handlers::timelineHistory(rig.context, rig.engine, request));
        bytes = frame.size();
      },
      Floor{"fitting_page", [&] {
              const std::string json = support::encodeJsonText(fitting);
              benchmark::DoNotOptimize(peer_protocol::IRPCJSONFrame::encode(support::asBytes(json)));
            }});
  reads = 0;
  peer_bindings::testing::await(rig.io, peer_listener::kiv_handlers::timelineHistory(rig.context, rig.engine, request));
  state.counters["reads"] = reads;
  state.counters["halvings"] = reads - 1;
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListenerHistoryPage)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ListenerWatchUpdate(benchmark::State& state) {
  Rig rig;
  rig.engine->keepTimelineOpen = true;
  std::size_t received = 0;
  peer_listener::FrameSend send = [&received](Bytes frame) -> Task<void> {
    // The phone's side: the frame's body, then its JSON.
    const Bytes body = peer_protocol::IRPCJSONFrame::decode(frame);
    benchmark::DoNotOptimize(support::parseJson(support::toString(body)));
    ++received;
    co_return;
  };
  auto watch = peer_bindings::testing::start(
      rig.io, peer_listener::kiv_handlers::timelineWatch(
                  rig.context, rig.engine,
                  peer_protocol::TimelineWatchRequest("agent-1", std::nullopt, std::nullopt, std::nullopt),
                  send));
  peer_bindings::testing::runUntil(rig.io, [&] { return received == 1 && rig.engine->timeline.has_value(); });
  const domain::ConversationUpdate update =
      domain::update::Content{domain::TolmChange(domain::change::MessagesUpserted{{largeMessage(1, 4'096)}})};
  compareWithFloors(
      state,
      [&] {
        const std::size_t before = received;
        rig.engine->timeline->yield(update);
        while (received == before) {
          rig.io.restart();
          rig.io.poll();
        }
      },
      Floor{"encode_frame", [&] {
              const std::string json = support::encodeJsonText(update);
              benchmark::DoNotOptimize(peer_protocol::IRPCJSONFrame::encode(support::asBytes(json)));
            }});
  rig.engine->timeline->finish();
  peer_bindings::testing::runUntil(rig.io, [&] { return watch->done; });
}
BENCHMARK(BM_ListenerWatchUpdate)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace peer_listener_handlers_bench
}  // namespace varn::bench
