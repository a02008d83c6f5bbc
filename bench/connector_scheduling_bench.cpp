// The connector's scheduling library, each beside a floor measured in the same
// run so that its cost reads as a ratio:
//   - floor: one AES-256-GCM seal plus open of a 1 KiB request (what every
//     device request costs anyway);
//   - the scheduler: enqueueing business requests into a queue that grows to
//     100, 1,000 and 10,000 over 256 connections (the due-instant index keeps
//     this flat), and 10,000 requests over 256 connections through ingress,
//     drain, business slots and finish;
//   - the send order: writes picked one at a time over 1, 16 and 256 lanes;
//   - hellos per second: admission, the hello slots, the serializer, finish;
//   - the delivery journal: begin plus finish on real files, against one
//     write, fsync and rename of a file of the same size (its floor).
// Items per second are requests, writes, hellos or journal pairs.
//
//   bench_connector --benchmark_filter='Floor_|Scheduler'
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <vector>

#include "connector/scheduling/hello_serializer.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "connector/scheduling/outbound_send_order.h"
#include "connector/scheduling/transport_scheduler.h"
#include "crypto/aes_gcm.h"
#include "crypto/random_bytes.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace connector_scheduling_bench {

using namespace varn::connector;
using varn::support::Bytes;
using varn::support::Task;
using varn::support::Uuid;
namespace fs = std::filesystem;

// Indexes wrap at this number throughout, so request 256 goes back to connection 0.
constexpr int kConnections = 256;

// Polling runs what is ready and never waits. The restart comes first because a context that ran
// out of work stays stopped, and a later poll would return 0 at once. The wait loops below read a
// 0 from here as a stall.
std::size_t pump(boost::asio::io_context& ioc) {
  ioc.restart();
  return ioc.poll();
}

std::vector<Uuid> connections() {
  std::vector<Uuid> conns;
  for (int i = 0; i < kConnections; ++i) conns.push_back(Uuid::random());
  return conns;
}

// --- Floor ---------------------------------------------------------------------------------

