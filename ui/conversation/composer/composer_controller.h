#pragma once
// The composer's one controller: it holds the card's own state across the
// owner's reconstructions (`setInputs` replaces the inputs and nothing else),
// answers what the card shows now (`evaluate`), and runs the send path.
//
// The draft: with an editing session the composer reads and edits the
// session's draft; without one, the owner's bindings. Every observed change
// of the draft text, the composer's own included, counts one `draftRevision`;
// `noteBindings` lets the controller see a change the owner made.
//
// Sending: one send at a time. `accepting` holds from a successful check
// until the owner answers; nothing but the owner's answer ends it, however
// long it takes (after `kSendShownPendingAfter` the card says that the send
// is still pending: `sendOverdue`). The draft is cleared only after a
// positive answer and only when the user did not change it meanwhile; a
// failed send keeps the draft and shows its text. A send started again after
// a failure or withholding carries the same identity (the binding's draft
// identity, or the session's draft revision), so an owner that did receive
// the first one can drop the second.
//
// Input methods: while the field holds uncommitted (preedit) text,
// `composing` is true (or, with a session, its marked range is set) and
// nothing is sent; the preedit never reaches the draft until committed.
//
// Main-thread model: every member is called on the main executor given at
// construction; tasks hold the controller weakly and change nothing once it
// is gone or the operation they belong to is stale.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/composer_inline_skill.h"
#include "domain/composer_menus.h"
#include "domain/skill_manifest.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "ui/conversation/composer/attention_layout.h"
#include "ui/conversation/composer/composer_inputs.h"
#include "ui/conversation/composer/composer_rules.h"
#include "ui/conversation/composer/model_settings_rules.h"
#include "ui/conversation/composer/waveform_frame.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

// The composer's own summary of one send.
VARN_ENUM(ComposerSendFinish, sent, withheld, failed)

class ComposerController : public std::enable_shared_from_this<ComposerController> {
 public:
  static constexpr support::Duration kSendShownPendingAfter = std::chrono::seconds(10);

  // What the card shows now, from the inputs, the bindings and the state.
  struct Evaluation {
    domain::ComposerSlot slot = domain::ComposerSlot::none;
    LocalizedText placeholder;
    bool skillTokensValid = true;  // else the warning line shows and send is disabled
    bool sendEnabled = false;      // the send button, when the slot is `send`
    std::vector<ComposerSlashCommand> slashCommands;
    std::optional<domain::ComposerInlineSkill::Query> skillQuery;
    // Empty without a query; shared with the cache, so reading it copies nothing.
    std::shared_ptr<const std::vector<domain::HostSkillEntry>> suggestions;
    bool slashPanelVisible = false;
  };

  static std::shared_ptr<ComposerController> make(std::shared_ptr<ComposerBindings> bindings,
                                                  support::Executor mainExecutor,
                                                  std::shared_ptr<support::Clock> clock);

  // Replaces the inputs; the state, the caches of an unchanged catalogue and
  // the send in flight stay.
  void setInputs(ComposerInputs inputs);
  const ComposerInputs& inputs() const { return inputs_; }
  // Counts the catalogues `setInputs` brought that differ from the one before.
  std::uint64_t catalogRevision() const { return catalogRevision_; }
  const support::Executor& executor() const { return main_; }
  ComposerBindings& bindings() { return *bindings_; }

  // Told after every change of the state or of what `evaluate` answers.
  std::function<void()> onChange;

