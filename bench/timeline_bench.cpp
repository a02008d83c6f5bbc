// The timeline list model at the sizes a long conversation reaches, each
// beside a floor measured in the same loop (bench/bench_ratio.h: "ns",
// "<floor>_ns", "x_<floor>"):
//
//   - SnapshotOfFiveThousand: a host snapshot of 5,000 messages (500 turns of
//     a prompt, thinking, tool calls and a reply) handed to a new model,
//     against building the 5,000 display messages alone (x_display_messages;
//     goal at most 2); the best of alternating rounds, building only.
//   - StreamedDeltaAtFiftyThousand: one streamed delta of the reply at the
//     tail upserted into a model of 50,000 messages, against the same delta
//     into a model of 1,000 (x_at_1000; goal at most 1.3).
//   - TurnSectionsOfFiveThousand: a shown row moved to another turn in a
//     model of 5,000 messages, which rebuilds every turn section, against the
//     same upsert that moves nothing (x_no_move); the difference is the
//     rebuild.
//
//   - TimelineTokenAtFiveThousand: one streamed token at the tail as the
//     timeline takes it (the delta upserted, the frame that reveals it, the
//     rows brought up to date, the follow pin and the fade advanced over the
//     tail's text) at 5,000 messages, against the same at 50 (x_at_50; goal
//     at most 1.3): the rows are kept per section, so only the tail's is
//     derived again.
//
//   bench_timeline --benchmark_filter='Snapshot|StreamedDelta|TurnSections|TimelineToken'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "domain/tolm_snapshot.h"
#include "renderer/display_message.h"
#include "renderer/display_store.h"
#include "renderer/streaming_text_fade.h"
#include "support/clock.h"
#include "timeline/timeline_follow.h"
#include "timeline/timeline_list_model.h"
#include "timeline/timeline_rows.h"

