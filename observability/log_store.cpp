#include "observability/log_store.h"

#include <atomic>
#include <future>
#include <thread>
#include <utility>

namespace varn::observability {
namespace {

// A level above every level: what the default slot accepts once the process
// has torn it down.
constexpr int kNothingAccepted = static_cast<int>(LogLevel::fault) + 1;

std::shared_ptr<LogStore> makeInitialStore();

// The process default store. Writers read `current` and `minimumLevel`
// without the mutex; replacing the store takes it.
struct DefaultSlot {
  std::mutex mutex;
  std::shared_ptr<LogStore> owner;  // guarded by mutex
  std::atomic<const LogStore*> current{nullptr};
  std::atomic<int> minimumLevel{static_cast<int>(LogLevel::debug)};  // the initial store's

  ~DefaultSlot() {
    minimumLevel.store(kNothingAccepted);
    current.store(nullptr);
  }

  // Installs `store` (the initial store when there is none yet); the caller
  // holds the mutex. Gives the store it replaced.
  std::shared_ptr<LogStore> install(std::shared_ptr<LogStore> store) {
    std::shared_ptr<LogStore> previous = std::exchange(owner, std::move(store));
    current.store(owner.get());
    minimumLevel.store(static_cast<int>(owner ? owner->minimumLevel() : LogLevel::debug));
    return previous;
  }
  const LogStore* installInitialIfNone() {
    std::lock_guard lock(mutex);
    if (!owner) install(makeInitialStore());
    return owner.get();
  }
};

DefaultSlot& defaultSlot() {
  static DefaultSlot slot;
  return slot;
}

// One thread's mark: odd while the thread writes through a pinned default
// store. Shared with the registry and with the stores that wait for it to
// move on.
struct PinEpoch {
  std::atomic<std::uint64_t> value{0};
};

// Every thread that has pinned the default store. Never destroyed: threads
// may end after the process's static objects are gone.
struct PinRegistry {
  std::mutex mutex;
  std::vector<std::shared_ptr<PinEpoch>> epochs;  // guarded by mutex
};

PinRegistry& pinRegistry() {
  static auto* registry = new PinRegistry;
  return *registry;
}

thread_local bool threadPinsGone = false;

// The calling thread's pins.
struct ThreadPins {
  std::shared_ptr<PinEpoch> epoch = std::make_shared<PinEpoch>();
  int depth = 0;

  ThreadPins() {
    PinRegistry& registry = pinRegistry();
    std::lock_guard lock(registry.mutex);
    registry.epochs.push_back(epoch);
  }
  ~ThreadPins() {
    threadPinsGone = true;
    PinRegistry& registry = pinRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.epochs, epoch);
  }
};

// No value once the thread's pins are torn down (a log call from another
// thread-local object's destructor).
ThreadPins* threadPins() {
  if (threadPinsGone) return nullptr;
  thread_local ThreadPins pins;
  return &pins;
}

// Replaced default stores that writers may still be using: each waits for
// the marks that were odd when it was replaced to move on. Whoever ends the
// last such write (or the next replacement) lets the store go. Never
// destroyed, like the registry.
struct RetiredStores {
  struct Entry {
    std::shared_ptr<LogStore> store;
    std::vector<std::pair<std::shared_ptr<PinEpoch>, std::uint64_t>> writers;  // marks as they were
  };
  std::mutex mutex;
  std::vector<Entry> entries;        // guarded by mutex
  std::atomic<bool> pending{false};  // whether `entries` may hold any

  // Keeps `store` until the writers now using it are done; lets it go at
  // once when there are none.
  void retire(std::shared_ptr<LogStore> store) {
    Entry entry{std::move(store), {}};
    {
      PinRegistry& registry = pinRegistry();
      std::lock_guard lock(registry.mutex);
      for (const auto& epoch : registry.epochs) {
        const std::uint64_t seen = epoch->value.load();
        if (seen % 2 != 0) entry.writers.emplace_back(epoch, seen);
      }
    }
    if (entry.writers.empty()) return;
    {
      std::lock_guard lock(mutex);
      entries.push_back(std::move(entry));
      pending.store(true);
    }
    // A writer that ended before `pending` was set did not look for this
    // entry; whatever it left is let go here.
    reclaim();
  }

