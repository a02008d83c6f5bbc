#pragma once
// The pure rules the new-thread form shares among its operations: host
// option ids, the scope of a git page, when the provider page is next
// refreshed, the predicates that tell whether an answer still belongs to the
// draft, and the readiness of a submission. No state, no clock of its own.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/thread_creation_availability.h"
#include "domain/thread_selection.h"
#include "domain/thread_creation_rules.h"
#include "support/enum_names.h"

namespace varn::session {

// Why a git read of the form failed.
VARN_ENUM(GitRefreshFailure, noSource, directoryRejected, timeout, unconfirmed)

// The identity of one git page: host, ecosystem, machine and directory.
struct GitPageScope {
  std::optional<std::string> hostID;
  std::optional<std::string> eco;
  std::optional<std::string> machineID;
  std::optional<std::string> directory;
  static GitPageScope of(const domain::ThreadSelection& selection);
  friend bool operator==(const GitPageScope&, const GitPageScope&) = default;
};

namespace new_thread_rules {

inline constexpr std::chrono::seconds kProviderRevalidationInterval{30};

// host "|" eco "|" machine, or host "|" machine; none without a host. An
// absent machine id is the empty text.
std::optional<std::string> hostOptionID(const domain::ThreadSelection& selection);

struct HostOption {
  std::string hostID;
  std::optional<std::string> eco;
  std::string machineID;
  friend bool operator==(const HostOption&, const HostOption&) = default;
};
// The inverse of `hostOptionID`: three pieces with an ecosystem name in the
// middle, else host and the rest after the first bar.
HostOption parseHostOption(std::string_view text);

// When the provider page is next to be refreshed.
domain::MonotonicInstant providerRefreshDeadline(std::optional<domain::MonotonicInstant> verifiedUntil, bool retryable,
                                                 domain::MonotonicInstant now,
                                                 std::optional<std::chrono::nanoseconds> backgroundRenewalLead);

bool sameProviderScope(const domain::ThreadSelection& a, const domain::ThreadSelection& b);
bool sameModelScope(const domain::ThreadSelection& a, const domain::ThreadSelection& b);
// For a Paseo first selection a different model is the same read.
bool sameSelectionForRead(const domain::ThreadSelection& first, const domain::ThreadSelection& second);
// The page's loading fields with `provider` set from the selected provider's row.
std::set<domain::ThreadField> providerLoadingFields(const domain::ThreadCreationAvailability& availability);
// Whether the form may pick the host's default model on its own.
bool canAdoptDefaultModel(const domain::ThreadSelection& selection, const domain::ThreadCreationAvailability& available);

}  // namespace new_thread_rules

// Whether a new thread's draft may be submitted now.
namespace submission_readiness {
struct Invalid {
  std::vector<domain::ThreadValidationError> errors;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
struct Waiting {
  domain::ThreadField field;
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct Retry {
  domain::ThreadField field;
  friend bool operator==(const Retry&, const Retry&) = default;
};
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct HostUnavailable {
  friend bool operator==(const HostUnavailable&, const HostUnavailable&) = default;
};
struct ImportingImages {
  friend bool operator==(const ImportingImages&, const ImportingImages&) = default;
};
struct Locked {
  friend bool operator==(const Locked&, const Locked&) = default;
};
}  // namespace submission_readiness

using SubmissionReadiness =
    std::variant<submission_readiness::Invalid, submission_readiness::Waiting, submission_readiness::Retry,
                 submission_readiness::Ready, submission_readiness::HostUnavailable,
                 submission_readiness::ImportingImages, submission_readiness::Locked>;

// True for `Invalid` (pressing send shows the errors) and `Ready`.
bool allowsSendAction(const SubmissionReadiness& readiness);

}  // namespace varn::session
