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
#include "ui/conversation/composer_overlay.h"
#include "ui/conversation/new-thread/new_thread_form.h"
#include "ui/conversation/new-thread/new_thread_presenter.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class ComposerController;
class ComposerViewModel;
class NewThreadComposerBindings;
class NewThreadEnvironmentPickerModel;
class VariantListModel;

class NewThreadViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  // The way back out of the page, where the owner gives one: a button
  // beside the title, and Escape where nothing else takes it.
  Q_PROPERTY(bool offersBack READ offersBack CONSTANT)
  Q_PROPERTY(QString backLabel READ backLabel CONSTANT)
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
  // Its own signal: the page's height follows it, and the page's layout
  // reports to the model, whose every other change would re-evaluate it.
  Q_PROPERTY(double fixedPageHeight READ fixedPageHeight NOTIFY fixedPageHeightChanged)
  Q_PROPERTY(QObject* composer READ composerObject CONSTANT)

 public:
  using Row = NewThreadPresenter::Row;
  using EnvironmentEntry = NewThreadPresenter::EnvironmentEntry;
  using Approval = NewThreadPresenter::Approval;
  using Status = NewThreadPresenter::Status;
  using Chip = NewThreadPresenter::Chip;
  using FeedbackPanel = NewThreadPresenter::FeedbackPanel;
  using SelectorList = NewThreadPresenter::SelectorList;

  NewThreadViewModel(std::shared_ptr<NewThreadForm> form, NewThreadScreenInputs inputs, ViewTasks tasks,
                     QObject* parent = nullptr);
  ~NewThreadViewModel() override;

  // Starts the screen's load (once, when it shows).
  Q_INVOKABLE void appear();

  // --- derived values, from the form and the view state now
  NewThreadPresenter present() const { return NewThreadPresenter(*form_, state_, inputs_); }
  QString title() const;
  bool offersBack() const { return static_cast<bool>(inputs_.onBack); }
  QString backLabel() const;
  bool showsSelectors() const { return present().showsSelectors(); }
  bool showsCreationEnvironment() const;
  bool canEditDraft() const;
  std::vector<domain::ThreadField> visibleFields() const { return present().visibleFields(); }
  std::vector<Row> rows() const { return present().rows(); }
  EnvironmentEntry environmentEntry() const { return present().environmentEntry(); }
  Approval approval() const { return present().approval(); }
  Status status() const { return present().status(); }
  std::vector<Chip> chips() const { return present().chips(); }
  FeedbackPanel feedbackPanel() const { return present().feedbackPanel(); }
  std::optional<domain::ThreadField> visibleSelector() const { return present().visibleSelector(); }
  std::optional<SelectorList> selectorList() const { return present().selectorList(); }
  bool submissionAllowed() const { return present().submissionAllowed(); }
  double fixedPageHeight() const { return present().fixedPageHeight(); }

  // --- view state
  std::optional<domain::ThreadField> openField() const { return state_.openField; }
  int revealedSelectorCount() const { return state_.revealedSelectorCount; }
  bool showsCascadeModels() const { return state_.showsCascadeModels; }
  const std::optional<std::string>& cascadePendingProviderID() const { return state_.cascadePendingProviderID; }
  unsigned cascadeProviderAttempt() const { return state_.cascadeProviderAttempt; }
  bool gitRetryPending() const { return state_.gitRetrySelection.has_value(); }
  bool showingBranchConfirmation() const { return state_.showingBranchConfirmation; }
  const std::string& branchName() const { return state_.branchName; }
  const std::optional<std::string>& branchCreationBase() const { return state_.branchCreationBase; }
  bool recoveryOpen() const { return state_.recoveryOpen; }
  std::optional<domain::ThreadValidationCode> validationDetail() const { return state_.validationDetail; }
  bool confirmsRecreation() const { return state_.confirmsRecreation; }
  const std::optional<std::string>& correctedFailureID() const { return state_.correctedFailureID; }
  bool showingEnvironmentPicker() const { return picker_ != nullptr; }
  NewThreadEnvironmentPickerModel* environmentPicker() const { return picker_; }
  bool composerFullscreen() const { return state_.composerFullscreen; }
  bool slashPanelVisible() const { return state_.slashPanelVisible; }
  // The composer the screen hosts; none without a clock to run it on.
  ComposerViewModel* composer() const { return composer_; }
  QObject* composerObject() const;
  ComposerOverlay composerOverlay() const { return composerOverlay_; }
  std::optional<domain::TextRange> composerSelection() const;
  double composerAvailableHeight() const { return state_.composerAvailableHeight; }
  const NewThreadScreenInputs& inputs() const { return inputs_; }
  std::optional<double> panelContentHeight() const { return state_.panelContentHeight; }
  const std::string& branchQuery() const { return state_.branchQuery; }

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
  // A tap on the chip of this identifier, whichever kind it is.
  Q_INVOKABLE void tapChip(const QString& axID);
  Q_INVOKABLE void tapReviewChip();
  Q_INVOKABLE void tapValidationChip(const QString& code);
  Q_INVOKABLE void tapBranchOccupiedChip();
  // The owner's way back (the recovery card's view-threads action, the
  // back button and Escape that nothing open took).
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
  // The composer's width in a page that wide: the conversation screen's one
  // column, so a wide window does not stretch it.
  Q_INVOKABLE static double composerColumnWidth(double pageWidth);
  // How far in from either edge of a page that wide the form's rows stand,
  // so that they keep to the composer's column.
  Q_INVOKABLE static double columnInset(double pageWidth);
  // The owner's back transition begins (true) or ends (false): meanwhile the
  // page neither measures itself anew nor changes its height.
  void setHoldsLayoutDuringBackTransition(bool holds);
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

  // For the QML and the automation channel (new_thread_view_model_values.cpp).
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
  void fixedPageHeightChanged();
  // The form's errors changed: the form scrolls to the row of this field
  // (its raw name), or to the environment entry, which stands for the host
  // and the project.
  void scrollToRow(const QString& field, bool toEnvironmentEntry);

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
  void closeFeedbackPanels();
  QVariantMap selectorListValue(const NewThreadPresenter::SelectorListView& view) const;
  void notify();
  // The selector rows' and the chips' list models, from the values now.
  void setListModels();

  std::shared_ptr<NewThreadForm> form_;
  NewThreadScreenInputs inputs_;
  ViewTasks tasks_;
  Seen seen_;
  bool appeared_ = false;

  NewThreadViewState state_;
  NewThreadEnvironmentPickerModel* picker_ = nullptr;
  // The attempt of the git refresh retry that runs (for the view state's
  // selection).
  support::Uuid gitRetryToken_;
  ComposerOverlay composerOverlay_ = ComposerOverlay::none;
  std::optional<domain::ThreadSelection> approvalMenuSelection_;
  std::shared_ptr<NewThreadComposerBindings> composerBindings_;
  std::shared_ptr<ComposerController> composerController_;
  ComposerViewModel* composer_ = nullptr;
  bool refreshingComposer_ = false;
  VariantListModel* rowsModel_ = nullptr;
  VariantListModel* chipsModel_ = nullptr;
};

}  // namespace varn::ui::conversation