  // --- state
  std::int64_t draftRevision() const { return draftRevision_; }
  bool accepting() const { return accepting_; }
  bool sendOverdue() const { return sendOverdue_; }
  const std::optional<std::string>& failedText() const { return failedText_; }
  bool composing() const { return composing_; }
  bool focused() const { return focused_; }
  const std::optional<std::string>& dismissedSlashDraft() const { return dismissedSlashDraft_; }
  std::optional<std::int64_t> menuSkillSearchOffset() const { return menuSkillSearchOffset_; }
  ComposerDictationState dictationState() const { return dictationState_; }
  std::int64_t dictationGeneration() const { return dictationGeneration_; }
  // The last failure of the service's start or finish, until the next start.
  const std::optional<std::string>& dictationError() const { return dictationError_; }
  const std::optional<std::string>& planRestoreModeID() const { return planRestoreModeID_; }
  // The plan notice's localisation key, or none.
  std::optional<std::string> planNoticeKey() const;

  // The committed draft text and the text the field shows (with a session
  // during a composition: the native text, preedit included).
  std::string draftText() const;
  std::string shownText() const;

  // --- the card's measurements
  // Each returns whether the value was taken. They tell nobody through
  // `onChange`: they arrive while the card lays itself out, and nothing the
  // card evaluates reads them, so the view tells its own readers.
  //
  // What the input measured of itself, published to the owner's attention
  // layout (`AttentionInputMeasurement`): its natural and shown heights, a
  // line's height and its line count; the key's default until measured.
  const AttentionInputMetrics& attentionInputMetrics() const { return attentionInputMetrics_; }
  bool inputMeasured(const AttentionInputMetrics& metrics);
  // The owner's top accessory's height, taken only when it moved by more
  // than half a point, so that measuring never loops through layout.
  double topAccessoryHeight() const { return topAccessoryHeight_; }
  bool topAccessoryMeasured(double height);
  // The tool row's frame in the card's space (the menus are placed by it);
  // none while no tool row shows (the full-screen editor, dictation).
  const std::optional<ComposerLayout::Rect>& toolRowFrame() const { return toolRowFrame_; }
  bool toolRowFrameChanged(const std::optional<ComposerLayout::Rect>& frame);

  // --- the field
  // The field's committed text after a user edit.
  void edit(std::string text);
  void setSelection(std::optional<domain::TextRange> selection);
  // The selection the field shows: the session's, else the binding's. The
  // composer's own edits of the draft put their caret here, and the field
  // takes it with the new text.
  std::optional<domain::TextRange> selection() const { return currentSelection(); }
  // Counts the composer's own placements of the caret (a command, a skill,
  // the goal row): only those move the field's caret; a selection the
  // field told is the field's already.
  std::uint64_t caretRevision() const { return caretRevision_; }
  // The field's whole state after an edit, a move of its caret or a step of
  // its input method: its committed text, the selection in it (UTF-16 code
  // units) and the input method's uncommitted text standing at the
  // selection's start (empty: none). Only committed text reaches the draft;
  // with a session the uncommitted text reaches its marked range (so that
  // the session holds a send until it is committed), without one it makes
  // the composer `composing`. Tells nobody when nothing moved.
  void fieldChanged(std::string committed, domain::TextRange selection, std::string preedit);
  // The field's input method started or ended a composition.
  void setComposing(bool composing);
  void setFocused(bool focused);
  // Takes the focus from the input, and the session's wish for it (with a
  // fresh focus command, so that every editor of the draft lets go).
  void resignComposerFocus();
  // The owner wrote a binding: a changed draft counts one revision; any
  // change is shown.
  void noteBindings();

  // --- menus
  // Performs a listed slash command (a command no longer listed is ignored;
  // during a composition the panel closes instead).
  void selectSlashCommand(ComposerSlashCommand command);
  // The plus menu's skills row: "$" at the selection, searched from there.
  void startSkillSearchFromMenu();
  // The skill's token in place of `replacing` (or of the selection); the
  // input is focused.
  void insertSkill(const domain::HostSkillEntry& entry, std::optional<domain::TextRange> replacing);
  // Plan mode is on (the pill shows).
  bool showsPlanPill() const;
  // The plan menu row and the plan command while plan mode is off.
  void applyPlanTap();
  // The pill's close button and the plan command while plan mode is on.
  void dismissPlanPill();

