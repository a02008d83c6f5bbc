// The push preview of a completed turn: the push tap reads the newest 50
// messages of the thread from the bridge's conversation store and takes the
// last line of the turn's final reply. Its cost must not grow with the
// store: a thread of 50,000 messages previews as fast as one of 1,000.
//   - the preview itself (the store's head of 50 and the preview line) on
//     stores of 1,000 and 50,000 messages;
//   - a completed turn through the engine's production push tap, from the
//     change to the dispatcher holding the event with its preview;
// each beside the floor measured in the same run: the preview on a store of
// 1,000 messages ("x_preview_1000", goal near 1 for the preview at any size).

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_ratio.h"
#include "connector/engine/connector_engine.h"
#include "connector/push/push_desk.h"
#include "connector/engine/push_tap.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/push/push_events.h"
#include "domain/chat_turn.h"
#include "domain/conversation_head.h"
#include "domain/tolm_snapshot.h"
#include "store/tolm_store.h"
#include "support/task_handle.h"

namespace connector_handlers_bench {

using namespace engine_fakes;
using varn::support::Task;

constexpr std::int64_t kHead = 50;
const char* const kAgent = "a1";

domain::ChatMessage replyMessage(std::int64_t n, bool final) {
  domain::ChatMessage m;
  m.id = final ? "m-final" : "m" + std::to_string(n);
  m.agentID = kAgent;
  m.role = domain::MessageRole::agent;
  m.turnID = final ? "t-final" : "t" + std::to_string(n);
  m.state = domain::MessageState::done;
  m.createdAt = support::Date{1000};
  m.parts = {domain::MessagePart::text("Ran step " + std::to_string(n) + ".\nAll tests pass.\n")};
  m.position = domain::TranscriptCoordinate{"epoch", n};
  m.version = domain::TranscriptCoordinate{"epoch", n};
  return m;
}

domain::TolmChange completedTurn() {
  domain::ChatTurn turn;
  turn.id = "t-final";
  turn.agentID = kAgent;
  turn.status = domain::TurnStatus::completed;
  turn.startedAt = support::Date{1000};
  turn.endedAt = support::Date{1001};
  turn.finalReplyMessageID = "m-final";
  return domain::change::TurnChanged{turn};
}

// Runs the loop until `done`, failing rather than hanging.
template <class Done>
void pollUntil(boost::asio::io_context& ioc, Done done) {
  for (int i = 0; i < 1'000'000 && !done(); ++i) {
    ioc.restart();
    ioc.poll();
  }
  if (!done()) throw std::runtime_error("the loop stalled");
}

// A store of `count` messages of one thread, the newest the turn's final reply.
std::shared_ptr<store::TolmStore> storeOf(boost::asio::io_context& ioc, std::shared_ptr<support::ManualClock> clock,
                                          std::int64_t count) {
  auto store = store::TolmStore::make(ioc.get_executor(), std::move(clock), std::chrono::seconds(600));
  domain::TolmSnapshot seeded;
  domain::AgentSummary agent;
  agent.id = kAgent;
  agent.hostID = "h1";
  seeded.agents.push_back(agent);
  seeded.messages.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) seeded.messages.push_back(replyMessage(i, i + 1 == count));
  std::size_t held = 0;
  bool seededDone = false;
  support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    co_await store->seed(std::move(seeded));
    held = (co_await store->snapshot()).messages.size();
    seededDone = true;
  });
  pollUntil(ioc, [&] { return seededDone; });
  if (held != static_cast<std::size_t>(count)) throw std::runtime_error("the store did not keep every message");
  return store;
}

// The preview as the tap computes it: the store's head, then the line.
void preview(boost::asio::io_context& ioc, const std::shared_ptr<store::TolmStore>& store,
             const domain::TolmChange& change) {
  std::optional<std::string> line;
  bool done = false;
  support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    const domain::ConversationHead head = co_await store->timelineHead(kAgent, kHead);
    line = completedTurnPreview(change, kAgent, head.messages);
    done = true;
  });
  pollUntil(ioc, [&] { return done; });
  if (line != "All tests pass.") throw std::runtime_error("no preview");
}

