#pragma once
// The model behind one open new-thread screen: the draft of the thread to be
// created, the choices its host offers for the draft's selection (one
// availability page: hosts, projects, mode and branches, providers, models
// and their options), the validation errors to show, and the progress of a
// submitted creation. While the screen is open it keeps the provider page,
// the model choices of a Paseo provider and the git facts of the chosen
// directory current, and follows the host's catalog and provider notices.
//
// Every host read, store read, clock reading and the submission are handed
// in as functions (`NewThreadModel::Dependencies`); an optional function left
// empty switches its feature off.
//
// Main-thread model: every operation runs on the main executor given to
// `make` (asynchronous ones are awaited from tasks running there); the model
// spawns its timer and observation tasks there too, and they hold the model
// only weakly between their steps, so a released model stops them at their
// next wake. No lock is used. Answers of asynchronous reads are applied only
// while they still belong to the draft: the generation of choice reads, the
// draft's selection, the host connection and the page scope are checked
// again after every suspension, and an answer that fails a check is dropped.
//
// Observation: observers are told which member changed. An assignment tells
// them only when the value differs; `projectTitlePreset`, `failedGitRead` and
// `activeGitRead` tell them on every write.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "domain/thread_creation_availability.h"
#include "domain/thread_creation_rules.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "session/creation_records.h"
#include "session/new_thread_choice_reads.h"
#include "session/new_thread_creation.h"
#include "session/new_thread_git.h"
#include "session/new_thread_member.h"
#include "session/new_thread_model_retry.h"
#include "session/new_thread_rules.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::session {

class ThreadCreationStore;

// The only failure `submit` raises itself: the selected host cannot be used.
VARN_ENUM(NewThreadSubmissionError, hostUnavailable)

class NewThreadModel : public std::enable_shared_from_this<NewThreadModel> {
 public:
  using Availability = domain::ThreadCreationAvailability;
  using Selection = domain::ThreadSelection;
  using Instant = domain::MonotonicInstant;

  struct ProjectPage {
    Availability page;
    bool projectOnly = false;
  };
  struct GitReloadAnswer {
    Availability page;
    bool forceUnsupported = false;
    std::optional<GitRefreshFailure> failure;
  };
  struct GitObservationAnswer {
    std::optional<Availability> page;
    std::optional<GitRefreshFailure> failure;
  };

  // The host reads, store reads, clock and submission the model works with.
  // Those marked optional may be left empty.
  struct Dependencies {
    std::shared_ptr<ThreadCreationStore> cache;
    std::function<support::Task<Availability>(Selection)> loadChoices;
    // optional: (selection, the page shown when it is exactly that selection's, force)
    std::function<support::Task<ProjectPage>(Selection, std::optional<Availability>, bool)> projectChoices;
    // optional: (host id, project name) → the directory the host would create
    std::function<support::Task<std::string>(std::string, std::string)> validateProject;
    // optional: (host id, project name, expected directory) → the created directory
    std::function<support::Task<std::string>(std::string, std::string, std::string)> createProject;
    std::function<support::Task<Availability>(Selection)> forceProviderChoices;       // optional
    std::function<support::Task<Availability>(Selection)> revalidateProviderChoices;  // optional
    // optional: a newer page of provider facts, or nothing
    std::function<support::Task<std::optional<Availability>>(Selection, Availability)> observeProviderChoices;
    std::function<bool(const std::string&)> canRevalidateProvider;
    std::function<support::Task<std::optional<Availability>>(Selection, Availability)> loadPaseoModelChoices;  // optional
    std::function<support::Task<Availability>(Selection)> forceModelChoices;                               // optional
    std::function<support::Task<Availability>(Selection, support::Uuid)> revalidateModelChoices;           // optional
    // Hands the draft to the host; answers the creation's operation id.
    std::function<support::Task<std::string>(domain::NewThreadDraft)> submit;
    std::function<std::optional<CreationProgress>(const std::string&)> progressReader;
    std::function<bool(const std::string&)> hostAvailable;
    std::function<std::optional<std::string>(const std::string&)> companionHostDisabledReason;
    std::function<std::vector<CreationProgress>()> restorableCreations;
    std::function<std::optional<domain::NewThreadDraft>(const std::string&)> submittedDraft;
    std::function<support::Date()> now;
    std::function<support::Task<std::optional<GitReloadAnswer>>()> reloadGit;
    std::function<std::optional<support::Uuid>()> connectionIdentity;
    std::function<support::Task<GitObservationAnswer>()> observeGit;
    // optional: a fresh read after the deadline, abandoned when the check answers false
    std::function<support::Task<GitObservationAnswer>(std::function<bool()>)> revalidateGit;
    std::function<bool(const std::string&)> canRevalidateGit;
  };

