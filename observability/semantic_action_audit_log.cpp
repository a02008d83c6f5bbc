#include "observability/semantic_action_audit_log.h"

#include <algorithm>
#include <future>
#include <limits>
#include <utility>
#include <vector>

#include "observability/decimal_text.h"
#include "observability/serial_queue.h"
#include "support/path.h"

namespace varn::observability {
namespace {

constexpr std::string_view kHistoryPrefix = "semantic-actions-";
constexpr std::string_view kHistorySuffix = ".jsonl";

}  // namespace

class SemanticActionAuditLog::Impl {
 public:
  Impl(std::string directory, std::shared_ptr<FileSystem> fileSystem)
      : directory_(std::move(directory)),
        currentPath_(support::appendingPathComponent(directory_, currentFileName)),
        fileSystem_(fileSystem ? std::move(fileSystem) : defaultFileSystem()),
        queue_("tolm.audit") {
    fileSystem_->createDirectories(directory_);
  }

  void append(SemanticActionAuditLine line) {
    queue_.post([this, line = std::move(line)] { writeLine(line); });
  }

  void flush(FlushCompletion done) {
    queue_.post([done = std::move(done)] {
      if (done) done();
    });
  }

  const std::string& directory() const { return directory_; }

 private:
  struct HistoryFile {
    std::int64_t sequence;
    std::string path;
  };

  void writeLine(const SemanticActionAuditLine& line) {
    std::string bytes;
    try {
      bytes = SemanticWireCoding::encode(line);
    } catch (...) {
      return;  // a line that cannot be encoded is dropped
    }
    bytes.push_back('\n');
    std::optional<std::int64_t> sizeBefore = rotateIfNeeded(static_cast<std::int64_t>(bytes.size()));

    const std::error_code created = fileSystem_->createFile(currentPath_);
    if (!created) {
      sizeBefore = 0;
    } else if (created != std::errc::file_exists) {
      return;
    }
    std::error_code error;
    auto file = fileSystem_->openForAppend(currentPath_, error);
    if (!file) return;
    // A write that fails part way (a full disk) is taken back, so the next
    // line does not run on from half a line.
    if (file->append(bytes) && sizeBefore) file->truncate(*sizeBefore);
    file->close();
  }

  // Rotates when the pending line would take the current file past the
  // limit. Returns the current file's size as read before the line is
  // written, or no value when it is not known.
  std::optional<std::int64_t> rotateIfNeeded(std::int64_t pending) {
    const auto size = fileSystem_->fileSize(currentPath_);
    if (!size || *size <= 0) return size;
    if (*size <= maxFileBytes - pending) return size;  // reaching the limit exactly is allowed
    const std::vector<HistoryFile> history = historyFiles();
    std::int64_t next = 1;
    if (!history.empty()) {
      // Sorted by sequence: the last is the highest. A history file numbered
      // at the very top (placed by hand) is replaced rather than overflowed.
      const std::int64_t highest = history.back().sequence;
      next = highest == std::numeric_limits<std::int64_t>::max() ? highest : highest + 1;
    }
    const std::string target =
        support::appendingPathComponent(directory_, std::string(kHistoryPrefix) + std::to_string(next) + std::string(kHistorySuffix));
    if (fileSystem_->moveFile(currentPath_, target)) fileSystem_->removeFile(currentPath_);
    prune();
    return std::nullopt;
  }

  std::vector<HistoryFile> historyFiles() {
    std::error_code error;
    const std::vector<std::string> names = fileSystem_->listDirectory(directory_, error);
    std::vector<HistoryFile> files;
    if (error) return files;
    for (const std::string& name : names) {
      if (auto sequence = historySequence(name)) files.push_back({*sequence, support::appendingPathComponent(directory_, name)});
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const HistoryFile& a, const HistoryFile& b) { return a.sequence < b.sequence; });
    return files;
  }

  void prune() {
    const std::vector<HistoryFile> files = historyFiles();
    if (static_cast<std::int64_t>(files.size()) <= keepHistoryFiles) return;
    const std::size_t excess = files.size() - static_cast<std::size_t>(keepHistoryFiles);
    for (std::size_t i = 0; i < excess; ++i) fileSystem_->removeFile(files[i].path);
  }

  const std::string directory_;
  const std::string currentPath_;
  const std::shared_ptr<FileSystem> fileSystem_;
  SerialQueue queue_;  // last: stopped before the fields above go
};

SemanticActionAuditLog::SemanticActionAuditLog(std::string directory, std::shared_ptr<FileSystem> fileSystem)
    : impl_(std::make_shared<Impl>(std::move(directory), std::move(fileSystem))) {}

void SemanticActionAuditLog::append(SemanticActionAuditLine line) const { impl_->append(std::move(line)); }

void SemanticActionAuditLog::flush(FlushCompletion done) const { impl_->flush(std::move(done)); }

void SemanticActionAuditLog::flushAndWait() const {
  std::promise<void> flushed;
  auto future = flushed.get_future();
  flush([&flushed] { flushed.set_value(); });
  future.wait();
}

const std::string& SemanticActionAuditLog::directory() const { return impl_->directory(); }

std::optional<std::int64_t> SemanticActionAuditLog::historySequence(std::string_view name) {
  if (name.size() <= kHistoryPrefix.size() + kHistorySuffix.size() || !name.starts_with(kHistoryPrefix) ||
      !name.ends_with(kHistorySuffix)) {
    return std::nullopt;
  }
  return parseDecimalInt64(
      name.substr(kHistoryPrefix.size(), name.size() - kHistoryPrefix.size() - kHistorySuffix.size()));
}

}  // namespace varn::observability
