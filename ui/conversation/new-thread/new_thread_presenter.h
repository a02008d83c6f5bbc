#pragma once
// What the new-thread screen shows, derived from the form and the screen's
// own view state: the selector rows, the environment entry, the approval
// menu, the status area, the feedback chips and panel, the open selector
// list with its rows, the panel's placement, and what the screen's composer
// is offered. Plain C++: the view model keeps the state, runs the actions
// and turns these records into QML values; the presenter only reads.
//
// A presenter borrows the form, the state and the inputs it is made over and
// is made anew for each read (it holds nothing of its own), so every value
// is current.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/thread_selection.h"
#include "ui/conversation/composer/composer_inputs.h"
#include "ui/conversation/new-thread/new_thread_form.h"
#include "ui/conversation/new-thread/new_thread_presentation.h"

namespace varn::ui::conversation {

// Inputs fixed for one screen.
struct NewThreadScreenInputs {
  std::vector<domain::ThreadOption> draftApprovalOptions;
  std::optional<domain::ThreadField> fixturePresetSelector;
  // While set the page keeps its last measured height; the owner sets it
  // for a back transition (NewThreadViewModel's
  // `setHoldsLayoutDuringBackTransition`).
  bool holdsLayoutDuringBackTransition = false;
  bool focusComposerOnEntry = false;
  std::function<void()> onBack;
  // The user's language for branch search ("" for none).
  std::string languageTag;
  double inlineSpacing = 8;

  // What the owner hands the screen's composer, as a conversation's owner
  // does: skills are offered only for the draft's host, the photo picker and
  // camera only while no creation runs or after one failed, and the prompt
  // picker is given the composer's selection.
  struct Composer {
    std::optional<std::string> hostShortName;
    // Where the staged attachments' preview tiles read their bytes.
    std::shared_ptr<surfaces::AttachmentResourceChannel> attachmentChannel;
    std::string attachmentHostID;
    // Product features the owner admits.
    bool skillsAdmitted = false;
    bool dictationAdmitted = false;
    std::vector<domain::HostSkillEntry> skillEntries;
    std::function<support::Task<bool>()> reloadSkills;
    std::optional<domain::PlanModeView> plan;
    std::function<void()> onTogglePlan;
    std::function<void()> onClosePlan;
    std::vector<domain::SessionServiceTier> serviceTiers;
    std::optional<domain::SessionServiceTier> currentServiceTier;
    std::function<void(domain::SessionServiceTier)> onSelectServiceTier;
    std::function<void()> onPickImage;
    std::function<void(const std::string& data)> onCaptureImage;
    std::optional<bool> imagePickerPresented;
    std::function<void(std::optional<domain::TextRange>)> onPickPrompt;
    std::optional<ComposerDictation> dictation;
  };
  Composer composer;
};

// The screen's own state, as the view model keeps it.
struct NewThreadViewState {
  std::optional<domain::ThreadField> openField;
  // Rows revealed once stay revealed for the same draft.
  int revealedSelectorCount = 0;
  // The agent-to-model cascade shows its model list (after an agent pick),
  // the agent picked and not yet taken by the form, and the count of
  // attempts, so an older pick's answer writes nothing.
  bool showsCascadeModels = false;
  std::optional<std::string> cascadePendingProviderID;
  unsigned cascadeProviderAttempt = 0;
  // The draft selection a git refresh retry runs for; none while none runs.
  std::optional<domain::ThreadSelection> gitRetrySelection;
  bool recoveryOpen = false;
  std::optional<domain::ThreadValidationCode> validationDetail;
  bool confirmsRecreation = false;
  // The failed creation whose failure a later change of the draft answered.
  std::optional<std::string> correctedFailureID;
  bool slashPanelVisible = false;
  bool composerFullscreen = false;
  bool showingBranchConfirmation = false;
  std::string branchName;
  std::optional<std::string> branchCreationBase;
  std::map<domain::ThreadField, NewThreadPanelPlacement::Rect> rowFrames;
  double pageWidth = 0;
  double pageHeight = 0;
  double composerAvailableHeight = 0;
  std::optional<double> panelContentHeight;
  std::string branchQuery;
};

class NewThreadPresenter {
 public:
  // One selector row.
  struct Row {
    domain::ThreadField field = domain::ThreadField::mode;
    std::string axID;
    std::string glyph;
    std::string title;
    std::string value;
    bool unlocked = false;
    bool busy = false;
    bool enabled = false;
    bool hasError = false;
    bool pinned = false;
    bool issue = false;  // drawn as a directory issue button
    std::string issueTitle;
    std::string issueDetail;
    std::string accessibleLabel;
    std::string accessibleValue;
    std::string hint;
  };
  struct EnvironmentEntry {
    std::string summary;
    bool loading = false;
    std::string accessibleLabel;
    std::string accessibleValue;
    std::string hint;
  };
  struct ApprovalEntry {
    std::optional<std::string> id;  // none: the host's default
    std::string title;
    std::optional<std::string> detail;
    std::string symbol;
  };
  struct Approval {
    bool shown = false;
    std::string value;
    std::optional<std::string> selectedID;
    std::vector<ApprovalEntry> entries;
  };
  struct StageRow {
    std::string axID;
    std::string label;
    std::string stateText;
    CreationEnvironmentPresentation::StageState state;
  };
  struct Status {
    enum class Progress { none, line, card };
    Progress progress = Progress::none;
    std::string progressText;  // the line's text
    // the creation environment card
    std::string cardTitle;
    bool cardWorktree = false;
    std::vector<StageRow> stages;
    bool cardOpening = false;
    std::optional<std::string> imageError;
    bool hostUnavailable = false;
    std::optional<std::string> providerError;
    bool draftUnsaved = false;
  };
  struct Chip {
    enum class Kind { review, validation, branchOccupied, failure };
    Kind kind = Kind::failure;
    std::string label;
    bool icon = false;
    bool selected = false;
    std::string axID;
    std::string value;
    std::string hint;
    std::optional<domain::ThreadValidationCode> code;
  };
  struct FeedbackPanel {
    enum class Kind { none, recovery, detail };
    Kind kind = Kind::none;
    std::string heading;
    std::string detail;
    bool canRecreate = false;
  };
  // What the open panel's selector list is given.
  struct SelectorList {
    domain::ThreadField field = domain::ThreadField::host;
    bool cascadeModels = false;  // the cascade's model list
    std::string fieldIcon;
    std::vector<domain::ThreadOption> options;
    bool grouped = false;
    std::optional<std::string> selectedID;
    bool loading = false;
    bool failed = false;
    bool providerChoices = false;
    bool retryable = false;
    bool retainOptionRowsOnFailure = false;
    std::string emptyText;
    bool switchAgent = false;
    std::optional<std::string> switchAgentTitle;
    bool createsBranch = false;
  };
  // One option of the selector list as it is drawn.
  struct OptionRow {
    domain::ThreadOption option;
    bool selected = false;
    bool placeholder = false;
    bool blocked = false;
    std::string axID;
    std::string statusAxID;
    std::optional<std::string> status;
    std::optional<std::string> issueTitle;
    enum class SubtitleKind { none, status, reason, detail };
    SubtitleKind subtitleKind = SubtitleKind::none;
    std::string subtitle;
    std::string accessibleValue;
    std::string accessibleDescription;
    std::string placeholderValue;
  };
  struct OptionGroup {
    std::string header;  // "" for the one group of an ungrouped list
    std::vector<OptionRow> rows;
  };
  struct BaseChoice {
    std::string id;
    std::string title;
  };
  // The selector list as it is drawn: which of its states shows, the
  // branch search, the option rows by group, the footer's issue and the
  // new branch's bases.
  struct SelectorListView {
    SelectorList list;
    enum class Content { rows, failure, empty, noResults, placeholders, loading };
    Content content = Content::loading;
    bool showsSearch = false;
    std::vector<OptionGroup> groups;  // filled for `rows`
    bool issueInFooter = false;
    std::string issueTitle;
    std::optional<std::string> base;  // the new branch's base
    std::vector<BaseChoice> bases;    // offered when there are two or more
  };
  struct ResumeButton {
    std::string id;
    std::string axID;
  };
  struct ForkAttachment {
    bool shown = false;
    std::optional<std::string> text;
    bool removeEnabled = false;
  };

