// The opencode bridge:
//   - SseParseAndReduce: one "data: " line of a text part's update read as
//     the event stream reads it (the envelope, the event, canonical
//     properties), its session found, and reduced to sync events; timed in
//     rounds that alternate with parsing the same JSON alone (the floor):
//     "x_parse" should stay within 3.
//   - StreamedReply/<bytes>: a reply of that many bytes streamed the way a
//     v1 server does it, the whole part text again every 20 bytes; counts
//     the text bytes the reducer sends to the store for each byte of the
//     reply ("sent_per_reply_byte", 1 when only what is new travels; it would
//     grow with the reply's length if every update resent the whole part).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bridges/opencode/bridge/opencode_reducer.h"
#include "bridges/opencode/bridge/opencode_sse_client.h"
#include "domain/sync_event.h"
#include "support/json_library.h"

namespace opencode_bench {

using namespace varn;
using namespace varn::opencode;
namespace se = domain::sync_event;

domain::TolmSnapshot oneSession() {
  domain::TolmSnapshot snapshot;
  OCSession session;
  session.id = "ses_bench";
  session.title = "bench";
  snapshot.agents.push_back(OpenCodeReducer::mapSession(session, "host"));
  return snapshot;
}

std::string partLine(std::size_t index, const std::string& text) {
  support::Json part = {{"id", "prt_" + std::to_string(index)}, {"type", "text"}, {"text", text},
                        {"messageID", "msg_1"}, {"sessionID", "ses_bench"}};
  support::Json event = {{"type", "message.part.updated"}, {"properties", {{"sessionID", "ses_bench"}, {"part", part}}}};
  return "data: " + event.dump();
}

void SseParseAndReduce(benchmark::State& state) {
  constexpr std::size_t kLines = 4096;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kLines; ++i) {
    lines.push_back(partLine(i, "a reply of ordinary length for the bench, part number " + std::to_string(i)));
  }
  auto reducer = std::make_unique<OpenCodeReducer>();
  reducer->apply(oneSession());
  std::size_t next = 0;
  std::size_t floorNext = 0;
  const auto subject = [&] {
    if (next == lines.size()) {
      reducer = std::make_unique<OpenCodeReducer>();
      reducer->apply(oneSession());
      next = 0;
    }
    const auto parsed = OpenCodeSseClient::parse(lines[next++]);
    const auto session = sessionIDOfEvent(*parsed.event);
    auto events = reducer->apply(*parsed.event, *session);
    benchmark::DoNotOptimize(events);
  };
  const auto floor = [&] {
    const std::string_view line = lines[floorNext++ % lines.size()];
    auto json = support::parseJson(line.substr(6));
    benchmark::DoNotOptimize(json);
  };
  bench::compareWithFloors(state, subject, bench::Floor{"parse", floor});
}
BENCHMARK(SseParseAndReduce)->Iterations(200);

void StreamedReply(benchmark::State& state) {
  const auto replyBytes = static_cast<std::size_t>(state.range(0));
  std::string reply;
  while (reply.size() < replyBytes) reply += "0123456789abcdefghij";
  reply.resize(replyBytes);
  std::size_t sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    OpenCodeReducer reducer;
    reducer.apply(oneSession());
    sent = 0;
    state.ResumeTiming();
    for (std::size_t end = 20; end <= reply.size(); end += 20) {
      support::Json part = {{"id", "prt_1"}, {"type", "text"}, {"text", reply.substr(0, end)},
                            {"messageID", "msg_1"}, {"sessionID", "ses_bench"}};
      const OCEvent event{OCEventType::messagePartUpdated, support::writeJson(support::Json{{"part", part}}), {}};
      for (const auto& out : reducer.apply(event, "ses_bench")) {
        if (const auto* appended = out.as<se::PartAppended>()) sent += appended->part.asText()->content.size();
        if (const auto* delta = out.as<se::MessageDelta>()) sent += delta->delta.text().size();
      }
    }
  }
  state.counters["sent_per_reply_byte"] = static_cast<double>(sent) / static_cast<double>(replyBytes);
}
BENCHMARK(StreamedReply)->Arg(50'000)->Arg(200'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace opencode_bench
