// Transcript work on large inputs: placing a batch of messages into a long
// transcript, and capping a tool's multi-megabyte output for display.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "domain/tool_call_part.h"
#include "domain/transcript_ordering.h"

namespace domain_transcript_bench {

using namespace varn::domain;

ChatMessage positioned(std::int64_t value) {
  ChatMessage m;
  m.id = "m" + std::to_string(value);
  m.agentID = "a1";
  m.role = MessageRole::agent;
  m.state = MessageState::done;
  m.parts = {MessagePart::text("reply " + std::to_string(value))};
  m.position = TranscriptCoordinate{"epoch", value};
  return m;
}

// A transcript of 10,000 messages with even positions.
std::vector<ChatMessage> transcript() {
  std::vector<ChatMessage> messages;
  messages.reserve(10000);
  for (std::int64_t i = 0; i < 10000; ++i) messages.push_back(positioned(i * 2));
  return messages;
}

// A batch of `size` messages with odd positions spread over the transcript.
std::vector<ChatMessage> batch(std::int64_t size) {
  std::vector<ChatMessage> messages;
  for (std::int64_t i = 0; i < size; ++i) messages.push_back(positioned(((i * 7919) % 10000) * 2 + 1));
  return messages;
}

void BatchInsertion(benchmark::State& state) {
  const auto into = transcript();
  const auto incoming = batch(state.range(0));
  for (auto _ : state) {
    // The store owns its transcript (with room to grow) and moves it in; the
    // copies and the release of the result are not measured.
    state.PauseTiming();
    std::vector<ChatMessage> held;
    held.reserve(into.size() + incoming.size());
    held = into;
    auto arriving = incoming;
    state.ResumeTiming();
    auto result = TranscriptOrdering::insertingBatch(std::move(arriving), std::move(held));
    benchmark::DoNotOptimize(result.data());
    state.PauseTiming();
    result = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BatchInsertion)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same batch one message at a time, for comparison.
void OneByOneInsertion(benchmark::State& state) {
  const auto into = transcript();
  const auto incoming = batch(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto result = into;
    auto arriving = incoming;
    state.ResumeTiming();
    for (auto& message : arriving) result = TranscriptOrdering::inserting(std::move(message), std::move(result)).array;
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(OneByOneInsertion)->Arg(100)->Unit(benchmark::kMicrosecond);

// 10 MB of tool output: many short lines, or one line with no break.
std::string output(bool oneLine) {
  std::string text;
  text.reserve(10 * 1024 * 1024 + 100);
  while (text.size() < 10 * 1024 * 1024) {
    text += oneLine ? "compiling module with a rather long name \xE2\x80\xA6 " : "compiling module \xE2\x80\xA6 ok\n";
  }
  return text;
}

void CapToolOutput(benchmark::State& state) {
  const std::string text = output(state.range(0) == 1);
  const bool diff = state.range(1) == 1;
  for (auto _ : state) {
    auto capped = diff ? ToolCallBody::cappedDiff(text) : ToolCallBody::cappedLines(text);
    benchmark::DoNotOptimize(capped);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(CapToolOutput)
    ->ArgNames({"oneLine", "diff"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace domain_transcript_bench
