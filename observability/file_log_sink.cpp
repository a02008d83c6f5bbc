#include "observability/file_log_sink.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>

#include "observability/decimal_text.h"
#include "observability/serial_queue.h"
#include "support/path.h"

namespace varn::observability {
namespace {

constexpr std::string_view kPrefix = "tolm-";
constexpr std::string_view kSuffix = ".log.jsonl";
constexpr std::int64_t kMaxSequence = LogFileName::maxSequence;

// Numbers wrap from the largest back to 1; file names stay distinct by their
// stamps, and files are always created new.
std::int64_t incremented(std::int64_t value) { return value >= kMaxSequence || value < 1 ? 1 : value + 1; }

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

struct ListedFile {
  LogFileName name;
  std::string path;
};

enum class Listing { recognised, writable };

// The log files of the directory, oldest first: every recognised name, or
// only those a sink could have written.
std::vector<ListedFile> listLogFiles(FileSystem& fileSystem, const std::string& directory,
                                     Listing which = Listing::recognised) {
  std::error_code error;
  const std::vector<std::string> names = fileSystem.listDirectory(directory, error);
  std::vector<ListedFile> files;
  if (error) return files;
  for (const std::string& name : names) {
    auto parsed = LogFileName::parse(name);
    if (!parsed || (which == Listing::writable && !parsed->writable())) continue;
    files.push_back({std::move(*parsed), support::appendingPathComponent(directory, name)});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const ListedFile& a, const ListedFile& b) { return LogFileName::olderThan(a.name, b.name); });
  return files;
}

}  // namespace

// --- LineBuffer ---------------------------------------------------------------

LineBuffer::LineBuffer(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

void LineBuffer::append(std::string line) {
  if (count_ >= slots_.size()) {
    slots_[head_] = std::move(line);
    head_ = (head_ + 1) % slots_.size();
  } else {
    slots_[(head_ + count_) % slots_.size()] = std::move(line);
    ++count_;
  }
}

std::vector<std::string> LineBuffer::snapshot() const {
  std::vector<std::string> lines;
  lines.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) lines.push_back(slots_[(head_ + i) % slots_.size()]);
  return lines;
}

void LineBuffer::dropFirst(std::size_t n) {
  n = std::min(n, count_);
  head_ = (head_ + n) % slots_.size();
  count_ -= n;
}

// --- LogFileName --------------------------------------------------------------

std::string LogFileName::make(std::int64_t sequence, support::Date openedAt) {
  const support::UtcFields f = support::utcFields(openedAt);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "tolm-%04d%02d%02d-%02d%02d%02d-%02lld.log.jsonl", f.year, f.month, f.day,
                f.hour, f.minute, f.second, static_cast<long long>(sequence));
  return buffer;
}

std::optional<LogFileName> LogFileName::parse(std::string_view name) {
  if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string_view base = name.substr(0, name.size() - kSuffix.size());
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = base.find('-', start);
    parts.push_back(base.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 4 || parts[0] != "tolm") return std::nullopt;
  const auto sequence = parseDecimalInt64(parts[3]);
  if (!sequence) return std::nullopt;
  LogFileName parsed;
  parsed.name = std::string(name);
  parsed.stamp = std::string(parts[1]) + "-" + std::string(parts[2]);
  parsed.sequence = *sequence;
  return parsed;
}

bool LogFileName::writable() const {
  if (sequence < 1 || sequence > maxSequence) return false;
  // The number as `make` writes it: no sign, no further leading zero.
  char digits[24];
  std::snprintf(digits, sizeof digits, "%02lld", static_cast<long long>(sequence));
  if (name != std::string(kPrefix) + stamp + "-" + digits + std::string(kSuffix)) return false;
  // yyyyMMdd-HHmmss of a real date and time of day.
  if (stamp.size() != 15 || stamp[8] != '-') return false;
  const std::string_view date = std::string_view(stamp).substr(0, 8);
  const std::string_view time = std::string_view(stamp).substr(9);
  if (!allDigits(date) || !allDigits(time)) return false;
  const int month = number(date.substr(4, 2));
  const int day = number(date.substr(6, 2));
  return number(date.substr(0, 4)) >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
         number(time.substr(0, 2)) < 24 && number(time.substr(2, 2)) < 60 && number(time.substr(4, 2)) < 60;
}

bool LogFileName::olderThan(const LogFileName& a, const LogFileName& b) {
  if (a.stamp != b.stamp) return a.stamp < b.stamp;
  return a.sequence < b.sequence;
}

