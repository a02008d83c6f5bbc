#pragma once
// The new-thread screen's view model: the screen's own state (open selector,
// revealed rows, cascade, branch alert, feedback panels, composer flags) over
// one form model, the values its QML draws, derived from both on every read,
// and the actions of its rows, panels, chips and dialogs.
//
// The form owns the draft and everything chosen; this model only calls the
// form's operations and redraws when the form reports a change. Reactions to
// the form's changes (a withdrawn project closing its panel, a new draft
// shrinking the revealed rows, a corrected failure) run on each report, from
// the values seen at the previous one.
//
// Tasks: every asynchronous form call runs as a task on the interface
// thread's executor that holds this model through a QPointer and writes
// nothing once it is gone. A task that writes state after it awaits also
// checks the counter or token of its own attempt (the cascade's attempt
// counter, the git retry's token), so a newer action wins over an older
// answer.

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/uuid.h"
#include "ui/conversation/composer/composer_inputs.h"
#include "ui/conversation/composer/composer_overlay.h"
#include "ui/conversation/new-thread/new_thread_form.h"
#include "ui/conversation/new-thread/new_thread_presentation.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class ComposerController;
class ComposerViewModel;
class NewThreadComposerBindings;
class NewThreadEnvironmentPickerModel;
class VariantListModel;