  // The project directory of one host option, for the environment picker.
  struct EnvironmentDirectory {
    std::string hostOptionID;
    std::string hostID;
    std::vector<domain::ThreadOption> projects;
    bool allowsProjectCreation = false;
    friend bool operator==(const EnvironmentDirectory&, const EnvironmentDirectory&) = default;
  };

  struct ProjectTitlePreset {
    GitPageScope scope;
    std::string title;
  };
  using FailedGitRead = NewThreadGitStatus::Failed;

  // Why a page wake is scheduled; the instant is when it is due.
  struct PageWake {
    enum class Kind { providerNotice, providerExpiry, modelRetry, gitExpiry };
    Kind kind = Kind::providerNotice;
    Instant at;
    std::optional<support::Uuid> connection;  // model retries only
    friend bool operator==(const PageWake&, const PageWake&) = default;
  };
  using ModelRetry = NewThreadModelRetry::Retry;

  using Member = NewThreadMember;
  using Observer = std::function<void(Member)>;

  // The provider page is revalidated this often.
  static constexpr std::chrono::seconds providerRevalidationInterval = new_thread_rules::kProviderRevalidationInterval;

  // Fails with std::invalid_argument when a required dependency is missing.
  // Performs no input or output and starts no task.
  static std::shared_ptr<NewThreadModel> make(Dependencies dependencies, std::shared_ptr<support::Clock> clock,
                                              support::Executor mainExecutor);
  ~NewThreadModel();
  NewThreadModel(const NewThreadModel&) = delete;
  NewThreadModel& operator=(const NewThreadModel&) = delete;

  void observe(Observer observer) { observers_.push_back(std::move(observer)); }

  // --- observable state
  const domain::NewThreadDraft& draft() const { return draft_; }
  // The creation a submission started: its progress, the running creations
  // offered to resume, its environment and stage.
  const NewThreadCreation& creation() const { return creation_; }
  const std::set<domain::ThreadField>& loadingFields() const { return loadingFields_; }
  const std::vector<domain::ThreadValidationError>& errors() const { return errors_; }
  std::optional<domain::ThreadField> activeSelector() const { return activeSelector_; }
  const std::optional<Availability>& availability() const { return availability_; }
  bool choicesInFlight() const { return choiceReads_.inFlight(); }
  bool choicesLoadFailed() const { return choiceReads_.failed(); }
  bool takeoverFailed() const { return takeoverFailed_; }
  bool submitting() const { return submitting_; }
  std::int64_t importingImageCount() const { return importingImageCount_; }
  bool gitForceUnsupported() const { return gitStatus_.forceUnsupported(); }
  std::int64_t generation() const { return choiceReads_.generation(); }
  bool providerPageActive() const { return providerPageActive_; }
  std::optional<Instant> elapsedProviderProof() const { return elapsedProviderProof_; }
  bool pageRevalidationInFlight() const { return choiceReads_.revalidating(); }
  const std::optional<std::string>& pendingRecoveryHostID() const { return pendingRecoveryHostID_; }
  const std::optional<FailedGitRead>& failedGitRead() const { return gitStatus_.failed(); }
  // For tests and diagnostics.
  const std::optional<PageWake>& scheduledPageWake() const { return scheduledPageWake_; }
  const std::optional<ModelRetry>& modelRetry() const { return modelRetry_.retry(); }