namespace timeline_bench {

using namespace varn;
using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
using domain::MessageState;

const std::string kProse =
    "The window merges the older page before the anchor is captured, so the reading position moves by the height "
    "of the inserted rows. Capturing the anchor first keeps it. ";

ChatMessage message(std::string id, MessageRole role, std::string turnID, std::vector<MessagePart> parts,
                    std::int64_t position, MessageState state = MessageState::done) {
  ChatMessage m;
  m.id = std::move(id);
  m.agentID = "a1";
  m.role = role;
  m.turnID = std::move(turnID);
  m.parts = std::move(parts);
  m.state = state;
  m.createdAt = support::Date{static_cast<double>(position)};
  m.position = domain::TranscriptCoordinate{"epoch", position};
  return m;
}

domain::ToolCallPart call(std::string id) {
  return domain::ToolCallPart(std::move(id), "Bash", "Run the tests", "", std::string("make test"),
                              domain::ToolCallState::done, std::nullopt, std::int64_t{0}, std::nullopt, std::nullopt);
}

// Turns of ten messages: a prompt, thinking, seven tool calls, a reply.
std::vector<ChatMessage> conversation(std::size_t count) {
  std::vector<ChatMessage> messages;
  messages.reserve(count);
  for (std::size_t i = 0; messages.size() < count; ++i) {
    const std::string turn = "t" + std::to_string(i);
    const auto next = [&] { return static_cast<std::int64_t>(messages.size()); };
    messages.push_back(message("u" + std::to_string(i), MessageRole::user, turn,
                               {MessagePart::text("Why does the timeline jump? " + std::to_string(i))}, next()));
    messages.push_back(message("k" + std::to_string(i), MessageRole::agent, turn,
                               {MessagePart::text("**Looking**\nReading the window code.", true)}, next()));
    for (int c = 0; c < 7 && messages.size() < count; ++c) {
      const std::string id = "c" + std::to_string(i) + "-" + std::to_string(c);
      messages.push_back(message(id, MessageRole::agent, turn, {MessagePart::toolCall(call(id))}, next()));
    }
    if (messages.size() < count) {
      messages.push_back(message("r" + std::to_string(i), MessageRole::agent, turn, {MessagePart::text(kProse + kProse)},
                                 next()));
    }
  }
  messages.resize(count);
  return messages;
}

std::unique_ptr<timeline::TimelineListModel> makeModel(const std::shared_ptr<support::Clock>& clock) {
  timeline::TimelineListModel::Options options;
  options.agentID = "a1";
  options.clock = clock;
  options.texts = [](std::string_view key, const std::vector<timeline::TextArgument>&) { return std::string(key); };
  return std::make_unique<timeline::TimelineListModel>(std::move(options));
}

domain::TolmSnapshot snapshotOf(std::vector<ChatMessage> messages) {
  domain::TolmSnapshot snapshot;
  snapshot.messages = std::move(messages);
  for (std::size_t i = 0; i * 10 < snapshot.messages.size(); ++i) {
    domain::ChatTurn turn;
    turn.id = "t" + std::to_string(i);
    turn.agentID = "a1";
    turn.status = domain::TurnStatus::completed;
    turn.startedAt = support::Date{static_cast<double>(i * 10)};
    turn.endedAt = support::Date{static_cast<double>(i * 10 + 9)};
    snapshot.turns.push_back(turn);
  }
  return snapshot;
}

// Building is timed, tearing down is not: the snapshot is copied before each
// apply and the model released after; the display messages likewise.
void SnapshotOfFiveThousand(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto clock = support::systemClock();
  const domain::TolmSnapshot snapshot = snapshotOf(conversation(5000));
  double best = 1e9;
  double floor = 1e9;
  for (auto _ : state) {
    {
      domain::TolmSnapshot copy = snapshot;
      auto model = makeModel(clock);
      const auto start = Clock::now();
      model->apply(std::move(copy), false);
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
      benchmark::DoNotOptimize(model->messageIDs().size());
    }
    {
      std::vector<renderer::DisplayMessage> built;
      const auto start = Clock::now();
      built.reserve(snapshot.messages.size());
      for (const ChatMessage& m : snapshot.messages) built.push_back(renderer::DisplayMessage::make(m, {}));
      floor = std::min(floor, std::chrono::duration<double>(Clock::now() - start).count());
      benchmark::DoNotOptimize(built.data());
    }
  }
  state.counters["ns"] = best * 1e9;
  state.counters["display_messages_ns"] = floor * 1e9;
  state.counters["x_display_messages"] = best / floor;
}
BENCHMARK(SnapshotOfFiveThousand)->Unit(benchmark::kMillisecond)->Iterations(30);

// A model of `count` messages whose last one is a reply still streaming; each
// call upserts it with one more token (every 64th starts the text again).
struct StreamingTail {
  explicit StreamingTail(std::size_t count) : clock(support::systemClock()), model(makeModel(clock)) {
    std::vector<ChatMessage> messages = conversation(count - 1);
    domain::TolmSnapshot snapshot = snapshotOf(std::move(messages));
    model->apply(snapshot, false);
    tail = message("tail", MessageRole::agent, "live", {MessagePart::text(kProse)}, static_cast<std::int64_t>(count),
                   MessageState::streaming);
    model->upsert(tail, true, true);
  }
  void delta() {
    support::SharedText& text = std::get<domain::part::Text>(tail.parts[0].value).value.content;
    if (++tokens % 64 == 0) text = text.prefix(kProse.size());
    text += " token";
    model->upsert(tail, true, true);
  }
  std::shared_ptr<support::Clock> clock;
  std::unique_ptr<timeline::TimelineListModel> model;
  ChatMessage tail;
  int tokens = 0;
};

void StreamedDeltaAtFiftyThousand(benchmark::State& state) {
  StreamingTail large(50000);
  StreamingTail small(1000);
  bench::compareWithFloors(state, [&] { large.delta(); }, bench::Floor{"at_1000", [&] { small.delta(); }});
}
BENCHMARK(StreamedDeltaAtFiftyThousand)->Unit(benchmark::kMicrosecond)->Iterations(400);

void TurnSectionsOfFiveThousand(benchmark::State& state) {
  const auto clock = support::systemClock();
  auto model = makeModel(clock);
  model->apply(snapshotOf(conversation(5000)), false);
  // A reply in the middle, moved between two turns and back.
  ChatMessage moved = *model->sourceMessage("r250");
  ChatMessage still = *model->sourceMessage("r100");
  const std::string home = *moved.turnID;
  bool away = false;
  bench::compareWithFloors(
      state,
      [&] {
        away = !away;
        moved.turnID = away ? std::string("elsewhere") : home;
        model->upsert(moved, false, false);
      },
      bench::Floor{"no_move", [&] { model->upsert(still, false, false); }});
  state.counters["sections"] = static_cast<double>(model->turnSections().size());
}
BENCHMARK(TurnSectionsOfFiveThousand)->Unit(benchmark::kMicrosecond)->Iterations(40);

// A conversation of `count` messages on screen whose last reply streams.
struct TimelineTail {
  explicit TimelineTail(std::size_t count)
      : clock(std::make_shared<support::ManualClock>(support::Date{1000})),
        model(makeModel(clock)),
        rows(*model, [](std::string_view key) { return std::string(key); }) {
    model->apply(snapshotOf(conversation(count - 1)), false);
    tail = message("tail", MessageRole::agent, "live", {MessagePart::text(kProse)}, static_cast<std::int64_t>(count),
                   MessageState::streaming);
    model->upsert(tail, true, true);
    timeline::TimelineFollow::Options options;
    options.model = model.get();
    options.clock = clock;
    options.host.scrollToTail = [this](const std::string&, bool) { ++pins; };
    options.host.tailScrollID = [] { return std::string("tail"); };
    follow = timeline::TimelineFollow::make(std::move(options));
    follow->settleInitialTail();
    rows.refresh(clock->now());
    settled = rows.derivations();
  }
  void token() {
    support::SharedText& text = std::get<domain::part::Text>(tail.parts[0].value).value.content;
    if (++tokens % 64 == 0) text = text.prefix(kProse.size());
    text += " token";
    model->upsert(tail, true, true);
    clock->advance(std::chrono::milliseconds(16));
    model->advanceFrame(clock->now().secondsSince2001);
    rows.refresh(clock->now());
    follow->frameAdvanced(model->frameVersion());
    const auto entry = model->entry("tail");
    const renderer::node::TextBlock* shown = entry->display().nodes.front().asTextBlock();
    fade = std::move(fade).updating({shown ? shown->content.str() : std::string()}, clock->now(),
                                    [](std::string_view raw) { return std::string(raw); });
  }
  std::shared_ptr<support::ManualClock> clock;
  std::unique_ptr<timeline::TimelineListModel> model;
  timeline::TimelineRows rows;
  std::shared_ptr<timeline::TimelineFollow> follow;
  renderer::StreamingTextFade fade;
  ChatMessage tail;
  int tokens = 0;
  int pins = 0;
  std::uint64_t settled = 0;
};

void TimelineTokenAtFiveThousand(benchmark::State& state) {
  TimelineTail large(5000);
  TimelineTail small(50);
  bench::compareWithFloors(state, [&] { large.token(); }, bench::Floor{"at_50", [&] { small.token(); }});
  state.counters["rows"] = static_cast<double>(large.rows.rowCount());
  state.counters["derivations_per_token"] =
      static_cast<double>(large.rows.derivations() - large.settled) / std::max(1, large.tokens);
}
BENCHMARK(TimelineTokenAtFiveThousand)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace timeline_bench

