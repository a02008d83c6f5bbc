#pragma once
// The composer's view model: what the card's QML draws, read from the
// controller after every change, and the field's and buttons' actions handed
// to it. The input field reports its input method's state here
// (`inputMethodChanged`): while preedit text is uncommitted the composer is
// composing and sends nothing, and only committed text reaches the draft.

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ui/conversation/composer/attention_layout.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class ComposerController;
namespace ComposerLayout {
enum class PanelOverlay;  // composer_rules.h
enum class Surface;
}
class ComposerAttachmentsModel;
class ComposerSendModel;
class ComposerSettingsModel;
class ModelContextDetailsModel;
class SkillCatalogStatus;
class SkillSelectorModel;

class ComposerViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString draft READ draft NOTIFY changed)
  // The selection the field shows in `draft`, in UTF-16 code units; -1
  // while there is none. A draft the composer replaced (a command, a skill,
  // the goal row) comes with the caret the composer put.
  Q_PROPERTY(int selectionStart READ selectionStart NOTIFY changed)
  Q_PROPERTY(int selectionEnd READ selectionEnd NOTIFY changed)
  // Moves with every caret the composer places itself: the field takes the
  // selection above only then (or at the end of a replaced draft).
  Q_PROPERTY(int caretRevision READ caretRevision NOTIFY changed)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(bool skillWarning READ skillWarning NOTIFY changed)
  Q_PROPERTY(bool composing READ composing NOTIFY changed)
  Q_PROPERTY(bool focused READ focused NOTIFY changed)
  // The input's entry focus is on its way: the card holds the keys typed
  // meanwhile for it.
  Q_PROPERTY(bool entryFocusPending READ entryFocusPending NOTIFY changed)
  Q_PROPERTY(QStringList slashCommands READ slashCommands NOTIFY changed)
  // The card's states as finished values, so that the card draws without
  // comparing their names: which panel is open (as `overlay`), which of the
  // panel's overlays shows (as `panelOverlay`).
  Q_PROPERTY(bool overlayOpen READ overlayOpen NOTIFY changed)
  Q_PROPERTY(bool plusOpen READ plusOpen NOTIFY changed)
  Q_PROPERTY(bool effortOpen READ effortOpen NOTIFY changed)
  Q_PROPERTY(bool approvalOpen READ approvalOpen NOTIFY changed)
  Q_PROPERTY(bool skillPanelShown READ skillPanelShown NOTIFY changed)
  Q_PROPERTY(bool slashPanelShown READ slashPanelShown NOTIFY changed)
  Q_PROPERTY(bool feedbackPanelShown READ feedbackPanelShown NOTIFY changed)
  Q_PROPERTY(QString planNotice READ planNotice NOTIFY changed)
  // The pieces of the tool row, in order: "field" or a tool's name ("plus",
  // "planPill", "spacer", "gauge", "mic", "slot").
  Q_PROPERTY(QStringList toolPieces READ toolPieces NOTIFY changed)
  // The full-screen editor is on (the owner's binding).
  Q_PROPERTY(bool fullscreen READ fullscreen NOTIFY changed)
  // The card's measures in its posture: {inset, bottomInset, cornerRadius,
  // dictationCornerRadius (the dictation panel's, which stands in its place),
  // fieldOnOwnLine, fieldTopInset, lineLeadingInset, lineTrailingInset,
  // lineBottomInset, popoverLeadingInset, popoverBottomInset}.
  Q_PROPERTY(QVariantMap posture READ posture NOTIFY changed)
  // What the last change animates: {duration (ms, 0: nothing), curve (a
  // cubic Bézier's control points, then 1, 1), posture (the insets, the
  // corner radius and the panel's height), field (the input line's
  // height)}. Told before `changed`, so that the values that move know how
  // before they move.
  Q_PROPERTY(QVariantMap cardMotion READ cardMotion NOTIFY cardMotionChanged)
  // The environment's reduced motion: no card motion while it holds.
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
  // The panel's surface in each colour scheme, {light, dark}:
  // "fullscreenDark", "newThreadFocusedDark", "material" or "focusedDark".
  Q_PROPERTY(QVariantMap surfaces READ surfaces NOTIFY changed)
  // The same as finished values: {light, dark}, each {fullscreenDark,
  // focusedDark, newThreadFocusedDark}, the one case the card is in true
  // (none for the panel material).
  Q_PROPERTY(QVariantMap surfaceFills READ surfaceFills NOTIFY changed)
  // The plus button's face; in the full-screen editor its place stays
  // empty while the popover it opened is up.
  Q_PROPERTY(bool plusFaceShown READ plusFaceShown NOTIFY changed)
  // The open panel: "none", "plus", "effort" or "approval"; none while dictating.
  Q_PROPERTY(QString overlay READ overlay NOTIFY changed)
  Q_PROPERTY(bool plusEnabled READ plusEnabled NOTIFY changed)
  // The popover's last closing fades and shrinks it instead of removing it at once.
  Q_PROPERTY(bool plusClosingAnimated READ plusClosingAnimated NOTIFY changed)
  // The popover's rows: {row, divider, glyph, title, subtitle,
  // accessibilityID, enabled}; a divider has the row "divider", `divider`
  // true and no title.
  Q_PROPERTY(QVariantList plusRows READ plusRows NOTIFY plusRowsChanged)
  Q_PROPERTY(bool planPillShown READ planPillShown NOTIFY changed)
  Q_PROPERTY(bool planCloseEnabled READ planCloseEnabled NOTIFY changed)
  // The slash panel's rows: {command, title, description, glyph, doubled,
  // highlighted, selected, accessibilityID}; empty: no panel.
  Q_PROPERTY(QVariantList slashRows READ slashRows NOTIFY slashRowsChanged)
  Q_PROPERTY(bool slashSpeedLook READ slashSpeedLook NOTIFY changed)
  // The skill search: shown while the draft holds a query.
  Q_PROPERTY(bool skillSearchShown READ skillSearchShown NOTIFY changed)
  // Its rows: {name, summary, highlighted, accessibilityID}.
  Q_PROPERTY(QVariantList skillRows READ skillRows NOTIFY skillRowsChanged)
  // The line shown when no skill matches.
  Q_PROPERTY(QString skillEmptyText READ skillEmptyText NOTIFY changed)
  // Without a usable skill the line is the catalogue's status: "loading",
  // "failed" or "empty"; "" while some skill is usable.
  Q_PROPERTY(QString skillCatalogState READ skillCatalogState NOTIFY changed)
  // The same as finished values: which of the line's cases shows (none while
  // the state is empty).
  Q_PROPERTY(bool skillCatalogLoading READ skillCatalogLoading NOTIFY changed)
  Q_PROPERTY(bool skillCatalogFailed READ skillCatalogFailed NOTIFY changed)
  Q_PROPERTY(bool skillCatalogEmpty READ skillCatalogEmpty NOTIFY changed)
  // The queued inputs' pill: shown while the owner asks for it and the queue
  // holds entries; a button only with the owner's toggle.
  Q_PROPERTY(bool queueChipShown READ queueChipShown NOTIFY changed)
  Q_PROPERTY(QString queueChipText READ queueChipText NOTIFY changed)
  Q_PROPERTY(bool queueChipToggles READ queueChipToggles NOTIFY changed)
  // The draft's annotations chip (with a session that has annotations and
  // the owner's open action), its count text and its remove confirmation.
  Q_PROPERTY(bool annotationChipShown READ annotationChipShown NOTIFY changed)
  Q_PROPERTY(QString annotationCountText READ annotationCountText NOTIFY changed)
  Q_PROPERTY(bool confirmingAnnotationRemoval READ confirmingAnnotationRemoval NOTIFY changed)
  // The setting controls: gauge, effort, approval, model settings, provider.
  Q_PROPERTY(QObject* settings READ settingsObject CONSTANT)
  // The send slot and dictation (`ComposerSendModel`).
  Q_PROPERTY(QObject* sending READ sendingObject CONSTANT)
  // The staged attachments and their count (`ComposerAttachmentsModel`).
  Q_PROPERTY(QObject* attachments READ attachmentsObject CONSTANT)
  // The skill picker sheet (`SkillSelectorModel` over the composer's skills,
  // inserting at the selection) and whether it is open.
  Q_PROPERTY(QObject* skillSelector READ skillSelectorObject CONSTANT)
  Q_PROPERTY(bool skillPickerShown READ skillPickerShown NOTIFY changed)
  // The model details sheet (`ModelContextDetailsModel`, without a discard
  // button) and whether it is open.
  Q_PROPERTY(QObject* modelDetails READ modelDetailsObject CONSTANT)
  Q_PROPERTY(bool modelDetailsShown READ modelDetailsShown NOTIFY changed)
  // The owner's views around the card (each may be null): `topAccessory`
  // above the card, `topOverlay` over the card with its bottom edge
  // `topOverlayClearance` points above the card's top, `feedbackPanel` over
  // the panel when no suggestion list shows.
  Q_PROPERTY(QQmlComponent* topAccessory READ topAccessory WRITE setTopAccessory NOTIFY accessoriesChanged)
  Q_PROPERTY(QQmlComponent* topOverlay READ topOverlay WRITE setTopOverlay NOTIFY accessoriesChanged)
  Q_PROPERTY(double topOverlayClearance READ topOverlayClearance WRITE setTopOverlayClearance NOTIFY accessoriesChanged)
  Q_PROPERTY(QQmlComponent* feedbackPanel READ feedbackPanel WRITE setFeedbackPanel NOTIFY accessoriesChanged)
  // The environment's menu top edge: a vertical position in the window that
  // the plus popover's top never passes; null: the popover takes its ideal
  // height.
  Q_PROPERTY(QVariant menuTopEdge READ menuTopEdge WRITE setMenuTopEdge NOTIFY accessoriesChanged)
  // How the card places them now: the room kept above the card, whether the
  // top overlay shows, and the panel's overlay ("skills", "slash",
  // "feedback" or "none"; none while dictating), the feedback panel padded
  // at its foot by the accessory's height.
  Q_PROPERTY(double topPadding READ topPadding NOTIFY measurementsChanged)
  Q_PROPERTY(bool topOverlayShown READ topOverlayShown NOTIFY changed)
  Q_PROPERTY(QString panelOverlay READ panelOverlay NOTIFY changed)
  Q_PROPERTY(double topAccessoryHeight READ topAccessoryHeight NOTIFY measurementsChanged)
  // What the input measured of itself, for the owner's attention layout:
  // {naturalHeight, visibleHeight, lineHeight, measuredLineCount}; told only
  // when it changed.
  Q_PROPERTY(QVariantMap inputMetrics READ inputMetrics NOTIFY inputMetricsChanged)
  // The tool row's frame in the card ({x, y, width, height}); null while no
  // tool row shows.
  Q_PROPERTY(QVariant toolRowFrame READ toolRowFrame NOTIFY measurementsChanged)
  // The lines the input on its own line may grow to before its text
  // scrolls (1 to 6; 6 unless the owner's attention budget leaves fewer).
  Q_PROPERTY(int maximumLines READ maximumLines NOTIFY maximumLinesChanged)

 public:
  // `tasks`: where the attachment tiles fetch (the interface thread) and
  // decode (the background) their previews. When this goes with its card,
  // the card disappears (dictation and the entry focus end).
  ComposerViewModel(std::shared_ptr<ComposerController> controller, ViewTasks tasks, QObject* parent = nullptr);
  ~ComposerViewModel() override;

  QString draft() const;
  int selectionStart() const;
  int selectionEnd() const;
  int caretRevision() const;
  QString placeholder() const;
  bool skillWarning() const;
  bool composing() const;
  bool focused() const;
  bool entryFocusPending() const;
  QStringList slashCommands() const;
  QString planNotice() const;
  QStringList toolPieces() const;
  bool fullscreen() const;
  QVariantMap posture() const;
  QVariantMap cardMotion() const { return cardMotion_; }
  bool reduceMotion() const;
  void setReduceMotion(bool reduceMotion);
  bool plusFaceShown() const;
  QVariantMap surfaces() const;
  QVariantMap surfaceFills() const;
  QString surface(bool dark) const;
  QString overlay() const;
  bool overlayOpen() const;
  bool plusOpen() const;
  bool effortOpen() const;
  bool approvalOpen() const;
  bool skillPanelShown() const;
  bool slashPanelShown() const;
  bool feedbackPanelShown() const;
  bool plusEnabled() const;
  QVariantList plusRows() const { return plusRows_; }
  bool planPillShown() const;
  bool planCloseEnabled() const;
  bool plusClosingAnimated() const;
  QVariantList slashRows() const { return slashRows_; }
  bool slashSpeedLook() const;
  bool skillSearchShown() const;
  QVariantList skillRows() const { return skillRows_; }
  QString skillEmptyText() const;
  QString skillCatalogState() const;
  bool skillCatalogLoading() const;
  bool skillCatalogFailed() const;
  bool skillCatalogEmpty() const;
  bool queueChipShown() const;
  QString queueChipText() const;
  bool queueChipToggles() const;
  bool annotationChipShown() const;
  QString annotationCountText() const;
  bool confirmingAnnotationRemoval() const { return confirmingAnnotationRemoval_; }
  bool skillPickerShown() const;
  bool modelDetailsShown() const;
  QQmlComponent* topAccessory() const { return topAccessory_; }
  void setTopAccessory(QQmlComponent* view);
  QQmlComponent* topOverlay() const { return topOverlay_; }
  void setTopOverlay(QQmlComponent* view);
  double topOverlayClearance() const { return topOverlayClearance_; }
  void setTopOverlayClearance(double clearance);
  QQmlComponent* feedbackPanel() const { return feedbackPanel_; }
  void setFeedbackPanel(QQmlComponent* view);
  QVariant menuTopEdge() const { return menuTopEdge_ ? QVariant(*menuTopEdge_) : QVariant(); }
  void setMenuTopEdge(const QVariant& edge);
  double topPadding() const;
  bool topOverlayShown() const;
  QString panelOverlay() const;
  double topAccessoryHeight() const;
  QVariantMap inputMetrics() const;
  QVariant toolRowFrame() const;
  int maximumLines() const { return static_cast<int>(maximumLines_); }
  void setMaximumLines(std::int64_t lines);

  // The card's measurements: the accessory's height, the input's metrics
  // (heights in points), the tool row's frame in the card (`shown` false:
  // no tool row).
  Q_INVOKABLE void topAccessoryMeasured(double height);
  Q_INVOKABLE void inputMeasured(double naturalHeight, double visibleHeight, double lineHeight, int lineCount);
  Q_INVOKABLE void toolRowMeasured(bool shown, double x, double y, double width, double height);
  // The input's height on its own line for its measured text and line
  // limit (`maximumLines`), and the scroll that keeps its caret in view
  // (ComposerLayout).
  Q_INVOKABLE double fieldHeight(double textHeight, int lineCount, double verticalPadding, int maximumLines) const;
  Q_INVOKABLE double fieldScroll(double current, double caretTop, double caretBottom, double viewportHeight,
                                 double contentHeight) const;
  Q_INVOKABLE double wholeLinesHeight(double place, double line) const;
  // The plus popover's height limit over a layer whose bottom edge stands at
  // `layerMaxY` in the window (the menu top edge's space); negative: none.
  Q_INVOKABLE double plusPopoverMaximumHeight(double layerMaxY) const;

  // The field's committed text after an edit.
  Q_INVOKABLE void edit(const QString& text);
  // The field's whole state after any edit, caret move or input-method step:
  // its committed text, its selection and its input method's preedit text.
  Q_INVOKABLE void fieldChanged(const QString& text, int selectionStart, int selectionEnd, const QString& preeditText);
  Q_INVOKABLE void setFocused(bool focused);
  // The field's input method: composing while its preedit text is not empty.
  Q_INVOKABLE void inputMethodChanged(bool composing, const QString& preeditText);
  // A key pressed in the input field (composer_keys.h), `composing` while
  // its input method composes: what the key does that the composer does
  // itself (a send, a suggestion picked or highlighted) is done here; the
  // answer tells the field what is left to it, each a Boolean: `accepted`
  // (false: the key is the field's own), `newLine`, `commit` (the input
  // method's composition), `focusNext`, `focusPrevious`.
  Q_INVOKABLE QVariantMap inputKey(int key, int modifiers, bool composing);
  // The card came on screen (its entry focus may start) and went.
  Q_INVOKABLE void cardShown();
  Q_INVOKABLE void cardHidden();
  // The owner holds the entry focus back while the card is to rest, and,
  // having taken the input's focus for a while, lets the entry focus come
  // again once nothing holds it.
  void holdEntryFocus(bool held);
  void rearmEntryFocus();
  // The input has the focus the entry focus gave it.
  bool focusedByEntry() const;
  Q_INVOKABLE void selectSlashCommand(const QString& command);
  Q_INVOKABLE void togglePlus();
  // A tap outside the open panel.
  Q_INVOKABLE void dismissOverlay();
  // Escape in the card: closes the open overlay, else the slash commands'
  // panel; false when nothing was open.
  Q_INVOKABLE bool escapePressed();
  // A popover row by its `row` name.
  Q_INVOKABLE void choosePlusRow(const QString& row);
  Q_INVOKABLE void dismissPlanPill();
  // A suggestion by its name, in place of the query as it stands now.
  Q_INVOKABLE void chooseSkill(const QString& name);
  // The catalogue's status line came on screen or went away; its retry.
  Q_INVOKABLE void skillCatalogAppeared();
  Q_INVOKABLE void skillCatalogDisappeared();
  Q_INVOKABLE void retrySkillCatalog();
  Q_INVOKABLE void toggleQueue();
  Q_INVOKABLE void openAnnotations();
  // The chip's remove glyph asks first; only the confirmation removes, once.
  Q_INVOKABLE void askRemoveAnnotations();
  Q_INVOKABLE void confirmRemoveAnnotations();
  Q_INVOKABLE void cancelRemoveAnnotations();
  // Any dismissal of the skill picker; it does not open again for this card.
  Q_INVOKABLE void dismissSkillPicker();
  // The gauge's "model context" item; any dismissal of the details sheet.
  Q_INVOKABLE void openModelDetails();
  Q_INVOKABLE void closeModelDetails();

  ComposerController& controller() { return *controller_; }
  ComposerSettingsModel& settings() { return *settings_; }
  QObject* settingsObject() const;
  ComposerSendModel& sending() { return *sending_; }
  const ComposerSendModel& sending() const { return *sending_; }
  QObject* sendingObject() const;
  ComposerAttachmentsModel& attachments() { return *attachments_; }
  const ComposerAttachmentsModel& attachments() const { return *attachments_; }
  QObject* attachmentsObject() const;
  SkillSelectorModel& skillSelector() { return *skillSelector_; }
  QObject* skillSelectorObject() const;
  ModelContextDetailsModel& modelDetails() { return *modelDetails_; }
  QObject* modelDetailsObject() const;

 Q_SIGNALS:
  void changed();
  void cardMotionChanged();
  void reduceMotionChanged();
  // The lists the card repeats are told apart: a list that did not change
  // keeps its delegates (and a press on one of them) across other changes.
  void plusRowsChanged();
  void slashRowsChanged();
  void skillRowsChanged();
  void accessoriesChanged();
  // The card's measurements: told apart from `changed`, which would make
  // the card evaluate everything again in the middle of its layout.
  void measurementsChanged();
  void inputMetricsChanged();
  void maximumLinesChanged();

 private:
  // The panel overlay that shows; none while dictating.
  ComposerLayout::PanelOverlay shownPanelOverlay() const;
  ComposerLayout::Surface surfaceCase(bool dark) const;
  void refresh();
  QVariantList computePlusRows() const;
  QVariantList computeSlashRows() const;
  QVariantList computeSkillRows() const;
  // The suggestions offered now, each list told by its rows' keys: the
  // skills of the search, else the slash commands.
  QStringList offeredSuggestions() const;
  void pickSuggestion();

  std::shared_ptr<ComposerController> controller_;
  ComposerSettingsModel* settings_;  // a child of this object
  ComposerSendModel* sending_;  // a child of this object
  ComposerAttachmentsModel* attachments_;  // a child of this object
  SkillSelectorModel* skillSelector_;  // a child of this object
  ModelContextDetailsModel* modelDetails_;  // a child of this object
  void followSheets();
  std::optional<std::uint64_t> selectorCatalog_;  // the catalogue revision the picker lists
  std::shared_ptr<SkillCatalogStatus> catalogStatus_;
  bool anyUsableSkill() const;
  bool confirmingAnnotationRemoval_ = false;
  void followView(QPointer<QQmlComponent>& held, QQmlComponent* view);
  void viewsMoved();
  QPointer<QQmlComponent> topAccessory_;
  QPointer<QQmlComponent> topOverlay_;
  double topOverlayClearance_ = 0;
  QPointer<QQmlComponent> feedbackPanel_;
  std::optional<double> menuTopEdge_;
  std::int64_t maximumLines_ = kAttentionInputMaximumLines;

  QVariantMap computeCardMotion() const;
  QVariantMap cardMotion_;
  QVariantList plusRows_;
  QVariantList slashRows_;
  QVariantList skillRows_;
  // The suggestion the arrow keys highlighted in the list offered; none
  // moved: the list's own highlight, and Return picks its first row.
  QStringList offered_;
  int suggestionIndex_ = 0;
  bool suggestionMoved_ = false;
};

}  // namespace varn::ui::conversation