// A bridge whose conversation store is set once the engine's loop exists.
class PreviewBridge final : public HostBridging {
 public:
  std::shared_ptr<store::TolmStore> timelineStore() const override { return store; }
  Task<domain::CommandReceipt> handle(domain::DomainCommand) override { throw std::logic_error("no commands here"); }
  support::AsyncStream<domain::TolmChange> changes() override {
    auto [stream, input] = support::makeAsyncStream<domain::TolmChange>();
    input.finish();
    return std::move(stream);
  }
  std::shared_ptr<store::TolmStore> store;
};

class SlotStore final : public PushCapabilityStoring {
 public:
  Task<void> markStale() override { co_return; }
  Task<std::optional<PushSlot>> current() override { co_return PushSlot{"AAEC", 1, "show", false, std::nullopt}; }
  Task<std::optional<std::int64_t>> apply(std::string, std::optional<std::string>, std::int64_t,
                                          std::optional<std::string>) override {
    co_return std::nullopt;
  }
};

class CountingDispatcher final : public PushDispatching {
 public:
  Task<void> dispatch(PushEvent event, support::Bytes, std::optional<std::string>) override {
    if (event.body != "All tests pass.") throw std::runtime_error("dispatched without its preview");
    ++count;
    co_return;
  }
  std::atomic<std::int64_t> count{0};
};

// The engine's push tap, with a Paseo bridge over a store of `count`
// messages on the engine's loop.
struct TapBench {
  explicit TapBench(std::int64_t count)
      : h([this] {
          Harness::Options options;
          options.bridges[Ecosystem::paseo] = bridge;
          return options;
        }()) {
    bridge->store = storeOf(h.ioc, h.clock, count);
    h.engine->setPushStore(std::make_shared<SlotStore>());
    h.engine->setPushDispatching(dispatcher);
  }
  ~TapBench() {
    h.stop();
    // The store's strand lives on the harness's loop: it goes first.
    bridge->store.reset();
    h.poll();
  }

  void tap() {
    // A fresh extractor each time: its memory would let one completed turn
    // of a thread through only once per window.
    h.core().push().replaceExtractor(nullptr);
    const std::int64_t before = dispatcher->count;
    support::spawn(h.ioc.get_executor(), pushTap.pushTap(change, Ecosystem::paseo));
    pollUntil(h.ioc, [&] { return dispatcher->count > before; });
  }

  std::shared_ptr<PreviewBridge> bridge = std::make_shared<PreviewBridge>();
  Harness h;
  PushTap pushTap{h.core(), h.core().serviceFaces().revocations};
  std::shared_ptr<CountingDispatcher> dispatcher = std::make_shared<CountingDispatcher>();
  const domain::TolmChange change = completedTurn();
};

struct FloorStore {
  boost::asio::io_context ioc;
  std::shared_ptr<store::TolmStore> store =
      storeOf(ioc, std::make_shared<support::ManualClock>(support::Date{1000}), 1000);
  const domain::TolmChange change = completedTurn();
  auto floor() {
    return bench::Floor{"preview_1000", [this] { preview(ioc, store, change); }};
  }
};

void BM_PushPreviewHead(benchmark::State& state) {
  FloorStore floor;
  boost::asio::io_context ioc;
  const auto store = storeOf(ioc, std::make_shared<support::ManualClock>(support::Date{1000}), state.range(0));
  const domain::TolmChange change = completedTurn();
  bench::compareWithFloors(state, [&] { preview(ioc, store, change); }, floor.floor());
}
BENCHMARK(BM_PushPreviewHead)->Arg(1000)->Arg(50000)->ArgName("messages")->Iterations(200);

void BM_PushTapCompletedTurn(benchmark::State& state) {
  FloorStore floor;
  TapBench tap(state.range(0));
  bench::compareWithFloors(state, [&] { tap.tap(); }, floor.floor());
}
BENCHMARK(BM_PushTapCompletedTurn)->Arg(1000)->Arg(50000)->ArgName("messages")->Iterations(200);

}  // namespace connector_handlers_bench
