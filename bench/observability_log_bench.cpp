// Log line rendering, and logger throughput with many threads logging at once.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "observability/file_log_sink.h"
#include "observability/log_store.h"
#include "observability/logger.h"

namespace {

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

// Loggers on 8 threads writing through the default store into a 500-line
// memory ring (the start-up shape of the default store).
void BM_LoggerToMemory(benchmark::State& state) {
  if (state.thread_index() == 0) {
    LogStore::setDefault(std::make_shared<LogStore>(
        std::vector<std::shared_ptr<LogSink>>{std::make_shared<MemoryLogSink>(500)}, LogLevel::info));
  }
  const Logger log{"host.connection"};
  for (auto _ : state) log.info("connected", "host-1", {{"host", public_("studio.local")}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerToMemory)->Threads(1)->Threads(8)->UseRealTime();

// The same with the level filter dropping every record.
void BM_LoggerFilteredOut(benchmark::State& state) {
  if (state.thread_index() == 0) {
    LogStore::setDefault(std::make_shared<LogStore>(
        std::vector<std::shared_ptr<LogSink>>{std::make_shared<MemoryLogSink>(500)}, LogLevel::info));
  }
  const Logger log{"host.connection"};
  for (auto _ : state) log.debug("connected", "host-1", {{"host", public_("studio.local")}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerFilteredOut)->Threads(8)->UseRealTime();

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

}  // namespace
