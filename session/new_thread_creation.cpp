/*
 * Keeps a copy of the store's progress for one creation and derives from it what the form shows.
 * `show` and `reread` change the progress only; the environment flag and the stage follow when
 * `present` runs, so it has to come after them. The `reported` methods ask the store directly and
 * leave the copy alone.
 */
#include "session/new_thread_creation.h"

#include <variant>

namespace varn::session {

NewThreadCreation::NewThreadCreation(Reads reads, std::function<void(NewThreadMember)> publish)
    : reads_(std::move(reads)), publish_(std::move(publish)) {}

bool NewThreadCreation::creating() const {
  return progress_ && std::holds_alternative<CreationProgress::Creating>(progress_->phase);
}

bool NewThreadCreation::failed() const {
  return progress_ && std::holds_alternative<CreationProgress::Failed>(progress_->phase);
}

// A creation that succeeded still holds the draft, until `show` replaces or clears the progress.
bool NewThreadCreation::leavesDraftEditable() const { return !progress_ || failed(); }

std::optional<CreationProgress> NewThreadCreation::reportedProgress() const {
  if (!progress_) return std::nullopt;
  return reads_.progress(progress_->id);
}

std::vector<CreationProgress> NewThreadCreation::reportedPendingCreations() const {
  auto all = reads_.restorableCreations();
  std::erase_if(all, [](const CreationProgress& p) { return !std::holds_alternative<CreationProgress::Creating>(p.phase); });
  return all;
}

std::optional<support::Date> NewThreadCreation::creationEnvironmentRevealAt() const {
  // Uses the same one second as `present`: for a start at 10.0 this answers 11.0, and a `present`
  // at 11.0 turns the flag on, after which there is no date.
  if (!creating() || showsCreationEnvironment_) return std::nullopt;
  return progress_->startedAt.addingSeconds(1.0);
}

void NewThreadCreation::reread() {
  assign(restorableCreations_, reportedPendingCreations(), NewThreadMember::restorableCreations);
  if (progress_) {
    // When the store no longer knows the creation, the last progress stays instead of being
    // cleared.
    if (auto stored = reads_.progress(progress_->id)) {
      assign(progress_, std::optional(*stored), NewThreadMember::progress);
    }
  }
}

void NewThreadCreation::show(std::optional<CreationProgress> progress) {
  assign(progress_, std::move(progress), NewThreadMember::progress);
}

void NewThreadCreation::forgetStage() { assign(creationStage_, std::optional<Phase>{}, NewThreadMember::creationStage); }

void NewThreadCreation::present() {
  if (!progress_ || failed()) {
    // A creation that succeeded matches neither branch, so the environment stays as it was, shown
    // or hidden.
    assign(showsCreationEnvironment_, false, NewThreadMember::showsCreationEnvironment);
  } else if (creating()) {
    assign(showsCreationEnvironment_, reads_.now().secondsSince(progress_->startedAt) >= 1.0,
           NewThreadMember::showsCreationEnvironment);
  }
  // The stage reached outlives the progress; `forgetStage` is what clears it in that case.
  if (!progress_) return;
  if (progress_->isConfirmingConfiguration()) {
    assign(creationStage_, std::optional<Phase>{}, NewThreadMember::creationStage);
  } else if (std::holds_alternative<CreationProgress::Succeeded>(progress_->phase)) {
    assign(creationStage_, std::optional(Phase::completed), NewThreadMember::creationStage);
  } else if (progress_->status) {
    const Phase phase = progress_->status->phase;
    // Any other phase leaves the earlier stage standing, so the display does not go blank between
    // stages.
    if (phase == Phase::accepted || phase == Phase::workspaceReady || phase == Phase::agentReady ||
        phase == Phase::completed) {
      assign(creationStage_, std::optional(phase), NewThreadMember::creationStage);
    }
  }
}

}  // namespace varn::session
