// The new-thread form's submission: whether the draft may be sent, sending
// it, and presenting the creation that follows.

#include <algorithm>

#include "observability/logger.h"
#include "session/new_thread_model.h"
#include "support/error.h"
#include "support/visit.h"

namespace varn::session {

using domain::ThreadField;
namespace readiness = submission_readiness;

namespace {

// The outcome of every submission, one line each.
const observability::Logger& submissionLog() {
  // Built on the first call and shared by later ones; the language makes that first construction
  // happen once even with concurrent callers.
  static const observability::Logger log{"thread.creation"};
  return log;
}

// Reduces a blocked state to one reason and one field. The visitor needs a handler for each
// alternative, so a new readiness type will not compile until it is given one here. Ready leaves
// both strings blank, and submit() rules it out before calling.
void logBlocked(const SubmissionReadiness& state) {
  std::string reason;
  std::string field;
  std::visit(
      support::Overloaded{
      [&](const readiness::Invalid& r) {
        // Calling front() on an empty vector is undefined, hence the check. With several errors
        // only the first reaches the log, while the form still gets the full list through errors_.
        if (!r.errors.empty()) {
          reason = std::string(support::rawValue(r.errors.front().code));
          field = std::string(support::rawValue(r.errors.front().field));
        }
      },
      [&](const readiness::Waiting& r) {
        reason = "waiting";
        field = std::string(support::rawValue(r.field));
      },
      [&](const readiness::Retry& r) {
        reason = "retry";
        field = std::string(support::rawValue(r.field));
      },
      [&](const readiness::Ready&) {},
      [&](const readiness::HostUnavailable&) {
        reason = "hostUnavailable";
        field = "host";
      },
      [&](const readiness::ImportingImages&) {
        reason = "importingImages";
        field = "images";
      },
      [&](const readiness::Locked&) {
        reason = "locked";
        field = "none";
      }},
      state);
  submissionLog().info("submission outcome=blocked reason=" + reason + " field=" + field);
}

}  // namespace

// The first check that matches decides the answer, so the order is the priority: a locked draft
// hides an unavailable host, and field validation runs only once nothing is pending or retryable.
// Nothing is modified here, so it can be called at any time to ask for the current state.
SubmissionReadiness NewThreadModel::submissionReadiness() const {
  const auto& s = draft_.selection;
  // Names the first choice still missing, for waits not tied to a particular field. With a host
  // chosen but no project it gives project; with both chosen it gives model.
  const ThreadField waitsFor = !s.hostID ? ThreadField::host : !s.projectID ? ThreadField::project : ThreadField::model;
  const auto selectProjectError = [] {
    return readiness::Invalid{{domain::ThreadValidationError{ThreadField::project,
                                                             domain::ThreadValidationCode::selectProject}}};
  };
  if (!canEditDraft()) return readiness::Locked{};
  if (s.hostID && !deps_.hostAvailable(*s.hostID)) return readiness::HostUnavailable{};
  if (projectDirectoryWithdrawn()) return selectProjectError();
  if (imagesStillImporting()) return readiness::ImportingImages{};
  if (draft_.forkAttachment && !draft_.forkAttachment->matches(s)) return selectProjectError();
  // A revalidating read does not block here, so the page already held can still be used. Further
  // down, inFlight() can therefore only mean a revalidation.
  if (choiceReads_.inFlight() && !choiceReads_.revalidating()) return readiness::Waiting{waitsFor};
  if (choiceReads_.failed()) return readiness::Retry{waitsFor};
  // A page fetched for a different selection counts as not yet arrived. Past this line
  // availability_ holds a value and describes the current draft.
  if (!availability_ || availability_->selection != s) return readiness::Waiting{waitsFor};
  const auto& page = *availability_;
  if (page.retryableFields.contains(ThreadField::project)) return readiness::Retry{ThreadField::project};
  // When several fields are loading, the order of allCases picks the one reported.
  for (const ThreadField field : support::allCases<ThreadField>()) {
    if (page.loadingFields.contains(field)) return readiness::Waiting{field};
  }
  // An unreliable provider status is a wait while a read is running that may settle it, and a
  // retry otherwise. The model check below follows the same pattern.
  if (!page.providerDirectoryUnsupported() && providerRuleHolds(page)) {
    if (choiceReads_.inFlight()) return readiness::Waiting{ThreadField::provider};
    return readiness::Retry{ThreadField::provider};
  }
  if (page.retryableFields.contains(ThreadField::model)) {
    if (choiceReads_.inFlight()) return readiness::Waiting{ThreadField::model};
    return readiness::Retry{ThreadField::model};
  }
  // Works on a copy so the added count does not build up in availability_ with repeated calls. A
  // page count of 1 with 2 local imports is validated as 3.
  auto counted = page;
  counted.importingImageCount += importingImageCount_;
  auto errors = validationErrorsForCurrentFacts(counted);
  if (!errors.empty()) return readiness::Invalid{std::move(errors)};
  return readiness::Ready{};
}

// True when the provider status on the page cannot be relied on: it belongs to another connection,
// it is retryable and unconfirmed, or its proof ran out for a chosen row marked ready.
bool NewThreadModel::providerRuleHolds(const Availability& page) const {
  const auto& rows = page.providerChoices;
  const auto& provider = draft_.selection.providerID;
  const auto chosen = std::find_if(rows.begin(), rows.end(), [&](const domain::ProviderChoice& row) {
    return provider && row.option.id == *provider;
  });
  const bool hasChosen = chosen != rows.end();
  const auto current = connection();
  // A page without a connection ID never counts as foreign; one with an ID does if there is no
  // current connection.
  const bool otherConnection =
      page.providerStatusConnectionID && (!current || *current != *page.providerStatusConnectionID);
  // The deadline itself counts as expired: valid until 100 fails when the clock reads 100.
  const bool proofExpired = page.providerVerifiedUntil && (page.providerVerifiedUntil == elapsedProviderProof_ ||
                                                            *page.providerVerifiedUntil <= monotonicNow());
  // hasChosen must be tested before chosen is dereferenced, since chosen may be the end iterator.
  const bool unconfirmed = !page.providerVerifiedUntil || proofExpired || !hasChosen || !chosen->isUsable();
  if (otherConnection) return true;
  if (page.retryableFields.contains(ThreadField::provider) && unconfirmed) return true;
  return proofExpired && hasChosen && chosen->phase == domain::ProviderRowPhase::ready;
}

// Updates the form's errors just as submit() does, but sends and logs nothing. Any state other
// than Invalid empties errors_.
bool NewThreadModel::validateForSubmission() {
  const auto state = submissionReadiness();
  assign(takeoverFailed_, false, Member::takeoverFailed);
  const auto* invalid = std::get_if<readiness::Invalid>(&state);
  assign(errors_, invalid ? invalid->errors : std::vector<domain::ThreadValidationError>{}, Member::errors);
  return std::holds_alternative<readiness::Ready>(state);
}

// Yields true once the creation is accepted and false when the draft is blocked or withheld. An
// unavailable host and any other handoff failure surface as exceptions instead.
support::Task<bool> NewThreadModel::submit() {
  const auto state = submissionReadiness();
  assign(takeoverFailed_, false, Member::takeoverFailed);
  const auto* invalid = std::get_if<readiness::Invalid>(&state);
  assign(errors_, invalid ? invalid->errors : std::vector<domain::ThreadValidationError>{}, Member::errors);
  if (!std::holds_alternative<readiness::Ready>(state)) {
    logBlocked(state);
    if (std::holds_alternative<readiness::HostUnavailable>(state)) {
      support::raise(NewThreadSubmissionError::hostUnavailable, "selected host cannot be used");
    }
    co_return false;
  }
  if (creation_.failed()) creation_.show(std::nullopt);
  assign(submitting_, true, Member::submitting);
  updateProviderRevalidation();

  // The copy is moved into the call, leaving draft_ intact if the handoff fails.
  domain::NewThreadDraft sent = draft_;
  std::string operationID;
  // The exception is kept so that submitting_ can be reset before it is rethrown to the caller.
  std::exception_ptr failure;
  try {
    operationID = co_await deps_.submit(std::move(sent));
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure) {
    bool withheld = false;
    try {
      std::rethrow_exception(failure);
    } catch (const support::Error& e) {
      // Withheld is not treated as a failed handoff: takeoverFailed_ stays false and the caller
      // gets false.
      withheld = e.is(domain::ThreadCreationError::withheld);
    } catch (const std::exception&) {
      // classified only: every other error is a failed handoff
    }
    if (withheld) {
      submissionLog().info("submission outcome=withheld");
    } else {
      assign(takeoverFailed_, true, Member::takeoverFailed);
      submissionLog().info("submission outcome=handoffFailed");
    }
    assign(submitting_, false, Member::submitting);
    updateProviderRevalidation();
    if (!withheld) std::rethrow_exception(failure);
    co_return false;
  }
  submissionLog().info("submission outcome=accepted operation=" + operationID.substr(0, 12));
  auto stored = deps_.progressReader(operationID);
  // Without stored progress, a Creating entry starting now is shown in its place.
  if (!stored) {
    CreationProgress started;
    started.id = operationID;
    started.phase = CreationProgress::Creating{};
    started.startedAt = clock_->now();
    stored = std::move(started);
  }
  creation_.show(std::move(stored));
  assign(errors_, std::vector<domain::ThreadValidationError>{}, Member::errors);
  creation_.forgetStage();
  updateCreationPresentation();
  assign(submitting_, false, Member::submitting);
  updateProviderRevalidation();
  co_return true;
}

void NewThreadModel::updateCreationPresentation() {
  updateProviderRevalidation();
  creation_.present();
}

support::Task<void> NewThreadModel::revealCreationEnvironment(support::Date at) {
  // A reveal time already past becomes a zero wait rather than a negative one.
  const double seconds = std::max(0.0, at.secondsSince(deps_.now()));
  const auto wait = std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(seconds));
  const bool reached = co_await clock_->reached(wait);
  if (!reached) co_return;
  // The reveal time may have changed during the wait; a wait for an outdated time does nothing.
  if (creation_.creationEnvironmentRevealAt() == at) refreshProgress();
}

