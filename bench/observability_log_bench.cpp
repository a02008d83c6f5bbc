// Log line rendering, and logger throughput with many threads logging at once.
//
// BM_LoggerFilteredOut* report the CPU time of a record that the level filter
// drops ("CPU" column, per call and thread); BM_LoggerEightThreadsOverOne
// runs one thread and then eight logging into the default store in
// alternating rounds and reports x_one_thread: eight threads' records per
// second over one thread's (1.0 or more: eight threads together lose nothing).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "observability/file_log_sink.h"
#include "observability/log_store.h"
#include "observability/logger.h"

namespace observability_log_bench {

using namespace varn::observability;

LogRecord plainRecord() {
  return LogRecord{systemNow(), LogLevel::info, "host.connection", "connected", std::nullopt, std::nullopt,
                   std::nullopt, {}};
}

LogRecord richRecord() {
  return LogRecord{systemNow(),
                   LogLevel::warning,
                   "bridge.paseo",
                   "session refreshed for /home/someone/projects/app",
                   "agent-4F1C",
                   "refresh",
                   42,
                   {{"host", public_("studio.local")},
                    {"path", public_("/home/someone/projects/app/src/main.cpp")},
                    {"token", private_("s3cr3t")},
                    {"detail", public_(std::string(3000, 'x'))}}};
}

void BM_JsonLinePlain(benchmark::State& state) {
  const LogRecord record = plainRecord();
  for (auto _ : state) benchmark::DoNotOptimize(record.jsonLine("/home/someone"));
}
BENCHMARK(BM_JsonLinePlain);

void BM_JsonLineWithFields(benchmark::State& state) {
  const LogRecord record = richRecord();
  for (auto _ : state) benchmark::DoNotOptimize(record.jsonLine("/home/someone"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(record.jsonLine("/home/someone").size()));
}
BENCHMARK(BM_JsonLineWithFields);

// The default store of the benchmarks: a 500-line memory ring at level info.
void installMemoryStore() {
  LogStore::setDefault(std::make_shared<LogStore>(
      std::vector<std::shared_ptr<LogSink>>{std::make_shared<MemoryLogSink>(500)}, LogLevel::info));
}

// Loggers on 8 threads writing through the default store into a 500-line
// memory ring (the start-up shape of the default store).
void BM_LoggerToMemory(benchmark::State& state) {
  if (state.thread_index() == 0) installMemoryStore();
  const Logger log{"host.connection"};
  for (auto _ : state) log.info("connected", "host-1", {{"host", public_("studio.local")}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerToMemory)->Threads(1)->Threads(8)->UseRealTime();

// The same with the level filter dropping every record.
void BM_LoggerFilteredOut(benchmark::State& state) {
  if (state.thread_index() == 0) installMemoryStore();
  const Logger log{"host.connection"};
  for (auto _ : state) log.debug("connected", "host-1", {{"host", public_("studio.local")}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerFilteredOut)->Threads(1)->Threads(8)->UseRealTime();

// A filtered-out record with nothing for the caller to build but the message.
void BM_LoggerFilteredOutMessageOnly(benchmark::State& state) {
  if (state.thread_index() == 0) installMemoryStore();
  const Logger log{"host.connection"};
  for (auto _ : state) log.debug("connected");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerFilteredOutMessageOnly)->Threads(1)->Threads(8)->UseRealTime();

// Seconds for `threads` threads to log `perThread` records each at once.
double logWithThreads(int threads, int perThread) {
  const Logger log{"host.connection"};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&log, perThread] {
      for (int i = 0; i < perThread; ++i) log.info("connected", "host-1", {{"host", public_("studio.local")}});
    });
  }
  for (auto& worker : workers) worker.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoggerEightThreadsOverOne(benchmark::State& state) {
  installMemoryStore();
  constexpr int kPerThread = 20'000;
  double one = std::numeric_limits<double>::infinity();
  double eight = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    one = std::min(one, logWithThreads(1, kPerThread));
    eight = std::min(eight, logWithThreads(8, kPerThread));
  }
  state.counters["one_thread_per_s"] = kPerThread / one;
  state.counters["eight_threads_per_s"] = 8 * kPerThread / eight;
  state.counters["x_one_thread"] = (8 * kPerThread / eight) / (kPerThread / one);
}
BENCHMARK(BM_LoggerEightThreadsOverOne)->Iterations(20)->UseRealTime();

// Loggers on 8 threads writing to the application's composite of a memory
// ring and a rotating file sink; the caller's cost only (the file work runs on
// the sink's worker), then the time to drain the queue.
void BM_LoggerToMemoryAndFile(benchmark::State& state) {
  static std::string directory;
  static std::shared_ptr<FileLogSink> file;
  if (state.thread_index() == 0) {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-log-bench-XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    file = std::make_shared<FileLogSink>(directory, 5'000'000, 3);
    auto composite = std::make_shared<CompositeSink>(
        std::vector<std::shared_ptr<LogSink>>{std::make_shared<MemoryLogSink>(500), file});
    LogStore::setDefault(
        std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{composite}, LogLevel::info));
  }
  const Logger log{"host.connection"};
  for (auto _ : state) log.info("connected", "host-1", {{"host", public_("studio.local")}});
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    flushAndWait(*file);
    LogStore::setDefault(std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{}, LogLevel::info));
    file.reset();
    std::filesystem::remove_all(directory);
  }
}
BENCHMARK(BM_LoggerToMemoryAndFile)->Threads(8)->UseRealTime();

}  // namespace observability_log_bench
