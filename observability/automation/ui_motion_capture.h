#pragma once
// Capturing motion after a driver's action. `UIMotionFinalWindow` decides
// when a capture is final: a quiet window of fixed length has passed since
// the last action, with no action and no new generation since the snapshot.
// `UIMotionCaptureWriter` writes one capture (documents keyed by file name)
// into a directory, but only for a generation above the last it wrote: a
// stale capture that comes late cannot overwrite a fresher one.
//
// A capture is written in its own plain coding, not the wire coding: compact,
// the keys of each record in the order of its fields (objects that a type
// writes by a hand-made form, such as a theme token, in sorted order), "/"
// unescaped, dates as seconds since 2001-01-01T00:00:00Z; non-finite numbers
// are not writable. Its documents are any record with a field table
// (`jsonFields()`) of values the JSON codec encodes, such as a motion trace, a
// UI observation or a host's own record that holds them.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "observability/automation/ui_motion_trace.h"
#include "observability/automation/ui_observation.h"
#include "support/enum_names.h"
#include "support/json_fields.h"

namespace varn::observability {

// Times: milliseconds, all from one clock the caller picks; the window just
// takes differences. A value: each copy counts its own actions, and its
// owner serialises the calls on it.
class UIMotionFinalWindow {
 public:
  struct Snapshot {
    std::uint64_t action = 0;      // the action count when it was taken
    std::uint64_t generation = 0;  // the capture generation it was taken for
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  explicit UIMotionFinalWindow(double durationMs) : durationMs_(durationMs) {}

  void noteAction(double atMs);
  // None before the first action and while the window is still open: it
  // closes exactly `durationMs` after the last action.
  std::optional<Snapshot> snapshot(double nowMs, std::uint64_t generation) const;
  // Whether a capture taken from `snapshot` is complete: it succeeded, was not
  // cancelled, and neither an action nor a change of generation came since.
  bool completed(const Snapshot& snapshot, std::uint64_t generation, bool succeeded, bool cancelled) const;

  double durationMs() const { return durationMs_; }

 private:
  double durationMs_;
  std::uint64_t action_ = 0;
  std::optional<double> actionMs_;
};

VARN_ENUM(UIMotionCaptureError, fileWriteInvalidFileName)

// A capture's document in the capture coding. The trace and the observation
// are encoded in this library; any other record where its capture is
// written, whose unit includes observability/automation/capture_json.h (the
// definition: it holds the JSON codec).
std::string captureJSON(const UIMotionTrace& trace);
std::string captureJSON(const UIObservationSnapshot& snapshot);
template <class Document>
  requires support::JsonRecord<Document>
std::string captureJSON(const Document& document);

// Writes one capture at a time: calls on one writer run one after another,
// each from its generation check to its end.
class UIMotionCaptureWriter {
 public:
  // Writes each document (`captureJSON(document)`, one record type for all
  // of them) to the file of its name in
  // `directory`, names in ascending order of code points, each file whole and
  // atomically; creates the directory with its parents first. False, and
  // nothing touched, when `generation` is not newer than the last one
  // written (a new writer treats 0 as stale).
  //
  // Throws `Error(UIMotionCaptureError::fileWriteInvalidFileName)` before anything is
  // made when the map is empty or a name is not plain: empty, "." or "..", or
  // holding "/", "\" or a NUL byte. Throws `Error(FileError)` for a directory
  // or a file that cannot be made, and the encoder's error for a document
  // that cannot be encoded: the files written before stay whole, the rest are
  // not written, and the generation stays where it was, so it can be written
  // again.
  template <class Document>
  bool write(const std::map<std::string, Document>& documents, const std::string& directory,
             std::uint64_t generation) {
    std::map<std::string, std::function<std::string()>> encoders;
    for (const auto& [name, document] : documents) {
      encoders.emplace(name, [&document = document] { return captureJSON(document); });
    }
    return writeEncoded(encoders, directory, generation);
  }

  std::uint64_t latestGeneration() const;

 private:
  bool writeEncoded(const std::map<std::string, std::function<std::string()>>& documents,
                    const std::string& directory, std::uint64_t generation);

  mutable std::mutex mutex_;
  std::uint64_t latestGeneration_ = 0;  // guarded by mutex_
};

}  // namespace varn::observability
