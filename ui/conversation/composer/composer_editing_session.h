#pragma once
// The editing state of one conversation's composer draft, which every editor
// showing it shares (the inline card, a full editor). It holds: the text as
// committed, with attachments, annotations and the answer target; the
// selection and the input method's marked range; where focus should go; the
// editor that owns the draft; and the save state.
//
// Every change of the draft's content gives it a new revision (an upper-case
// canonical UUID) and saves the whole draft. Saves are serial, in start
// order, each awaiting its predecessor; no save is retried automatically
// or cancelled. `saveError` is the outcome
// of the latest finished save of the current revision; `saveStatus` is what
// the user sees: `saving` once the newest save has been running for
// `kSavingShownAfter`, `failed` when a save of this revision failed or the
// newest save has not answered within `kSaveBound` (it may still finish; its
// answer then decides).
//
// Observation: each property has a name (`Property`); observers are told the
// name of every property whose value really changes. An equal write is
// stored silently, except `focusCommand`, which is a fresh UUID every time.
//
// Ownership: one editor at a time owns the draft (`acquire`); an editor that
// handed the draft off is retired until it is reactivated or released. A
// handoff commits (or blocks on) a pending input-method composition first.
//
// Main-thread model: every operation, the save tasks and the recall run on
// the main executor given at construction; no lock is used. Tasks hold the
// session weakly and change nothing once it is gone. Make it with `make` and
// share it between the owner and the composer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/conversation_annotation.h"
#include "domain/conversation_key.h"
#include "domain/input_attachment.h"
#include "domain/text_range.h"
#include "session/session_records.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::ui::conversation {

// How the draft leaves its current presentation.
VARN_ENUM(ComposerHandoffAction, switchCard, openFull, close, back, dismissKeyboard)
// `close`, `back` and `dismissKeyboard` may leave with a composition pending.
bool allowsImmediateDismissal(ComposerHandoffAction action);

VARN_ENUM(ComposerHandoffResult, ready, compositionBlocked, targetUnavailable)

// What the user is shown of the draft's saves.
VARN_ENUM(ComposerSaveStatus, idle, saving, failed)

class ComposerEditingSession : public std::enable_shared_from_this<ComposerEditingSession> {
 public:
  using Save = std::function<support::Task<void>(session::ComposerDraft draft)>;
  // Called with the current draft; answers the draft to adopt, or none.
  using Recall = std::function<support::Task<std::optional<session::ComposerDraft>>(session::ComposerDraft current)>;

  enum class Property {
    text,
    attachments,
    annotations,
    draftRevision,
    answerTarget,
    selection,
    markedRange,
    saveError,
    pendingSave,
    saveStatus,
    focusCommand,
    wantsFocus,
    activeOwner,
    loaded,
    recallingQueuedText,
    nativeText,
  };
  using Observer = std::function<void(Property)>;

  // Ends an observation when destroyed (also after the session is gone).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<ComposerEditingSession> session, std::uint64_t id);
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

