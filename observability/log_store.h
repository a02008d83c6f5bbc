#pragma once
// Where log records go.
//
// `LogSink` is one destination. `LogStore` filters records by a minimum level
// and hands them to its sinks in order; one `LogStore` is the process default
// that every `Logger` writes through (`current` / `setDefault`). Until the
// application installs its own, the default store keeps the last 200 lines of
// every level in memory. `MemoryLogSink` is a fixed ring of rendered lines,
// `CompositeSink` fans one record out to several sinks.
//
// Thread-safety: every type here may be used from any thread at once. A
// store's and a composite's sink lists and level are fixed at construction;
// each sink protects itself. Loggers reach the default store without a lock or
// a reference count (`DefaultPin`): a record below the default store's level
// costs one atomic load, and threads that log at once share no written cache
// line on the way to the sinks. `setDefault` takes a mutex but never waits:
// the store it replaces goes once the writes that read it have returned.
//
// Flushing is asynchronous: `flush(done)` calls `done` exactly once, possibly
// on another thread, once everything written before the call has reached the
// sink's destination. Stores and composites flush their sinks one after the
// other, in list order. `flushAndWait` blocks the calling thread instead; never
// call it from a sink's own completion callback.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "observability/log_record.h"
#include "observability/time_source.h"

namespace varn::observability {

using FlushCompletion = std::function<void()>;

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Takes one record; never fails and never blocks on input and output.
  virtual void write(const LogRecord& record) = 0;
  // Calls `done` once every record written before this call has reached the
  // sink's destination.
  virtual void flush(FlushCompletion done) = 0;
};

// Blocks until `sink.flush` completes.
void flushAndWait(LogSink& sink);

class LogStore {
 public:
  static constexpr std::size_t initialMemoryCapacity = 200;
  // The application's default store: a memory ring of this many lines and the
  // rotating file sink, behind one composite.
  static constexpr std::size_t applicationMemoryCapacity = 500;
  // The launch argument that lowers the application's minimum level to `debug`.
  static constexpr std::string_view debugLoggingArgument = "--kiv-debug-logging";

  // `debug` when one of `arguments` is exactly `debugLoggingArgument`, else `info`.
  static LogLevel minimumLevelForArguments(const std::vector<std::string>& arguments);

  // `now` stamps the records that `Logger` writes through this store.
  LogStore(std::vector<std::shared_ptr<LogSink>> sinks, LogLevel minimumLevel, NowFunction now = systemNow);

  // The process default store. Before any `setDefault` it is a store whose only
  // sink is a 200-line `MemoryLogSink` and whose minimum level is `debug`.
  static std::shared_ptr<LogStore> current();
  // Replaces the default; a writer that already read the old one finishes
  // with it. The old store is released at once when no write is under way,
  // else by the last write that still uses it (or a later `setDefault`).
  static void setDefault(std::shared_ptr<LogStore> store);

  // Whether the default store would keep a record of `level`: one atomic
  // load, for callers that skip building a record nobody keeps.
  static bool defaultAccepts(LogLevel level);

  // The default store, held for as long as the pin lives without a lock or a
  // reference count. Pins are cheap and meant for one write: a replaced store
  // stays alive while any pin that may have read it lives, so never keep one
  // across a wait. Pins may nest.
  class DefaultPin {
   public:
    DefaultPin();
    ~DefaultPin();
    DefaultPin(const DefaultPin&) = delete;
    DefaultPin& operator=(const DefaultPin&) = delete;
    const LogStore& operator*() const { return *store_; }
    const LogStore* operator->() const { return store_; }

   private:
    const LogStore* store_;
    // Held only on a thread that is ending, whose pins take a reference.
    std::shared_ptr<LogStore> held_;
    bool registered_;
  };

  // Drops the record when its level is below `minimumLevel`, else writes it to
  // each sink in list order.
  void write(const LogRecord& record) const;
  void flush(FlushCompletion done) const;
  void flushAndWait() const;

  bool accepts(LogLevel level) const { return level >= minimumLevel_; }
  const std::vector<std::shared_ptr<LogSink>>& sinks() const { return sinks_; }
  LogLevel minimumLevel() const { return minimumLevel_; }
  support::Date now() const { return now_(); }

 private:
  const std::vector<std::shared_ptr<LogSink>> sinks_;
  const LogLevel minimumLevel_;
  const NowFunction now_;
};

// Keeps the last `capacity` rendered lines (without line terminators).
//
// Writers take a ticket (one atomic add) and then lock only the slot it
// names, so threads that log at once rarely wait for each other. Lines are
// held in ticket order; a snapshot leaves out a line whose writer has its
// ticket but has not stored it yet.
class MemoryLogSink final : public LogSink {
 public:
  // `capacity` must be at least 1 (0 is taken as 1).
  explicit MemoryLogSink(std::size_t capacity);

  void write(const LogRecord& record) override;
  void flush(FlushCompletion done) override;  // completes at once

  // The lines held, oldest first.
  std::vector<std::string> snapshot() const;
  // Appends an already rendered line.
  void append(std::string line);

  std::size_t capacity() const { return slots_.size(); }

 private:
  struct Slot {
    mutable std::mutex mutex;
    std::uint64_t ticket = 0;  // 1 + the ticket of the line held; 0 while empty (guarded by mutex)
    std::string line;          // guarded by mutex
  };
  std::vector<Slot> slots_;
  std::atomic<std::uint64_t> nextTicket_{0};
};

// Hands each record to every sink in list order, with no level check of its own.
class CompositeSink final : public LogSink {
 public:
  explicit CompositeSink(std::vector<std::shared_ptr<LogSink>> sinks);

  void write(const LogRecord& record) override;
  void flush(FlushCompletion done) override;

  const std::vector<std::shared_ptr<LogSink>>& sinks() const { return sinks_; }

 private:
  const std::vector<std::shared_ptr<LogSink>> sinks_;
};

struct TolmLog {
  // Flushes the current default store.
  static void flushDefault(FlushCompletion done);
  static void flushDefaultAndWait();
};

// Flushes `sinks` one after another, in order, then calls `done`.
void flushInOrder(std::vector<std::shared_ptr<LogSink>> sinks, FlushCompletion done);

}  // namespace varn::observability
