// Bulk transfer over the QUIC connection layer on loopback UDP: one stream,
// the writer awaiting each write (as the library's own callers do), the
// reader crediting as it reads. x_crypto_floor is the throughput as a part of
// what one thread seals and opens with AES-256-GCM in datagram-sized pieces,
// measured in the same run (peer_floors.h).

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "peer-transport/quic_endpoint.h"
#include "peer-transport/quic_stream.h"
#include "peer_floors.h"

namespace peer_transport_bench {

using namespace varn::peer_transport;

struct Transfer {
  boost::asio::io_context io;
  std::unique_ptr<QuicEndpoint> server;
  std::unique_ptr<QuicEndpoint> client;
  std::shared_ptr<QuicConnection> clientConnection;
  std::shared_ptr<QuicConnection> serverConnection;
  std::shared_ptr<QuicStream> stream;
  std::shared_ptr<QuicStream> incoming;

  explicit Transfer(std::uint64_t streamWindow = TransportSettings{}.streamWindow) {
    EndpointConfig serverConfig(SecretKey::generate());
    serverConfig.transport.streamWindow = streamWindow;
    server = std::make_unique<QuicEndpoint>(io, serverConfig);
    EndpointConfig clientConfig(SecretKey::generate());
    clientConfig.transport.countLosses = true;  // as a dialling peer's endpoint does
    client = std::make_unique<QuicEndpoint>(io, clientConfig);
    auto serverPath = server->bindUdp(PacketAddress::loopbackV4());
    auto clientPath = client->bindUdp(PacketAddress::loopbackV4());
    server->onIncoming([this](std::shared_ptr<QuicConnection> connection) {
      serverConnection = connection;
      connection->onIncomingStream([this](std::shared_ptr<QuicStream> s) { incoming = s; });
    });
    clientConnection = client->connect(server->id(), clientPath, serverPath->localAddress());
    clientConnection->openStream([this](OpenResult result) { stream = std::get<std::shared_ptr<QuicStream>>(result); });
    while (!stream) io.run_one();
  }

  ~Transfer() {
    stream.reset();
    incoming.reset();
    clientConnection.reset();
    serverConnection.reset();
    client.reset();
    server.reset();
    io.restart();
    while (io.poll() > 0) io.restart();
  }

  // Moves `total` bytes in `chunk`-sized writes and waits until all are read.
  void move(std::size_t total, std::size_t chunk) {
    std::size_t written = 0;
    std::size_t read = 0;
    bool writing = false;
    bool reading = false;
    const std::vector<std::uint8_t> block(chunk, 0x5A);
    while (read < total) {
      if (!writing && written < total) {
        writing = true;
        stream->write(block, [&](std::optional<StreamError>) {
          written += chunk;
          writing = false;
        });
      }
      if (!reading && incoming) {
        reading = true;
        incoming->read(1 << 20, [&](StreamRead r) {
          if (auto* d = std::get_if<StreamData>(&r)) read += d->bytes.size();
          reading = false;
        });
      }
      io.run_one();
    }
  }
};

void BM_QuicBulkTransfer(benchmark::State& state) {
  Transfer transfer(static_cast<std::uint64_t>(state.range(1)));
  const std::size_t total = 16 * 1024 * 1024;
  const auto chunk = static_cast<std::size_t>(state.range(0));
  const double floor = peer_floors::aesGcmSealOpenBytesPerSecond(peer_floors::kDatagramBytes);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) transfer.move(total, chunk);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.counters["x_crypto_floor"] = static_cast<double>(state.iterations() * total) / took.count() / floor;
  const auto stats = transfer.clientConnection->stats();
  state.counters["lost"] = static_cast<double>(stats.lostPackets);
  state.counters["datagrams"] = static_cast<double>(stats.datagramsSent);
}
BENCHMARK(BM_QuicBulkTransfer)
    ->Args({16 * 1024, 256 * 1024})
    ->Args({256 * 1024, 256 * 1024})
    ->Args({16 * 1024, 64 * 1024})
    ->Unit(benchmark::kMillisecond);

}  // namespace peer_transport_bench
