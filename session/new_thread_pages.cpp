// The new-thread form's pages kept current: git pages with their reads,
// observation and expiry; the page-wake scheduler with provider
// revalidation, the provider proof and the model retry; provider notices,
// host reconnection, catalog changes with their recovery read, and retries.

#include <algorithm>

#include "observability/caught_error.h"
#include "observability/logger.h"
#include "session/new_thread_model.h"
#include "session/new_thread_tasks.h"

namespace varn::session {

using domain::ThreadField;
using domain::ThreadOption;
using namespace new_thread_rules;

namespace {

// Null means the page has no entry for the field, which callers treat differently from an empty
// list. The pointer refers into the page passed in, so it must not outlive that page or a change
// to its entry.
const std::vector<ThreadOption>* pageOptions(const NewThreadModel::Availability& page, ThreadField field) {
  const auto it = page.options.find(field);
  return it == page.options.end() ? nullptr : &it->second;
}

// An option that is present but carries a disabled reason does not count as listed.
bool listsEnabled(const std::vector<ThreadOption>& options, const std::string& id) {
  return std::any_of(options.begin(), options.end(),
                     [&](const ThreadOption& o) { return o.id == id && !o.disabledReason; });
}

// The mark of a git read this model runs on the page's behalf, from its
// start until it ends however it ends: answered, failed or cancelled.
class GitReadMark {
 public:
  // The mark holds the model weakly, so it does not keep the model alive through a read. Its
  // random id pairs the begin with the end, even if the draft has moved to another directory in
  // between.
  GitReadMark(std::weak_ptr<NewThreadModel> model, const domain::ThreadSelection& selection)
      : model_(std::move(model)), id_(support::Uuid::random()) {
    if (auto held = model_.lock()) held->beginGitRead(id_, selection);
  }
  ~GitReadMark() {
    // Not while the model itself goes.
    if (auto held = model_.lock()) held->endGitRead(id_);
  }
  // A copy would share the id, and whichever copy was destroyed first would end the read while it
  // still runs.
  GitReadMark(const GitReadMark&) = delete;
  GitReadMark& operator=(const GitReadMark&) = delete;

