/*
 * Decides when a motion capture counts as final and puts its documents on disk. The window counts
 * actions: a snapshot taken once the quiet time has passed carries the count, and the later check
 * compares it with the count at that moment. The writer takes its lock, compares generations,
 * checks the names, makes the directory, then encodes and writes one document at a time, and moves
 * its generation forward only at the end.
 */
#include "observability/automation/ui_motion_capture.h"

#include "observability/automation/capture_json.h"
#include "observability/file_system.h"
#include "support/error.h"
#include "support/path.h"

namespace varn::observability {
namespace {

// A name that stays one file inside the directory.
bool isPlainFileName(std::string_view name) {
  constexpr std::string_view kSeparators("/\\\0", 3);  // a NUL would end the name at the system call
  return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparators) == std::string_view::npos;
}

}  // namespace

// Raising the count voids the snapshots taken earlier, even when two actions carry the same time.
void UIMotionFinalWindow::noteAction(double atMs) {
  ++action_;
  actionMs_ = atMs;
}

std::optional<UIMotionFinalWindow::Snapshot> UIMotionFinalWindow::snapshot(double nowMs,
                                                                           std::uint64_t generation) const {
  // Written as a negated `<=` so that a NaN time also gives no snapshot. With a duration of 300
  // and an action at 1000, 1299 gives none and 1300 gives one.
  if (!actionMs_ || !(durationMs_ <= nowMs - *actionMs_)) return std::nullopt;
  return Snapshot{action_, generation};
}

bool UIMotionFinalWindow::completed(const Snapshot& snapshot, std::uint64_t generation, bool succeeded,
                                    bool cancelled) const {
  return succeeded && !cancelled && snapshot.action == action_ && snapshot.generation == generation;
}

std::string captureJSON(const UIMotionTrace& trace) { return capture::text(trace); }

std::string captureJSON(const UIObservationSnapshot& snapshot) { return capture::text(snapshot); }

std::uint64_t UIMotionCaptureWriter::latestGeneration() const {
  std::lock_guard lock(mutex_);
  return latestGeneration_;
}

bool UIMotionCaptureWriter::writeEncoded(const std::map<std::string, std::function<std::string()>>& documents,
                                         const std::string& directory, std::uint64_t generation) {
  // Held through encoding and file writes, so an encoder must not call back into this writer: the
  // mutex is not recursive.
  std::lock_guard lock(mutex_);
  if (latestGeneration_ >= generation) return false;  // stale: nothing checked, made or written
  if (documents.empty()) support::raise(UIMotionCaptureError::fileWriteInvalidFileName);
  for (const auto& entry : documents) {
    if (!isPlainFileName(entry.first)) support::raise(UIMotionCaptureError::fileWriteInvalidFileName);
  }
  if (const std::error_code error = defaultFileSystem()->createDirectories(directory)) {
    support::raise(FileError::createDirectoryFailed, directory + ": " + error.message());
  }
  // The map's byte order of UTF-8 names is their order of code points.
  for (const auto& [name, encode] : documents) {
    // Encoding finishes before the write starts, so a document that cannot be encoded leaves its
    // own file as it was.
    const std::string bytes = encode();
    const std::string path = support::appendingPathComponent(directory, name);
    if (const std::error_code error = writeFileAtomically(path, bytes)) {
      support::raise(FileError::writeFailed, path + ": " + error.message());
    }
  }
  latestGeneration_ = generation;
  return true;
}

}  // namespace varn::observability
