// The herdr client: one request and its answer over the scripted herdr's
// Unix socket (id, line, routing, the waiting request), timed in rounds that
// alternate with a bare line echoed over a Unix socket pair on the same
// io_context (the floor): "x_echo" is what the client adds to a round trip.
#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "bench/bench_ratio.h"
#include "bridges/herdr/bridge/herdr_client.h"
#include "bridges/herdr/testing/scripted_herdr.h"
#include "support/json_library.h"
#include "support/task_handle.h"

namespace herdr_bench {

using namespace varn;
namespace asio = boost::asio;
using local = asio::local::stream_protocol;

void HerdrRequest(benchmark::State& state) {
  asio::io_context ioc;
  herdr::testing::ScriptedHerdr scripted(ioc);
  auto client = herdr::HerdrClient::make(ioc.get_executor(), herdr::HerdrClient::UnixSocket{scripted.socketPath()});
  client->connect();
  const auto runUntil = [&](const support::TaskHandle<void>& task) {
    while (!task.isDone()) {
      ioc.restart();
      ioc.run_one();
    }
  };
  const auto subject = [&] {
    auto task = support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      auto requesting = client->request("session.snapshot", support::Json::object(), std::chrono::seconds(8));
      benchmark::DoNotOptimize(co_await std::move(requesting));
    });
    runUntil(task);
  };
  // The floor: a line of the same length written to one end of a socket
  // pair, echoed by the other, and read back.
  local::socket near(ioc);
  local::socket far(ioc);
  asio::local::connect_pair(near, far);
  const std::string line = R"({"id":"vt-1","method":"session.snapshot","params":{}})" "\n";
  const auto floor = [&] {
    auto task = support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      co_await asio::async_write(near, asio::buffer(line), asio::use_awaitable);
      asio::streambuf in;
      co_await asio::async_read_until(far, in, '\n', asio::use_awaitable);
      co_await asio::async_write(far, in.data(), asio::use_awaitable);
      asio::streambuf back;
      co_await asio::async_read_until(near, back, '\n', asio::use_awaitable);
    });
    runUntil(task);
  };
  bench::compareWithFloors(state, subject, bench::Floor{"echo", floor});
  client->disconnect();
}
BENCHMARK(HerdrRequest)->Iterations(50);

}  // namespace herdr_bench
