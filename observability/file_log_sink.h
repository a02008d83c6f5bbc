#pragma once
// The rotating JSONL file log sink.
//
// Each record becomes one line (its `jsonLine()` and a line feed) appended to
// the current file of one log directory. Files are named
// "tolm-<yyyyMMdd-HHmmss>-<NN>.log.jsonl" from the UTC time they were opened
// and a sequence number; a file is rotated before the line that would take it
// past `maxFileBytes`, and after each rotation the oldest files beyond
// `keepFiles` are deleted when this sink made them or nobody wrote to them for
// ten minutes, so files that another process is still writing survive. When the
// disk refuses a line, the sink keeps the last 200 lines in memory ("degraded")
// and writes them out, in order, once a file can be written again. The file
// layout is described in observability/LOG_FORMAT.md.
//
// The worker's queue is bounded (`Options::maxQueuedRecords` records and
// about `maxQueuedBytes` bytes): a record that finds it full is dropped and
// counted, and a notice line (level `error`, category "observability",
// message "log queue full; records dropped", public field "dropped" with the
// count) goes before the next line written, so a flood of records cannot grow
// memory without limit and the gap shows in the file.
//
// Only names a sink can have written count for numbering, retention and
// clearing (`LogFileName::writable`): a planted or foreign name is left alone
// and cannot stop the numbering. Numbers wrap from `LogFileName::maxSequence`
// back to 1.
//
// Thread-safety: `write`, `flush`, `clearHistory`, `currentFiles`, `degraded`
// and `droppedRecords` may be called from any thread. All file work runs in
// call order on the sink's own worker thread, so `write` never waits on the
// disk and never reports a failure. Destroying the sink writes out everything
// already queued first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observability/file_system.h"
#include "observability/log_store.h"
#include "observability/time_source.h"

namespace varn::observability {

// A fixed ring of lines; when full, the oldest line gives way.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t capacity);

  void append(std::string line);
  // The lines held, oldest first.
  std::vector<std::string> snapshot() const;
  // Forgets the oldest `n` lines (clamped to the number held).
  void dropFirst(std::size_t n);

  std::size_t count() const { return count_; }
  std::size_t capacity() const { return slots_.size(); }

 private:
  std::vector<std::string> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// The name of one log file and what it tells.
struct LogFileName {
  std::string name;
  std::string stamp;          // "yyyyMMdd-HHmmss" as written in the name (not validated)
  std::int64_t sequence = 0;  // the decimal number after the stamp

  // "tolm-20260910-051909-07.log.jsonl": the UTC time `openedAt` to the
  // second, the sequence with at least two digits.
  static std::string make(std::int64_t sequence, support::Date openedAt);
  // No value for a name that is not a log file name: it must start with
  // "tolm-", end with ".log.jsonl" and, without that ending, split at every "-"
  // into exactly "tolm", a date part, a time part and a decimal integer.
  static std::optional<LogFileName> parse(std::string_view name);

  // The largest number a sink gives a file; the next one is 1 again.
  static constexpr std::int64_t maxSequence = 999'999'999;

  // Whether a sink can have written this name: the stamp is a real date and
  // time of day as yyyyMMdd-HHmmss and the number lies in 1 ... maxSequence,
  // written as `make` writes it (no sign, no further leading zero).
  bool writable() const;

  // Oldest first: by stamp, then by sequence.
  static bool olderThan(const LogFileName& a, const LogFileName& b);

  friend bool operator==(const LogFileName&, const LogFileName&) = default;
};

// Hands out log file sequence numbers so that the sinks sharing one counter
// never number two files alike. Thread-safe.
class SequenceCounter {
 public:
  // The larger of `seed` and the next number not yet handed out; numbers up to
  // and including the result count as handed out.
  std::int64_t claim(std::int64_t seed);

 private:
  std::mutex mutex_;
  std::int64_t next_ = 1;  // guarded by mutex_
};

// The counter that every sink of this process shares unless told otherwise.
std::shared_ptr<SequenceCounter> processSequenceCounter();

class FileLogSink final : public LogSink {
 public:
  // The limits the application gives its sinks.
  static constexpr std::int64_t applicationMaxFileBytes = 5'000'000;
  static constexpr std::int64_t applicationKeepFiles = 3;
  static constexpr std::size_t pendingLineCapacity = 200;
  // Files of other sinks or processes modified within this many seconds are
  // kept by retention.
  static constexpr double staleAfterSeconds = 600;
  // How many names a new file may try when the chosen one exists already
  // (another process numbered a file alike within the same second).
  static constexpr int maxNameAttempts = 1000;
  static constexpr std::string_view noticeCategory = "observability";
  static constexpr std::string_view noticeMessage = "log file write failed; degraded to in-memory buffer";
  static constexpr std::string_view droppedNoticeMessage = "log queue full; records dropped";
  // The worker queue's bounds in the application.
  static constexpr std::size_t applicationMaxQueuedRecords = 10'000;
  static constexpr std::size_t applicationMaxQueuedBytes = std::size_t{16} << 20;

  struct Options {
    std::shared_ptr<FileSystem> fileSystem = defaultFileSystem();
    NowFunction now = systemNow;
    std::shared_ptr<SequenceCounter> sequenceCounter = processSequenceCounter();
    std::size_t maxQueuedRecords = applicationMaxQueuedRecords;  // at least 1
    std::size_t maxQueuedBytes = applicationMaxQueuedBytes;
  };

  // Both limits must be greater than 0. Seeds the sequence from the files in
  // `directory` and applies retention once; opens no file until the first line.
  FileLogSink(std::string directory, std::int64_t maxFileBytes, std::int64_t keepFiles);
  FileLogSink(std::string directory, std::int64_t maxFileBytes, std::int64_t keepFiles,
              std::shared_ptr<FileSystem> fileSystem);
  FileLogSink(std::string directory, std::int64_t maxFileBytes, std::int64_t keepFiles, Options options);
  ~FileLogSink() override;

  FileLogSink(const FileLogSink&) = delete;
  FileLogSink& operator=(const FileLogSink&) = delete;

  void write(const LogRecord& record) override;
  // Completes (on the sink's worker) once every earlier write has been handed
  // to the operating system; it does not force data to storage.
  void flush(FlushCompletion done) override;

  // The paths of the log files in the directory, oldest first, read now on the
  // calling thread (a snapshot; await `flush` first to see every earlier line).
  // Empty when the directory cannot be listed.
  std::vector<std::string> currentFiles() const;
  // Queues the deletion of every log file of the directory except the current one.
  void clearHistory();
  // Whether lines are waiting in memory because the disk refused them.
  bool degraded() const;
  // How many records found the worker queue full, since the sink was made.
  std::uint64_t droppedRecords() const;

  const std::string& directory() const;
  std::int64_t maxFileBytes() const;
  std::int64_t keepFiles() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varn::observability