  // --- derived
  bool canEditDraft() const;
  bool selectedHostUnavailable() const;
  bool imagesStillImporting() const;
  std::optional<GitRefreshFailure> gitRefreshFailure() const;

  // Refreshes the creation progress, discards a legacy stored draft and
  // loads the choices of the fresh draft. Called once when the screen shows.
  support::Task<void> load();
  void refreshProgress();

  // --- draft editing; host, project, mode and branch
  void usePreset(Selection selection, std::optional<std::string> projectTitle,
                 std::optional<domain::PaseoForkAttachment> forkAttachment);
  void removeForkAttachment();
  std::optional<std::string> presetProjectTitle() const;
  bool projectDirectoryWithdrawn() const;
  void updateText(std::string text);
  void setAttachments(std::vector<domain::InputAttachment> attachments);
  void beginImageImport();
  void endImageImport();
  support::Task<void> selectHost(std::string hostOptionID);
  support::Task<void> companionHostRouteChanged(std::string from, std::string to, std::function<bool()> isCurrent);
  support::Task<void> selectProject(std::string projectID);
  support::Task<void> selectMode(std::string modeID);
  support::Task<void> selectBranch(std::string ref);
  support::Task<void> setNewBranch(std::string name, std::string baseRef);
  bool projectIsNonGit() const;
  std::optional<std::string> newBranchName() const;
  bool projectDirectoryFailed() const;
  bool providerDirectoryUnsupported() const;
  std::optional<std::string> currentPaseoLocalBranch() const;

  // --- provider, model and options
  std::vector<domain::ThreadOption> options(domain::ThreadField field) const;
  std::optional<std::string> selectedOptionID(domain::ThreadField field) const;
  std::optional<domain::ThreadValidationError> error(domain::ThreadField field) const;
  std::optional<domain::ProviderChoice> providerChoice(const std::string& id) const;
  bool modelChoicesInFlight() const;
  bool richModelDirectoryFailed() const;
  std::vector<domain::ThinkingStop> selectedModelThinkingOptions() const;
  support::Task<void> selectOption(domain::ThreadOption option, domain::ThreadField field);
  void closeSelector();
  support::Task<void> selectProvider(std::string optionID);
  support::Task<void> selectModel(std::string optionID);
  void selectThinkingOption(const std::string& stopID, const Selection& shown);
  void selectDraftApproval(std::optional<std::string> approvalModeID);
  void selectServiceTier(std::optional<domain::SessionServiceTier> tier, const Selection& shown);
  support::Task<void> retryUnconfirmedChoices(std::string hostID);

  // --- submission and creation progress
  SubmissionReadiness submissionReadiness() const;
  bool validateForSubmission();
  // True when the host accepted the draft, false when blocked or withheld.
  // Fails with `NewThreadSubmissionError::hostUnavailable`, or with the
  // error of the host's handoff.
  support::Task<bool> submit();
  support::Task<void> revealCreationEnvironment(support::Date at);
  bool resumeCreation(const std::string& id);
  support::Task<void> clearDraft();
  void openSelector(domain::ThreadField field);

  // --- environment directory and project creation
  std::vector<domain::ThreadOption> environmentHosts() const;
  // Fails with `domain::ProjectCreation::Failure`, a dependency's error or
  // the cancellation error.
  support::Task<EnvironmentDirectory> readEnvironment(std::string hostOptionID, bool force);
  bool applyEnvironment(const EnvironmentDirectory& directory, const std::string& projectID);
  support::Task<std::string> validateProject(std::string name, EnvironmentDirectory directory);
  support::Task<void> createProject(std::string name, EnvironmentDirectory directory, std::string expectedDirectory);