 private:
  std::weak_ptr<NewThreadModel> model_;
  support::Uuid id_;
};

}  // namespace

// --- git pages and queries ---------------------------------------------------------------

std::optional<NewThreadModel::Availability> NewThreadModel::currentGitPage(const Selection& selection) const {
  // A git page counts only while its facts were read over the connection in use now. After a
  // reconnect this returns nothing until applyGitUpdate records the new connection with
  // setReadOver.
  if (!availability_ || availability_->projectWithdrawn()) return std::nullopt;
  const auto current = connection();
  if (!current || current != gitStatus_.readOver()) return std::nullopt;
  if (GitPageScope::of(availability_->selection) != GitPageScope::of(selection)) return std::nullopt;
  return availability_;
}

std::optional<NewThreadModel::Availability> NewThreadModel::confirmedNonGitPage(const Selection& selection) const {
  if (!availability_ || !availability_->confirmedNonGit || availability_->projectWithdrawn()) return std::nullopt;
  if (gitStatus_.readOver() != connection()) return std::nullopt;
  if (GitPageScope::of(availability_->selection) != GitPageScope::of(selection)) return std::nullopt;
  return availability_;
}

bool NewThreadModel::canReloadCurrentGit() const {
  return !projectIsNonGit() && pageSelectionMatches(draft_.selection);
}

// A read for a scope the draft has already left is not recorded, so it never shows as progress on
// the present page. The mark still calls endGitRead with its id later.
void NewThreadModel::beginGitRead(support::Uuid readID, const Selection& selection) {
  if (GitPageScope::of(selection) != draftScope()) return;
  gitStatus_.beginRead(readID, draftScope());
}

void NewThreadModel::endGitRead(support::Uuid readID) {
  gitStatus_.endRead(readID);
}

// The scope is compared again here because the draft may have moved to another directory since the
// read began.
bool NewThreadModel::gitReadInProgress() const {
  return gitStatus_.active() && gitStatus_.active()->scope == draftScope();
}

std::optional<GitRefreshFailure> NewThreadModel::gitRetryFailure() const {
  if (projectIsNonGit() || !pageSelectionMatches(draft_.selection)) return std::nullopt;
  const auto page = currentGitPage(draft_.selection);
  if (!page) return std::nullopt;
  // A recorded failure comes first because it names the exact reason. The page facts after it can
  // only say that git is unconfirmed.
  if (auto failure = gitRefreshFailure()) return failure;
  if (page->initialGitReadFailed) return GitRefreshFailure::unconfirmed;
  // For this ecosystem a retryable mode field alone is not reported as a git failure, so only the
  // two checks above can produce one.
  if (draft_.selection.eco == "paseo") return std::nullopt;
  if (page->retryableFields.contains(ThreadField::mode)) return GitRefreshFailure::unconfirmed;
  return std::nullopt;
}

bool NewThreadModel::gitExpiryOnline() const {
  return draft_.selection.hostID && connection() && deps_.canRevalidateGit(*draft_.selection.hostID);
}

bool NewThreadModel::isGitExpiryParked() const { return gitExpiry_.isParked(draftScope()); }

// --- merge, start branch, retirement ---------------------------------------------------------

void NewThreadModel::applyGitUpdate(const Availability& update, std::uint64_t projection) {
  // Projection numbers order the git reads. If read 5 has already been applied, an answer to read
  // 4 that arrives late is dropped here instead of overwriting newer facts.
  if (!gitReads_.isNewer(projection) || !availability_) return;
  gitReads_.applied(projection);
  gitStatus_.clearFailure();
  // An answer from the host ends any parking left by a rejected directory or a missing source, so
  // expiry can be scheduled again.
  gitExpiry_.unpark();
  // The changes go into a copy that is published once with setAvailability. What is not touched
  // below, such as the provider choices, stays as the page had it.
  auto page = *availability_;
  if (page.projectWithdrawn()) {
    // The host answers for the withdrawn directory again.
    page.invalidFields.erase(ThreadField::project);
    // A missing project list leaves the page's own in place, whereas a missing model list becomes
    // an empty one.
    if (const auto* projects = pageOptions(update, ThreadField::project)) page.options[ThreadField::project] = *projects;
    const auto* models = pageOptions(update, ThreadField::model);
    page.options[ThreadField::model] = models ? *models : std::vector<ThreadOption>{};
    auto next = errors_;
    std::erase_if(next, [](const domain::ThreadValidationError& e) { return e.field == ThreadField::project; });
    assign(errors_, std::move(next), Member::errors);
  }
  // Branches are replaced as a whole. An update without a branch list leaves an empty one, so
  // names from the earlier read never stay beside the new facts.
  const auto* branches = pageOptions(update, ThreadField::branch);
  page.options[ThreadField::branch] = branches ? *branches : std::vector<ThreadOption>{};
  page.isGit = update.isGit;
  page.confirmedNonGit = update.confirmedNonGit;
  page.supportsWorktree = update.supportsWorktree;
  page.currentBranchName = update.currentBranchName;
  page.gitRevalidationDeadline = update.gitRevalidationDeadline;
  page.supportsLocalBranchSwitch = update.supportsLocalBranchSwitch;
  // These two are what gitRetryFailure reads once no failure is recorded, so both must go for the
  // page to stop offering a git retry.
  page.initialGitReadFailed = false;
  page.retryableFields.erase(ThreadField::mode);
  // Only the disabled reason of the worktree option comes from the update. Its title, detail and
  // default flag stay the page's, and the other modes are untouched. If either side lacks the
  // option, nothing changes.
  if (const auto* updateModes = pageOptions(update, ThreadField::mode)) {
    const auto worktree = std::find_if(updateModes->begin(), updateModes->end(),
                                       [](const ThreadOption& o) { return o.id == "worktree"; });
    auto modes = page.options.find(ThreadField::mode);
    if (worktree != updateModes->end() && modes != page.options.end()) {
      for (auto& option : modes->second) {
        if (option.id != "worktree") continue;
        option = ThreadOption{option.id, option.title, option.detail, worktree->disabledReason,
                              option.isDefault, option.currentBranch, {}};
      }
    }
  }
  // This runs on the copy before it is published, so the page shown already reflects the isGit and
  // confirmedNonGit values merged above.
  applyNonGitSelection(page);
  setAvailability(page);
  // currentGitPage compares this with the present connection, so without it the page just merged
  // would not be accepted after a reconnect.
  gitStatus_.setReadOver(connection());
  // The old branch error is removed before the check runs again, which leaves at most one for that
  // field. Errors of other fields are kept.
  auto next = errors_;
  std::erase_if(next, [](const domain::ThreadValidationError& e) { return e.field == ThreadField::branch; });
  if (auto branch = withdrawnStartBranch(availability_)) next.push_back(*branch);
  assign(errors_, std::move(next), Member::errors);
}

// Checks the start branch of a worktree draft against the page's facts. Missing facts yield no
// error: without a page for the draft's scope, a git project or worktree support, nothing can be
// said against the choice.
std::optional<domain::ThreadValidationError> NewThreadModel::withdrawnStartBranch(
    const std::optional<Availability>& page) const {
  const auto& s = draft_.selection;
  if (s.mode != domain::ThreadWorkMode::worktree || !s.baseRef || s.baseRef->empty()) return std::nullopt;
  if (!page || GitPageScope::of(page->selection) != draftScope() || !page->isGit || !page->supportsWorktree) {
    return std::nullopt;
  }
  const auto* branches = pageOptions(*page, ThreadField::branch);
  // A missing list means the branches are unknown, so there is no error. An empty list does lead
  // to selectBranch below, because the chosen base is then not in it.
  if (!branches) return std::nullopt;
  const auto base = std::find_if(branches->begin(), branches->end(), [&](const ThreadOption& o) { return o.id == *s.baseRef; });
  if (base == branches->end()) {
    return domain::ThreadValidationError{ThreadField::branch, domain::ThreadValidationCode::selectBranch};
  }
  // An occupied base is an error only if no new branch is to be made from it. A name of \"fix-1\"
  // passes, while a missing name or one that trims to nothing gives branchOccupied.
  if (base->disabledReason == "occupied" && trimmedText(s.newBranchName.value_or("")).empty()) {
    return domain::ThreadValidationError{ThreadField::branch, domain::ThreadValidationCode::branchOccupied};
  }
  return std::nullopt;
}

// Turns the page into that of a rejected directory. It obeys the same read order as
// applyGitUpdate, so a rejection older than the facts already applied changes nothing.
void NewThreadModel::retireWithdrawnProject(support::Uuid connectionID, std::uint64_t projection) {
  if (!gitReads_.isNewer(projection) || !availability_ ||
      GitPageScope::of(availability_->selection) != draftScope()) {
    return;
  }
  gitReads_.applied(projection);
  gitStatus_.clearFailure();
  choiceReads_.abandon();  // reads in flight are for a directory the host rejected
  assign(pendingRecoveryHostID_, std::optional<std::string>{}, Member::pendingRecoveryHostID);
  auto page = *availability_;
  // The page takes the draft's whole selection first, since only the git scope was compared above
  // and other parts may differ.
  page.selection = draft_.selection;
  page = withdrawnProjectPage(std::move(page));
  // The abandoned reads will not come back to clear their loading marks, so they are cleared here
  // on the page and below on the model.
  page.loadingFields.clear();
  setAvailability(std::move(page));
  assign(loadingFields_, std::set<ThreadField>{}, Member::loadingFields);
  // Parking keeps currentGitRevalidationDeadline empty, so the rejected directory is not read
  // again on a timer. A later successful answer or a host reconnect unparks it.
  gitExpiry_.park(draftScope(), connectionID);
}

// --- manual reload -------------------------------------------------------------------------------

support::Task<void> NewThreadModel::reloadGit() {
  // Generation, selection and connection are recorded before the read, because each of them can
  // change while this coroutine is suspended. They are compared again before the answer is used.
  const std::int64_t gen = choiceReads_.generation();
  const Selection selection = draft_.selection;
  if (projectIsNonGit() || !pageSelectionMatches(selection)) co_return;
  const auto on = connection();
  if (!on) co_return;
  // The number orders this reload among all git reads and also among manual ones. If the user
  // reloads twice, only the second may apply its answer, whichever returns first.
  const std::uint64_t request = gitReads_.beginManual();
  std::optional<GitReloadAnswer> answer;
  {
    // The block ends the mark before the answer is applied, so the page no longer shows a running
    // read by then. If the read throws, the mark still ends and the exception goes on to the
    // caller.
    const GitReadMark mark(weak_from_this(), selection);
    answer = co_await deps_.reloadGit();
  }
  if (!answer) co_return;
  // One mismatch is enough to drop the answer without a trace: it would describe a draft,
  // connection or request that is no longer the current one.
  if (gen != choiceReads_.generation() || !sameSelectionForRead(selection, draft_.selection) ||
      !pageSelectionMatches(draft_.selection) || connection() != on || !gitReads_.isLatestManual(request) ||
      !gitReads_.isNewer(request) || !availability_) {
    co_return;
  }
  // Only a successful answer can set this flag; a failure clears it.
  gitStatus_.setForceUnsupported(answer->failure ? false : answer->forceUnsupported);
  if (!answer->failure) {
    applyGitUpdate(answer->page, request);
    updateProviderRevalidation();
  } else if (*answer->failure == GitRefreshFailure::directoryRejected) {
    retireWithdrawnProject(*on, request);
    updateProviderRevalidation();
  } else {
    // A failure takes its place in the read order too, so an older read that ends later cannot
    // hide it. The facts on the page stay as they were.
    gitReads_.applied(request);
    gitStatus_.fail({GitPageScope::of(selection), *on, *answer->failure});
    // An unconfirmed read also marks the mode field retryable. Other failures are kept in the git
    // status alone.
    if (*answer->failure == GitRefreshFailure::unconfirmed) {
      auto page = *availability_;
      page.retryableFields.insert(ThreadField::mode);
      setAvailability(std::move(page));
    }
  }
}

// --- observation and expiry ----------------------------------------------------------------------

void NewThreadModel::gitFactsChanged(std::optional<std::string> hostID, std::optional<std::string> eco,
                                     std::optional<std::string> machineID, std::optional<std::string> directory,
                                     support::Uuid connectionID) {
  if (projectIsNonGit()) return;
  const GitPageScope scope{std::move(hostID), std::move(eco), std::move(machineID), std::move(directory)};
  if (scope != draftScope()) return;
  const auto current = connection();
  if (!current || *current != connectionID) return;
  // The change is neither an expiry nor made to wait for choice reads. It is only held here; the
  // next call starts its read if the page allows one, and otherwise leaves it pending.
  gitReads_.hold({scope, connectionID, false, false});
  updateProviderRevalidation();
}

void NewThreadModel::updateGitExpiryEligibility() {
  const bool online = gitExpiryOnline();
  const bool active = providerPageActive_ && canEditDraft() && online;
  // Back online, or over another connection: revalidate at once.
  if (gitExpiry_.update(draftScope(), active, online, connection()) && availability_) {
    auto page = *availability_;
    // A deadline of now makes the git wake due at once when updateProviderRevalidation picks the
    // next wake, later in the same pass.
    page.gitRevalidationDeadline = monotonicNow();
    setAvailability(std::move(page));
  }
}

std::optional<NewThreadModel::Instant> NewThreadModel::currentGitRevalidationDeadline() const {
  // No deadline is offered while a git observation runs, so an expiry cannot start a second read
  // beside it. A parked scope gets none either.
  if (projectIsNonGit() || !providerPageActive_ || !canEditDraft() || !gitExpiryOnline() || !deps_.revalidateGit ||
      gitExpiry_.isParked() || tasks_->gitObservation || !pageSelectionMatches(draft_.selection)) {
    return std::nullopt;
  }
  return availability_->gitRevalidationDeadline;
}

void NewThreadModel::beginExpiredGitObservation(Instant at) {
  const auto current = connection();
  // The wake's instant serves as its identity. If the page received another deadline after the
  // wake was set, the two differ and only the replanning below happens.
  if (currentGitRevalidationDeadline() == std::optional(at) && current) {
    if (availability_) {
      auto page = *availability_;
      // The deadline moves ahead before the read starts. Otherwise the same expired instant would
      // be picked again as a due wake while the held change waits for its turn.
      page.gitRevalidationDeadline = monotonicNow() + providerRevalidationInterval;
      setAvailability(std::move(page));
    }
    // This change is marked as an expiry and waits for choice reads to end, unlike one from
    // gitFactsChanged.
    gitReads_.hold({draftScope(), *current, true, true});
  }
  updateProviderRevalidation();
}

void NewThreadModel::updateGitObservation() {
  if (!gitReads_.pending()) return;
  const auto change = *gitReads_.pending();
  // A change for another scope or connection can never apply again, so it is dropped. The
  // conditions after this one may still be met later, so they return with the change left pending.
  if (change.scope != draftScope() || connection() != std::optional(change.connection)) {
    gitReads_.dropPending();
    return;
  }
  if (!providerPageActive_ || !canEditDraft() || tasks_->gitObservation) return;
  if (change.waitsForChoices && choiceReads_.inFlight()) return;
  if (change.expired && (!gitExpiryOnline() || gitExpiry_.isParked())) return;
  if (!availability_ || GitPageScope::of(availability_->selection) != change.scope) return;
  // The change is taken out before its read begins. If something is pending when the read ends, it
  // arrived in the meantime, and runGitObservation leaves the page to that newer change.
  gitReads_.dropPending();
  const std::int64_t gen = choiceReads_.generation();
  // The check compares this epoch with the one in force later, so a revalidation begun under an
  // earlier expiry state no longer counts as current.
  const support::Uuid epoch = gitExpiry_.epoch();
  const std::uint64_t projection = gitReads_.begin();
  std::weak_ptr<NewThreadModel> weak = weak_from_this();
  // The check is handed to the dependency, so it holds the model weakly and answers false once the
  // model is gone.
  std::function<bool()> check = [weak, epoch, change] {
    auto self = weak.lock();
    return self && self->gitExpiry_.epoch() == epoch && self->providerPageActive_ && self->canEditDraft() &&
           self->gitExpiryOnline() && change.scope == self->draftScope() &&
           self->connection() == std::optional(change.connection);
  };
  tasks_->gitObservation = support::spawnWeak(
      main_, std::move(weak),
      [change, check, projection, gen](std::weak_ptr<NewThreadModel> owner) -> support::Task<void> {
        // The strong pointer keeps the model alive until runGitObservation has finished, since
        // that member function uses it after every suspension.
        auto self = owner.lock();
        if (!self) co_return;
        co_await self->runGitObservation(change, check, projection, gen);
      });
}

// Runs the read for one held change, then either applies the answer, records its failure, or holds
// the change again for a later attempt.
support::Task<void> NewThreadModel::runGitObservation(PendingGitChange change, std::function<bool()> check,
                                                      std::uint64_t projection, std::int64_t gen) {
  const bool cancelledBefore = support::isCancelled(co_await support::cancellationState);
  // A cancelled run leaves the task slot alone: setProviderPageActive clears it when it cancels,
  // and by now it may hold a newer task.
  if (cancelledBefore) co_return;
  GitObservationAnswer answer;
  try {
    // A read shows on the page while the change is the draft's.
    std::optional<GitReadMark> mark;
    const auto markRead = [&] {
      if (change.scope == draftScope()) mark.emplace(weak_from_this(), draft_.selection);
    };
    if (!change.expired) {
      markRead();
      // An expiry goes through revalidateGit, which is given the check to consult. If that check
      // already fails, no read is made and the empty answer leads to the hold further down.
      answer = co_await deps_.observeGit();
    } else if (check() && deps_.revalidateGit) {
      markRead();
      std::function<bool()> stillCurrent = check;
      answer = co_await deps_.revalidateGit(std::move(stillCurrent));
    }
    // The mark ends before the answer is applied. When the read throws, leaving the try block ends
    // it instead.
    mark.reset();
  } catch (const std::exception&) {
    // a read that fails answers neither a page nor a failure
    observability::logCaughtError(observability::Logger{"session.newThread"}, "git observation failed", "NewThreadModel.runGitObservation",
                                  std::current_exception());
    answer = GitObservationAnswer{};
  }
  const bool cancelledAfter = support::isCancelled(co_await support::cancellationState);
  if (cancelledAfter) co_return;
  // The slot is freed before the replanning at the end. While it is filled, updateGitObservation
  // starts nothing and no git deadline is offered.
  tasks_->gitObservation.reset();
  const bool current = change.scope == draftScope() && connection() == std::optional(change.connection) &&
                       !gitReads_.pending();
  if (current) {
    // An expiry is judged by its check, which includes the epoch. A reported change is judged by
    // the choice generation recorded when its read started.
    const bool stillCurrent = change.expired ? check() : gen == choiceReads_.generation();
    // A rejected directory is acted on even if choice reads are running or the generation has
    // moved, because retiring the project abandons those reads.
    if (answer.failure == GitRefreshFailure::directoryRejected && providerPageActive_ && canEditDraft() &&
        (!change.expired || check())) {
      retireWithdrawnProject(change.connection, projection);
    } else if (providerPageActive_ && !choiceReads_.inFlight() && stillCurrent) {
      if (canEditDraft() && answer.failure && gitReads_.isNewer(projection)) {
        gitReads_.applied(projection);
        gitStatus_.fail({change.scope, change.connection, *answer.failure});
        gitStatus_.setForceUnsupported(false);
        // With no source to read from, asking again on a timer would bring the same result, so the
        // scope is parked and its deadline removed.
        if (change.expired && *answer.failure == GitRefreshFailure::noSource) {
          gitExpiry_.park(change.scope, change.connection);
          if (availability_) {
            auto page = *availability_;
            page.gitRevalidationDeadline.reset();
            setAvailability(std::move(page));
          }
        }
      } else if (canEditDraft() && !answer.failure && answer.page && pageSelectionMatches(draft_.selection)) {
        // The page is merged only if it still matches the draft's selection; applyGitUpdate then
        // checks the read order itself.
        applyGitUpdate(*answer.page, projection);
      }
    } else {
      // The answer cannot be used now, for example because a choice read is running. The change is
      // held again, now waiting for choices, so a fresh read replaces this one.
      gitReads_.hold({change.scope, change.connection, change.expired, true});
    }
  }
  updateProviderRevalidation();
}

// --- page wakes -------------------------------------------------------------------------------------

std::optional<NewThreadModel::Instant> NewThreadModel::eligibleProviderObservation() const {
  // The result is the instant the notice arrived, which also identifies it. A wake or a read made
  // for one notice compares that instant to learn whether a newer one has taken its place.
  if (!providerPageActive_ || !canEditDraft() || !pendingProviderObservation_) return std::nullopt;
  const auto& notice = *pendingProviderObservation_;
  const auto& s = draft_.selection;
  if (s.eco != "paseo" || s.hostID != notice.hostID || !notice.isCurrent() ||
      !deps_.canRevalidateProvider(notice.hostID) || !availability_ ||
      !sameProviderScope(availability_->selection, s)) {
    return std::nullopt;
  }
  return notice.when;
}

std::optional<NewThreadModel::Instant> NewThreadModel::currentProviderRevalidationDeadline() const {
  if (!providerPageActive_ || !canEditDraft()) return std::nullopt;
  const auto& s = draft_.selection;
  if (!deps_.revalidateProviderChoices || s.eco != "paseo" || !s.hostID || !deps_.canRevalidateProvider(*s.hostID) ||
      !availability_ || !sameProviderScope(availability_->selection, s)) {
    return std::nullopt;
  }
  return availability_->providerRevalidationDeadline;
}

std::optional<NewThreadModel::PageWake> NewThreadModel::currentModelRetryWake() const {
  if (!providerPageActive_ || !canEditDraft() || !modelRetry_.retry()) return std::nullopt;
  const auto& retry = *modelRetry_.retry();
  // The retry must still fit the draft's model scope and connection. The wake carries the
  // connection so that runPageWake can tell it from a retry made over another one.
  if (!sameModelScope(retry.selection, draft_.selection) || connection() != std::optional(retry.connection) ||
      !retry.selection.hostID || !deps_.canRevalidateProvider(*retry.selection.hostID)) {
    return std::nullopt;
  }
  return PageWake{PageWake::Kind::modelRetry, retry.deadline, retry.connection};
}

void NewThreadModel::updateModelRetry(bool advancing) {
  const Selection& s = draft_.selection;
  const auto current = connection();
  const auto ready = [&] {
    // A retry is wanted only with a chosen provider and a project id that is an absolute path:
    // \"/work/app\" qualifies, \"app\" does not.
    if (s.eco != "paseo" || !s.hostID || !s.providerID || s.providerID->empty() || !s.projectID ||
        !s.projectID->starts_with("/")) {
      return false;
    }
    if (!availability_ || !sameModelScope(availability_->selection, s)) return false;
    const auto& page = *availability_;
    if (!current || current != page.modelRetryConnectionID) return false;
    // Only the model list may be what is unconfirmed. With the provider or project in doubt as
    // well, a model read would rest on facts that may change.
    if (!page.retryableFields.contains(ThreadField::model) || page.retryableFields.contains(ThreadField::provider) ||
        page.retryableFields.contains(ThreadField::project)) {
      return false;
    }
    if (page.projectWithdrawn() || page.providerDirectoryUnsupported()) return false;
    // The chosen provider must appear on the page as ready and enabled; if it is missing from the
    // choices there is no retry.
    return std::any_of(page.providerChoices.begin(), page.providerChoices.end(), [&](const domain::ProviderChoice& c) {
      return c.option.id == *s.providerID && c.phase == domain::ProviderRowPhase::ready && c.enabled;
    });
  };
  // When the page is inactive or has no way to revalidate, a fitting retry is kept but neither
  // created nor advanced. Callers that pass false for advancing leave an existing deadline where
  // it is.
  modelRetry_.update(ready(), s, current, providerPageActive_ && deps_.revalidateModelChoices, advancing,
                     monotonicNow());
}

void NewThreadModel::updateProviderProofExpiry() {
  std::optional<Instant> watched;
  if (providerPageActive_ && availability_) watched = availability_->providerVerifiedUntil;
  // This runs on every replanning, so an unchanged instant must return here. Otherwise the timer
  // would be cancelled and started again each time.
  if (watched == scheduledProviderProofExpiry_) return;
  if (tasks_->providerProofExpiry) tasks_->providerProofExpiry->cancel();
  tasks_->providerProofExpiry.reset();
  scheduledProviderProofExpiry_ = watched;
  if (!watched) return;
  // A proof that has already run out is reported directly, without starting a task.
  if (*watched <= monotonicNow()) {
    assign(elapsedProviderProof_, watched, Member::elapsedProviderProof);
    return;
  }
  tasks_->providerProofExpiry = support::spawnWeak(
      main_, weak_from_this(),
      [clock = clock_, at = *watched](std::weak_ptr<NewThreadModel> weak) -> support::Task<void> {
        const bool reached = co_await clock->reachedUntil(at);
        if (!reached) co_return;
        auto self = weak.lock();
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        if (!self || cancelled) co_return;
        // The page may have been given another proof while the timer slept, and then this instant
        // no longer concerns it.
        if (self->scheduledProviderProofExpiry_ != std::optional(at)) co_return;
        self->assign(self->elapsedProviderProof_, std::optional(at), Member::elapsedProviderProof);
      });
}

// Plans all timed work of the page, and is called after any change that could affect it. Git
// eligibility comes first because it may set the git deadline to now. The observation follows
// because a running one removes that deadline. Only then are the candidates compared and at most
// one wake scheduled. Calling it again with nothing changed keeps the running timers.
void NewThreadModel::updateProviderRevalidation() {
  updateProviderProofExpiry();
  updateGitExpiryEligibility();
  updateGitObservation();
  if (pendingProviderObservation_) {
    const auto& s = draft_.selection;
    const auto& notice = *pendingProviderObservation_;
    if (s.eco != "paseo" || !s.hostID || *s.hostID != notice.hostID || !notice.isCurrent()) {
      pendingProviderObservation_.reset();
    }
  }
  const auto notice = eligibleProviderObservation();
  std::optional<PageWake> providerCandidate;
  // A notice takes the place of the ordinary provider expiry, since observing it refreshes the
  // provider deadline as well.
  if (notice) {
    providerCandidate = PageWake{PageWake::Kind::providerNotice, *notice, std::nullopt};
  } else if (const auto deadline = currentProviderRevalidationDeadline()) {
    providerCandidate = PageWake{PageWake::Kind::providerExpiry, *deadline, std::nullopt};
  }
  if (notice && choiceReads_.inFlight() && choiceReads_.revalidating() && scheduledPageWake_ &&
      scheduledPageWake_->kind == PageWake::Kind::modelRetry) {
    // The notice pre-empts the running model retry: its answer is dropped.
    choiceReads_.abandon();
  }
  updateModelRetry(false);
  std::optional<PageWake> modelCandidate;
  // While a notice is eligible the model retry is not a candidate, so the provider facts are
  // renewed before the model list is asked for again.
  if (!notice) modelCandidate = currentModelRetryWake();
  // No new wake is chosen while a choice read is in flight, so going on from here would cancel the
  // task that is running that read.
  if (choiceReads_.inFlight() && choiceReads_.revalidating() && scheduledPageWake_ &&
      (scheduledPageWake_ == providerCandidate || scheduledPageWake_ == modelCandidate)) {
    return;  // the read this wake started is still running in its task
  }
  std::optional<PageWake> gitCandidate;
  if (const auto deadline = currentGitRevalidationDeadline()) {
    gitCandidate = PageWake{PageWake::Kind::gitExpiry, *deadline, std::nullopt};
  }
  std::optional<PageWake> next;
  if (!choiceReads_.inFlight()) {
    for (const auto* candidate : {&providerCandidate, &modelCandidate, &gitCandidate}) {
      // The earliest instant wins, and the strict comparison settles ties in the order provider,
      // model, git. With provider and git both due at 10, the provider wins; a model retry due at
      // 9 beats both.
      if (*candidate && (!next || (*candidate)->at < next->at)) next = *candidate;
    }
  }
  if (next == scheduledPageWake_) return;
  if (tasks_->pageRevalidation) tasks_->pageRevalidation->cancel();
  tasks_->pageRevalidation.reset();
  scheduledPageWake_ = next;
  if (!next) return;
  tasks_->pageRevalidation = support::spawnWeak(
      main_, weak_from_this(), [clock = clock_, wake = *next](std::weak_ptr<NewThreadModel> weak) -> support::Task<void> {
        const bool reached = co_await clock->reachedUntil(wake.at);
        if (!reached) co_return;
        auto self = weak.lock();
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        // If another choice read has started by the time the wake is due, the wake stands down.
        if (!self || cancelled || self->choiceReads_.inFlight()) co_return;
        co_await self->runPageWake(wake);
      });
}

// Each kind checks that its wake still matches the current plan before it reads anything. The
// provider and model reads run inside this task, so scheduledPageWake_ stays set and
// updateProviderRevalidation can recognise the read as its own.
support::Task<void> NewThreadModel::runPageWake(PageWake wake) {
  switch (wake.kind) {
    case PageWake::Kind::providerNotice:
      if (eligibleProviderObservation() == std::optional(wake.at)) co_await observeChangedProviders(wake.at);
      break;
    case PageWake::Kind::providerExpiry:
      if (currentProviderRevalidationDeadline() == std::optional(wake.at)) {
        RefreshRequest request;
        request.revalidateProvider = true;
        co_await refreshChoices(std::move(request));
      }
      break;
    case PageWake::Kind::modelRetry:
      if (currentModelRetryWake() == std::optional(wake)) {
        RefreshRequest request;
        request.forceModel = true;
        request.automaticModelRetry = wake;
        co_await refreshChoices(std::move(request));
      }
      break;
    case PageWake::Kind::gitExpiry:
      // The git read runs in a task of its own. The page slot is emptied first because the
      // replanning in beginExpiredGitObservation would otherwise cancel the task in that slot,
      // which is the one running this line.
      scheduledPageWake_.reset();
      tasks_->pageRevalidation.reset();
      beginExpiredGitObservation(wake.at);
      break;
  }
}

void NewThreadModel::setProviderPageActive(bool active, bool departing) {
  // Departing gives up everything held for the page. Becoming merely inactive keeps the notice,
  // the model retry and the pending recovery, so they can go on when the page returns.
  if (departing) {
    pendingProviderObservation_.reset();
    modelRetry_.drop();
    pendingCatalogRecovery_.reset();
    gitReads_.dropPending();
    if (tasks_->gitObservation) tasks_->gitObservation->cancel();
    tasks_->gitObservation.reset();
  }
  if (!active) {
    if (tasks_->catalogRecovery) tasks_->catalogRecovery->cancel();
    tasks_->catalogRecovery.reset();
  }
  // The flag must change before the two calls below, since both decide by it what may run.
  assign(providerPageActive_, active, Member::providerPageActive);
  updateProviderRevalidation();
  startCatalogRecovery();
}

// --- provider notices, reconnection, catalog ------------------------------------------------------

void NewThreadModel::providerStatusChanged(std::string hostID, std::function<bool()> isCurrent) {
  const auto& s = draft_.selection;
  if (s.eco != "paseo" || s.hostID != hostID || !deps_.observeProviderChoices || !isCurrent()) return;
  // A later notice replaces the one held, and its new instant makes a wake set for the earlier one
  // stale.
  pendingProviderObservation_ = PendingProviderObservation{std::move(hostID), monotonicNow(), std::move(isCurrent)};
  updateProviderRevalidation();
}

support::Task<void> NewThreadModel::observeChangedProviders(Instant when) {
  if (!deps_.observeProviderChoices || !availability_) co_return;
  const Selection recorded = draft_.selection;
  const std::int64_t gen = choiceReads_.generation();
  // Both flags are set before the first suspension. They stop other wakes from being scheduled and
  // let updateProviderRevalidation see that this read belongs to the scheduled wake.
  choiceReads_.setInFlight(true);
  choiceReads_.setRevalidating(true);
  std::optional<Availability> answer;
  try {
    Selection selection = recorded;
    Availability shown = *availability_;
    answer = co_await deps_.observeProviderChoices(std::move(selection), std::move(shown));
  } catch (const std::exception&) {
    // no answer: the notice is dropped below like an empty one
  }
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  // The answer is used only if the generation, the selection and the notice are all unchanged. A
  // second notice during the read therefore discards it, and the wake for that notice reads again.
  if (answer && !cancelled && gen == choiceReads_.generation() && sameSelectionForRead(recorded, draft_.selection) &&
      eligibleProviderObservation() == std::optional(when) && availability_ &&
      sameProviderScope(availability_->selection, recorded)) {
    // The current page is taken again after the read, and only provider facts are copied into it.
    // Changes made to other fields in the meantime survive.
    auto page = *availability_;
    page.providerChoices = answer->providerChoices;
    page.providerMembershipKnown = answer->providerMembershipKnown;
    page.providerRevalidationDeadline = answer->providerRevalidationDeadline;
    page.providerVerifiedUntil = answer->providerVerifiedUntil;
    page.providerStatusConnectionID = answer->providerStatusConnectionID;
    copyFieldFacts(page, *answer, ThreadField::provider);
    page.loadingFields = providerLoadingFields(page);
    setAvailability(page);
    assign(loadingFields_, page.loadingFields, Member::loadingFields);
    // Errors are recomputed only if some are already shown, so a background notice does not bring
    // up errors on a form that had none.
    if (!errors_.empty()) assign(errors_, validationErrorsForCurrentFacts(page), Member::errors);
  }
  if (gen != choiceReads_.generation()) co_return;  // the work that moved the generation owns the flags
  choiceReads_.setInFlight(false);
  choiceReads_.setRevalidating(false);
  // Only the notice this read was made for is removed. If one from instant 5 was being read and
  // another came at 8, the one at 8 stays pending.
  if (!cancelled && pendingProviderObservation_ && pendingProviderObservation_->when == when) {
    pendingProviderObservation_.reset();
  }
  updateProviderRevalidation();
}

void NewThreadModel::providerHostReconnected(const std::string& hostID) {
  if (draft_.selection.hostID != hostID || !availability_) return;
  const Instant now = monotonicNow();
  auto page = *availability_;
  // Only a page that already had a deadline is made due at once; one without a deadline is not
  // given one here.
  if (sameProviderScope(page.selection, draft_.selection) && page.providerRevalidationDeadline) {
    page.providerRevalidationDeadline = now;
  }
  // A retry over the present connection starts again from its first step. One held over another
  // connection is left alone here and dropped by updateModelRetry in the replanning below.
  if (const auto& retry = modelRetry_.retry(); retry && connection() == std::optional(retry->connection) &&
                                              sameModelScope(retry->selection, draft_.selection)) {
    modelRetry_.restartNow(now);
  }
  // Parking is lifted here as well, so a directory that was rejected or had no source is asked
  // about once more over the restored host.
  if (GitPageScope::of(page.selection) == draftScope() && (page.gitRevalidationDeadline || gitExpiry_.isParked())) {
    gitExpiry_.unpark();
    page.gitRevalidationDeadline = now;
  }
  setAvailability(std::move(page));
  updateProviderRevalidation();
}

void NewThreadModel::threadCatalogChanged(std::string hostID, std::string eco, bool online, bool forceRead,
                                          std::optional<std::vector<ThreadOption>> confirmedProjects,
                                          std::function<bool()> isCurrent) {
  if (!canEditDraft() || !isCurrent()) return;
  const Selection selection = draft_.selection;
  // A draft without an ecosystem counts as \"happy\" when compared with the one reported.
  if (selection.hostID != hostID || selection.eco.value_or("happy") != eco) return;
  const auto current = connection();
  const auto listsProject = [&](const std::vector<ThreadOption>& options) {
    return selection.projectID && listsEnabled(options, *selection.projectID);
  };
  // A running read may continue only if this change cannot invalidate it: a notice was already
  // noted over this connection, and the project is neither withdrawn nor in doubt. Both the shown
  // and the confirmed list must offer it enabled. In other cases the read is abandoned below and a
  // recovery takes its place.
  if (online && !forceRead && choiceReads_.inFlight() && confirmedProjects && projectNoticeDuringRead_ && current &&
      projectNoticeDuringRead_->connection == *current && selection.projectID && availability_ &&
      sameProviderScope(availability_->selection, selection) && !availability_->projectWithdrawn() &&
      !availability_->retryableFields.contains(ThreadField::project)) {
    const auto* shown = pageOptions(*availability_, ThreadField::project);
    if (shown && listsProject(*shown) && listsProject(*confirmedProjects)) {
      // The running read goes on and applies the confirmed list when it ends.
      projectNoticeDuringRead_ = ProjectNotice{*current, confirmedProjects};
      auto page = *availability_;
      page.options[ThreadField::project] = *confirmedProjects;
      page.loadingFields.erase(ThreadField::project);
      setAvailability(std::move(page));
      return;
    }
  }
  projectNoticeDuringRead_.reset();
  choiceReads_.abandon();
  assign(pendingRecoveryHostID_, std::optional<std::string>{}, Member::pendingRecoveryHostID);
  if (tasks_->catalogRecovery) tasks_->catalogRecovery->cancel();
  tasks_->catalogRecovery.reset();
  if (online) {
    // Restoring a project is allowed only if the host confirmed a project list with this change.
    pendingCatalogRecovery_ = PendingCatalogRecovery{selection, forceRead, confirmedProjects.has_value(), isCurrent};
  } else {
    pendingCatalogRecovery_.reset();
  }
  if (online && confirmedProjects && availability_ && sameProviderScope(availability_->selection, selection)) {
    auto page = *availability_;
    page.options[ThreadField::project] = *confirmedProjects;
    page.retryableFields.erase(ThreadField::project);
    // A chosen project that is missing from the confirmed list, or disabled in it, is withdrawn.
    // The draft's selection is put on the page first, and the loading marks are cleared because
    // the reads behind them were abandoned above.
    if (selection.projectID && !listsEnabled(*confirmedProjects, *selection.projectID)) {
      page.selection = selection;
      page = withdrawnProjectPage(std::move(page));
      page.loadingFields.clear();
      assign(loadingFields_, std::set<ThreadField>{}, Member::loadingFields);
      gitStatus_.clearFailure();
    }
    setAvailability(std::move(page));
  } else if (availability_ && availability_->selection == draft_.selection) {
    // With no confirmed list to apply, the projects shown stay in place and the field is marked
    // retryable.
    auto page = *availability_;
    page.retryableFields.insert(ThreadField::project);
    setAvailability(std::move(page));
  }
  updateProviderRevalidation();
  startCatalogRecovery();
}

void NewThreadModel::startCatalogRecovery() {
  // At most one recovery runs at a time, and none starts during a choice read. The pending entry
  // is kept in these cases, so a later call can still start it.
  if (!providerPageActive_ || !canEditDraft() || choiceReads_.inFlight() || tasks_->catalogRecovery ||
      !pendingCatalogRecovery_) {
    return;
  }
  // A recovery recorded for another selection, or no longer current by its own check, is discarded
  // without a read.
  if (pendingCatalogRecovery_->selection != draft_.selection || !pendingCatalogRecovery_->isCurrent()) {
    pendingCatalogRecovery_.reset();
    return;
  }
  // The serial tells this recovery from a later one that fills the same task slot, which a test
  // for a filled slot alone could not do.
  ++catalogRecoverySerial_;
  tasks_->catalogRecovery = support::spawnWeak(
      main_, weak_from_this(),
      [recovery = *pendingCatalogRecovery_,
       gen = choiceReads_.generation()](std::weak_ptr<NewThreadModel> weak) -> support::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->runCatalogRecovery(recovery, gen);
      });
}

