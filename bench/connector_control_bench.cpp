// The local control socket and the peer path's writes, each beside its floor
// in the same run:
//   BM_ControlStatus/1 and /16: "status" answered by the server over a
//     started engine, with 1 or 16 clients connected at once, against the
//     bare connect-write-read round trip on a listener of the same kind whose
//     handler answers a fixed line ("bare").
//   BM_PeerJournaledWrites: a peer message send through the engine's peer
//     operations (journaled, bridge tunnel, store, fake host) against the
//     bare journal's begin and finish of one entry ("journal").
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

#include "bench/bench_ratio.h"
#include "connector/control/control_socket_listener.h"
#include "connector/control/control_socket_server.h"
#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/connector_engine.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/peer/peer_operations.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "host-testing/fake_tolm_host.h"
#include "peer-engine/peer_engine.h"

namespace connector_control_bench {

namespace fs = std::filesystem;
using namespace varn;
using namespace varn::connector;

// Scratch directory with a short absolute path, because a Unix socket path must fit the small
// fixed array in sockaddr_un. A name here takes 21 bytes, and "/connector.sock" brings it to 36.
struct ShortTemp {
  ShortTemp() {
    std::string pattern = "/tmp/varn-ctlb-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real directory name only after this
    // call succeeds.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~ShortTemp() {
    // The error_code overload reports failure through its argument, so a failed removal doesn't
    // throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// Returns a connected descriptor that the caller must close, or -1 when the connect fails.
int connectTo(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds. The address was zeroed above, so the path
  // stays NUL-terminated.
  path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// `clients` connections opened at once, each sends the line, then every
// answer is read to its end. False when one went wrong.
bool roundTrips(const fs::path& path, int clients, const std::string& line) {
  // Holds each descriptor that connected, even if its send failed, so the read loop below also
  // closes it.
  std::vector<int> fds;
  bool ok = true;
  for (int i = 0; i < clients; ++i) {
    const int fd = connectTo(path);
    if (fd < 0 || ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) ok = false;
    if (fd >= 0) fds.push_back(fd);
  }
  char buffer[4096];
  for (const int fd : fds) {
    std::size_t total = 0;
    // An answer has no length or terminator checked here: it ends when recv returns 0 or an error.
    // The peer must therefore close the connection after answering, or this loop keeps waiting.
    while (true) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    // Any non-empty answer passes; its content is not compared.
    ok = ok && total > 0;
    ::close(fd);
  }
  return ok;
}

void BM_ControlStatus(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  // Declared first so that it is destroyed last, after the listeners and the harness that use the
  // directory.
  ShortTemp temp;
  engine_fakes::Harness h;
  h.engine->start();
  h.poll();
  ControlSocketServer::Wiring wiring;
  wiring.discovery = h.discovery;
  wiring.socketPath = temp.path / "connector.sock";
  wiring.bridging = h.bridging;
  // Leaves room above the largest run, which opens 16 connections at once.
  wiring.connectionLimit = 64;
  auto server = std::make_shared<ControlSocketServer>(*h.engine, wiring);
  server->start();
  const std::string fixed = R"({"ok":true})";
  ControlSocketListener bare(
      h.ioc.get_executor(), h.clock, temp.path / "bare.sock",
      [](support::Bytes) -> support::Task<ControlResponse> { co_return ControlResponse::success({'{', '}'}); });
  bare.start();
  // Keeps run() from returning while no handler is pending, as between two rounds.
  auto work = boost::asio::make_work_guard(h.ioc);
  // A poll that runs out of work leaves the context stopped, and run() would then return at once.
  h.ioc.restart();
  // The round trips block in connect and recv on the benchmark's thread, so the handlers need a
  // thread of their own to answer them.
  std::thread io([&] { h.ioc.run(); });
  const std::string status = "{\"v\":1,\"action\":\"status\"}\n";
  bool ok = true;
  varn::bench::compareWithFloors(
      state, [&] { ok = roundTrips(wiring.socketPath, clients, status) && ok; },
      varn::bench::Floor{"bare", [&] { ok = roundTrips(temp.path / "bare.sock", clients, status) && ok; }});
  if (!ok) state.SkipWithError("a round trip failed");
  server->stop();
  bare.stop();
  // The loop's thread uses h by reference, so it is joined before h goes out of scope. stop()
  // makes run() return even if handlers are still queued.
  work.reset();
  h.ioc.stop();
  io.join();
}
// Wall time is used because the serving happens on the loop's thread, which the benchmark thread's
// CPU time would leave out.
BENCHMARK(BM_ControlStatus)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PeerJournaledWrites(benchmark::State& state) {
  ShortTemp temp;
  engine_fakes::Harness::Options options;
  options.config.messageWriteDirectory = temp.path / "MessageOperations";
  options.services = {
      options.slots.peer.filledBy(PeerOperations::maker({options.slots.pairing, options.slots.paseoPlanWrites, {}}))};
  // Takes the options by move, so the services above must already have been built from
  // options.slots.
  engine_fakes::Harness h(std::move(options));
  h.engine->start();
  h.poll();
  domain::HostDescriptor descriptor;
  descriptor.id = "host-1";
  descriptor.name = "Paseo";
  descriptor.payload = domain::pairing::DirectWebSocket{"ws://127.0.0.1:7777/daemon"};
  domain::TolmSnapshot initial;
  domain::AgentSummary agent;
  agent.id = "a1";
  agent.hostID = "host-1";
  agent.status = domain::AgentStatus::idle;
  initial.agents.push_back(agent);
  auto host = host_testing::FakeTolmHost::make(descriptor, std::move(initial), {}, {},
                                               domain::HostCapabilities::structuredPermissions, h.clock);
  auto tunnel = h.run(BridgeTunnel::make(h.ioc.get_executor(), h.clock, host,
                                         [](const std::string&, const std::map<std::string, std::string>&) {}));
  // Moves the harness's clock past the fake host's connect pause, without a real wait, before
  // state is pushed through the host.
  h.advance(host_testing::FakeTolmHost::kConnectPause);
  domain::ThreadControlState idle;
  idle.activeTurnIDs.emplace();
  idle.pendingPermissionIDs.emplace();
  host->push(domain::SyncEvent{domain::sync_event::ControlObserved{"a1", idle}});
  h.poll();
  h.engine->registerBridge(Ecosystem::paseo, tunnel);
  h.poll();
  peer_engine::PeerEngine& peer = *h.engine->peer();
  // Sits in its own directory beside the engine's, under the same temporary root, so both sides
  // write to the same place on disk without sharing entries.
  MessageDeliveryJournal journal(temp.path / "Bare", support::systemClock());
  const support::Bytes payload(300, 'p');
  // Shared by both sides and raised on each use, so no key repeats: a send takes m-0, and a floor
  // run right after it takes bare-1.
  std::int64_t n = 0;
  bool ok = true;
  varn::bench::compareWithFloors(
      state,
      [&] {
        const domain::ReceiptState sent =
            h.run(peer.sendIrohMessage("a1", "m-" + std::to_string(n++), "hi", {}, payload, "phone"));
        ok = ok && sent == domain::ReceiptState::accepted;
      },
      varn::bench::Floor{"journal", [&] {
                           const std::string key = "bare-" + std::to_string(n++);
                           const support::Uuid ticket = support::Uuid::random();
                           // begin and finish name the same key and ticket, so each floor run
                           // opens one new entry and completes it with an 8-byte result.
                           h.run(journal.begin(key, ticket, payload, false, std::nullopt));
                           h.run(journal.finish(key, ticket, support::Bytes(8, 'r'), false));
                         }});
  if (!ok) state.SkipWithError("a send was not accepted");
  state.SetItemsProcessed(state.iterations());
  // Stopping the tunnel runs on the harness's loop, so it comes before the harness itself is
  // stopped.
  h.run(tunnel->stop());
  h.stop();
}
BENCHMARK(BM_PeerJournaledWrites)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace connector_control_bench
