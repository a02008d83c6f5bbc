#pragma once
// What changed in a new-thread form model, as its observers are told: one
// value per observed member of `NewThreadModel` and of the parts it is made
// of.

namespace varn::session {

enum class NewThreadMember {
  draft,
  loadingFields,
  errors,
  progress,
  restorableCreations,
  showsCreationEnvironment,
  creationStage,
  activeSelector,
  availability,
  choicesInFlight,
  choicesLoadFailed,
  takeoverFailed,
  submitting,
  importingImageCount,
  gitForceUnsupported,
  projectTitlePreset,
  failedGitRead,
  activeGitRead,
  generation,
  pendingRecoveryHostID,
  projectRecoveredAfterLoadFailure,
  providerPageActive,
  elapsedProviderProof,
  pageRevalidationInFlight,
};

}  // namespace varn::session