support::Task<void> NewThreadModel::runCatalogRecovery(PendingCatalogRecovery recovery, std::int64_t gen) {
  const bool cancelledBefore = support::isCancelled(co_await support::cancellationState);
  if (cancelledBefore) co_return;
  // The draft may have changed between the scheduling of the task and its start. The read is then
  // skipped, and the pending entry is judged again by startCatalogRecovery at the end.
  if (gen == choiceReads_.generation() && draft_.selection == recovery.selection && providerPageActive_ &&
      canEditDraft() && recovery.isCurrent()) {
    RefreshRequest request;
    request.forceProject = recovery.forceRead;
    request.allowsProjectRestoration = recovery.allowsProjectRestoration;
    std::weak_ptr<NewThreadModel> weak = weak_from_this();
    auto isCurrent = recovery.isCurrent;
    // True while this recovery is still the model's running one.
    request.catalogRecoveryIsCurrent = [weak, isCurrent, serial = catalogRecoverySerial_] {
      auto self = weak.lock();
      return self && self->tasks_->catalogRecovery && self->catalogRecoverySerial_ == serial && self->providerPageActive_ &&
             isCurrent();
    };
    co_await refreshChoices(std::move(request));
    const bool cancelledInRead = support::isCancelled(co_await support::cancellationState);
    // A cancelled run must not clear the entry: threadCatalogChanged cancels the old recovery and
    // then stores its successor there.
    if (!cancelledInRead) pendingCatalogRecovery_.reset();
  }
  const bool cancelledAfter = support::isCancelled(co_await support::cancellationState);
  if (cancelledAfter) co_return;
  // The slot is freed first because startCatalogRecovery does nothing while it is filled. The call
  // picks up an entry that is still pending, now with the present generation.
  tasks_->catalogRecovery.reset();
  startCatalogRecovery();
}