// --- SequenceCounter ----------------------------------------------------------

std::int64_t SequenceCounter::claim(std::int64_t seed) {
  std::lock_guard lock(mutex_);
  const std::int64_t start = std::max(seed, next_);
  next_ = incremented(start);
  return start;
}

std::shared_ptr<SequenceCounter> processSequenceCounter() {
  static const std::shared_ptr<SequenceCounter> counter = std::make_shared<SequenceCounter>();
  return counter;
}

// --- FileLogSink --------------------------------------------------------------

class FileLogSink::Impl {
 public:
  Impl(std::string directory, std::int64_t maxFileBytes, std::int64_t keepFiles, Options options)
      : directory_(std::move(directory)),
        maxFileBytes_(std::max<std::int64_t>(maxFileBytes, 1)),
        keepFiles_(std::max<std::int64_t>(keepFiles, 1)),
        fileSystem_(options.fileSystem ? std::move(options.fileSystem) : defaultFileSystem()),
        now_(options.now ? std::move(options.now) : NowFunction(systemNow)),
        maxQueuedRecords_(std::max<std::size_t>(options.maxQueuedRecords, 1)),
        maxQueuedBytes_(options.maxQueuedBytes) {
    // Names no sink writes (a number past the largest, a sign, a stamp that
    // is no time) are not this sink's to continue from or to delete.
    std::int64_t highest = 0;
    for (const ListedFile& file : listLogFiles(*fileSystem_, directory_, Listing::writable)) {
      highest = std::max(highest, file.name.sequence);
    }
    const std::int64_t seed = incremented(highest);
    auto counter = options.sequenceCounter ? options.sequenceCounter : processSequenceCounter();
    nextSequence_ = counter->claim(seed);
    applyRetention();
    queue_ = std::make_unique<SerialQueue>("tolm.filelog");
  }

  ~Impl() {
    postDropNotice();
    // Joins the worker after it has carried out everything already queued.
    queue_.reset();
    closeFile();
  }

  // Queues the record unless the queue is full; a full queue drops it and
  // counts it, and the next record queued is preceded by a notice that says
  // how many went missing there.
  void write(const LogRecord& record) {
    const std::size_t bytes = queuedSize(record);
    const std::size_t recordsBefore = queuedRecords_.fetch_add(1);
    const std::size_t bytesBefore = queuedBytes_.fetch_add(bytes);
    // A record larger than the byte bound still goes into an empty queue.
    if (recordsBefore >= maxQueuedRecords_ || (bytesBefore > 0 && bytesBefore + bytes > maxQueuedBytes_)) {
      queuedRecords_.fetch_sub(1);
      queuedBytes_.fetch_sub(bytes);
      droppedSinceNotice_.fetch_add(1);
      droppedTotal_.fetch_add(1);
      return;
    }
    const std::uint64_t dropped = droppedSinceNotice_.exchange(0);
    queue_->post([this, record, bytes, dropped] {
      // Taken off the queue: no longer waiting.
      queuedRecords_.fetch_sub(1);
      queuedBytes_.fetch_sub(bytes);
      if (dropped > 0) consume(dropNotice(dropped));
      consume(record);
    });
  }

  void flush(FlushCompletion done) {
    postDropNotice();
    // Touches nothing of the sink: `done` may release the sink's last owner.
    queue_->post([done = std::move(done)] {
      if (done) done();
    });
  }

  std::uint64_t droppedRecords() const { return droppedTotal_.load(); }

  void clearHistory() {
    queue_->post([this] {
      for (const ListedFile& file : listLogFiles(*fileSystem_, directory_, Listing::writable)) {
        if (currentFile_ && file.path == *currentFile_) continue;
        fileSystem_->removeFile(file.path);
        ownFiles_.erase(file.name.name);
      }
    });
  }

  std::vector<std::string> currentFiles() const {
    std::vector<std::string> paths;
    for (ListedFile& file : listLogFiles(*fileSystem_, directory_)) paths.push_back(std::move(file.path));
    return paths;
  }

  bool degraded() const {
    std::lock_guard lock(degradedMutex_);
    return degradedFlag_;
  }

  const std::string& directory() const { return directory_; }
  std::int64_t maxFileBytes() const { return maxFileBytes_; }
  std::int64_t keepFiles() const { return keepFiles_; }

