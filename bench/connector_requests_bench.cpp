// The command road: a sendMessage sealed by a device on the LAN hub, opened
// and admitted by the real ingress, scheduled, routed to the command handler,
// handed to the bridge tunnel and its conversation store, answered at once by
// the fake host, and the receipt delivered and sealed back to the device;
// beside a floor measured in the same run: what any command costs at least
// (one AES-256-GCM open, a JSON decode, a JSON encode and an AES-256-GCM seal
// of the same command bytes).
//   - BM_SendMessageRoad: per command, with 1 and 16 devices taking turns:
//     best time and ratio to the floor;
//   - BM_SendMessageLatency: latency from send to opened receipt, p50 and p99
//     over the run with the floor timed beside every command (x_p50, x_p99:
//     the road's p50 and p99 over the floor's p50; goal 2 and 3), split by
//     the records the road writes, and the device's own share of it (its
//     encode and seal of the command and its open of the receipt: device_us,
//     and device_share of the road's p50); the commands are sent from a task
//     on the loop, as the companion's threads run it;
//   - BM_SendMessageLatencyPolled: the same, driven by polling the loop from
//     outside, as the program's other roads are;
//   - BM_BranchCatalogRoad: a branch catalog request at 10, 500 and 5,000
//     branches against the bare git commands it stands on.
//
//   bench_connector --benchmark_filter='SendMessage|BranchCatalog'
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/git_bench_support.h"
#include "connector/engine/creation_bindings.h"
#include "connector/model/data_plane_codec.h"
#include "connector/requests/tests/request_road.h"
#include "connector/transport/session_crypto.h"
#include "support/json_codec.h"
#include "support/parked_task.h"