   private:
    std::weak_ptr<ComposerEditingSession> session_;
    std::uint64_t id_ = 0;
  };

  static constexpr support::Duration kSavingShownAfter = std::chrono::seconds(1);
  static constexpr support::Duration kSaveBound = std::chrono::seconds(10);

  static std::shared_ptr<ComposerEditingSession> make(domain::ConversationKey key, Save save,
                                                      support::Executor mainExecutor,
                                                      std::shared_ptr<support::Clock> clock);
  ~ComposerEditingSession();

  [[nodiscard]] Subscription observe(Observer observer);

  const domain::ConversationKey& key() const { return key_; }
  const std::string& text() const { return text_; }
  const std::vector<domain::InputAttachment>& attachments() const { return attachments_; }
  const std::vector<domain::ConversationAnnotation>& annotations() const { return annotations_; }
  const std::string& draftRevision() const { return draftRevision_; }
  const std::optional<domain::AttentionSourceReference>& answerTarget() const { return answerTarget_; }
  const std::optional<domain::TextRange>& selection() const { return selection_; }
  const std::optional<domain::TextRange>& markedRange() const { return markedRange_; }
  bool saveError() const { return saveError_; }
  // A save started and not finished (the newest one).
  bool hasPendingSave() const;
  ComposerSaveStatus saveStatus() const;
  const support::Uuid& focusCommand() const { return focusCommand_; }
  bool wantsFocus() const { return wantsFocus_; }
  const std::optional<support::Uuid>& activeOwner() const { return activeOwner_; }
  bool loaded() const { return loaded_; }
  bool recallingQueuedText() const { return recallingQueuedText_; }

  // The draft as it stands, dated now.
  session::ComposerDraft draft() const;
  // The committed text, or the native editor's whole text (marked part
  // included) while a composition is under way.
  const std::string& presentationText() const { return markedRange_ ? nativeText_ : text_; }

  // Takes a stored draft (or, when none is stored, the target to answer) once:
  // ignored after the draft was loaded or edited, or when the revision moved
  // on since the caller read `expectedRevision`. Saves nothing.
  void load(const std::optional<session::ComposerDraft>& stored,
            const std::optional<domain::AttentionSourceReference>& initialTarget, const std::string& expectedRevision);

  void edit(std::string text, std::vector<domain::InputAttachment> attachments);
  void setAnnotations(std::vector<domain::ConversationAnnotation> annotations);
  // A target of another conversation is ignored; none clears the target.
  void selectAnswerTarget(std::optional<domain::AttentionSourceReference> target);

  void setSelection(std::optional<domain::TextRange> selection);
  void setMarkedRange(std::optional<domain::TextRange> range);
  void setWantsFocus(bool wants);
  // A fresh token: the editor applies `wantsFocus` again.
  void renewFocusCommand();

  // A native editor's whole text, selection and marked range.
  void captureNative(std::string text, domain::TextRange selection, std::optional<domain::TextRange> markedRange);
  // The intent, applied again by the editor even when unchanged.
  void requestFocus(bool wants);
  // The editor reports what already happened.
  void nativeFocusChanged(bool focused);

  bool acquire(const support::Uuid& owner);
  void reactivate(const support::Uuid& owner);
  void release(const support::Uuid& owner);

  // Callbacks of the owning editor.
  std::function<void()> onHandoff;
  std::function<bool()> endComposition;  // true when the marked text was committed
  std::function<void()> dismissNative;

  // `canDepart` is called at most once, synchronously.
  ComposerHandoffResult prepareHandoff(ComposerHandoffAction action, const std::function<bool()>& canDepart);

  // The draft to submit, after ending a pending composition; none while a
  // recall runs or when the composition did not end.
  std::optional<session::ComposerDraft> prepareSubmission();
  // Clears the draft when it still has `revision`; true when it did.
  bool clearSubmitted(const std::string& revision);

  // Puts a queued input's text back into the draft. False (the recall not
  // called) during a composition or another recall; waits for the pending
  // save first. The recall's failure reaches the caller; whatever ends the
  // recall (an answer, a failure, a cancellation) ends `recallingQueuedText`.
  support::Task<bool> recallQueuedText(Recall recall);
  void adoptRecalledDraft(const session::ComposerDraft& draft);

  void retrySave();

 private:
  ComposerEditingSession(domain::ConversationKey key, Save save, support::Executor mainExecutor,
                         std::shared_ptr<support::Clock> clock);

  template <class T>
  void assign(T& field, T value, Property property);
  void notify(Property property);
  void newRevision();
  void persist();
  void saveFinished(std::uint64_t serial, const std::string& revision, bool failed);
  void watchSave(std::uint64_t serial);
  void setSaveFlags(bool savingShown, bool overdue);
  void setSaveError(bool failed);
  void retire();
  void endRecall();

  const domain::ConversationKey key_;
  const Save save_;
  const support::Executor main_;
  const std::shared_ptr<support::Clock> clock_;

  std::string text_;
  std::vector<domain::InputAttachment> attachments_;
  std::vector<domain::ConversationAnnotation> annotations_;
  std::string draftRevision_;
  std::optional<domain::AttentionSourceReference> answerTarget_;
  std::optional<domain::TextRange> selection_;
  std::optional<domain::TextRange> markedRange_;
  bool saveError_ = false;
  struct Saves;  // the newest save's task
  std::unique_ptr<Saves> saves_;
  std::uint64_t saveSerial_ = 0;  // of the newest save
  bool savingShown_ = false;      // the newest save has run past kSavingShownAfter
  bool saveOverdue_ = false;      // ... and past kSaveBound
  support::Uuid focusCommand_;
  bool wantsFocus_ = false;
  std::optional<support::Uuid> activeOwner_;
  bool loaded_ = false;
  bool recallingQueuedText_ = false;
  std::string nativeText_;
  std::set<support::Uuid> retiredOwners_;

  std::uint64_t nextObserver_ = 1;
  std::vector<std::pair<std::uint64_t, Observer>> observers_;
};

}  // namespace varn::ui::conversation