 private:
  // What a queued record holds, roughly: its texts and a fixed share for the
  // rest of the record and the work item.
  static std::size_t queuedSize(const LogRecord& record) {
    std::size_t bytes = 256 + record.category.size() + record.message.size();
    if (record.corr) bytes += record.corr->size();
    if (record.event) bytes += record.event->size();
    for (const auto& [key, value] : record.fields) {
      bytes += 64 + key.size() + std::visit([](const auto& v) { return v.text.size(); }, value);
    }
    return bytes;
  }

  // A line of the sink's own about itself, with one field.
  LogRecord notice(std::string_view message, std::string key, PrivacyValue value) const {
    return LogRecord{now_(),       LogLevel::error, std::string(noticeCategory), std::string(message), std::nullopt,
                     std::nullopt, std::nullopt,    {{std::move(key), std::move(value)}}};
  }

  LogRecord dropNotice(std::uint64_t dropped) const {
    return notice(droppedNoticeMessage, "dropped", public_(std::to_string(dropped)));
  }

  // Reports the records dropped since the last notice when no later record
  // will carry the count.
  void postDropNotice() {
    const std::uint64_t dropped = droppedSinceNotice_.exchange(0);
    if (dropped > 0) queue_->post([this, dropped] { consume(dropNotice(dropped)); });
  }

  // --- on the worker ---

  void consume(const LogRecord& record) {
    std::string line = record.jsonLine();
    if (degraded()) {
      if (auto reason = recover()) {
        enterDegraded(std::move(line), *reason);
        return;
      }
      std::lock_guard lock(degradedMutex_);
      degradedFlag_ = false;
    }
    if (auto reason = appendLine(line)) enterDegraded(std::move(line), *reason);
  }

  // Writes one line to the current file, rotating first when it would take
  // the file past the limit. A reason text on failure.
  std::optional<std::string> appendLine(const std::string& line) {
    if (!ensureOpen()) return "open log file failed";
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes.push_back('\n');
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (currentBytes_ > 0 && size > maxFileBytes_ - currentBytes_) {
      closeFile();
      if (!ensureOpen()) return "reopen log file for rotation failed";
      applyRetention();
    }
    if (const std::error_code error = file_->append(bytes)) {
      abandonFile();
      return error.message();
    }
    currentBytes_ += size;
    return std::nullopt;
  }

  // Keeps the open file when it still exists, else opens a new one.
  bool ensureOpen() {
    if (file_) {
      if (file_->isLinked()) return true;
      closeFile();
    }
    if (fileSystem_->createDirectories(directory_)) {
      closeFile();
      return false;
    }
    // Files are created exclusively: when another process (or a sink of
    // another counter) already made a file of this name, take the next number
    // instead of writing into its file.
    std::string name;
    std::string path;
    bool created = false;
    for (int attempt = 0; attempt < maxNameAttempts && !created; ++attempt) {
      name = LogFileName::make(nextSequence_, now_());
      path = support::appendingPathComponent(directory_, name);
      const std::error_code error = fileSystem_->createFile(path);
      if (!error) {
        created = true;
      } else if (error == std::errc::file_exists) {
        nextSequence_ = incremented(nextSequence_);
      } else {
        return false;
      }
    }
    if (!created) return false;
    std::error_code error;
    file_ = fileSystem_->openForAppend(path, error);
    if (!file_) {
      // Nothing was written to it: leave no empty file behind.
      fileSystem_->removeFile(path);
      closeFile();
      return false;
    }
    currentFile_ = path;
    currentBytes_ = 0;
    nextSequence_ = incremented(nextSequence_);
    ownFiles_.insert(name);
    return true;
  }

  void closeFile() {
    if (file_) file_->close();
    file_.reset();
    currentFile_.reset();
    currentBytes_ = 0;
  }

  // After a failed write: take back the part of the line that reached the
  // file, so it ends with a whole line, and close it. A file that holds no
  // line at all is removed, so a disk that keeps refusing writes does not
  // collect one empty file per attempt.
  void abandonFile() {
    const bool restored = !file_->truncate(currentBytes_);
    if (restored && currentBytes_ == 0 && currentFile_) {
      fileSystem_->removeFile(*currentFile_);
      ownFiles_.erase(std::string(support::lastPathComponent(*currentFile_)));
    }
    closeFile();
  }