namespace connector_requests_bench {

using namespace varn;
using namespace request_road;
using connector::SessionCrypto::open;
using connector::SessionCrypto::seal;

const support::Bytes kFloorKey(32, 9);

std::string commandText(std::uint64_t n) {
  const support::Bytes bytes = connector::DataPlaneCodec::encodeCommand(
      domain::SendMessageCommand{"a1", "please run the tests", {}, "m-" + std::to_string(n)},
      connector::Ecosystem::paseo);
  return std::string(bytes.begin(), bytes.end());
}

// What a command costs at least: open, decode, encode, seal.
auto commandFloor(const support::Bytes& sealed) {
  return bench::Floor{"openDecodeEncodeSeal", [&sealed] {
                        const support::Bytes plain = open(sealed, kFloorKey);
                        const support::Json json = support::parseJson(
                            std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
                        const std::string text = support::writeJson(json);
                        benchmark::DoNotOptimize(
                            seal(support::Bytes(text.begin(), text.end()), kFloorKey));
                      }};
}

struct CommandRoad {
  // The frames reach the real ingress with no recording layer between the
  // pump and it, as in production.
  explicit CommandRoad(std::size_t devices) : road(nullptr, false) {
    // The harness keeps nothing per command: its log sink, frame recorder
    // and fake host would otherwise copy each record, frame and command
    // inside the road's time and grow their lists (a copy of all of them,
    // now and then, and fresh heap pages) for as long as the run lasts.
    road.harness().log->keepRecords = false;
    road.start();
    road.attachPaseoHost();
    road.host->setKeepCommands(false);
    for (std::size_t i = 0; i < devices; ++i) {
      road.addDevice();
      seqs.push_back(0);
    }
  }
  // The next device's command as it leaves the device: encoded and sealed
  // with its key, with the sequence number it goes under; the time of that
  // work is added to `deviceMicros` when given.
  struct Outgoing {
    Device& device;
    support::Bytes sealed;
    std::uint32_t seq;
  };
  Outgoing prepare(double* deviceMicros) {
    const std::size_t index = turn++ % seqs.size();
    Device& device = road.road.devices[index];
    const auto start = std::chrono::steady_clock::now();
    const std::string text = commandText(next++);
    support::Bytes sealed = seal(support::Bytes(text.begin(), text.end()), device.session.key.bytes());
    if (deviceMicros) {
      *deviceMicros +=
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    return {device, std::move(sealed), seqs[index]++};
  }
  // One command from the next device, until its receipt arrives.
  Device& command(double* deviceMicros = nullptr) {
    Outgoing outgoing = prepare(deviceMicros);
    const std::size_t before = outgoing.device.inbox->size();
    road.sendPayload(outgoing.device, std::move(outgoing.sealed), outgoing.seq);
    road.road.waitUntil([&] { return outgoing.device.inbox->size() > before; });
    return outgoing.device;
  }
  RequestRoad road;
  std::vector<std::uint32_t> seqs;
  std::size_t turn = 0;
  std::uint64_t next = 0;
};

void BM_SendMessageRoad(benchmark::State& state) {
  CommandRoad road(static_cast<std::size_t>(state.range(0)));
  const std::string text = commandText(0);
  const support::Bytes sealed = seal(support::Bytes(text.begin(), text.end()), kFloorKey);
  bench::compareWithFloors(state, [&] { road.command(); }, commandFloor(sealed));
}
BENCHMARK(BM_SendMessageRoad)->Arg(1)->Arg(16)->ArgName("devices")->Iterations(20);

// Where the time of one command goes, read from the records the road writes
// (a hook on the engine's log sink): the completion record's `durationMs` and
// `sourceMs`, the downlink records' `queueMs` and `writeMs` (written only for
// traced replies: a command receipt has none, so their counts say 0), all
// whole milliseconds on the engine's clock; and, in wall time, when the
// completion record arrives: send -> "serviceCompleted" (ingress, scheduler,
// handler, bridge tunnel, store, host, encode, queued) and from there to the
// receipt opened at the device (send order, seal, leg write, hub, open).
struct LatencySplit {
  using Instant = std::chrono::steady_clock::time_point;
  std::optional<Instant> completed;
  std::vector<double> durationMs, sourceMs, queueMs, writeMs;

  // Room for the whole run: the hook runs inside the road's time.
  void reserve(std::size_t commands) {
    for (auto* values : {&durationMs, &sourceMs, &queueMs, &writeMs}) values->reserve(commands);
  }

  static std::optional<double> field(const observability::LogRecord& record, const char* key) {
    const auto it = record.fields.find(key);
    if (it == record.fields.end()) return std::nullopt;
    const auto* value = std::get_if<observability::PublicValue>(&it->second);
    if (!value) return std::nullopt;
    // Read without the locale (std::stod goes through it): this runs inside
    // the road's time.
    double number = 0;
    const char* end = value->text.data() + value->text.size();
    if (std::from_chars(value->text.data(), end, number).ec != std::errc{}) return std::nullopt;
    return number;
  }
  void write(const observability::LogRecord& record) {
    if (record.event == "serviceCompleted") {
      // Looked up once: this hook runs inside the road's time.
      if (const std::optional<double> source = field(record, "sourceMs")) {
        completed = std::chrono::steady_clock::now();
        durationMs.push_back(static_cast<double>(record.durationMs.value_or(0)));
        sourceMs.push_back(*source);
      }
    } else if (record.event == "downlinkWriteStarted") {
      if (auto ms = field(record, "queueMs")) queueMs.push_back(*ms);
    } else if (record.event == "downlinkWriteReturned") {
      if (auto ms = field(record, "writeMs")) writeMs.push_back(*ms);
    }
  }
};

void percentiles(benchmark::State& state, const std::string& name, std::vector<double> values) {
  state.counters[name + "_n"] = static_cast<double>(values.size());
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[name + "_p50"] = values[values.size() / 2];
  state.counters[name + "_p99"] = values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

double percentile(std::vector<double> values, std::size_t perCent) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * perCent / 100)];
}

// The road's p50 and p99 over the floor's p50, both timed in the same
// iterations (the floor's own p99 is reported beside them).
void ratios(benchmark::State& state, const std::vector<double>& road, const std::vector<double>& floor) {
  if (road.empty() || floor.empty()) return;
  const double floorMedian = percentile(floor, 50);
  state.counters["x_p50"] = percentile(road, 50) / floorMedian;
  state.counters["x_p99"] = percentile(road, 99) / floorMedian;
}

// One latency run over a command road: each command's road from the device's
// encoding to its opened receipt, the floor timed beside it, the device's own
// share and the split at the completion record (a hook on the road's log for
// as long as the run lasts).
struct LatencyRun {
  using Instant = std::chrono::steady_clock::time_point;
  static double micros(Instant from, Instant to) { return std::chrono::duration<double, std::micro>(to - from).count(); }

