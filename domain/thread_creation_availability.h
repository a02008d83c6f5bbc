#pragma once
// For one selection in the new-thread form: what it can offer and what
// blocks it. Per field its options, whether it is still loading, invalid
// (with the reason) or retryable; the chosen directory's git facts; image
// support; the provider rows; and when provider and git facts are next due
// for a reread. The form model builds it; the validation rules read it. No
// JSON form (except `ThreadField`, its raw value).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/thread_selection.h"
#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/uuid.h"

namespace varn::support {
struct ContinuousClock;
}  // namespace varn::support

namespace varn::domain {

// A point on the monotonic clock that keeps counting while the machine sleeps
// (the same type as `support::Instant`; meaningful only within one run).
using MonotonicInstant = std::chrono::time_point<support::ContinuousClock, std::chrono::nanoseconds>;

// The fields of the new-thread form. JSON: the raw value.
VARN_ENUM(ThreadField, host, project, mode, branch, provider, model, images)

// Where a provider row stands; only `ready` can be used.
VARN_ENUM(ProviderRowPhase, ready, loading, unavailable, discoveryFailed, removed)

struct ProviderChoice {
  ThreadOption option;  // its id is the provider id a selection stores
  ProviderRowPhase phase = ProviderRowPhase::loading;
  bool enabled = false;
  bool selectable = false;

  // Ready, enabled and selectable.
  bool isUsable() const { return phase == ProviderRowPhase::ready && enabled && selectable; }

  friend bool operator==(const ProviderChoice& a, const ProviderChoice& b);
  template <class S = ProviderChoice>
  static auto valueFields() {
    return support::FieldTable{support::field("option", &S::option), support::field("phase", &S::phase),
                               support::field("enabled", &S::enabled), support::field("selectable", &S::selectable)};
  }
};

struct ThreadCreationAvailability {
  // The reason recorded for `project` when the chosen directory left the
  // host's catalog (also the reason the connector's reads give).
  static constexpr std::string_view projectWithdrawnMarker = "directory-not-in-catalog";
  // The reason recorded for `provider` when the provider cannot serve the directory.
  static constexpr std::string_view providerUnsupportedMarker = "providerStatus.unsupported";

  bool supportsProjectCreation = false;
  ThreadSelection selection;  // the selection this record was computed for
  std::int64_t generation = 0;
  std::map<ThreadField, std::vector<ThreadOption>> options;
  std::set<ThreadField> loadingFields;
  std::map<ThreadField, std::string> invalidFields;
  std::set<ThreadField> retryableFields;
  bool initialGitReadFailed = false;
  bool confirmedNonGit = false;
  std::optional<support::Uuid> modelRetryConnectionID;
  bool supportsImages = false;
  bool supportsWorktree = false;
  bool isGit = false;
  std::int64_t importingImageCount = 0;
  std::optional<std::string> currentBranchName;
  bool supportsLocalBranchSwitch = false;
  std::vector<ProviderChoice> providerChoices;
  bool providerMembershipKnown = false;
  std::optional<MonotonicInstant> providerRevalidationDeadline;
  std::optional<MonotonicInstant> providerVerifiedUntil;
  std::optional<support::Uuid> providerStatusConnectionID;
  std::optional<MonotonicInstant> gitRevalidationDeadline;

  // The reason for `project` is exactly `projectWithdrawnMarker`.
  bool projectWithdrawn() const;
  // The reason for `provider` is exactly `providerUnsupportedMarker`.
  bool providerDirectoryUnsupported() const;

  friend bool operator==(const ThreadCreationAvailability& a, const ThreadCreationAvailability& b);
  template <class S = ThreadCreationAvailability>
  static auto valueFields() {
    return support::FieldTable{support::field("supportsProjectCreation", &S::supportsProjectCreation),
                               support::field("selection", &S::selection),
                               support::field("generation", &S::generation),
                               support::field("options", &S::options),
                               support::field("loadingFields", &S::loadingFields),
                               support::field("invalidFields", &S::invalidFields),
                               support::field("retryableFields", &S::retryableFields),
                               support::field("initialGitReadFailed", &S::initialGitReadFailed),
                               support::field("confirmedNonGit", &S::confirmedNonGit),
                               support::field("modelRetryConnectionID", &S::modelRetryConnectionID),
                               support::field("supportsImages", &S::supportsImages),
                               support::field("supportsWorktree", &S::supportsWorktree),
                               support::field("isGit", &S::isGit),
                               support::field("importingImageCount", &S::importingImageCount),
                               support::field("currentBranchName", &S::currentBranchName),
                               support::field("supportsLocalBranchSwitch", &S::supportsLocalBranchSwitch),
                               support::field("providerChoices", &S::providerChoices),
                               support::field("providerMembershipKnown", &S::providerMembershipKnown),
                               support::field("providerRevalidationDeadline", &S::providerRevalidationDeadline),
                               support::field("providerVerifiedUntil", &S::providerVerifiedUntil),
                               support::field("providerStatusConnectionID", &S::providerStatusConnectionID),
                               support::field("gitRevalidationDeadline", &S::gitRevalidationDeadline)};
  }
};

}  // namespace varn::domain
