#include "observability/log_store.h"

#include <future>
#include <utility>

namespace varn::observability {
namespace {

std::mutex& defaultSlotMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by defaultSlotMutex(); created on first use.
std::shared_ptr<LogStore>& defaultSlot() {
  static std::shared_ptr<LogStore> slot;
  return slot;
}

std::shared_ptr<LogStore> makeInitialStore() {
  return std::make_shared<LogStore>(
      std::vector<std::shared_ptr<LogSink>>{std::make_shared<MemoryLogSink>(LogStore::initialMemoryCapacity)},
      LogLevel::debug);
}

void flushFrom(std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> sinks, std::size_t index,
               FlushCompletion done) {
  if (index >= sinks->size()) {
    if (done) done();
    return;
  }
  LogSink& sink = *(*sinks)[index];
  sink.flush([sinks, index, done = std::move(done)]() mutable { flushFrom(sinks, index + 1, std::move(done)); });
}

}  // namespace

void flushInOrder(std::vector<std::shared_ptr<LogSink>> sinks, FlushCompletion done) {
  flushFrom(std::make_shared<const std::vector<std::shared_ptr<LogSink>>>(std::move(sinks)), 0, std::move(done));
}

void flushAndWait(LogSink& sink) {
  std::promise<void> flushed;
  auto future = flushed.get_future();
  sink.flush([&flushed] { flushed.set_value(); });
  future.wait();
}

LogStore::LogStore(std::vector<std::shared_ptr<LogSink>> sinks, LogLevel minimumLevel, NowFunction now)
    : sinks_(std::move(sinks)), minimumLevel_(minimumLevel), now_(now ? std::move(now) : NowFunction(systemNow)) {}

LogLevel LogStore::minimumLevelForArguments(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == debugLoggingArgument) return LogLevel::debug;
  }
  return LogLevel::info;
}

std::shared_ptr<LogStore> LogStore::current() {
  std::lock_guard lock(defaultSlotMutex());
  auto& slot = defaultSlot();
  if (!slot) slot = makeInitialStore();
  return slot;
}

void LogStore::setDefault(std::shared_ptr<LogStore> store) {
  std::shared_ptr<LogStore> previous;
  {
    std::lock_guard lock(defaultSlotMutex());
    previous = std::exchange(defaultSlot(), std::move(store));
  }
  // `previous` is released here, outside the lock: its sinks may take time to
  // shut down.
}

void LogStore::write(const LogRecord& record) const {
  if (!accepts(record.level)) return;
  for (const auto& sink : sinks_) sink->write(record);
}

void LogStore::flush(FlushCompletion done) const { flushInOrder(sinks_, std::move(done)); }

void LogStore::flushAndWait() const {
  std::promise<void> flushed;
  auto future = flushed.get_future();
  flush([&flushed] { flushed.set_value(); });
  future.wait();
}

MemoryLogSink::MemoryLogSink(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

void MemoryLogSink::write(const LogRecord& record) {
  // Rendering outside the lock keeps concurrent writers from queueing behind
  // each other; lines still enter the ring whole, in the order the writers take
  // the lock.
  append(record.jsonLine());
}

void MemoryLogSink::append(std::string line) {
  std::lock_guard lock(mutex_);
  const std::size_t capacity = slots_.size();
  if (count_ >= capacity) {
    slots_[head_] = std::move(line);
    head_ = (head_ + 1) % capacity;
  } else {
    slots_[(head_ + count_) % capacity] = std::move(line);
    ++count_;
  }
}

void MemoryLogSink::flush(FlushCompletion done) {
  if (done) done();
}

std::vector<std::string> MemoryLogSink::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  lines.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) lines.push_back(slots_[(head_ + i) % slots_.size()]);
  return lines;
}

CompositeSink::CompositeSink(std::vector<std::shared_ptr<LogSink>> sinks) : sinks_(std::move(sinks)) {}

void CompositeSink::write(const LogRecord& record) {
  for (const auto& sink : sinks_) sink->write(record);
}

void CompositeSink::flush(FlushCompletion done) { flushInOrder(sinks_, std::move(done)); }

void TolmLog::flushDefault(FlushCompletion done) { LogStore::current()->flush(std::move(done)); }

void TolmLog::flushDefaultAndWait() { LogStore::current()->flushAndWait(); }

}  // namespace varn::observability