  LatencyRun(CommandRoad& commands, const benchmark::State& state) : road_(commands) {
    split->reserve(static_cast<std::size_t>(state.max_iterations));
    road_.road.harness().log->onWrite = [split = split](const observability::LogRecord& record) {
      split->write(record);
    };
  }
  ~LatencyRun() { road_.road.harness().log->onWrite = nullptr; }
  LatencyRun(const LatencyRun&) = delete;
  LatencyRun& operator=(const LatencyRun&) = delete;

  // The floor once beside each command, so that both see the same load; the
  // command's split starts afresh.
  void timeFloor() {
    const auto floorStart = std::chrono::steady_clock::now();
    floor_.run();
    floor.push_back(micros(floorStart, std::chrono::steady_clock::now()));
    split->completed.reset();
  }

 private:
  CommandRoad& road_;
  const support::Bytes floorSealed_ = [] {
    const std::string text = commandText(0);
    return seal(support::Bytes(text.begin(), text.end()), kFloorKey);
  }();
  decltype(commandFloor(floorSealed_)) floor_ = commandFloor(floorSealed_);

 public:
  std::vector<double> road, handler, downlink, floor, device;
  std::shared_ptr<LatencySplit> split = std::make_shared<LatencySplit>();

  // One command: `received` is when its receipt reached the device, which
  // then took `openMicros` to open it; `deviceMicros` is the device's own
  // encode and seal of the command.
  void add(Instant start, Instant received, double deviceMicros, double openMicros) {
    const double total = micros(start, received) + openMicros;
    road.push_back(total);
    device.push_back(deviceMicros + openMicros);
    if (split->completed) {
      handler.push_back(micros(start, *split->completed));
      downlink.push_back(total - handler.back());
    }
  }
  void report(benchmark::State& state) {
    ratios(state, road, floor);
    // How much of the road is the device's own work, which the host cannot
    // shorten: its share of the road's p50.
    state.counters["device_share"] = percentile(device, 50) / percentile(road, 50);
    percentiles(state, "device_us", std::move(device));
    percentiles(state, "us", std::move(road));
    percentiles(state, "floor_us", std::move(floor));
    percentiles(state, "toCompletion_us", std::move(handler));
    percentiles(state, "completionToOpened_us", std::move(downlink));
    percentiles(state, "durationMs", std::move(split->durationMs));
    percentiles(state, "sourceMs", std::move(split->sourceMs));
    percentiles(state, "queueMs", std::move(split->queueMs));
    percentiles(state, "writeMs", std::move(split->writeMs));
  }
};

// The commands sent from a task on the loop, which runs in one run() call as
// the companion's threads run theirs: the device's send is awaited in the
// task and its receipt resumes the task, so between two commands the loop
// only runs the road. (The driver below this one polls the loop from outside
// it: each poll starts and ends a run of the loop, which gives up the blocks
// Asio keeps for its thread, and the harness spawns a task around each send
// and checks its conditions between polls.)
void BM_SendMessageLatency(benchmark::State& state) {
  CommandRoad road(static_cast<std::size_t>(state.range(0)));
  LatencyRun run(road, state);
  boost::asio::io_context& ioc = road.road.harness().ioc;

  // The receipt's arrival is noted where the device's reader takes it; the
  // task goes on in a turn of its own (the reader may run inside a strand of
  // the road's).
  std::optional<support::ParkedTask> waiting;
  std::optional<LatencyRun::Instant> received;
  for (Device& device : road.road.road.devices) {
    *device.onReceived = [&] {
      if (received) return;
      received = std::chrono::steady_clock::now();
      if (!waiting) return;  // in before the task parked: it does not park
      boost::asio::post(ioc, [task = std::move(*waiting)]() mutable { std::move(task).resume(); });
      waiting.reset();
    };
  }
  bool done = false;
  std::atomic<std::uint64_t> receipts{0};
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
    for (auto _ : state) {
      run.timeFloor();
      received.reset();
      const auto start = std::chrono::steady_clock::now();
      double deviceMicros = 0;
      CommandRoad::Outgoing outgoing = road.prepare(&deviceMicros);
      Device& device = outgoing.device;
      co_await device.socket->send(
          pairing::RelayFrame::encode(dataHeaderOf(device.session.connID, outgoing.seq), outgoing.sealed));
      if (!received) {
        co_await support::parkTask([&](support::ParkedTask parked) { waiting.emplace(std::move(parked)); });
      }
      const auto opening = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(open(device.inbox->back().payload, device.session.key.bytes()));
      run.add(start, *received, deviceMicros, LatencyRun::micros(opening, std::chrono::steady_clock::now()));
      // The receipt read, the device forgets it, outside the road's time.
      device.inbox->clear();
      receipts.fetch_add(1, std::memory_order_relaxed);
    }
    done = true;
    ioc.stop();
  });
  {
    // A receipt that never comes stops the run instead of hanging it: the
    // loop is stopped from another thread after 20 s without one (a timer
    // on the loop would bring its reactor into every turn).
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
      std::uint64_t seen = 0;
      auto lastSeen = std::chrono::steady_clock::now();
      while (!ended.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::uint64_t now = receipts.load(std::memory_order_relaxed);
        if (now != seen) {
          seen = now;
          lastSeen = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastSeen > std::chrono::seconds(20)) {
          ioc.stop();
          return;
        }
      }
    });
    auto busy = boost::asio::make_work_guard(ioc);
    ioc.restart();
    ioc.run();
    ended = true;
    watchdog.join();
  }
  ioc.restart();
  for (Device& device : road.road.road.devices) *device.onReceived = nullptr;
  if (!done) {
    state.SkipWithError("the loop stopped before the run's last receipt");
    return;
  }
  run.report(state);
}
BENCHMARK(BM_SendMessageLatency)->Arg(1)->Arg(16)->ArgName("devices")->Iterations(2000);