  // --- git pages
  std::optional<Availability> currentGitPage(const Selection& selection) const;
  std::optional<Availability> confirmedNonGitPage(const Selection& selection) const;
  bool canReloadCurrentGit() const;
  bool gitReadInProgress() const;
  void beginGitRead(support::Uuid readID, const Selection& selection);
  void endGitRead(support::Uuid readID);
  std::optional<GitRefreshFailure> gitRetryFailure() const;
  support::Task<void> reloadGit();
  void gitFactsChanged(std::optional<std::string> hostID, std::optional<std::string> eco,
                       std::optional<std::string> machineID, std::optional<std::string> directory,
                       support::Uuid connection);
  bool isGitExpiryParked() const;

  // --- page wakes, provider observation, catalog recovery, retries
  void setProviderPageActive(bool active, bool departing);
  void updateProviderRevalidation();
  void providerStatusChanged(std::string hostID, std::function<bool()> isCurrent);
  void providerHostReconnected(const std::string& hostID);
  void threadCatalogChanged(std::string hostID, std::string eco, bool online, bool forceRead,
                            std::optional<std::vector<domain::ThreadOption>> confirmedProjects,
                            std::function<bool()> isCurrent);
  support::Task<void> retryChoices(std::optional<domain::ThreadField> field);

 private:
  struct RefreshRequest {
    bool forceProject = false;
    bool forceProvider = false;
    bool forceModel = false;
    bool revalidateProvider = false;
    std::optional<PageWake> automaticModelRetry;
    std::function<bool()> catalogRecoveryIsCurrent;
    bool allowsProjectRestoration = false;
    bool selectingProvider = false;
  };
  using PendingGitChange = NewThreadGitReads::Change;
  struct PendingCatalogRecovery {
    Selection selection;
    bool forceRead = false;
    bool allowsProjectRestoration = false;
    std::function<bool()> isCurrent;
  };
  struct PendingProviderObservation {
    std::string hostID;
    Instant when;
    std::function<bool()> isCurrent;
  };
  struct ProjectNotice {
    support::Uuid connection;
    std::optional<std::vector<domain::ThreadOption>> options;
  };

  NewThreadModel(Dependencies dependencies, std::shared_ptr<support::Clock> clock, support::Executor mainExecutor);

  static domain::NewThreadDraft freshDraft();
  Instant monotonicNow() const { return clock_->monotonicNow(); }
  GitPageScope draftScope() const { return GitPageScope::of(draft_.selection); }
  std::optional<support::Uuid> connection() const { return deps_.connectionIdentity(); }
  // Both absent counts as equal; an absent current identity matches nothing when `needsLive`.
  bool hasProviderRows(const Availability& page) const;

  // choice loading
  support::Task<void> refreshChoices(RefreshRequest request);
  support::Task<void> plainRefresh();
  // Applies a read page; false when it was dropped.
  bool applyPage(Availability page, bool projectOnly, const RefreshRequest& request, const Selection& requested,
                 std::int64_t generation, bool cancelled);
  // False when nothing more than the finishing steps follows.
  bool handleReadFailure(const std::exception_ptr& failure, const RefreshRequest& request, std::int64_t generation,
                         bool cancelled);
  support::Task<void> recoveryFollowUp(std::int64_t generation);
  void finishRefresh(const RefreshRequest& request, std::int64_t generation, bool cancelled);

  // draft facts
  bool setHostOption(const std::string& hostOptionID);
  Availability withdrawnProjectPage(Availability page) const;
  void applyNonGitSelection(Availability& page);
  support::Task<void> adoptSoleHostIfNeeded();
  std::vector<domain::ThreadValidationError> validationErrorsForCurrentFacts(const Availability& page) const;
  std::optional<domain::ThreadValidationError> confirmedProviderSelectionError() const;
  bool pageSelectionMatches(const Selection& selection) const;
  void bumpDraft(const std::function<void(domain::NewThreadDraft&)>& change);

