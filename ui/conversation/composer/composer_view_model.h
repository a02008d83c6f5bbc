#pragma once
// The composer's view model: what the card's QML draws of its field, its
// posture and its surface, read from the controller after every change, and
// the field's actions handed to it. Each part of the card it composes has a
// model of its own, reached through a property of this one: the setting
// controls (`settings`), the send slot and dictation (`sending`), the menus
// (`menus`), the staged attachments (`attachments`), the editing session's
// annotations (`annotations`) and the card's place among its owner's views
// (`placement`); this object hears the controller and tells each of them.
// The input field reports its input method's state here
// (`inputMethodChanged`): while preedit text is uncommitted the composer is
// composing and sends nothing, and only committed text reaches the draft.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class ComposerController;
namespace ComposerLayout {
enum class Surface;  // composer_rules.h
}
class ComposerAnnotationsModel;
class ComposerAttachmentsModel;
class ComposerMenusModel;
class ComposerPlacementModel;
class ComposerSendModel;
class ComposerSettingsModel;
class ModelContextDetailsModel;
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
  // Which panel is open, as finished values, so that the card draws without
  // comparing their names (as `overlay`).
  Q_PROPERTY(bool overlayOpen READ overlayOpen NOTIFY changed)
  Q_PROPERTY(bool plusOpen READ plusOpen NOTIFY changed)
  Q_PROPERTY(bool effortOpen READ effortOpen NOTIFY changed)
  Q_PROPERTY(bool approvalOpen READ approvalOpen NOTIFY changed)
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
  // The panel's surface in each colour scheme as finished values: {light,
  // dark}, each {fullscreenDark, focusedDark, newThreadFocusedDark}, the one
  // case the card is in true (none for the panel material).
  Q_PROPERTY(QVariantMap surfaceFills READ surfaceFills NOTIFY changed)
  // The plus button's face; in the full-screen editor its place stays
  // empty while the popover it opened is up.
  Q_PROPERTY(bool plusFaceShown READ plusFaceShown NOTIFY changed)
  // The open panel: "none", "plus", "effort" or "approval"; none while dictating.
  Q_PROPERTY(QString overlay READ overlay NOTIFY changed)
  // The queued inputs' pill: shown while the owner asks for it and the queue
  // holds entries; a button only with the owner's toggle.
  Q_PROPERTY(bool queueChipShown READ queueChipShown NOTIFY changed)
  Q_PROPERTY(QString queueChipText READ queueChipText NOTIFY changed)
  Q_PROPERTY(bool queueChipToggles READ queueChipToggles NOTIFY changed)
  // The setting controls: gauge, effort, approval, model settings, provider.
  Q_PROPERTY(QObject* settings READ settingsObject CONSTANT)
  // The send slot and dictation (`ComposerSendModel`).
  Q_PROPERTY(QObject* sending READ sendingObject CONSTANT)
  // The plus popover, the plan pill, the slash panel and the skill search
  // (`ComposerMenusModel`).
  Q_PROPERTY(QObject* menus READ menusObject CONSTANT)
  // The staged attachments and their count (`ComposerAttachmentsModel`).
  Q_PROPERTY(QObject* attachments READ attachmentsObject CONSTANT)
  // The draft's annotations chip (`ComposerAnnotationsModel`).
  Q_PROPERTY(QObject* annotations READ annotationsObject CONSTANT)
  // The owner's views around the card and the card's measurements
  // (`ComposerPlacementModel`).
  Q_PROPERTY(QObject* placement READ placementObject CONSTANT)
  // The skill picker sheet (`SkillSelectorModel` over the composer's skills,
  // inserting at the selection) and whether it is open.
  Q_PROPERTY(QObject* skillSelector READ skillSelectorObject CONSTANT)
  Q_PROPERTY(bool skillPickerShown READ skillPickerShown NOTIFY changed)
  // The model details sheet (`ModelContextDetailsModel`, without a discard
  // button) and whether it is open.
  Q_PROPERTY(QObject* modelDetails READ modelDetailsObject CONSTANT)
  Q_PROPERTY(bool modelDetailsShown READ modelDetailsShown NOTIFY changed)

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
  QStringList toolPieces() const;
  bool fullscreen() const;
  QVariantMap posture() const;
  QVariantMap cardMotion() const { return cardMotion_; }
  bool reduceMotion() const;
  void setReduceMotion(bool reduceMotion);
  bool plusFaceShown() const;
  QVariantMap surfaceFills() const;
  QString surface(bool dark) const;
  QString overlay() const;
  bool overlayOpen() const;
  bool plusOpen() const;
  bool effortOpen() const;
  bool approvalOpen() const;
  bool queueChipShown() const;
  QString queueChipText() const;
  bool queueChipToggles() const;
  bool skillPickerShown() const;
  bool modelDetailsShown() const;

  // The field's committed text after an edit.
  Q_INVOKABLE void edit(const QString& text);
  // The field's whole state after any edit, caret move or input-method step:
  // its committed text, its selection and its input method's preedit text.
  Q_INVOKABLE void fieldChanged(const QString& text, int selectionStart, int selectionEnd, const QString& preeditText);
  Q_INVOKABLE void setFocused(bool focused);
  // The field's input method: composing while its preedit text is not empty.
  Q_INVOKABLE void inputMethodChanged(bool composing, const QString& preeditText);
  // A key pressed in the input field (composer_keys.h), `composing` while
  // its input method composes, `field` what the field is now (Booleans:
  // `overflows`, its text taller than it shows; `empty`; `ownerScrolls`, the
  // owner takes the conversation's keys): what the key does that the
  // composer does itself (a send, a suggestion picked or highlighted) is
  // done here; the answer tells the field what is left to it, each a
  // Boolean: `accepted` (false: the key is the field's own), `newLine`,
  // `commit` (the input method's composition), `focusNext`,
  // `focusPrevious`, `pageUp`, `pageDown`, `conversation` (the owner's).
  Q_INVOKABLE QVariantMap inputKey(int key, int modifiers, bool composing, const QVariantMap& field = {});
  // The card came on screen (its entry focus may start) and went.
  Q_INVOKABLE void cardShown();
  Q_INVOKABLE void cardHidden();
  // The owner holds the entry focus back while the card is to rest, and,
  // having taken the input's focus for a while, lets the entry focus come
  // again once nothing holds it.
  void holdEntryFocus(bool held);
  void deferEntryFocus(bool deferred);
  void rearmEntryFocus();
  // The input has the focus the entry focus gave it.
  bool focusedByEntry() const;
  // Escape in the card: closes the open overlay, else the slash commands'
  // panel; false when nothing was open.
  Q_INVOKABLE bool escapePressed();
  Q_INVOKABLE void toggleQueue();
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
  ComposerMenusModel& menus() { return *menus_; }
  const ComposerMenusModel& menus() const { return *menus_; }
  QObject* menusObject() const;
  ComposerAttachmentsModel& attachments() { return *attachments_; }
  const ComposerAttachmentsModel& attachments() const { return *attachments_; }
  QObject* attachmentsObject() const;
  ComposerAnnotationsModel& annotations() { return *annotations_; }
  QObject* annotationsObject() const;
  ComposerPlacementModel& placement() { return *placement_; }
  const ComposerPlacementModel& placement() const { return *placement_; }
  QObject* placementObject() const;
  SkillSelectorModel& skillSelector() { return *skillSelector_; }
  QObject* skillSelectorObject() const;
  ModelContextDetailsModel& modelDetails() { return *modelDetails_; }
  QObject* modelDetailsObject() const;

 Q_SIGNALS:
  void changed();
  void cardMotionChanged();
  void reduceMotionChanged();

 private:
  ComposerLayout::Surface surfaceCase(bool dark) const;
  void refresh();
  void followSheets();
  QVariantMap computeCardMotion() const;

  std::shared_ptr<ComposerController> controller_;
  // The parts' models, children of this object.
  ComposerSettingsModel* settings_;
  ComposerSendModel* sending_;
  ComposerMenusModel* menus_;
  ComposerAttachmentsModel* attachments_;
  ComposerAnnotationsModel* annotations_;
  ComposerPlacementModel* placement_;
  SkillSelectorModel* skillSelector_;
  ModelContextDetailsModel* modelDetails_;
  std::optional<std::uint64_t> selectorCatalog_;  // the catalogue revision the picker lists
  QVariantMap cardMotion_;
};

}  // namespace varn::ui::conversation