  NewThreadPresenter(const NewThreadForm& form, const NewThreadViewState& state, const NewThreadScreenInputs& inputs)
      : form_(form), state_(state), inputs_(inputs) {}

  bool showsSelectors() const;
  std::map<domain::ThreadField, NewThreadSelectorStaging::Field> selectorStagingFields() const;
  std::vector<domain::ThreadField> visibleFields() const;
  std::vector<domain::ThreadField> rowFields() const;
  bool localBranchSettled() const;
  bool canConfigureDraftModel() const;
  std::string rowValue(domain::ThreadField field) const;
  std::vector<Row> rows() const;
  // The row of `field` as `rows` has it; none when it shows no row.
  std::optional<Row> row(domain::ThreadField field) const;
  EnvironmentEntry environmentEntry() const;
  Approval approval() const;
  Status status() const;
  std::vector<Chip> chips() const;
  FeedbackPanel feedbackPanel() const;
  std::optional<domain::ThreadField> visibleSelector() const;
  std::optional<SelectorList> selectorList() const;
  SelectorListView selectorListView(const SelectorList& list) const;
  std::optional<std::string> cascadeAgentTitle() const;
  bool hasSelectableCurrentModel() const;
  bool providerSelectorFailed() const;
  bool providerSelectorLoading() const;
  NewThreadPresentation::CascadeModelFrame currentCascadeModelFrame() const;
  std::optional<double> compactBranchPanelHeight() const;
  std::optional<NewThreadPanelPlacement::Placement> panelPlacement() const;
  std::optional<std::string> shownFailureCode() const;
  bool unknownOutcomeFailure() const;
  bool submissionAllowed() const;
  std::vector<domain::ThreadOption> composerModels() const;
  std::vector<domain::ThreadOption> composerDraftProviders() const;
  std::optional<domain::ThreadField> composerModelRetryField() const;
  std::optional<std::string> branchAlertMessage() const;
  bool branchNameValid() const;
  double fixedPageHeight() const;
  std::vector<ResumeButton> resumeButtons() const;
  ForkAttachment forkAttachment() const;

  // What a retry of the row of `field` asks the form again for: the field
  // itself, or for the model row the agent behind it; none for all.
  std::optional<domain::ThreadField> rowRetryField(domain::ThreadField field) const;
  // A creation whose outcome is unknown may be made again from this draft.
  bool recreationAllowed() const;
  // The failed creation that a change of the draft's selection from `before`
  // to `after` answers: any change answers a failure, except that an
  // occupied branch is answered only by a change of where the thread runs
  // and an unknown outcome by none.
  std::optional<std::string> correctedFailure(const domain::ThreadSelection& before,
                                              const domain::ThreadSelection& after) const;

 private:
  const NewThreadForm& form_;
  const NewThreadViewState& state_;
  const NewThreadScreenInputs& inputs_;
};

// The option of `id` among `options`, as a copy: the form answers its option
// lists by value.
std::optional<domain::ThreadOption> findThreadOption(const std::vector<domain::ThreadOption>& options,
                                                     const std::optional<std::string>& id);

}  // namespace varn::ui::conversation
