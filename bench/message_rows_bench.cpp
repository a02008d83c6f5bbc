// The message rows' work on large inputs, beside floors measured in the same
// run (bench/bench_ratio.h):
//
//   - CappedBody10MB: the shell and body blocks' capped texts of a 10 MB
//     tool output (200 lines, 64,000 bytes kept), against copying the 10 MB
//     (x_copy). Capping stops at its caps, so it costs less than the copy.
//   - DiffBody10MB: the body block's rendering of a 10 MB unified diff:
//     capped, so drawn line by line and never parsed whole, against the same
//     copy (x_copy).
//   - CardUpdateSameBody: a tool card handed a newer value of its call whose
//     10 MB body did not change (the state moved on), against receiving that
//     value (x_copy, the copy the owner hands over; the goal is 2 or less:
//     the card adds one comparison of the body and derives nothing) and
//     against capping the body once (x_derive). Capping reads only up to its
//     caps, so x_derive stays above 1: what the once-per-body derivation
//     saves is the parse and the hunks of a diff body that was not cut.
//   - UserBubbleSameText: a user bubble rebuilt with its unchanged 20 KB
//     Markdown text, against the Markdown verdict of that text alone
//     (x_parse; the goal is well under 1: nothing is parsed again).
//
//   bench_message_rows
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_ratio.h"
#include "ui/conversation/cards/tool_call_card_model.h"
#include "ui/conversation/message/user_message_model.h"

namespace message_rows_bench {

using namespace varn;
using namespace varn::ui::conversation;

std::string bigOutput(std::size_t bytes, bool diff) {
  std::string text = diff ? "--- a/big.txt\n+++ b/big.txt\n@@ -1,100000 +1,100000 @@\n" : "";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += diff ? (i % 3 == 0 ? "+added line " : i % 3 == 1 ? "-removed line " : " context line ") : "output line ";
    text += std::to_string(i);
    text += '\n';
  }
  return text;
}

domain::ToolCallBody body(std::string text, domain::ToolCallBody::Style style) {
  domain::ToolCallBody b;
  b.style = style;
  b.text = std::move(text);
  return b;
}

void CappedBody10MB(benchmark::State& state) {
  const auto b = body(bigOutput(10'000'000, false), domain::ToolCallBody::Style::plain);
  std::string copy;
  bench::compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(CappedBody::of(b)); },
        bench::Floor{"copy", [&] {
                       copy = b.text;
                       benchmark::DoNotOptimize(copy.data());
                     }});
}
BENCHMARK(CappedBody10MB)->Iterations(20)->Unit(benchmark::kMillisecond);

void DiffBody10MB(benchmark::State& state) {
  const auto b = body(bigOutput(10'000'000, true), domain::ToolCallBody::Style::diff);
  std::string copy;
  bench::compareWithFloors(
      state,
        [&] {
          const CappedBody capped = CappedBody::of(b);
          benchmark::DoNotOptimize(BodyBlock::content(b, capped, domain::ToolCallState::done));
        },
        bench::Floor{"copy", [&] {
                       copy = b.text;
                       benchmark::DoNotOptimize(copy.data());
                     }});
}
BENCHMARK(DiffBody10MB)->Iterations(20)->Unit(benchmark::kMillisecond);

void CardUpdateSameBody(benchmark::State& state) {
  renderer::ToolCardModel model;
  model.callID = "c1";
  model.name = "Bash";
  model.title = "Bash";
  model.argsSummary = "cat big.txt";
  model.state = domain::ToolCallState::running;
  model.body = body(bigOutput(10'000'000, false), domain::ToolCallBody::Style::plain);
  ToolCallCardViewModel card(model, std::nullopt, {}, nullptr, ViewTasks{});
  auto running = model;
  auto done = model;
  done.state = domain::ToolCallState::done;
  bool flip = false;
  bench::compareWithFloors(
      state,
      [&] {
        flip = !flip;
        card.update(flip ? done : running, {});
      },
      bench::Floor{"copy", [&] {
                     flip = !flip;
                     const renderer::ToolCardModel received = flip ? done : running;  // a fresh value, as handed over
                     benchmark::DoNotOptimize(received.body->text.data());
                   }},
      bench::Floor{"derive", [&] { benchmark::DoNotOptimize(CappedBody::of(*model.body)); }});
}
BENCHMARK(CardUpdateSameBody)->Iterations(20)->Unit(benchmark::kMillisecond);

void UserBubbleSameText(benchmark::State& state) {
  std::string text;
  for (int i = 0; text.size() < 20'000; ++i) {
    text += "Some **bold** words and a [link](https://example.com/" + std::to_string(i) + ").\n\n";
  }
  UserMessageModel bubble("m1", 0, nullptr, nullptr);
  bubble.update(text, std::string("copy"), true);
  bool flip = false;
  bench::compareWithFloors(
      state,
        [&] {
          flip = !flip;  // the copy text changes, the text does not
          bubble.update(text, std::string(flip ? "copy" : "copy!"), true);
        },
        bench::Floor{"parse", [&] { benchmark::DoNotOptimize(markdown::UserText::markdown(text)); }});
  if (bubble.derivations() != 1) state.SkipWithError("the unchanged text was cut into segments again");
}
BENCHMARK(UserBubbleSameText)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace message_rows_bench
