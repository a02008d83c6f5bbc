// Frames through the WebSocket relay leg on loopback, beside a floor measured
// in the same run so that the leg's own cost reads as a ratio:
//   - floor "socket": the frame's encoded bytes sent over a bare net/
//     WebSocket connection to the test relay and its echo received;
//   - the leg: `URLSessionRelayLeg::send` of the same frame (probes on, the
//     connector leg's timing) to the same relay, and the echo taken from the
//     leg's `frames()`: its write queue with a deadline per write, the receive
//     path, the frame queue and the hand-over to the consumer.
// The relay routes each frame by its connection id back to the connection it
// came from, so both sides do the same server work.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>

#include "bench/bench_ratio.h"
#include "connector/transport/relay_websocket_transport.h"
#include "connector/transport/tests/relay_test_peer.h"
#include "net/websocket_connection.h"
#include "pairing/relay_frame.h"
#include "support/task_handle.h"

namespace connector_transport_leg_bench {

using namespace varn;
using connector::testing::RelayTestPeer;
using support::Task;

// Runs the task on `ioc` (blocking on the loopback sockets) to its end.
template <class T>
T runTask(boost::asio::io_context& ioc, Task<T> task) {
  std::optional<T> result;
  std::exception_ptr error;
  support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    try {
      result.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
  });
  while (!result && !error) {
    ioc.restart();
    ioc.run_one();
  }
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

void BM_RelayLegEcho(benchmark::State& state) {
  const support::Bytes payload(static_cast<std::size_t>(state.range(0)), 7);
  boost::asio::io_context ioc;
  RelayTestPeer peer(ioc, {});
  peer.keepMessages = false;

  connector::RelayWebSocketSettings settings;
  settings.observationReport = [](connector::ObservationFields) {};
  connector::URLSessionRelayTransport relay(peer.origin(), "cdc-0123456789abcdef", "token",
                                            net::LegProbeMode::enabled, settings);
  std::shared_ptr<connector::RelayLeg> leg = runTask(ioc, relay.connectorLeg());

  auto bare = net::WebSocketConnection::start(ioc.get_executor(), peer.origin() + "/connect/bench?token=t",
                                              {.maxMessageBytes = 64 * 1024 * 1024});
  runTask(ioc, [&]() -> Task<bool> {
    co_await bare->send(support::toBytes(R"({"role":"connector"})"), true);
    co_return true;
  }());

  pairing::RelayFrameHeader legHeader;
  legHeader.connID = support::Uuid::random();
  pairing::RelayFrameHeader bareHeader;
  bareHeader.connID = support::Uuid::random();
  peer.bind(legHeader.connID, 0);
  peer.bind(bareHeader.connID, 1);
  const support::Bytes encoded = pairing::RelayFrame::encode(bareHeader, payload);

  const auto throughLeg = [&] {
    runTask(ioc, [&]() -> Task<bool> {
      support::Bytes body = payload;
      co_await leg->send(legHeader, std::move(body));
      auto echoed = co_await leg->frames().next();
      benchmark::DoNotOptimize(echoed);
      co_return echoed.has_value();
    }());
  };
  const auto throughSocket = [&] {
    runTask(ioc, [&]() -> Task<bool> {
      support::Bytes bytes = encoded;
      co_await bare->send(std::move(bytes), false);
      auto echoed = co_await bare->receive();
      benchmark::DoNotOptimize(echoed);
      co_return true;
    }());
  };
  bench::compareWithFloors(state, throughLeg, bench::Floor{"socket", throughSocket});
  state.SetBytesProcessed(state.iterations() * state.range(0));

  runTask(ioc, [&]() -> Task<bool> {
    co_await leg->close();
    co_return true;
  }());
  bare->close(net::webSocketCloseNormal);
}
BENCHMARK(BM_RelayLegEcho)->Arg(100)->Arg(4096)->Arg(262144)->ArgName("bytes")->Iterations(200);

}  // namespace connector_transport_leg_bench