// The same run driven from outside the loop, as the other roads of this
// program are: the harness sends each command from a task of its own and
// polls the loop until the receipt is in.
void BM_SendMessageLatencyPolled(benchmark::State& state) {
  CommandRoad road(static_cast<std::size_t>(state.range(0)));
  LatencyRun run(road, state);
  for (auto _ : state) {
    run.timeFloor();
    const auto start = std::chrono::steady_clock::now();
    double device = 0;
    Device& sender = road.command(&device);
    const auto opening = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(open(sender.inbox->back().payload, sender.session.key.bytes()));
    run.add(start, opening, device, LatencyRun::micros(opening, std::chrono::steady_clock::now()));
    sender.inbox->clear();
  }
  run.report(state);
}
BENCHMARK(BM_SendMessageLatencyPolled)->Arg(1)->Arg(16)->ArgName("devices")->Iterations(2000);

struct BranchCatalogRoad {
  explicit BranchCatalogRoad(const std::string& repository) {
    road.start();
    device = &road.addDevice();
    const std::set<std::string> gate{repository};
    road.core().creation().with([&](connector::CreationBox& box) {
      connector::CreationRegistration& registration = box.creationRegistrations[connector::Ecosystem::paseo];
      registration.ready = true;
      registration.directoryGate = [gate] { return gate; };
    });
    request = R"({"v":1,"kind":"gitBranchCatalogRequest","eco":"paseo","operationID":"op-1","directory":)" +
              support::writeJson(support::Json(repository)) + "}";
  }
  // One request, until its reply is opened.
  void catalog() {
    const std::size_t before = device->inbox->size();
    road.sendSealed(*device, request, seq++);
    road.road.waitUntil([&] { return device->inbox->size() > before; });
  }
  RequestRoad road;
  Device* device = nullptr;
  std::string request;
  std::uint32_t seq = 0;
};

void BM_BranchCatalogRoad(benchmark::State& state) {
  const std::string& repository = bench_git::repositories().repository(static_cast<int>(state.range(0)), true);
  BranchCatalogRoad road(repository);
  bench::compareWithFloors(state, [&] { road.catalog(); }, bench::Floor{"bareGit", [&] {
                                                            benchmark::DoNotOptimize(
                                                                bench_git::bareGit(bench_git::kProbe, repository));
                                                            benchmark::DoNotOptimize(
                                                                bench_git::bareGit(bench_git::kListing, repository));
                                                          }});
}
BENCHMARK(BM_BranchCatalogRoad)->Arg(10)->Arg(500)->Arg(5000)->ArgName("branches")->Iterations(20);

}  // namespace connector_requests_bench