  const Evaluation& evaluate();

  // --- the plus popover and the overlay
  // One row of the popover, as drawn (a divider has no glyph and no title).
  struct PlusRow {
    ComposerPlusMenu::Row row = ComposerPlusMenu::Row::goal;
    std::string glyph;
    std::string title;
    std::optional<std::string> subtitle;
    std::string accessibilityID;  // empty: none
    bool enabled = true;
  };
  // The rows of the conversation's popover, or of the new thread's without
  // auxiliary menus.
  std::vector<PlusRow> plusRows() const;
  bool plusEnabled() const;
  // The plus button: open the popover, or close it when it is open.
  void togglePlusPopover();
  // A tap outside the open panel.
  void dismissOverlay();
  // Performs a row that is listed and enabled; any other is ignored.
  void choosePlusRow(ComposerPlusMenu::Row row);
  // The goal row: "/goal" in front of the draft, the input focused, the
  // popover closed.
  void applyGoalTap();
  // The plan pill's close button may be used.
  bool planCloseEnabled() const;
  // The popover's last closing plays its transition (ComposerPlusMenu::closingAnimated).
  bool plusClosingAnimated() const { return plusClosingAnimated_; }

  // --- attachments
  // The staged attachments: the session's with one, else the binding's.
  std::vector<domain::InputAttachment> stagedAttachments() const;
  // Every staged attachment of this id leaves the list; the others keep
  // their order.
  void removeAttachment(const std::string& id);
  // The count button: focus the input (and ask the session for it), which
  // brings the strip back.
  void focusFromAttachmentCount();
  // The retry of a failed upload, when offered and possible now.
  void retryAttachment(const std::string& id);

  // --- entry focus
  // The card is shown: the input gets focus once, 90 ms later (at once under
  // reduce motion), while the owner asks for it, the card edits the draft,
  // sending is not locked and no overlay is open; never again after the
  // input has had focus in this card. Runs again when those conditions
  // change.
  static constexpr support::Duration kEntryFocusDelay = std::chrono::milliseconds(90);
  void cardShown(bool reduceMotion);
  // The environment's reduced motion as it changes after the card showed.
  void setReduceMotion(bool reduceMotion) { reduceMotion_ = reduceMotion; }
  bool reduceMotion() const { return reduceMotion_; }
  // What the last change animates (ComposerLayout::cardMotion): the card's
  // posture after a change of focus, the input's line after a composition
  // began or ended, nothing after any other change.
  const ComposerLayout::CardMotion& cardMotion() const { return cardMotion_; }
  bool entryFocusConsumed() const { return entryFocusConsumed_; }

  // --- effort, approval, provider
  // The gauge: the effort sheet replaces any open panel.
  void openEffortSheet();
  // A new thread offers its model settings when it has anything to set (a
  // model to pick, levels, tiers, agents) or a model read to retry.
  bool offersDraftModelSettings() const;
  // Disabled in a new thread with nothing to set, and wherever the sheet
  // would be empty (no title, no levels).
  bool gaugeEnabled() const;
  // The model's name, window, catalogue or levels are known, the owner shows
  // the model control and no provider stands in its place.
  bool modelContextAvailable() const;
  // The gauge's spoken value: the model's context, or the effort sheet's title.
  std::string gaugeAccessibilityValue() const;
  domain::EffortSheetModel effortSheet() const;
  ComposerEffort::TitleForm effortTitleForm() const;
  // Levels may be chosen: allowed, with the owner's action, no write in flight.
  bool effortCanSelect() const;
  // A level from the track: ignored when choosing is not allowed or the level
  // is in effect already; the sheet stays open.
  void selectEffort(const std::string& stopID);
  // A model from the sheet title's menu, unless the owner disabled the choice.
  void selectModelFromEffortTitle(const std::string& modelID);
  // A mode from the approval sheet: the owner is told (when it listens) and
  // the sheet closes either way.
  void selectApprovalMode(const std::string& modeID);
  // The provider pill shows while focused, with a title and the owner's action.
  bool showsProviderRow() const;
  void selectProvider();
  // The model's feedback lines show while focused, without a provider title.
  bool showsModelFeedback() const;
  // What the model settings sheet is built from now.
  ModelSettings::Inputs modelSettingsInputs() const;