// Inputs fixed for one screen.
struct NewThreadScreenInputs {
  std::vector<domain::ThreadOption> draftApprovalOptions;
  std::optional<domain::ThreadField> fixturePresetSelector;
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

class NewThreadViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool showsSelectors READ showsSelectors NOTIFY changed)
  Q_PROPERTY(bool showsCreationEnvironment READ showsCreationEnvironment NOTIFY changed)
  Q_PROPERTY(bool canEditDraft READ canEditDraft NOTIFY changed)
  Q_PROPERTY(QVariantList resumeButtons READ resumeButtonsValue NOTIFY changed)
  Q_PROPERTY(QVariantMap environmentEntry READ environmentEntryValue NOTIFY changed)
  // The selector rows as a list model keyed by field, each row a "row" map:
  // a change redraws a row in place, so its delegate outlives it.
  Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
  Q_PROPERTY(QVariantMap approval READ approvalValue NOTIFY changed)
  Q_PROPERTY(QVariantMap status READ statusValue NOTIFY changed)
  // The feedback chips as a list model keyed by identifier, each row a
  // "chip" map: a change redraws a chip in place, so its delegate outlives it.
  Q_PROPERTY(QObject* chips READ chipsObject CONSTANT)
  Q_PROPERTY(QVariantMap feedbackPanel READ feedbackPanelValue NOTIFY changed)
  Q_PROPERTY(QVariantMap forkAttachment READ forkAttachmentValue NOTIFY changed)
  Q_PROPERTY(QString openField READ openFieldName NOTIFY changed)
  Q_PROPERTY(QString visibleSelector READ visibleSelectorName NOTIFY changed)
  Q_PROPERTY(QVariantMap panel READ panelValue NOTIFY changed)
  Q_PROPERTY(QVariantMap branchAlert READ branchAlertValue NOTIFY changed)
  Q_PROPERTY(bool confirmsRecreation READ confirmsRecreation NOTIFY changed)
  Q_PROPERTY(bool showingEnvironmentPicker READ showingEnvironmentPicker NOTIFY changed)
  Q_PROPERTY(QObject* environmentPicker READ environmentPickerObject NOTIFY changed)
  Q_PROPERTY(bool composerFullscreen READ composerFullscreen WRITE setComposerFullscreen NOTIFY changed)
  Q_PROPERTY(bool submissionAllowed READ submissionAllowed NOTIFY changed)
  Q_PROPERTY(double fixedPageHeight READ fixedPageHeight NOTIFY changed)
  Q_PROPERTY(QObject* composer READ composerObject CONSTANT)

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

  NewThreadViewModel(std::shared_ptr<NewThreadForm> form, NewThreadScreenInputs inputs, ViewTasks tasks,
                     QObject* parent = nullptr);
  ~NewThreadViewModel() override;

  // Starts the screen's load (once, when it shows).
  Q_INVOKABLE void appear();

  // --- derived values
  QString title() const;
  bool showsSelectors() const;
  bool showsCreationEnvironment() const;
  bool canEditDraft() const;
  std::map<domain::ThreadField, NewThreadSelectorStaging::Field> selectorStagingFields() const;
  std::vector<domain::ThreadField> visibleFields() const;
  std::vector<domain::ThreadField> rowFields() const;
  bool localBranchSettled() const;
  bool canConfigureDraftModel() const;
  std::string rowValue(domain::ThreadField field) const;
  std::vector<Row> rows() const;
  EnvironmentEntry environmentEntry() const;
  Approval approval() const;
  Status status() const;
  std::vector<Chip> chips() const;
  FeedbackPanel feedbackPanel() const;
  std::optional<domain::ThreadField> visibleSelector() const;
  std::optional<SelectorList> selectorList() const;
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
  double fixedPageHeight() const;

  // --- view state
  std::optional<domain::ThreadField> openField() const { return openField_; }
  int revealedSelectorCount() const { return revealedSelectorCount_; }
  bool showsCascadeModels() const { return showsCascadeModels_; }
  const std::optional<std::string>& cascadePendingProviderID() const { return cascadePendingProviderID_; }
  unsigned cascadeProviderAttempt() const { return cascadeProviderAttempt_; }
  bool gitRetryPending() const { return gitRetry_.has_value(); }
  bool showingBranchConfirmation() const { return showingBranchConfirmation_; }
  const std::string& branchName() const { return branchName_; }
  const std::optional<std::string>& branchCreationBase() const { return branchCreationBase_; }
  bool recoveryOpen() const { return recoveryOpen_; }
  std::optional<domain::ThreadValidationCode> validationDetail() const { return validationDetail_; }
  bool confirmsRecreation() const { return confirmsRecreation_; }
  const std::optional<std::string>& correctedFailureID() const { return correctedFailureID_; }
  bool showingEnvironmentPicker() const { return picker_ != nullptr; }
  NewThreadEnvironmentPickerModel* environmentPicker() const { return picker_; }
  bool composerFullscreen() const { return composerFullscreen_; }
  bool slashPanelVisible() const { return slashPanelVisible_; }
  // The composer the screen hosts; none without a clock to run it on.
  ComposerViewModel* composer() const { return composer_; }
  QObject* composerObject() const;
  ComposerOverlay composerOverlay() const { return composerOverlay_; }
  std::optional<domain::TextRange> composerSelection() const;
  double composerAvailableHeight() const { return composerAvailableHeight_; }
  const NewThreadScreenInputs& inputs() const { return inputs_; }
  std::optional<double> panelContentHeight() const { return panelContentHeight_; }
  const std::string& branchQuery() const { return branchQuery_; }

  // --- actions (fields by their raw names: "mode", "branch", "model", ...)
  Q_INVOKABLE void tapRow(const QString& field);
  Q_INVOKABLE void retryRow(const QString& field);
  Q_INVOKABLE void closePanel();
  Q_INVOKABLE void pickOption(const QString& optionID);
  Q_INVOKABLE void retryPanel();
  Q_INVOKABLE void switchAgent();
  Q_INVOKABLE void beginNewBranch(const QString& base);
  Q_INVOKABLE void setBranchName(const QString& name);
  Q_INVOKABLE void confirmNewBranch();
  Q_INVOKABLE void cancelNewBranch();
  Q_INVOKABLE void openEnvironmentPicker();
  Q_INVOKABLE void closeEnvironmentPicker();
  Q_INVOKABLE void resume(const QString& creationID);
  Q_INVOKABLE void removeForkAttachment();
  Q_INVOKABLE void retryHost();
  Q_INVOKABLE void tapReviewChip();
  Q_INVOKABLE void tapValidationChip(const QString& code);
  Q_INVOKABLE void tapBranchOccupiedChip();
  Q_INVOKABLE void viewThreads();
  Q_INVOKABLE void recreate();
  Q_INVOKABLE void confirmRecreation();
  Q_INVOKABLE void cancelRecreation();
  // The approval menu records the draft selection it was built for; a pick
  // made after the selection changed writes nothing.
  Q_INVOKABLE void openApprovalMenu();
  Q_INVOKABLE void selectApproval(const QString& approvalModeID, bool hostDefault);
  Q_INVOKABLE void setRowFrame(const QString& field, const QRectF& frame);
  Q_INVOKABLE void setPageSize(double width, double height);
  Q_INVOKABLE void setPanelContentHeight(double height);
  Q_INVOKABLE void setBranchQuery(const QString& query);
  Q_INVOKABLE void setSlashPanelVisible(bool visible);
  Q_INVOKABLE void setComposerOverlay(const QString& overlay);
  // A tap on the form: the composer's plus menu closes; any other overlay
  // stays. The form's rows and buttons take their own taps, so their
  // actions above close it too.
  Q_INVOKABLE void formTapped();
  void setComposerOverlay(ComposerOverlay overlay);
  void setComposerFullscreen(bool fullscreen);
  Q_INVOKABLE void updateText(const QString& text);
  // The composer's send: submits the draft; the answer is whether the host
  // took it (a refused or withheld draft answers false).
  support::Task<bool> send();
  Q_INVOKABLE void sendFromView();
  Q_INVOKABLE void selectComposerModel(const QString& id);
  Q_INVOKABLE void selectComposerProvider(const QString& id);
  Q_INVOKABLE void retryComposerModels();
  Q_INVOKABLE void selectThinkingOption(const QString& id);

  // For the QML and the automation channel.
  QString openFieldName() const;
  QString visibleSelectorName() const;
  QVariantList resumeButtonsValue() const;
  QVariantMap environmentEntryValue() const;
  QVariantList rowsValue() const;
  QObject* rowsObject() const;
  QVariantMap approvalValue() const;
  QVariantMap statusValue() const;
  QVariantList chipsValue() const;
  QObject* chipsObject() const;
  QVariantMap feedbackPanelValue() const;
  QVariantMap forkAttachmentValue() const;
  QVariantMap panelValue() const;
  // The panel's coming or going: {"duration" (ms), "curve" ([x1, y1, x2,
  // y2, 1, 1], a BezierSpline's), "startScale"}.
  Q_INVOKABLE QVariantMap panelMotion(bool reduceMotion, bool closing) const;
  QVariantMap branchAlertValue() const;
  QObject* environmentPickerObject() const;

  NewThreadForm& form() { return *form_; }

 Q_SIGNALS:
  void changed();
  // The form's errors changed: the form scrolls to the row of this field
  // (its raw name; "host" and "project" are the environment entry's).
  void scrollToRow(const QString& field);

 private:
  // What the reactions compare between two reports of the form.
  struct Seen {
    std::vector<domain::ThreadValidationError> errors;
    bool projectIsNonGit = false;
    std::optional<std::string> progressID;
    domain::ThreadSelection selection;
    std::string draftID;
    bool showsCreationEnvironment = false;
    bool projectDirectoryWithdrawn = false;
    bool modelChoicesInFlight = false;
    bool choicesLoadFailed = false;
    std::size_t visibleCount = 0;
  };
  Seen seen() const;
  void formChanged();
  void setOpenField(std::optional<domain::ThreadField> field);
  void resetCascade();
  void releaseSettledCascadePending();
  void agentPick(const domain::ThreadOption& option);
  void modelPick(const domain::ThreadOption& option);
  void applyFailureCorrection(const domain::ThreadSelection& before, const domain::ThreadSelection& after);
  void closeFeedbackPanels();
  QVariantMap selectorListValue(const SelectorList& list) const;
  void notify();
  // The selector rows' and the chips' list models, from the values now.
  void setListModels();

  std::shared_ptr<NewThreadForm> form_;
  NewThreadScreenInputs inputs_;
  ViewTasks tasks_;
  Seen seen_;
  bool appeared_ = false;

  std::optional<domain::ThreadField> openField_;
  NewThreadEnvironmentPickerModel* picker_ = nullptr;
  std::optional<std::string> branchCreationBase_;
  bool showingBranchConfirmation_ = false;
  std::string branchName_;
  int revealedSelectorCount_ = 0;
  std::map<domain::ThreadField, NewThreadPanelPlacement::Rect> rowFrames_;
  double pageWidth_ = 0;
  double pageHeight_ = 0;
  double composerAvailableHeight_ = 0;
  std::optional<double> panelContentHeight_;
  struct GitRetry {
    domain::ThreadSelection selection;
    support::Uuid id;
  };
  std::optional<GitRetry> gitRetry_;
  ComposerOverlay composerOverlay_ = ComposerOverlay::none;
  bool recoveryOpen_ = false;
  std::optional<domain::ThreadValidationCode> validationDetail_;
  bool confirmsRecreation_ = false;
  std::optional<std::string> correctedFailureID_;
  bool slashPanelVisible_ = false;
  bool composerFullscreen_ = false;
  bool showsCascadeModels_ = false;
  std::optional<std::string> cascadePendingProviderID_;
  unsigned cascadeProviderAttempt_ = 0;
  std::string branchQuery_;
  std::optional<domain::ThreadSelection> approvalMenuSelection_;
  std::shared_ptr<NewThreadComposerBindings> composerBindings_;
  std::shared_ptr<ComposerController> composerController_;
  ComposerViewModel* composer_ = nullptr;
  bool refreshingComposer_ = false;
  VariantListModel* rowsModel_ = nullptr;
  VariantListModel* chipsModel_ = nullptr;
};

}  // namespace varn::ui::conversation