  // Deletes the oldest files beyond `keepFiles` that this sink made or that
  // nobody has modified for `staleAfterSeconds`; never the file this sink has open.
  void applyRetention() {
    const std::vector<ListedFile> files = listLogFiles(*fileSystem_, directory_, Listing::writable);
    if (static_cast<std::int64_t>(files.size()) <= keepFiles_) return;
    const support::Date cutoff = now_().addingSeconds(-staleAfterSeconds);
    const std::size_t candidates = files.size() - static_cast<std::size_t>(keepFiles_);
    for (std::size_t i = 0; i < candidates; ++i) {
      const ListedFile& file = files[i];
      if (currentFile_ && file.path == *currentFile_) continue;
      const bool own = ownFiles_.contains(file.name.name);
      bool stale = true;
      if (!own) {
        const auto modified = fileSystem_->modificationDate(file.path);
        stale = !modified || *modified <= cutoff;
      }
      if (own || stale) {
        fileSystem_->removeFile(file.path);
        ownFiles_.erase(file.name.name);
      }
    }
  }

  void enterDegraded(std::string line, const std::string& reason) {
    pendingLines_.append(std::move(line));
    {
      std::lock_guard lock(degradedMutex_);
      if (degradedFlag_) return;
      degradedFlag_ = true;
    }
    pendingLines_.append(notice(noticeMessage, "reason", private_(reason)).jsonLine());
  }

  // Writes the buffered lines, oldest first. On a failure the lines already
  // written leave the buffer and the rest stay.
  std::optional<std::string> recover() {
    if (!ensureOpen()) return "reopen log file for recovery failed";
    const std::vector<std::string> lines = pendingLines_.snapshot();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (auto reason = appendLine(lines[i])) {
        pendingLines_.dropFirst(i);
        return reason;
      }
    }
    pendingLines_.dropFirst(lines.size());
    return std::nullopt;
  }

  // Fixed after construction.
  const std::string directory_;
  const std::int64_t maxFileBytes_;
  const std::int64_t keepFiles_;
  const std::shared_ptr<FileSystem> fileSystem_;
  const NowFunction now_;
  const std::size_t maxQueuedRecords_;
  const std::size_t maxQueuedBytes_;

  // The worker queue's fill and what did not fit, from any thread.
  std::atomic<std::size_t> queuedRecords_{0};
  std::atomic<std::size_t> queuedBytes_{0};
  std::atomic<std::uint64_t> droppedSinceNotice_{0};
  std::atomic<std::uint64_t> droppedTotal_{0};

  mutable std::mutex degradedMutex_;
  bool degradedFlag_ = false;  // guarded by degradedMutex_; written only on the worker

  // Touched only on the worker (and by the constructor before it starts).
  LineBuffer pendingLines_{pendingLineCapacity};
  std::unique_ptr<WritableFile> file_;
  std::optional<std::string> currentFile_;
  std::int64_t currentBytes_ = 0;
  std::int64_t nextSequence_ = 1;
  std::set<std::string> ownFiles_;  // names of the files this sink created and has not deleted

  // Last, so that it is built after and stopped before the state above.
  std::unique_ptr<SerialQueue> queue_;
};

FileLogSink::FileLogSink(std::string directory, std::int64_t maxFileBytes, std::int64_t keepFiles)
    : FileLogSink(std::move(directory), maxFileBytes, keepFiles, Options{}) {}

FileLogSink::FileLogSink(std::string directory, std::int64_t maxFileBytes, std::int64_t keepFiles,
                         std::shared_ptr<FileSystem> fileSystem)
    : FileLogSink(std::move(directory), maxFileBytes, keepFiles, Options{.fileSystem = std::move(fileSystem)}) {}

FileLogSink::FileLogSink(std::string directory, std::int64_t maxFileBytes, std::int64_t keepFiles, Options options)
    : impl_(std::make_unique<Impl>(std::move(directory), maxFileBytes, keepFiles, std::move(options))) {}

FileLogSink::~FileLogSink() = default;

void FileLogSink::write(const LogRecord& record) { impl_->write(record); }
void FileLogSink::flush(FlushCompletion done) { impl_->flush(std::move(done)); }
std::vector<std::string> FileLogSink::currentFiles() const { return impl_->currentFiles(); }
void FileLogSink::clearHistory() { impl_->clearHistory(); }
bool FileLogSink::degraded() const { return impl_->degraded(); }
std::uint64_t FileLogSink::droppedRecords() const { return impl_->droppedRecords(); }
const std::string& FileLogSink::directory() const { return impl_->directory(); }
std::int64_t FileLogSink::maxFileBytes() const { return impl_->maxFileBytes(); }
std::int64_t FileLogSink::keepFiles() const { return impl_->keepFiles(); }

}  // namespace varn::observability