  // --- the skill picker and the model details sheets
  // The picker is open when the card first gets its inputs and the owner asks
  // for it; once dismissed it never opens again for this card.
  bool showsSkillPicker() const { return showSkillPicker_; }
  void dismissSkillPicker();
  // A skill chosen in the picker: its token at the selection, the input
  // focused, the picker closed.
  void insertSkillFromPicker(const domain::HostSkillEntry& entry);
  // The gauge's "model context" item, offered while the model context is
  // available.
  bool showsModelDetails() const { return showModelDetails_; }
  void openModelDetails();
  void closeModelDetails();
  // A model from the details sheet's picker: the owner is told unless the
  // picker is not offered, disabled, or does not list the model.
  void selectModelFromDetails(const std::string& modelID);

  // --- model settings sheet
  bool showsModelSettings() const { return showModelSettings_; }
  // From the effort sheet: remembers whether to give focus back, closes the
  // overlay and the input's focus, and opens the sheet.
  void openModelSettings();
  // `backToEffort`: reopen the effort overlay once the sheet is gone.
  void closeModelSettings(bool backToEffort);
  // After the sheet is gone: focus and the effort overlay come back only
  // while the card edits, is not locked and the scene is active.
  void finishModelSettings(ComposerScenePhase phase);

  // --- dictation
  // Every start and cancel counts a generation; a service answer is applied
  // only while its generation is still the current one, so a cancel never
  // loses to a late start or finish.
  bool micShown() const { return inputs_.dictation.has_value(); }
  bool micEnabled() const { return !accepting_ && !composing_ && !inputs_.submissionLocked; }
  void startDictation();
  // Sends the dictated text through `submit` (the draft becomes that text).
  void finishDictationAndSend();
  // The state stays until the service's cancel returns, then idle.
  void cancelDictation();
  // Going to the background cancels a dictation under way.
  void scenePhaseChanged(ComposerScenePhase phase);
  // The card went away: any dictation is cancelled.
  void disappeared();

  // The waveform's levels while recording: a frame of its own for each
  // recording, fed from the service's level stream; none otherwise.
  const std::shared_ptr<WaveformFrame>& waveform() const { return waveform_; }
  // The time the waveform is drawn at, in seconds on the frame's clock.
  double waveformNow() const { return clock_->now().secondsSince2001; }

  // --- sending
  static bool canSend(std::string_view text, const std::vector<domain::InputAttachment>& attachments);
  void sendIfPossible();
  // `allowance`: changes of the draft the composer itself makes before the
  // answer (dictation replaces the draft once).
  void submit(std::string text, std::string protectedDraft, std::int64_t allowance,
              std::optional<session::ComposerDraft> snapshot);

  using SendOperation = std::function<support::Task<ComposerSendOutcome>(
      std::string text, std::vector<domain::InputAttachment> attachments, std::optional<std::string> identity)>;
  // Never throws: a failing operation answers `failed`. With a session and an
  // identity, a positive answer clears the session's draft of that revision;
  // after a queued answer it also gives up focus unless somebody asked for
  // focus meanwhile.
  static support::Task<ComposerSendFinish> finishSend(SendOperation send, std::string text,
                                                      std::vector<domain::InputAttachment> attachments,
                                                      std::optional<std::string> identity,
                                                      std::shared_ptr<ComposerEditingSession> session);

 private:
  ComposerController(std::shared_ptr<ComposerBindings> bindings, support::Executor mainExecutor,
                     std::shared_ptr<support::Clock> clock);