// --- retries ---------------------------------------------------------------------------------------

support::Task<void> NewThreadModel::retryChoices(std::optional<ThreadField> field) {
  // Without a field, the retry goes to the selector that is active at the moment.
  const auto target = field ? field : activeSelector_;
  if ((target == ThreadField::mode || target == ThreadField::branch) && projectIsNonGit()) co_return;
  RefreshRequest request;
  if (target == ThreadField::project) {
    // A project retry is ignored while a choice read runs, instead of starting a second one beside
    // it.
    if (choiceReads_.inFlight()) co_return;
    request.forceProject = true;
  } else if (target == ThreadField::provider) {
    request.forceProvider = true;
  } else if (target == ThreadField::model) {
    // An automatic model retry that is already reading serves this request too, so the caller
    // waits for it instead of starting the same read again.
    if (choiceReads_.inFlight() && scheduledPageWake_ && scheduledPageWake_->kind == PageWake::Kind::modelRetry &&
        tasks_->pageRevalidation) {
      // The task is copied because the slot may be reset or refilled while this coroutine waits.
      const auto running = *tasks_->pageRevalidation;
      try {
        co_await running.value();
      } catch (const std::exception& e) {
        // Cancellation of the automatic retry ends this call quietly, while any other exception is
        // passed to the caller.
        if (!support::isCancellation(e)) throw;
        // the automatic retry was cancelled: it owned that read, nothing else to do
      }
      co_return;
    }
    request.forceModel = true;
  } else if (target == ThreadField::mode) {
    // Here the mode depends on git facts, so a git reload is enough as long as the last choice
    // read did not fail. If a condition is not met, the ordinary refresh below runs.
    if (draft_.selection.eco == "paseo" && deps_.revalidateGit && !choiceReads_.failed() && !projectIsNonGit() &&
        pageSelectionMatches(draft_.selection) && connection()) {
      co_await reloadGit();
      co_return;
    }
  }
  // A target without a branch of its own above, such as the start branch, arrives here with a
  // default request that forces no field.
  co_await refreshChoices(std::move(request));
}

}  // namespace varn::session
