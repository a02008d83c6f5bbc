#pragma once
// The draft the composer's controllers share, and the input that edits it:
// the inputs, the owner's bindings, the committed and shown text, the
// selection, the input method's composition, the input's focus (with the
// focus the card gives it on entry) and what the last change animates.
//
// The draft: with an editing session the composer reads and edits the
// session's draft; without one, the owner's bindings. Every observed change
// of the draft text, the composer's own included, counts one `draftRevision`;
// `noteBindings` lets the field see a change the owner made.
//
// Input methods: while the field holds uncommitted (preedit) text,
// `composing` is true (or, with a session, its marked range is set) and
// nothing is sent; the preedit never reaches the draft until committed.
//
// Main-thread model: every member is called on the main executor given at
// construction; tasks hold the field weakly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/input_attachment.h"
#include "domain/text_range.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "ui/conversation/composer/composer_inputs.h"
#include "ui/conversation/composer/composer_rules.h"

namespace varn::ui::conversation {

class ComposerField : public std::enable_shared_from_this<ComposerField> {
 public:
  static std::shared_ptr<ComposerField> make(std::shared_ptr<ComposerBindings> bindings,
                                             support::Executor mainExecutor, std::shared_ptr<support::Clock> clock);

  // Replaces the inputs and tells of the change; the field's state stays.
  void setInputs(ComposerInputs inputs);
  const ComposerInputs& inputs() const { return inputs_; }
  ComposerBindings& bindings() const { return *bindings_; }
  const support::Executor& executor() const { return main_; }
  const std::shared_ptr<support::Clock>& clock() const { return clock_; }

  // Told after every change of the state or of what the card shows.
  std::function<void()> onChange;
  // Told when the draft text moved (before `onChange`), and when the input
  // lost its focus (before `onChange`): the menus keep state tied to both.
  std::function<void(const std::string& before, const std::string& after)> onDraftMoved;
  std::function<void()> onFocusLost;

  // --- the draft
  std::int64_t draftRevision() const { return draftRevision_; }
  // The committed draft text and the text the field shows (with a session
  // during a composition: the native text, preedit included).
  std::string draftText() const;
  std::string shownText() const;
  // The staged attachments: the session's with one, else the binding's.
  std::vector<domain::InputAttachment> stagedAttachments() const;
  // Uncommitted text stands in the field (the session's marked range, or
  // the composition the field told of).
  bool markedTextPending() const;

  // --- the input
  bool composing() const { return composing_; }
  bool focused() const { return focused_; }
  // The field's committed text after a user edit.
  void edit(std::string text);
  void setSelection(std::optional<domain::TextRange> selection);
  // The selection the field shows: the session's, else the binding's. The
  // composer's own edits of the draft put their caret here, and the field
  // takes it with the new text.
  std::optional<domain::TextRange> selection() const;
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
  // Gives the input focus, and asks the session for it.
  void focusInput();
  // The owner wrote a binding: a changed draft counts one revision; any
  // change is shown.
  void noteBindings();

  // --- entry focus
  // The card is shown: the input gets focus once, 90 ms later (at once under
  // reduce motion), while the owner asks for it, the card edits the draft,
  // sending is not locked and no overlay is open; never again after the
  // input has had focus in this card. Runs again when those conditions
  // change.
  static constexpr support::Duration kEntryFocusDelay = std::chrono::milliseconds(90);
  void cardShown(bool reduceMotion);
  // The card went away: no entry focus comes.
  void cardHidden();
  // The owner holds the entry focus back while the input is to rest (its
  // card makes room for what stands above it); it comes once released.
  void holdEntryFocus(bool held);
  // The owner has the entry focus wait for what it must know first (the
  // conversation's window, its card's first plan): meanwhile it stays on
  // its way (keys typed are the input's) and comes once released, unless
  // held by then.
  void deferEntryFocus(bool deferred);
  // The input has the focus the entry focus gave it, and nothing moved it
  // since.
  bool focusedByEntry() const { return focused_ && focusedByEntry_; }
  // The owner took the input's focus for a while: the entry focus comes
  // again once nothing holds it.
  void rearmEntryFocus();
  bool entryFocusConsumed() const { return entryFocusConsumed_; }
  // The entry focus is on its way: the card shows, its conditions hold and
  // the input has not had focus yet (keys typed meanwhile are the input's).
  bool entryFocusPending() const { return shown_ && entryKey_.value_or(false) && !entryFocusConsumed_; }

  // --- motion
  // The environment's reduced motion as it changes after the card showed.
  void setReduceMotion(bool reduceMotion) { reduceMotion_ = reduceMotion; }
  bool reduceMotion() const { return reduceMotion_; }
  // What the last change animates (ComposerLayout::cardMotion): the card's
  // posture after a change of focus, the input's line after a composition
  // began or ended, nothing after any other change.
  const ComposerLayout::CardMotion& cardMotion() const { return cardMotion_; }

  // --- for the controllers over the draft
  void changed(ComposerLayout::CardTransition transition = ComposerLayout::CardTransition::none);
  // The draft text as the field last saw it.
  const std::string& seenDraft() const { return seenDraft_; }
  // The draft went from `before` to `after` (nothing when equal).
  void draftMoved(const std::string& before, const std::string& after,
                  ComposerLayout::CardTransition transition = ComposerLayout::CardTransition::none);
  // Writes the draft and puts the caret at `caret`.
  void writeDraft(std::string text, domain::TextRange caret);
  // The composer is about to place the caret itself.
  void noteCaretPlaced() { ++caretRevision_; }

 private:
  ComposerField(std::shared_ptr<ComposerBindings> bindings, support::Executor mainExecutor,
                std::shared_ptr<support::Clock> clock);

  const ComposerConversationInputs& conversation() const { return inputs_; }
  void runEntryFocus();
  bool entryFocusKey() const;

  const std::shared_ptr<ComposerBindings> bindings_;
  const support::Executor main_;
  const std::shared_ptr<support::Clock> clock_;
  ComposerInputs inputs_;

  std::string seenDraft_;
  std::uint64_t caretRevision_ = 0;
  std::int64_t draftRevision_ = 0;
  bool composing_ = false;
  bool focused_ = false;

  bool reduceMotion_ = false;
  ComposerLayout::CardMotion cardMotion_;
  bool shown_ = false;
  bool entryFocusConsumed_ = false;
  bool entryFocusHeld_ = false;
  bool entryFocusDeferred_ = false;
  bool focusedByEntry_ = false;
  std::optional<bool> entryKey_;
  support::TaskHandle<void> entryFocusTask_;
};

}  // namespace varn::ui::conversation