// Every check comes before the first assignment, so a false result leaves the current draft and
// form untouched.
bool NewThreadModel::resumeCreation(const std::string& id) {
  if (!canEditDraft()) return false;
  const auto pending = deps_.restorableCreations();
  const auto entry = std::find_if(pending.begin(), pending.end(), [&](const CreationProgress& p) {
    return p.id == id && std::holds_alternative<CreationProgress::Creating>(p.phase);
  });
  if (entry == pending.end()) return false;
  auto stored = deps_.submittedDraft(id);
  if (!stored) return false;
  assign(draft_, std::move(*stored), Member::draft);
  auto current = deps_.progressReader(id);
  // Progress read just now is preferred; the entry found above is the fallback.
  creation_.show(current ? current : std::optional(*entry));
  assign(activeSelector_, std::optional<ThreadField>{}, Member::activeSelector);
  assign(errors_, std::vector<domain::ThreadValidationError>{}, Member::errors);
  assign(takeoverFailed_, false, Member::takeoverFailed);
  creation_.forgetStage();
  updateCreationPresentation();
  return true;
}

support::Task<void> NewThreadModel::clearDraft() {
  if (!canEditDraft()) co_return;
  assign(draft_, freshDraft(), Member::draft);
  assign(errors_, std::vector<domain::ThreadValidationError>{}, Member::errors);
  updateProviderRevalidation();
}

void NewThreadModel::openSelector(ThreadField field) {
  if (!canEditDraft()) return;
  // Mode and branch selectors stay closed for a project without Git.
  if ((field == ThreadField::mode || field == ThreadField::branch) && projectIsNonGit()) return;
  assign(activeSelector_, std::optional(field), Member::activeSelector);
}

}  // namespace varn::session
