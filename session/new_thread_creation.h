#pragma once
// The creation a submitted new-thread draft started, as the form presents
// it: its progress as the store reports it, the creations still running
// that the form offers to resume, whether the creation's environment shows
// (from a second after it started) and the stage it reached. A part of
// `NewThreadModel`, which decides when a creation starts, resumes or is
// dropped; this part owns what is shown of it.
//
// Main-thread only, like its model. Each change is told through `publish`
// only when the value differs.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/thread_creation_status.h"
#include "session/creation_records.h"
#include "session/new_thread_member.h"
#include "support/clock.h"

namespace varn::session {

class NewThreadCreation {
 public:
  using Phase = domain::ThreadCreationStatus::Phase;

  // The store's reads and the wall clock the part presents from; each
  // required.
  struct Reads {
    std::function<std::optional<CreationProgress>(const std::string&)> progress;
    std::function<std::vector<CreationProgress>()> restorableCreations;
    std::function<support::Date()> now;
  };

  NewThreadCreation(Reads reads, std::function<void(NewThreadMember)> publish);

  const std::optional<CreationProgress>& progress() const { return progress_; }
  const std::vector<CreationProgress>& restorableCreations() const { return restorableCreations_; }
  bool showsCreationEnvironment() const { return showsCreationEnvironment_; }
  std::optional<Phase> creationStage() const { return creationStage_; }

  // A creation runs.
  bool creating() const;
  // No creation holds the draft: none was started, or the last one failed.
  bool leavesDraftEditable() const;
  bool failed() const;
  // What the store reports now of the creation shown, and of every creation
  // still running.
  std::optional<CreationProgress> reportedProgress() const;
  std::vector<CreationProgress> reportedPendingCreations() const;
  // When a running creation's environment is due to show; none once shown.
  std::optional<support::Date> creationEnvironmentRevealAt() const;

  // Reads the running creations and the progress shown from the store again.
  void reread();
  // Shows this progress (none: no creation).
  void show(std::optional<CreationProgress> progress);
  // Forgets the stage reached, for a creation shown afresh.
  void forgetStage();
  // Brings what shows of the creation up to its progress.
  void present();

 private:
  template <class T>
  void assign(T& field, T value, NewThreadMember member) {
    assignMember(field, std::move(value), member, publish_);
  }

  const Reads reads_;
  const std::function<void(NewThreadMember)> publish_;
  std::optional<CreationProgress> progress_;
  std::vector<CreationProgress> restorableCreations_;
  bool showsCreationEnvironment_ = false;
  std::optional<Phase> creationStage_;
};

}  // namespace varn::session
