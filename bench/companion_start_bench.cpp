// The companion's start-up: the real varn-kiv program (this build's, offscreen,
// a fresh instance directory each round) from its start to its control socket
// answering, with all four ecosystems installed and discovered: the scripted
// Happy agent daemon on the home's agent socket, the scripted Paseo daemon
// behind a forwarder on Paseo's fixed port 6767, the scripted herdr on its
// socket, and the scripted opencode server behind a forwarder on opencode's
// first port 4096. Counters, the median of the rounds: "ready_ms" (to the
// control socket answering; the launch's discovery of the four comes before
// it) and "probed_ms" (to the logged probes having said all four healthy). The
// product's feature runtime admits Paseo only, so Paseo is the one bridge
// built. Needs ports 4096 and 6767 free on the loopback address.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <thread>

#include "app/shell/tests/program_process.h"
#include "bridges/happy/scripted-daemon/happy_mock_daemon.h"
#include "bridges/herdr/testing/scripted_herdr.h"
#include "bridges/opencode/testing/scripted_opencode_server.h"
#include "bridges/paseo/testing/scripted_paseo_daemon.h"
#include "support/task_handle.h"

namespace companion_start_bench {

using namespace varn;
using namespace varn::app::program_process;
using boost::asio::ip::tcp;

// Forwards every connection to a fixed loopback port to another one.
class Forwarder {
 public:
  Forwarder(boost::asio::io_context& ioc, std::uint16_t from, std::uint16_t to)
      : ioc_(ioc), acceptor_(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), from)), to_(to) {
    accept();
  }

 private:
  struct Pipe : std::enable_shared_from_this<Pipe> {
    explicit Pipe(boost::asio::io_context& ioc) : a(ioc), b(ioc) {}
    tcp::socket a;
    tcp::socket b;
    std::array<char, 16384> ab{};
    std::array<char, 16384> ba{};
    void pump(tcp::socket& from, tcp::socket& to, std::array<char, 16384>& buffer) {
      auto self = shared_from_this();
      from.async_read_some(boost::asio::buffer(buffer), [self, &from, &to, &buffer](boost::system::error_code error,
                                                                                      std::size_t n) {
        if (error) return self->close();
        boost::asio::async_write(to, boost::asio::buffer(buffer.data(), n),
                                 [self, &from, &to, &buffer](boost::system::error_code written, std::size_t) {
                                   if (written) return self->close();
                                   self->pump(from, to, buffer);
                                 });
      });
    }
    void close() {
      boost::system::error_code ignored;
      a.close(ignored);
      b.close(ignored);
    }
  };

  void accept() {
    auto pipe = std::make_shared<Pipe>(ioc_);
    acceptor_.async_accept(pipe->a, [this, pipe](boost::system::error_code error) {
      if (error) return;
      pipe->b.async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), to_),
                            [pipe](boost::system::error_code connected) {
                              if (connected) return pipe->close();
                              pipe->pump(pipe->a, pipe->b, pipe->ab);
                              pipe->pump(pipe->b, pipe->a, pipe->ba);
                            });
      accept();
    });
  }

  boost::asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t to_;
};

// Each of the four ecosystems logged healthy (a probe record is one
// ecosystem's outcome, written when it changes).
bool fourHealthy(const std::string& log) {
  for (const char* eco : {"happy healthy", "paseo healthy", "herdr healthy", "opencode healthy"}) {
    bool seen = false;
    for (auto at = log.find("\"ecosystemProbe\""); at != std::string::npos && !seen;
         at = log.find("\"ecosystemProbe\"", at + 1)) {
      const auto begin = log.rfind('\n', at);
      const auto from = begin == std::string::npos ? 0 : begin;
      seen = log.substr(from, at - from).find(eco) != std::string::npos;
    }
    if (!seen) return false;
  }
  return true;
}

void StartToReadyWithFourEcosystems(benchmark::State& state) {
  TempHome home;
  const fs::path agent = home.path / ".happy" / "agent";
  fs::create_directories(agent);
  { std::ofstream(agent / "token") << "bench-token"; }

  boost::asio::io_context ioc;
  herdr::testing::ScriptedHerdr herdr(ioc);
  opencode::testing::ScriptedOpenCodeServer openCode(ioc);
  openCode.actAsV1();
  paseo::testing::ScriptedPaseoDaemon paseoDaemon(ioc);
  std::optional<Forwarder> paseoPort;
  std::optional<Forwarder> openCodePort;
  try {
    paseoPort.emplace(ioc, 6767, paseoDaemon.port());
    openCodePort.emplace(ioc, 4096, openCode.port());
  } catch (const std::exception& error) {
    state.SkipWithError((std::string("ports 6767 and 4096 are needed free: ") + error.what()).c_str());
    return;
  }
  std::shared_ptr<happy::testing::HappyMockDaemon> happyDaemon;
  happy::testing::HappyMockOptions happyOptions;
  happyOptions.socketPath = (agent / "h.sock").string();
  happyOptions.token = "bench-token";
  happyOptions.seedAgents = 3;
  // A named options object: g++ 12 frees a braced temporary in a co_await's arguments twice.
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
    happyDaemon = co_await happy::testing::HappyMockDaemon::start(ioc.get_executor(), happyOptions);
  });
  while (!happyDaemon) ioc.run_for(std::chrono::milliseconds(5));
  auto guard = boost::asio::make_work_guard(ioc);
  std::thread servers([&] { ioc.run(); });

  std::vector<double> ready;
  std::vector<double> discovered;
  int round = 0;
  for (auto _ : state) {
    const fs::path instance = home.path / ("instance-" + std::to_string(round++));
    const auto started = std::chrono::steady_clock::now();
    Child child = start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, home,
                        {"--kiv-instance-directory", instance.string(), "--herdr-socket", herdr.socketPath(),
                         "--opencode-port", "4096"});
    if (child.pid < 0) {
      state.SkipWithError("varn-kiv did not start");
      break;
    }
    // Ready: the control socket answers "status".
    const bool up = waitUntil(
        [&] { return controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "status"}}).answered; }, 60s);
    const auto answering = std::chrono::steady_clock::now();
    const bool all = waitUntil([&] { return fourHealthy(logText(instance / "Logs")); }, 60s);
    const auto probed = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    wait(child, 30s);
    const std::string err = readAll(child.stderrFd);
    if (!up || !all) {
      const fs::path kept = fs::temp_directory_path() / "companion_start_bench.log";
      std::ofstream(kept) << logText(instance / "Logs") << err;
      state.SkipWithError(("not ready or not all four discovered; the log is in " + kept.string()).c_str());
      break;
    }
    const double readyMs = std::chrono::duration<double, std::milli>(answering - started).count();
    ready.push_back(readyMs);
    discovered.push_back(std::chrono::duration<double, std::milli>(probed - started).count());
    state.SetIterationTime(readyMs / 1000);
  }
  guard.reset();
  ioc.stop();
  servers.join();
  const auto median = [](std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["ready_ms"] = median(ready);
  state.counters["probed_ms"] = median(discovered);
}
BENCHMARK(StartToReadyWithFourEcosystems)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace companion_start_bench
