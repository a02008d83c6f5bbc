#pragma once
// What changed in a new-thread form model, as its observers are told: one
// value per observed member of `NewThreadModel` and of the parts it is made
// of.

#include <utility>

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

// Sets `field` to `value` and tells `publish` of `member`, only when the
// value differs.
template <class T, class Publish>
void assignMember(T& field, T value, NewThreadMember member, const Publish& publish) {
  if (field == value) return;
  field = std::move(value);
  publish(member);
}

}  // namespace varn::session
