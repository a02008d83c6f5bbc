#pragma once
// The audit log of semantic actions: one JSON line per action that a local
// tool asked for, appended to "semantic-actions.jsonl" in the log directory.
// Before a line would take the file past 5,000,000 bytes, the file becomes the
// history file "semantic-actions-<n>.jsonl" (n one above the highest present)
// and only the newest history file is kept.
//
// `append` only queues the line; all file work happens in call order on the
// log's own worker thread, so lines land whole and in the order of the calls.
// Copies of a log share that worker. File-system failures are swallowed: a line
// that cannot be written is lost, and nothing is reported. Nothing guards
// against a second process writing the same directory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "observability/file_system.h"
#include "observability/log_store.h"
#include "observability/semantic_action_audit_line.h"

namespace varn::observability {

class SemanticActionAuditLog {
 public:
  static constexpr std::int64_t maxFileBytes = 5'000'000;
  static constexpr std::int64_t keepHistoryFiles = 1;
  static constexpr std::string_view currentFileName = "semantic-actions.jsonl";

  // Creates `directory` (mode 0700) with any missing parents; a failure is
  // ignored (appends then fail silently).
  explicit SemanticActionAuditLog(std::string directory, std::shared_ptr<FileSystem> fileSystem = defaultFileSystem());

  // Queues the line and returns at once.
  void append(SemanticActionAuditLine line) const;
  // Calls `done` (on the worker) once every earlier append has been carried
  // out; it does not force data to storage.
  void flush(FlushCompletion done) const;
  void flushAndWait() const;

  const std::string& directory() const;

  // The sequence number of a history file name ("semantic-actions-007.jsonl"
  // is 7), or no value for any other name.
  static std::optional<std::int64_t> historySequence(std::string_view name);

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::observability