  // Lets go of the stores whose writers have all moved on.
  void reclaim() {
    std::vector<std::shared_ptr<LogStore>> released;
    {
      std::lock_guard lock(mutex);
      for (Entry& entry : entries) {
        std::erase_if(entry.writers, [](const auto& writer) {
          return writer.first->value.load() != writer.second;
        });
        if (entry.writers.empty()) released.push_back(std::move(entry.store));
      }
      std::erase_if(entries, [](const Entry& entry) { return entry.writers.empty(); });
      pending.store(!entries.empty());
    }
    // `released` goes here, outside the lock: sinks may take time to shut
    // down, and may log while they do.
  }
};

RetiredStores& retiredStores() {
  static auto* retired = new RetiredStores;
  return *retired;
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
  DefaultSlot& slot = defaultSlot();
  std::lock_guard lock(slot.mutex);
  if (!slot.owner) slot.install(makeInitialStore());
  return slot.owner;
}

void LogStore::setDefault(std::shared_ptr<LogStore> store) {
  std::shared_ptr<LogStore> previous;
  {
    DefaultSlot& slot = defaultSlot();
    std::lock_guard lock(slot.mutex);
    previous = slot.install(std::move(store));
  }
  RetiredStores& retired = retiredStores();
  if (retired.pending.load()) retired.reclaim();
  // Writes that read the old store finish with it: it stays until they have
  // returned, and goes now (outside the lock: its sinks may take time to shut
  // down) when none is under way.
  if (previous) retired.retire(std::move(previous));
}

bool LogStore::defaultAccepts(LogLevel level) {
  return static_cast<int>(level) >= defaultSlot().minimumLevel.load(std::memory_order_relaxed);
}

LogStore::DefaultPin::DefaultPin() {
  ThreadPins* pins = threadPins();
  registered_ = pins != nullptr;
  if (!registered_) {
    held_ = LogStore::current();
    store_ = held_.get();
    return;
  }
  // The mark goes up before the store is read, so that a `setDefault` that
  // replaces the store after this read sees the mark and keeps the store.
  if (pins->depth++ == 0) pins->epoch->value.fetch_add(1);
  DefaultSlot& slot = defaultSlot();
  const LogStore* store = slot.current.load();
  store_ = store != nullptr ? store : slot.installInitialIfNone();
}

LogStore::DefaultPin::~DefaultPin() {
  if (!registered_) return;
  ThreadPins* pins = threadPins();
  if (--pins->depth > 0) return;
  // The mark moves on before `pending` is read (both sequentially
  // consistent): either this reads the flag a replacement set, or that
  // replacement's own reclaim sees the mark move. The last write through a
  // replaced store lets it go.
  pins->epoch->value.fetch_add(1);
  RetiredStores& retired = retiredStores();
  if (retired.pending.load()) retired.reclaim();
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
  // Rendering outside any lock keeps concurrent writers from queueing behind
  // each other; lines still enter the ring whole, in the order the writers
  // take their tickets.
  append(record.jsonLine());
}

void MemoryLogSink::append(std::string line) {
  const std::uint64_t ticket = nextTicket_.fetch_add(1);
  Slot& slot = slots_[ticket % slots_.size()];
  {
    std::lock_guard lock(slot.mutex);
    // A writer held up for a whole lap of the ring finds a newer line in its
    // slot; its own would have given way to that one already.
    if (slot.ticket > ticket) return;
    slot.ticket = ticket + 1;
    // The line trades places with the one it replaces, which is freed after
    // the lock.
    slot.line.swap(line);
  }
}

void MemoryLogSink::flush(FlushCompletion done) {
  if (done) done();
}

std::vector<std::string> MemoryLogSink::snapshot() const {
  const std::uint64_t end = nextTicket_.load();
  const std::uint64_t begin = end > slots_.size() ? end - slots_.size() : 0;
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(end - begin));
  for (std::uint64_t ticket = begin; ticket < end; ++ticket) {
    const Slot& slot = slots_[ticket % slots_.size()];
    std::lock_guard lock(slot.mutex);
    if (slot.ticket == ticket + 1) lines.push_back(slot.line);
  }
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
