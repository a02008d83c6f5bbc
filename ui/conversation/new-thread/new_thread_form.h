/*
 * Declares the surface through which a new-thread screen reads a draft and its creation state, and
 * sends the user's choices back. State comes out through const getters; choices go in through the
 * operations, some of which finish later through a `support::Task` while the others return their
 * answer at the call. The change callback carries no data, so a listener re-reads the getters once
 * it fires. The concrete class shares ownership of a session model and overrides each pure
 * virtual, so a member added to the interface has to be added there too or the class can no longer
 * be constructed.
 */
#pragma once
// What the new-thread screen reads from and asks of its form model: the
// members of `session::NewThreadModel` the screen uses, behind an interface
// so that the screen's view model is driven in tests by a form whose answers
// arrive in an order the test chooses. `SessionNewThreadForm` is the one over
// the session layer's model.
//
// Every member runs on the interface thread. `observe` registers the one
// callback told after any observed change; the form holds it until
// `stopObserving`.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/thread_creation_availability.h"
#include "domain/thread_creation_rules.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "session/creation_records.h"
#include "session/new_thread_model.h"
#include "session/new_thread_rules.h"
#include "support/task.h"

namespace varn::ui::conversation {

// Holds no state, and apart from the destructor each member is pure virtual, so a test's form has
// to define them all before it can be constructed.
class NewThreadForm {
 public:
  using EnvironmentDirectory = session::NewThreadModel::EnvironmentDirectory;

  // Virtual so that deleting a form through a `NewThreadForm` pointer runs the derived destructor
  // and releases what that form holds.
  virtual ~NewThreadForm() = default;

  // `changed` takes no argument and can't say which value moved. Whatever the callable captures
  // stays captured while the form holds it, so a screen that captures itself by plain pointer has
  // to stop observing before it is destroyed.
  virtual void observe(std::function<void()> changed) = 0;
  virtual void stopObserving() = 0;

  // --- observed state
  virtual const domain::NewThreadDraft& draft() const = 0;
  // Order matters to the page: `scrollTargetField` reads a list of this type from the front and
  // settles on the first entry that isn't about images.
  virtual std::vector<domain::ThreadValidationError> errors() const = 0;
  virtual std::optional<domain::ThreadValidationError> error(domain::ThreadField field) const = 0;
  // `showsSelectors` treats an empty value and the `Failed` phase alike: the selectors are on view
  // in both, and hidden in any other phase.
  virtual std::optional<session::CreationProgress> progress() const = 0;
  // An empty value gives no stage rows in `CreationEnvironmentPresentation::states`, and so do the
  // phases `failed`, `unknown` and `notFound`. A caller can't tell these apart by the missing
  // rows.
  virtual std::optional<domain::ThreadCreationStatus::Phase> creationStage() const = 0;
  virtual std::vector<session::CreationProgress> restorableCreations() const = 0;
  virtual std::optional<domain::ThreadCreationAvailability> availability() const = 0;
  virtual bool canEditDraft() const = 0;
  virtual bool showsCreationEnvironment() const = 0;
  virtual session::SubmissionReadiness submissionReadiness() const = 0;
  // An option's `disabledReason` may hold `occupiedMarker` rather than words for the user, so it
  // has to pass through `disabledReasonText` before it is shown.
  virtual std::vector<domain::ThreadOption> options(domain::ThreadField field) const = 0;
  virtual std::optional<std::string> selectedOptionID(domain::ThreadField field) const = 0;
  virtual std::optional<domain::ProviderChoice> providerChoice(const std::string& id) const = 0;
  virtual std::set<domain::ThreadField> loadingFields() const = 0;
  virtual bool choicesInFlight() const = 0;
  virtual bool choicesLoadFailed() const = 0;
  virtual bool modelChoicesInFlight() const = 0;
  virtual bool richModelDirectoryFailed() const = 0;
  virtual std::vector<domain::ThinkingStop> selectedModelThinkingOptions() const = 0;
  virtual bool gitReadInProgress() const = 0;
  // `gitFailureKey` gives `directoryRejected` and `unconfirmed` the same text, so code that must
  // tell them apart has to test the value, not the key.
  virtual std::optional<session::GitRefreshFailure> gitRetryFailure() const = 0;
  virtual std::optional<std::string> currentPaseoLocalBranch() const = 0;
  virtual std::optional<std::string> newBranchName() const = 0;
  virtual std::optional<std::string> presetProjectTitle() const = 0;
  virtual bool projectIsNonGit() const = 0;
  virtual bool projectDirectoryWithdrawn() const = 0;
  virtual bool providerDirectoryUnsupported() const = 0;
  virtual bool selectedHostUnavailable() const = 0;
  virtual bool takeoverFailed() const = 0;
  virtual std::vector<domain::ThreadOption> environmentHosts() const = 0;