  void changed(ComposerLayout::CardTransition transition = ComposerLayout::CardTransition::none);
  void draftMoved(const std::string& before, const std::string& after,
                  ComposerLayout::CardTransition transition = ComposerLayout::CardTransition::none);
  void writeDraft(std::string text, domain::TextRange caret);
  void applySkillEdit(std::string text, domain::TextRange caret);
  bool markedTextPending() const;
  bool canSelectSlashPlan() const;
  std::optional<domain::TextRange> currentSelection() const;
  std::vector<ComposerSlashCommand> slashCommands(const std::string& shown) const;
  std::optional<domain::ComposerInlineSkill::Query> skillQuery(const std::string& shown) const;
  void watchSend(std::uint64_t send);
  void sendFinished(std::uint64_t send, ComposerSendFinish finish, const std::string& text,
                    const std::string& protectedDraft, std::int64_t revisionAtSubmit, std::int64_t allowance,
                    const std::optional<std::string>& identity, const std::vector<std::string>& sentIDs,
                    bool hadSession);

  const std::shared_ptr<ComposerBindings> bindings_;
  const support::Executor main_;
  const std::shared_ptr<support::Clock> clock_;
  ComposerInputs inputs_;

  AttentionInputMetrics attentionInputMetrics_;
  double topAccessoryHeight_ = 0;
  std::optional<ComposerLayout::Rect> toolRowFrame_;
  std::string seenDraft_;
  std::uint64_t caretRevision_ = 0;
  std::int64_t draftRevision_ = 0;
  bool accepting_ = false;
  bool sendOverdue_ = false;
  std::uint64_t sendSerial_ = 0;
  std::optional<std::string> failedText_;
  bool composing_ = false;
  bool focused_ = false;
  bool plusClosingAnimated_ = false;
  std::optional<std::string> dismissedSlashDraft_;
  std::optional<std::int64_t> menuSkillSearchOffset_;
  std::optional<std::string> planRestoreModeID_;
  std::optional<ComposerPlanNotice> planNotice_;
  support::TaskHandle<void> sendWatch_;
  ComposerDictationState dictationState_ = ComposerDictationState::idle;
  bool dictationCancelling_ = false;
  void runEntryFocus();
  bool entryFocusKey() const;

  bool reduceMotion_ = false;
  ComposerLayout::CardMotion cardMotion_;
  bool shown_ = false;
  bool entryFocusConsumed_ = false;
  std::optional<bool> entryKey_;
  support::TaskHandle<void> entryFocusTask_;
  bool showModelSettings_ = false;
  bool inputsSeen_ = false;
  bool showSkillPicker_ = false;
  bool showModelDetails_ = false;
  bool restoreModelSettingsFocus_ = false;
  bool returnToEffort_ = false;
  std::int64_t dictationGeneration_ = 0;
  std::optional<std::string> dictationError_;
  support::TaskHandle<void> dictationTask_;
  std::shared_ptr<WaveformFrame> waveform_;
  support::TaskHandle<void> levelsTask_;
  void followWaveform();

  // Caches: the token scan by draft text, the mirrored index and the
  // suggestions by catalogue revision (bumped when `setInputs` brings a
  // different catalogue) and query prefix.
  std::uint64_t catalogRevision_ = 0;
  std::optional<std::string> scannedText_;
  domain::ComposerInlineSkill::TokenScan scan_;
  std::optional<std::uint64_t> indexedRevision_;
  domain::ComposerInlineSkill::MirroredSkills index_;
  struct SuggestionKey {
    std::uint64_t catalog = 0;
    std::string hostID;
    std::string prefix;
    friend bool operator==(const SuggestionKey&, const SuggestionKey&) = default;
  };
  std::optional<SuggestionKey> suggestionKey_;
  std::shared_ptr<const std::vector<domain::HostSkillEntry>> suggestions_;
  Evaluation evaluation_;
};

}  // namespace varn::ui::conversation
