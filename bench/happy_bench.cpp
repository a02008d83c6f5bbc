// The Happy agent daemon bridge's costs, each beside the floor it is read
// against in the same run:
//
//   - projecting the scripted daemon's seeded journal (many lanes over many
//     days) onto a fresh projection state, against decoding the same journal
//     entries alone;
//   - the shared event-stream parser fed that journal's stream one byte at a
//     time, against the whole buffer at once and against the chunks the
//     daemon writes (one per entry) (goal: at most 2x);
//   - one one-shot request (GET /v0/config) through the bridge to the
//     scripted daemon on a Unix socket, against a bare round trip of the same
//     bytes on a Unix socket to a server that answers at once.
//
// Each benchmark times its subject and its floor in alternating rounds
// (bench/bench_ratio.h) and reports "x_<floor>", the subject's best time over
// the floor's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bridges/happy/agent-socket/agent_projector.h"
#include "bridges/happy/agent-socket/agent_records.h"
#include "bridges/happy/agent-socket/agent_socket_bridge.h"
#include "bridges/happy/scripted-daemon/happy_mock_daemon.h"
#include "bridges/happy/scripted-daemon/happy_mock_seed.h"
#include "bridges/happy/scripted-daemon/happy_mock_wire.h"
#include "net/sse_parser.h"
#include "support/task_handle.h"

namespace happy_bench {

namespace happy = varn::happy;
namespace asio = boost::asio;
using varn::support::Task;
using Local = asio::local::stream_protocol;

// --- the seeded journal ------------------------------------------------------------------

struct Journal {
  std::vector<std::string> cursors;
  std::vector<std::string> types;
  std::vector<std::string> data;  // each entry's data line, as the daemon sends it
  std::string stream;             // the entries as one event stream
  std::vector<std::size_t> chunkEnds;  // where each entry's frame ends in it (the daemon's chunks)

  Journal(std::int64_t lanes, std::int64_t days) {
    const auto seed = happy::testing::HappyMockSeed::generate(lanes, days, varn::support::Date::fromUnixSeconds(1.8e9));
    for (const auto& event : seed.events) {
      cursors.push_back(event.cursor);
      types.push_back(event.type);
      data.push_back("{\"cursor\":\"" + event.cursor + "\",\"occurredAt\":" + std::to_string(event.occurredAtMs) +
                     ",\"payload\":" + event.payloadJSON + ",\"type\":\"" + event.type + "\"}");
      stream += happy::testing::MockWire::sseFrame(event.cursor, event.type, data.back());
      chunkEnds.push_back(stream.size());
    }
  }
};

const Journal& journal() {
  static const Journal seeded(24, 30);
  return seeded;
}

void ProjectorApply(benchmark::State& state) {
  const Journal& j = journal();
  const happy::AgentProjector::State initial = happy::AgentProjector::State::make(
      happy::AgentSnapshot::from(*happy::AgentJSON::parse(R"({"cursor":"0"})", happy::kAgentDocument)),
      std::string(happy::AgentProjector::kMachineID));
  std::size_t changes = 0;
  const double best = varn::bench::compareWithFloors(
      state,
      [&] {
        happy::AgentProjector::State projection = initial;
        for (std::size_t i = 0; i < j.data.size(); ++i) {
          const auto envelope = happy::AgentEventEnvelope::make(j.cursors[i], j.types[i], j.data[i]);
          changes += happy::AgentProjector::applyEnvelope(*envelope, projection).size();
        }
        benchmark::DoNotOptimize(projection);
      },
      varn::bench::Floor{"decode", [&] {
                           for (std::size_t i = 0; i < j.data.size(); ++i) {
                             auto envelope = happy::AgentEventEnvelope::make(j.cursors[i], j.types[i], j.data[i]);
                             benchmark::DoNotOptimize(envelope);
                           }
                         }});
  state.counters["entries"] = static_cast<double>(j.data.size());
  state.counters["entries_per_s"] = static_cast<double>(j.data.size()) / best;
  benchmark::DoNotOptimize(changes);
}
BENCHMARK(ProjectorApply)->Iterations(20)->Unit(benchmark::kMillisecond);

void SseParserByteSegments(benchmark::State& state) {
  const std::string& stream = journal().stream;
  const std::vector<std::size_t>& chunkEnds = journal().chunkEnds;
  const auto count = [](varn::net::SseFrameParser& parser, std::string_view segment) {
    return parser.feed(segment).size();
  };
  std::size_t frames = 0;
  varn::bench::compareWithFloors(
      state,
      [&] {
        varn::net::SseFrameParser parser(varn::net::SseFrameParser::Options{});
        for (std::size_t i = 0; i < stream.size(); ++i) frames += count(parser, std::string_view(stream).substr(i, 1));
      },
      varn::bench::Floor{"whole", [&] {
                           varn::net::SseFrameParser parser(varn::net::SseFrameParser::Options{});
                           frames += count(parser, stream);
                         }},
      varn::bench::Floor{"chunks", [&] {
                           varn::net::SseFrameParser parser(varn::net::SseFrameParser::Options{});
                           std::size_t from = 0;
                           for (const std::size_t end : chunkEnds) {
                             frames += count(parser, std::string_view(stream).substr(from, end - from));
                             from = end;
                           }
                         }});
  state.counters["bytes"] = static_cast<double>(stream.size());
  benchmark::DoNotOptimize(frames);
}
BENCHMARK(SseParserByteSegments)->Iterations(20)->Unit(benchmark::kMillisecond);

// --- one request over a Unix socket ----------------------------------------------------

// Runs `task` to its end on `ioc`.
template <class T>
T run(asio::io_context& ioc, Task<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  varn::support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    try {
      result.emplace(co_await std::move(task));
    } catch (...) {
      failure = std::current_exception();
    }
  });
  while (!result && !failure) {
    ioc.restart();
    ioc.run_one();
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// A server that answers every connection with the same bytes once it has the head.
Task<void> answerAll(std::shared_ptr<Local::acceptor> acceptor, std::string answer) {
  for (;;) {
    Local::socket socket = co_await acceptor->async_accept(asio::use_awaitable);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const std::size_t n = co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      head.append(buffer, n);
    }
    co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
    socket.close();
  }
}