  // --- operations
  virtual support::Task<void> load() = 0;
  // Fails with `session::NewThreadSubmissionError::hostUnavailable` or the
  // host's handoff error.
  virtual support::Task<bool> submit() = 0;
  virtual void openSelector(domain::ThreadField field) = 0;
  virtual void closeSelector() = 0;
  // The operations that return a task take their arguments by value. Work that goes on after the
  // call has returned then needn't rely on a caller's string or option still being alive; a
  // reference parameter would bring that risk in.
  virtual support::Task<void> retryChoices(std::optional<domain::ThreadField> field) = 0;
  virtual support::Task<void> retryUnconfirmedChoices(std::string hostID) = 0;
  virtual support::Task<void> reloadGit() = 0;
  virtual support::Task<void> selectOption(domain::ThreadOption option, domain::ThreadField field) = 0;
  virtual support::Task<void> selectProvider(std::string optionID) = 0;
  virtual support::Task<void> selectModel(std::string optionID) = 0;
  virtual void selectThinkingOption(const std::string& stopID, const domain::ThreadSelection& shown) = 0;
  virtual void selectDraftApproval(std::optional<std::string> approvalModeID) = 0;
  virtual void updateText(std::string text) = 0;
  virtual void setAttachments(std::vector<domain::InputAttachment> attachments) = 0;
  virtual void removeForkAttachment() = 0;
  virtual support::Task<void> setNewBranch(std::string name, std::string baseRef) = 0;
  // Answers at the call, so the result can't say how the resumed creation ends; that has to be
  // read from the getters later.
  virtual bool resumeCreation(const std::string& id) = 0;
  // Fails with `domain::ProjectCreation::Failure`, a read's error or the
  // cancellation error.
  virtual support::Task<EnvironmentDirectory> readEnvironment(std::string hostOptionID, bool force) = 0;
  // Needs a directory of the type `readEnvironment` yields, so that read has to finish first.
  virtual bool applyEnvironment(const EnvironmentDirectory& directory, const std::string& projectID) = 0;
  virtual support::Task<std::string> validateProject(std::string name, EnvironmentDirectory directory) = 0;
  // Takes the same name and directory as `validateProject`. Both receive copies, so the result of
  // one read can serve the two calls.
  virtual support::Task<void> createProject(std::string name, EnvironmentDirectory directory,
                                            std::string expectedDirectory) = 0;
};

// The form over the session layer's model.
class SessionNewThreadForm final : public NewThreadForm {
 public:
  explicit SessionNewThreadForm(std::shared_ptr<session::NewThreadModel> model);
  // Shared ownership lets the model outlive this form, and the model keeps its observers for life.
  // An observer registered by the form can therefore still be called after this destructor has
  // run, and may touch only what it owns a share of.
  ~SessionNewThreadForm() override;

  void observe(std::function<void()> changed) override;
  void stopObserving() override;

  // Returned by reference, unlike the other getters: code that waits on a task and then needs the
  // earlier draft has to copy it beforehand.
  const domain::NewThreadDraft& draft() const override;
  std::vector<domain::ThreadValidationError> errors() const override;
  std::optional<domain::ThreadValidationError> error(domain::ThreadField field) const override;
  std::optional<session::CreationProgress> progress() const override;
  std::optional<domain::ThreadCreationStatus::Phase> creationStage() const override;
  std::vector<session::CreationProgress> restorableCreations() const override;
  std::optional<domain::ThreadCreationAvailability> availability() const override;
  bool canEditDraft() const override;
  bool showsCreationEnvironment() const override;
  session::SubmissionReadiness submissionReadiness() const override;
  std::vector<domain::ThreadOption> options(domain::ThreadField field) const override;
  std::optional<std::string> selectedOptionID(domain::ThreadField field) const override;
  std::optional<domain::ProviderChoice> providerChoice(const std::string& id) const override;
  std::set<domain::ThreadField> loadingFields() const override;
  bool choicesInFlight() const override;
  bool choicesLoadFailed() const override;
  bool modelChoicesInFlight() const override;
  bool richModelDirectoryFailed() const override;
  std::vector<domain::ThinkingStop> selectedModelThinkingOptions() const override;
  bool gitReadInProgress() const override;
  std::optional<session::GitRefreshFailure> gitRetryFailure() const override;
  std::optional<std::string> currentPaseoLocalBranch() const override;
  std::optional<std::string> newBranchName() const override;
  std::optional<std::string> presetProjectTitle() const override;
  bool projectIsNonGit() const override;
  bool projectDirectoryWithdrawn() const override;
  bool providerDirectoryUnsupported() const override;
  bool selectedHostUnavailable() const override;
  bool takeoverFailed() const override;
  std::vector<domain::ThreadOption> environmentHosts() const override;

  support::Task<void> load() override;
  // Has three outcomes to handle: true, false, or one of the failures named at the interface.
  // False carries no reason with it.
  support::Task<bool> submit() override;
  void openSelector(domain::ThreadField field) override;
  void closeSelector() override;
  support::Task<void> retryChoices(std::optional<domain::ThreadField> field) override;
  support::Task<void> retryUnconfirmedChoices(std::string hostID) override;
  support::Task<void> reloadGit() override;
  support::Task<void> selectOption(domain::ThreadOption option, domain::ThreadField field) override;
  support::Task<void> selectProvider(std::string optionID) override;
  support::Task<void> selectModel(std::string optionID) override;
  void selectThinkingOption(const std::string& stopID, const domain::ThreadSelection& shown) override;
  void selectDraftApproval(std::optional<std::string> approvalModeID) override;
  void updateText(std::string text) override;
  void setAttachments(std::vector<domain::InputAttachment> attachments) override;
  void removeForkAttachment() override;
  support::Task<void> setNewBranch(std::string name, std::string baseRef) override;
  bool resumeCreation(const std::string& id) override;
  support::Task<EnvironmentDirectory> readEnvironment(std::string hostOptionID, bool force) override;
  bool applyEnvironment(const EnvironmentDirectory& directory, const std::string& projectID) override;
  support::Task<std::string> validateProject(std::string name, EnvironmentDirectory directory) override;
  support::Task<void> createProject(std::string name, EnvironmentDirectory directory,
                                    std::string expectedDirectory) override;

 private:
  // The share held here keeps the model alive for at least as long as the form.
  std::shared_ptr<session::NewThreadModel> model_;
  // The model keeps its observers for its whole life; this slot lets the
  // form's observer go quiet when the screen stops observing.
  std::shared_ptr<std::function<void()>> listener_;
};

}  // namespace varn::ui::conversation
