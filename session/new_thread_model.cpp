/*
 * Builds the new-thread form model and turns host reads into the page and draft the screen shows.
 * A refresh takes a new generation number, picks one host function by the request's flags, and
 * hands the outcome to applyPage or handleReadFailure. Follow-up steps may then start further
 * reads, and finishRefresh closes the round. The stages share the draft, the shown page and the
 * read flags, so they compare their generation with the current one before writing: a refresh
 * overtaken by a newer one changes nothing more.
 */
#include "session/new_thread_model.h"
#include "session/new_thread_tasks.h"

#include <algorithm>
#include <stdexcept>

#include "observability/caught_error.h"
#include "observability/logger.h"
#include "session/session_store.h"
#include "support/visit.h"

namespace varn::session {

using domain::ThreadField;
using namespace new_thread_rules;

namespace {

// The logger is built on first use, so nothing here depends on the initialization order of other
// files' statics.
const observability::Logger& formLog() {
  static const observability::Logger log{"session.newThread"};
  return log;
}

}  // namespace

// --- construction ------------------------------------------------------------

std::shared_ptr<NewThreadModel> NewThreadModel::make(Dependencies dependencies, std::shared_ptr<support::Clock> clock,
                                                     support::Executor mainExecutor) {
  const auto& d = dependencies;
  // These functions are called without a test of their own. The optional ones are not listed,
  // because their callers test them and fall back to another read or skip the feature.
  if (!d.cache || !d.loadChoices || !d.canRevalidateProvider || !d.submit || !d.progressReader || !d.hostAvailable ||
      !d.companionHostDisabledReason || !d.restorableCreations || !d.submittedDraft || !d.now || !d.reloadGit ||
      !d.connectionIdentity || !d.observeGit || !d.canRevalidateGit || !clock) {
    throw std::invalid_argument("NewThreadModel: a required dependency is missing");
  }
  // The constructor is private, which rules out std::make_shared. Shared ownership is needed for
  // the weak references the tasks hold.
  return std::shared_ptr<NewThreadModel>(
      new NewThreadModel(std::move(dependencies), std::move(clock), std::move(mainExecutor)));
}

// Members are initialized in declaration order, so deps_ is already filled when creation_ copies
// three functions out of it. The parameter has been moved from by then and must not be read. The
// callbacks capture a raw `this`, which holds because the parts are members and the model cannot
// be copied or moved.
NewThreadModel::NewThreadModel(Dependencies dependencies, std::shared_ptr<support::Clock> clock,
                               support::Executor mainExecutor)
    : tasks_(std::make_unique<Tasks>()),
      deps_(std::move(dependencies)),
      clock_(std::move(clock)),
      main_(std::move(mainExecutor)),
      draft_(freshDraft()),
      creation_({deps_.progressReader, deps_.restorableCreations, deps_.now},
                [this](Member member) { publish(member); }),
      choiceReads_([this](Member member) { publish(member); }),
      gitStatus_([this](Member member) { publish(member); }) {}

NewThreadModel::~NewThreadModel() {
  // The timers would end at their next step anyway (they hold the model
  // weakly); cancelling them frees their sleeps at once.
  for (auto* task : {&tasks_->gitObservation, &tasks_->providerProofExpiry, &tasks_->pageRevalidation,
                     &tasks_->catalogRecovery}) {
    if (*task) (*task)->cancel();
  }
}

domain::NewThreadDraft NewThreadModel::freshDraft() {
  domain::NewThreadDraft draft;
  draft.id = "new-thread-" + support::Uuid::random().text();
  return draft;
}

// Loading marks are not touched, so a caller that takes over a finished field must erase its
// loading mark itself, as the model-only read in refreshChoices does.
void NewThreadModel::copyFieldFacts(Availability& to, const Availability& from, ThreadField field) {
  if (auto it = from.options.find(field); it != from.options.end()) {
    to.options[field] = it->second;
  } else {
    to.options.erase(field);
  }
  if (auto it = from.invalidFields.find(field); it != from.invalidFields.end()) {
    to.invalidFields[field] = it->second;
  } else {
    to.invalidFields.erase(field);
  }
  if (from.retryableFields.contains(field)) {
    to.retryableFields.insert(field);
  } else {
    to.retryableFields.erase(field);
  }
}

// Observers run synchronously, in registration order, inside the assignment that changed the
// member. They see its new value, but perhaps not yet what the same step sets next: applyPage
// announces an adopted model in the draft before it sets the matching page.
void NewThreadModel::publish(Member member) {
  for (std::size_t i = 0; i < observers_.size(); ++i) observers_[i](member);
}

// --- derived -------------------------------------------------------------------

bool NewThreadModel::canEditDraft() const {
  if (submitting_) return false;
  return creation_.leavesDraftEditable();
}

// A draft without a host gives false, so this answer alone does not mean that a usable host is
// chosen.
bool NewThreadModel::selectedHostUnavailable() const {
  const auto& host = draft_.selection.hostID;
  return host && !deps_.hostAvailable(*host);
}

bool NewThreadModel::imagesStillImporting() const {
  if (importingImageCount_ > 0) return true;
  return availability_ && availability_->importingImageCount > 0;
}

// The failure is hidden, not cleared, when the draft's scope or the connection no longer matches
// it. With no live connection nothing is reported either.
std::optional<GitRefreshFailure> NewThreadModel::gitRefreshFailure() const {
  const auto& failed = gitStatus_.failed();
  if (!failed) return std::nullopt;
  if (failed->scope != draftScope()) return std::nullopt;
  const auto current = connection();
  if (!current || *current != failed->connection) return std::nullopt;
  return failed->failure;
}

// A confirmed empty provider list counts too: known membership with zero rows gives true, while
// unknown membership with zero rows gives false.
bool NewThreadModel::hasProviderRows(const Availability& page) const {
  return page.providerMembershipKnown || !page.providerChoices.empty();
}

// --- load and progress -----------------------------------------------------------

support::Task<void> NewThreadModel::load() {
  // Runs before the first suspension, so creation progress does not wait for the store or the
  // host.
  refreshProgress();
  // The legacy draft is never shown: it is discarded and the fresh draft kept.
  std::exception_ptr failure;
  try {
    auto legacy = co_await deps_.cache->legacyNewThreadDraft();
    if (legacy) {
      std::string id = legacy->id;
      const std::int64_t revision = legacy->revision;
      co_await deps_.cache->discardNewThreadDraft(std::move(id), revision);
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure) {
    // Cancellation ends the load before any choices are read. Another store failure is logged and
    // the choices are still loaded.
    if (support::isCancellation(failure)) std::rethrow_exception(failure);
    observability::logCaughtError(formLog(), "legacy draft not discarded", "NewThreadModel.load", failure);
  }
  RefreshRequest plain;
  co_await refreshChoices(std::move(plain));
}

void NewThreadModel::refreshProgress() {
  creation_.reread();
  updateCreationPresentation();
}

// --- choice loading -----------------------------------------------------------------

support::Task<void> NewThreadModel::plainRefresh() {
  // With no flag set the request ends in loadChoices and may not bring back a withdrawn project.
  RefreshRequest plain;
  co_await refreshChoices(std::move(plain));
}

support::Task<void> NewThreadModel::refreshChoices(RefreshRequest request) {
  const std::int64_t gen = choiceReads_.begin();
  // The draft can change while the read is suspended, so the selection asked for is kept and
  // compared with the draft when the answer arrives.
  const Selection requested = draft_.selection;
  // This tests whether a recovery check was supplied; it does not call it.
  const bool projectRead = request.forceProject || static_cast<bool>(request.catalogRecoveryIsCurrent);
  if (projectRead) {
    // A project read brings its own project list, so it needs no notice slot. Other reads open an
    // empty slot tied to the present connection, and applyPage lays a list stored there meanwhile
    // over the answer.
    projectNoticeDuringRead_.reset();
  } else if (const auto current = connection()) {
    projectNoticeDuringRead_ = ProjectNotice{*current, std::nullopt};
  } else {
    projectNoticeDuringRead_.reset();
  }
  // A git failure from another scope or connection must not outlive the change. A lost connection
  // counts as a different one.
  if (const auto& failed = gitStatus_.failed();
      failed && (failed->scope != GitPageScope::of(requested) || connection() != std::optional(failed->connection))) {
    gitStatus_.clearFailure();
    gitStatus_.setForceUnsupported(false);
  }
  choiceReads_.setInFlight(true);
  const bool revalidating = request.revalidateProvider || request.automaticModelRetry.has_value();
  choiceReads_.setRevalidating(revalidating);
  if (!revalidating) updateProviderRevalidation();

  std::optional<Availability> hint;
  if (availability_ && availability_->selection == requested) hint = availability_;

  std::optional<Availability> page;
  bool projectOnly = false;
  std::exception_ptr failure;
  // The exception is stored rather than handled in the catch block, because C++ forbids co_await
  // in a handler and the steps after a failure may suspend.
  try {
    if (projectRead && deps_.projectChoices) {
      ProjectPage answer = co_await deps_.projectChoices(requested, hint, request.forceProject);
      page = std::move(answer.page);
      projectOnly = answer.projectOnly;
    } else if (request.automaticModelRetry && request.automaticModelRetry->kind == PageWake::Kind::modelRetry) {
      // If the function or the connection is absent, no page results. Neither applyPage nor
      // handleReadFailure then runs, and finishRefresh alone closes the round.
      if (deps_.revalidateModelChoices && request.automaticModelRetry->connection) {
        Selection selection = requested;
        const support::Uuid on = *request.automaticModelRetry->connection;
        page = co_await deps_.revalidateModelChoices(std::move(selection), on);
      }
    } else {
      // Reading just the models needs a sound page to put them into: same scope, no failed load,
      // and a project that is neither withdrawn nor awaiting a retry.
      const bool paseoModelRead =
          request.selectingProvider && requested.eco == "paseo" && !choiceReads_.failed() && availability_ &&
          !availability_->projectWithdrawn() && !availability_->retryableFields.contains(ThreadField::project) &&
          GitPageScope::of(availability_->selection) == GitPageScope::of(requested) && deps_.loadPaseoModelChoices;
      bool readWhole = !paseoModelRead;
      if (paseoModelRead) {
        Selection selection = requested;
        Availability passed = *availability_;
        std::optional<Availability> answer = co_await deps_.loadPaseoModelChoices(std::move(selection), passed);
        // The base is the page shown now, not the copy passed to the host, so changes made during
        // the wait survive.
        if (answer) {
          // Only the model list of the page already shown changes.
          Availability base = availability_ ? *availability_ : passed;
          base.selection = requested;
          copyFieldFacts(base, *answer, ThreadField::model);
          base.loadingFields.erase(ThreadField::model);
          base.modelRetryConnectionID = answer->modelRetryConnectionID;
          base.supportsImages = answer->supportsImages;
          page = std::move(base);
        } else {
          readWhole = true;
        }
      }
      if (readWhole) {
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        // The model-only attempt may have suspended, so an overtaken or cancelled refresh stops
        // here instead of starting a second host read.
        if (gen == choiceReads_.generation() && !cancelled) {
          Selection selection = requested;
          // A force flag whose function was left empty falls through to the next case and finally
          // to loadChoices.
          if (request.forceProvider && deps_.forceProviderChoices) {
            page = co_await deps_.forceProviderChoices(std::move(selection));
          } else if (request.forceModel && deps_.forceModelChoices) {
            page = co_await deps_.forceModelChoices(std::move(selection));
          } else if (request.revalidateProvider && deps_.revalidateProviderChoices) {
            page = co_await deps_.revalidateProviderChoices(std::move(selection));
          } else {
            page = co_await deps_.loadChoices(std::move(selection));
          }
        }
      }
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }

  // Cancellation does not by itself discard a page that has arrived. applyPage drops it for
  // provider selections, automatic model retries and revalidations, but still applies a plain one.
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  bool followUp = false;
  if (failure) {
    followUp = handleReadFailure(failure, request, gen, cancelled);
  } else if (page) {
    followUp = applyPage(std::move(*page), projectOnly, request, requested, gen, cancelled);
    if (followUp && !cancelled) co_await adoptSoleHostIfNeeded();
  }
  // recoveryFollowUp checks the generation again, since adopting a host may have suspended in
  // between.
  if (followUp && !cancelled) co_await recoveryFollowUp(gen);
  const bool cancelledAtEnd = support::isCancelled(co_await support::cancellationState);
  finishRefresh(request, gen, cancelledAtEnd);
}

// The checks that can drop the page come before the first write to the model. Until then just the
// local copy is changed, so a dropped page leaves no trace.
bool NewThreadModel::applyPage(Availability page, bool projectOnly, const RefreshRequest& request,
                               const Selection& requested, std::int64_t gen, bool cancelled) {
  if (gen != choiceReads_.generation()) return false;
  if (!sameSelectionForRead(page.selection, draft_.selection)) return false;
  if (request.selectingProvider && cancelled) return false;
  if (request.catalogRecoveryIsCurrent && !request.catalogRecoveryIsCurrent()) return false;
  // The page takes the draft's exact selection, because the next refresh offers it as a hint only
  // on full equality.
  page.selection = draft_.selection;

  const auto current = connection();
  if (projectNoticeDuringRead_ && projectNoticeDuringRead_->options && current &&
      *current == projectNoticeDuringRead_->connection && !page.projectWithdrawn()) {
    page.options[ThreadField::project] = *projectNoticeDuringRead_->options;
    page.loadingFields.erase(ThreadField::project);
    page.retryableFields.erase(ThreadField::project);
  }
  if (request.automaticModelRetry && (cancelled || currentModelRetryWake() != request.automaticModelRetry)) return false;
  if (request.revalidateProvider && (cancelled || !currentProviderRevalidationDeadline())) return false;
  const Instant now = monotonicNow();
  // A deadline at or before now would make the new page due at once. With now at 500 s and a
  // deadline of 480 s, it becomes 500 s plus the interval.
  if (page.providerRevalidationDeadline && *page.providerRevalidationDeadline <= now) {
    page.providerRevalidationDeadline = now + providerRevalidationInterval;
  }

  // A withdrawn project that the host lists again may come back.
  bool restored = false;
  // Restoring needs the request's permission and a whole page whose project list is not awaiting a
  // retry and contains the draft's project id.
  if (projectDirectoryWithdrawn() && request.allowsProjectRestoration && !projectOnly && !page.projectWithdrawn() &&
      !page.retryableFields.contains(ThreadField::project) && draft_.selection.projectID) {
    if (auto it = page.options.find(ThreadField::project); it != page.options.end()) {
      restored = std::any_of(it->second.begin(), it->second.end(),
                             [&](const domain::ThreadOption& o) { return o.id == *draft_.selection.projectID; });
    }
    if (restored) gitStatus_.clearFailure();
  }
  // Withdrawal is sticky: even a page that does not report it is turned into the withdrawn form
  // unless the project was restored just above.
  if (!restored && (page.projectWithdrawn() || projectDirectoryWithdrawn())) {
    page = withdrawnProjectPage(std::move(page));
    if (current) gitExpiry_.park(draftScope(), *current);
  }

  page.loadingFields = providerLoadingFields(page);

  const bool membershipBefore = page.providerMembershipKnown;
  const bool rowsBefore = !page.providerChoices.empty();
  // Provider options follow the rows when there are any. A confirmed empty list clears them, and
  // with neither rows nor known membership the options stay as the host sent them.
  if (page.providerDirectoryUnsupported()) {
    page.options[ThreadField::provider] = {};
    page.options[ThreadField::model] = {};
    page.providerChoices.clear();
    page.providerMembershipKnown = false;
  } else if (!page.providerChoices.empty()) {
    std::vector<domain::ThreadOption> providers;
    for (const auto& row : page.providerChoices) providers.push_back(row.option);
    page.options[ThreadField::provider] = std::move(providers);
  } else if (page.providerMembershipKnown) {
    page.options[ThreadField::provider] = {};
  }

  // Disabled models are left out, then the first default wins, or else a sole remaining model. For
  // example, a disabled default A and an enabled B give B, while two enabled models without a
  // default give none.
  if (!page.projectWithdrawn() && canAdoptDefaultModel(draft_.selection, page)) {
    std::vector<const domain::ThreadOption*> kept;
    if (auto it = page.options.find(ThreadField::model); it != page.options.end()) {
      for (const auto& option : it->second) {
        if (!option.disabledReason) kept.push_back(&option);
      }
    }
    const domain::ThreadOption* chosen = nullptr;
    for (const auto* option : kept) {
      if (option->isDefault) {
        chosen = option;
        break;
      }
    }
    if (!chosen && kept.size() == 1) chosen = kept.front();
    if (chosen) {
      // The change is made on a copy, so observers hear of one draft change, with model, cleared
      // options and revision already consistent.
      auto next = draft_;
      next.selection.modelID = chosen->id;
      next.selection.thinkingOptionID.reset();
      next.selection.serviceTier.reset();
      next.revision += 1;
      assign(draft_, std::move(next), Member::draft);
      page.selection = draft_.selection;
    }
  }

  // A failed model read keeps the models already shown for the same scope.
  const bool modelsMissing =
      !page.options.contains(ThreadField::model) || page.options.at(ThreadField::model).empty();
  // The retryable mark stays on the page, so the retained models are still known to need another
  // read.
  if (!page.providerDirectoryUnsupported() && !page.projectWithdrawn() && (membershipBefore || rowsBefore) &&
      page.retryableFields.contains(ThreadField::model) && modelsMissing && availability_ &&
      sameModelScope(availability_->selection, draft_.selection)) {
    if (auto it = availability_->options.find(ThreadField::model);
        it != availability_->options.end() && !it->second.empty()) {
      page.options[ThreadField::model] = it->second;
    }
  }

  // A git deadline still ahead ends the parking; one that has passed leaves it as it is.
  if (page.gitRevalidationDeadline && *page.gitRevalidationDeadline > now) gitExpiry_.unpark();
  // Takes the page by reference and may alter it, so it must run before the page is stored and
  // announced.
  applyNonGitSelection(page);
  setAvailability(page);
  if (!projectOnly) gitStatus_.setReadOver(connection());
  if (request.forceModel) updateModelRetry(true);
  assign(loadingFields_, page.loadingFields, Member::loadingFields);
  if (!projectOnly) choiceReads_.setFailed(false);
  std::optional<Selection> recovered;
  // The failed flag can still be set here only after a project-only page, since a whole page has
  // just cleared it. In other cases the member is reset to empty.
  if (choiceReads_.failed() && !page.retryableFields.contains(ThreadField::project)) recovered = requested;
  assign(projectRecoveredAfterLoadFailure_, std::move(recovered), Member::projectRecoveredAfterLoadFailure);
  // A load never introduces errors: only those already shown are brought up to date.
  if (!errors_.empty()) assign(errors_, validationErrorsForCurrentFacts(page), Member::errors);
  return true;
}

bool NewThreadModel::handleReadFailure(const std::exception_ptr& failure, const RefreshRequest& request,
                                       std::int64_t gen, bool cancelled) {
  if (gen != choiceReads_.generation()) return false;
  if (request.catalogRecoveryIsCurrent && !request.catalogRecoveryIsCurrent()) return false;
  if (request.automaticModelRetry) return false;  // a failed automatic retry is silent
  if (request.revalidateProvider) {
    // The deadline moves a full interval ahead after a failed revalidation, so the old one does
    // not trigger the next attempt at once.
    if (cancelled || !currentProviderRevalidationDeadline()) return false;
    if (availability_) {
      auto next = *availability_;
      next.providerRevalidationDeadline = monotonicNow() + providerRevalidationInterval;
      setAvailability(std::move(next));
    }
  }
  // Reached when the read itself reports cancellation although this task is not cancelled. It is
  // neither logged nor shown as a failed load.
  if (support::isCancellation(failure)) return false;
  observability::logCaughtError(formLog(), "choices read failed", "NewThreadModel.refreshChoices", failure);
  // A failed revalidation keeps the shown page and marks the provider for retry, whereas a failed
  // ordinary read sets the load-failed flag.
  if (request.revalidateProvider) {
    if (availability_) {
      auto next = *availability_;
      next.retryableFields.insert(ThreadField::provider);
      setAvailability(std::move(next));
    }
  } else {
    choiceReads_.setFailed(true);
    assign(projectRecoveredAfterLoadFailure_, std::optional<Selection>{}, Member::projectRecoveredAfterLoadFailure);
  }
  return true;
}

support::Task<void> NewThreadModel::recoveryFollowUp(std::int64_t gen) {
  if (gen != choiceReads_.generation() || !pendingRecoveryHostID_) co_return;
  // The host id is copied and the pending mark cleared before the retry, so a refresh started by
  // it does not find the same recovery waiting again.
  std::string host = *pendingRecoveryHostID_;
  assign(pendingRecoveryHostID_, std::optional<std::string>{}, Member::pendingRecoveryHostID);
  // finishRefresh has not run yet, so the flag is lowered here; otherwise this finished read would
  // still count as in flight during the retry.
  choiceReads_.setInFlight(false);
  co_await retryUnconfirmedChoices(std::move(host));
}

void NewThreadModel::finishRefresh(const RefreshRequest& request, std::int64_t gen, bool cancelled) {
  if (gen != choiceReads_.generation()) return;  // a newer refresh owns the flags
  projectNoticeDuringRead_.reset();
  // Reached for failed and empty answers too, so the retry moves on even though handleReadFailure
  // stays silent about it.
  if (request.automaticModelRetry && currentModelRetryWake() == request.automaticModelRetry && !cancelled) {
    updateModelRetry(true);
  }
  // Both flags are lowered before the two calls below, so those steps find no read in progress.
  choiceReads_.setRevalidating(false);
  choiceReads_.setInFlight(false);
  updateProviderRevalidation();
  startCatalogRecovery();
}

}  // namespace varn::session