Task<std::size_t> bareRoundTrip(std::string path, std::string request) {
  Local::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(Local::endpoint(path), asio::use_awaitable);
  co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
  std::string answer;
  char buffer[4096];
  for (;;) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    answer.append(buffer, n);
    if (error) break;
  }
  co_return answer.size();
}

void DaemonRequest(benchmark::State& state) {
  char pattern[] = "/tmp/happy-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  asio::io_context ioc;
  happy::testing::HappyMockOptions options;
  options.socketPath = dir + "/h.sock";
  options.token = "bench-token";
  auto daemon = run(ioc, happy::testing::HappyMockDaemon::start(ioc.get_executor(), options));
  auto bridge = happy::AgentSocketBridge::withToken(ioc.get_executor(), options.socketPath, options.token,
                                                    happy::AgentSocketBridge::ReconnectPolicy::standard(), nullptr);

  const std::string barePath = dir + "/bare.sock";
  auto acceptor = std::make_shared<Local::acceptor>(ioc, Local::endpoint(barePath));
  const std::string answer =
      happy::testing::MockWire::httpResponse(200, "application/json", happy::testing::HappyMockCore::configBody());
  auto server = varn::support::spawn(ioc.get_executor(), answerAll(acceptor, answer));
  const std::string request = happy::AgentSocketBridge::requestHead("GET", "/v0/config", options.token, std::nullopt);

  std::size_t models = 0;
  varn::bench::compareWithFloors(
      state, [&] { models += run(ioc, bridge->config()).models.size(); },
      varn::bench::Floor{"bare", [&] { models += run(ioc, bareRoundTrip(barePath, request)); }});
  benchmark::DoNotOptimize(models);

  server.cancel();
  acceptor->close();
  daemon->stop();
  ioc.restart();
  ioc.poll();
  std::filesystem::remove_all(dir);
}
BENCHMARK(DaemonRequest)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace happy_bench

BENCHMARK_MAIN();