void BM_Floor_AesGcmSealOpen1KiB(benchmark::State& state) {
  // Key and request are made before the loop, so drawing random bytes stays out of the measured
  // time.
  const Bytes key = varn::crypto::randomBytes(32), request = varn::crypto::randomBytes(1024);
  for (auto _ : state) {
    const Bytes sealed = varn::crypto::aesGCMSealCombined(request, key, {});
    benchmark::DoNotOptimize(varn::crypto::aesGCMOpenCombined(sealed, key, {}));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Floor_AesGcmSealOpen1KiB);

// --- Scheduler -------------------------------------------------------------------------------

TransportScheduler::BusinessRecord record(const Uuid& conn, int index, varn::support::Instant at) {
  TransportScheduler::BusinessRecord r;
  r.ticket = IngressTicket{1, Uuid{}, conn};
  // The key wraps just as BM_SchedulerEnqueue wraps its connections: index 300 gives "cmd:44" on
  // conns[44], so one key never spans two connections.
  r.key = "cmd:" + std::to_string(index % kConnections);
  r.enqueuedAt = at;
  r.workID = Uuid::random();
  r.body = [](IngressBinding) -> Task<void> { co_return; };
  return r;
}

// Enqueueing while every slot is busy: the cost of taking one more request
// at a queue depth of state.range(0).
void BM_SchedulerEnqueue(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  const auto conns = connections();
  SchedulingPolicy policy;
  policy.businessSlots = 0;  // nothing starts: the queue only grows
  for (auto _ : state) {
    // Building the context, scheduler and records is kept off the clock; the enqueue loop is what
    // the timer is meant to see.
    state.PauseTiming();
    boost::asio::io_context ioc;
    auto clock = std::make_shared<varn::support::ManualClock>();
    auto scheduler = std::make_unique<TransportScheduler>(policy, clock, ioc.get_executor());
    std::vector<TransportScheduler::BusinessRecord> records;
    for (int i = 0; i < depth; ++i) {
      // The manual clock stands still, so the offset alone sets the order: record i is stamped i
      // milliseconds after the start and no two records share an instant.
      records.push_back(record(conns[static_cast<std::size_t>(i % kConnections)], i,
                               clock->monotonicNow() + std::chrono::milliseconds(i)));
    }
    state.ResumeTiming();
    for (auto& r : records) scheduler->enqueueBusiness(std::move(r));
    state.PauseTiming();
    // The scheduler goes with its full queue while the timer is paused, and before the context
    // whose executor it was given. The pump then runs whatever is still ready there.
    scheduler.reset();
    pump(ioc);
    // Resumed even though the pass is over, because the library expects a running timer at the
    // next pause and at the end of the loop.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_SchedulerEnqueue)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Requests through ingress, the drain handler, the business slots and finish.
void BM_SchedulerThroughput(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const auto conns = connections();
  for (auto _ : state) {
    boost::asio::io_context ioc;
    auto clock = std::make_shared<varn::support::ManualClock>();
    TransportScheduler scheduler(SchedulingPolicy::production(), clock, ioc.get_executor());
    int finished = 0;
    // The first handler closes the path: it turns each drained ingress item into a business record
    // and hands it back to the same scheduler, whose slots then run the body that counts it.
    scheduler.installHandlers(
        [&](ScheduledIngress item) {
          TransportScheduler::BusinessRecord r;
          r.ticket = IngressTicket{item.legGeneration, item.sessionGeneration, item.connID};
          // Keyed by connection, so all requests of one connection share a key.
          r.key = "cmd:" + item.connID.text();
          r.enqueuedAt = item.enqueuedAt;
          r.bytes = item.bytes;
          r.workID = Uuid::random();
          r.body = [&finished](IngressBinding) -> Task<void> {
            ++finished;
            co_return;
          };
          scheduler.enqueueBusiness(std::move(r));
        },
        [](ScheduledIngress) {}, [](Uuid, Uuid) {});
    // With 1,000 requests, connections 0 to 231 get four each and the other 24 get three.
    for (int i = 0; i < count; ++i) {
      ScheduledIngress item;
      item.connID = conns[static_cast<std::size_t>(i % kConnections)];
      item.enqueuedAt = clock->monotonicNow();
      item.gap = varn::pairing::SeqGapEventInOrder{};
      scheduler.enqueueIngress(std::move(item));
    }
    // Items are queued and connections marked ready before the context is first polled, so the
    // loop below starts with the whole load in place.
    for (const auto& conn : conns) scheduler.markReady(conn, Uuid{});
    while (finished < count) {
      // Nothing here advances the manual clock or feeds in more work, so an empty poll means the
      // count can't rise any further; without this check the loop would spin forever.
      if (pump(ioc) == 0) {
        state.SkipWithError("stalled");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SchedulerThroughput)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// --- Send order ---------------------------------------------------------------------------------

void BM_SendOrderPicks(benchmark::State& state) {
  const auto lanes = static_cast<int>(state.range(0));
  constexpr int kWrites = 10'000;
  std::vector<Uuid> conns;
  for (int i = 0; i < lanes; ++i) conns.push_back(Uuid::random());
  for (auto _ : state) {
    boost::asio::io_context ioc;
    auto order = OutboundSendOrder::make(ioc.get_executor(), varn::support::systemClock(), 2, 4);
    int written = 0;
    std::vector<OutboundSendOrder::Job> jobs;
    jobs.reserve(kWrites);
    for (int i = 0; i < kWrites; ++i) {
      OutboundSendOrder::Job job;
      job.connectionID = conns[static_cast<std::size_t>(i % lanes)];
      // Every fifth write is a state write, 2,000 of the 10,000. Five shares no factor with 16 or
      // 256, so each lane carries both priorities: of 16 lanes, lane 0 has state writes at 0 and
      // 80 and responses at 16 to 64.
      job.priority = i % 5 == 0 ? SendPriority::state : SendPriority::response;
      // The operation only counts, which leaves the cost of ordering and starting writes rather
      // than of writing.
      job.operation = [&written]() -> Task<void> {
        ++written;
        co_return;
      };
      jobs.push_back(std::move(job));
    }
    // All jobs go in as one batch, so picks are made from a backlog, not from a trickle.
    order->enqueue(std::move(jobs));
    while (written < kWrites) {
      if (pump(ioc) == 0) {
        state.SkipWithError("stalled");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(BM_SendOrderPicks)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// --- Hellos -------------------------------------------------------------------------------------

void BM_HellosPerSecond(benchmark::State& state) {
  constexpr int kHellos = 1000;
  const auto conns = connections();
  for (auto _ : state) {
    boost::asio::io_context ioc;
    auto clock = std::make_shared<varn::support::ManualClock>();
    TransportScheduler scheduler(SchedulingPolicy::production(), clock, ioc.get_executor());
    HelloSerializer serializer;
    int done = 0;
    for (int i = 0; i < kHellos; ++i) {
      const Uuid conn = conns[static_cast<std::size_t>(i % kConnections)];
      // A connection that says hello again does so under a higher leg: hellos 44, 300, 556 and 812
      // share a connection and carry legs 0, 1, 2 and 3.
      const auto leg = static_cast<std::uint64_t>(i / kConnections);
      // The body may run after this pass of the loop has ended, so conn is captured by copy; the
      // scheduler, serializer and counter outlive the loop and are captured by reference.
      scheduler.beginHello(conn, leg, std::nullopt, clock->monotonicNow(), 0, true,
                           [&, conn](Uuid id) -> Task<void> {
                             // The hold lives to the end of the body, so the expiry check and the
                             // finish both happen under it.
                             auto held = co_await serializer.hold();
                             benchmark::DoNotOptimize(scheduler.helloExpired(id));
                             // Finished before it is counted, so the wait loop can't end while a
                             // hello is still open in the scheduler.
                             scheduler.finishHello(conn, id);
                             ++done;
                           });
      // This pumps 31 times, after hellos 31, 63 and so on up to 991; the last eight are left to
      // the loop below.
      if (i % 32 == 31) pump(ioc);  // hellos arrive while others are handled
    }
    // A hello whose body never runs keeps the count under 1,000 and shows up as a stall.
    while (done < kHellos) {
      if (pump(ioc) == 0) {
        state.SkipWithError("stalled");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kHellos);
}
BENCHMARK(BM_HellosPerSecond)->Unit(benchmark::kMillisecond);

// --- Delivery journal ---------------------------------------------------------------------------

struct TempDirectory {
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "varn-journal-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so the path is taken from the
    // pattern only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, which would end the
    // program from a destructor.
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// Spawns the task and drives the context until the completion handler has set either the value or
// the error. The handler writes to locals by reference, which holds because the function doesn't
// return before it has run. An exception from the task is rethrown to the caller.
template <class T>
T runToEnd(boost::asio::io_context& ioc, Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
  });
  while (!value && !error) {
    // Each turn runs at most one handler and waits at most 10 ms, so the loop checks for the
    // result after every step; the restart lets it go on if the context stopped for lack of work.
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(10));
  }
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

// Gives the finish step a value, since runToEnd's handler takes one and a task of void would not
// fit. The key is taken by value so that the coroutine owns it across its suspensions.
Task<bool> finishing(MessageDeliveryJournal& journal, std::string key, Uuid ticket) {
  const Bytes receipt(200, 'r');
  co_await journal.finish(key, ticket, receipt, false);
  co_return true;
}

void BM_JournalBeginFinish(benchmark::State& state) {
  TempDirectory dir;
  boost::asio::io_context ioc;
  MessageDeliveryJournal journal(dir.path / "MessageOperations", varn::support::systemClock());
  const Uuid ticket = Uuid::random();
  const Bytes payload(300, 'p');
  std::int64_t n = 0;
  for (auto _ : state) {
    // A new key for each pair, so no begin meets an entry left by an earlier pass. Counting from 0
    // again is fine when the library calls the function anew, as each call has its own directory.
    const std::string key = "send-" + std::to_string(n++);
    runToEnd(ioc, journal.begin(key, ticket, payload, false, std::nullopt));
    // The finish names the same key and ticket as the begin, and runs only once the begin has
    // completed.
    runToEnd(ioc, finishing(journal, key, ticket));
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time is used because waiting for the disk costs almost no CPU time and would otherwise
// hardly show in the rate.
BENCHMARK(BM_JournalBeginFinish)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: one whole-file replacement as the journal makes it, without lock
// or JSON.
void BM_JournalFloor_WriteFsyncRename(benchmark::State& state) {
  TempDirectory dir;
  const std::string contents(600, 'x');
  std::int64_t n = 0;
  for (auto _ : state) {
    const fs::path temporary = dir.path / "entry.tmp";
    const fs::path target = dir.path / ("entry-" + std::to_string(n++));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The order matters: the bytes are synced before the rename gives them their final name, and
    // the chain stops at the first step that fails. A short write counts as a failure too.
    if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalFloor_WriteFsyncRename)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace connector_scheduling_bench
