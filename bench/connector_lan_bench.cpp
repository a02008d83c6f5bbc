// Frames through the LAN relay's hub over in-memory socket pairs, beside a
// floor measured in the same run so that the cost reads as a ratio:
//   - floor: one AES-256-GCM seal plus open of the same payload (what every
//     frame costs the engine anyway);
//   - hub: a sealed frame from a device through the hub to the engine leg,
//     opened, and a sealed reply back through the hub to the device, for 1,
//     16 and 256 device sessions (each on a socket of its own) taking turns.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

#include "connector/lan/lan_hub.h"
#include "connector/transport/session_crypto.h"
#include "support/task_handle.h"

namespace connector_lan_bench {

using namespace varn;
using connector::SessionCrypto::open;
using connector::SessionCrypto::seal;

const support::Bytes kKey(32, 9);

void BM_SealOpenFloor(benchmark::State& state) {
  const support::Bytes plaintext(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(open(seal(plaintext, kKey), kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealOpenFloor)->Arg(100)->Arg(4096)->Arg(262144);

void BM_LanHubRoundTrip(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  const support::Bytes plaintext(static_cast<std::size_t>(state.range(1)), 1);
  boost::asio::io_context ioc;
  auto hub = std::make_shared<connector::LanHub>(ioc.get_executor());
  auto leg = hub->makeEngineLeg();
  std::vector<std::shared_ptr<connector::InMemoryLanSocket>> devices;
  std::vector<support::Uuid> conns;
  for (std::size_t i = 0; i < sessions; ++i) {
    auto [hubSide, device] = connector::LanSocketPair::make();
    hub->attach(hubSide, "device" + std::to_string(i));
    devices.push_back(device);
    conns.push_back(support::Uuid::random());
  }
  std::size_t turn = 0;
  for (auto _ : state) {
    const std::size_t i = turn++ % sessions;
    bool done = false;
    support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      pairing::RelayFrameHeader header;
      header.connID = conns[i];
      co_await devices[i]->send(pairing::RelayFrame::encode(header, seal(plaintext, kKey)));
      auto up = co_await leg->frames().next();
      const auto request = open(up->payload, kKey);
      co_await leg->send(up->header, seal(request, kKey));
      auto down = co_await devices[i]->incoming().next();
      benchmark::DoNotOptimize(open(support::ByteView(*down).subspan(pairing::RelayFrame::headerSize), kKey));
      done = true;
    });
    while (!done) {
      ioc.restart();
      ioc.poll();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(1));
  for (auto& device : devices) device->closeNow();
  ioc.restart();
  ioc.poll();
}
BENCHMARK(BM_LanHubRoundTrip)
    ->ArgsProduct({{1, 16, 256}, {100, 4096, 262144}})
    ->ArgNames({"sessions", "bytes"});

}  // namespace connector_lan_bench