  // submission
  void updateCreationPresentation();
  bool providerRuleHolds(const Availability& page) const;

  // environment
  bool environmentHostAvailable(const std::string& hostOptionID) const;
  void applyEnvironment(const std::string& hostOptionID, const domain::ThreadOption& project);

  // git
  void applyGitUpdate(const Availability& update, std::uint64_t projection);
  void retireWithdrawnProject(support::Uuid connection, std::uint64_t projection);
  std::optional<domain::ThreadValidationError> withdrawnStartBranch(const std::optional<Availability>& page) const;
  bool gitExpiryOnline() const;
  void updateGitExpiryEligibility();
  void updateGitObservation();
  std::optional<Instant> currentGitRevalidationDeadline() const;
  void beginExpiredGitObservation(Instant at);
  support::Task<void> runGitObservation(PendingGitChange change, std::function<bool()> check, std::uint64_t projection,
                                        std::int64_t generation);

  // page wakes
  std::optional<Instant> eligibleProviderObservation() const;
  std::optional<Instant> currentProviderRevalidationDeadline() const;
  std::optional<PageWake> currentModelRetryWake() const;
  void updateModelRetry(bool advancing);
  void updateProviderProofExpiry();
  support::Task<void> runPageWake(PageWake wake);
  support::Task<void> observeChangedProviders(Instant when);
  void startCatalogRecovery();
  support::Task<void> runCatalogRecovery(PendingCatalogRecovery recovery, std::int64_t generation);

  // Takes the answer's options, invalid reason and retryable mark of one
  // field (each removed when the answer has none).
  // Without leading and trailing white space and line breaks.
  static std::string trimmedText(std::string_view text);
  static void copyFieldFacts(Availability& to, const Availability& from, domain::ThreadField field);

  void publish(Member member);
  template <class T>
  void assign(T& field, T value, Member member) {
    assignMember(field, std::move(value), member, [this](Member told) { publish(told); });
  }
  void setAvailability(std::optional<Availability> page) {
    assign(availability_, std::move(page), Member::availability);
  }

  // The git observation, provider proof, page wake and catalog recovery
  // tasks, at most one of each (new_thread_tasks.h).
  struct Tasks;
  const std::unique_ptr<Tasks> tasks_;

  const Dependencies deps_;
  const std::shared_ptr<support::Clock> clock_;
  const support::Executor main_;
  std::vector<Observer> observers_;

  domain::NewThreadDraft draft_;
  NewThreadCreation creation_;
  NewThreadChoiceReads choiceReads_;
  std::set<domain::ThreadField> loadingFields_;
  std::vector<domain::ThreadValidationError> errors_;
  std::optional<domain::ThreadField> activeSelector_;
  std::optional<Availability> availability_;
  bool takeoverFailed_ = false;
  bool submitting_ = false;
  std::int64_t importingImageCount_ = 0;
  std::optional<ProjectTitlePreset> projectTitlePreset_;
  std::optional<std::string> pendingRecoveryHostID_;
  std::optional<Selection> projectRecoveredAfterLoadFailure_;
  bool providerPageActive_ = false;
  std::optional<Instant> elapsedProviderProof_;

  // git reads, observation and expiry
  NewThreadGitStatus gitStatus_;
  NewThreadGitExpiry gitExpiry_;
  NewThreadGitReads gitReads_;

  // provider proof, page wakes, model retry
  std::optional<Instant> scheduledProviderProofExpiry_;
  NewThreadModelRetry modelRetry_;
  std::optional<PageWake> scheduledPageWake_;

  // catalog recovery, provider observation
  std::optional<PendingCatalogRecovery> pendingCatalogRecovery_;
  std::uint64_t catalogRecoverySerial_ = 0;
  std::optional<PendingProviderObservation> pendingProviderObservation_;
  std::optional<ProjectNotice> projectNoticeDuringRead_;
};

}  // namespace varn::session
