#pragma once
// The composer's send path and dictation, over the shared draft
// (composer_field.h); it reads `ComposerSendInputs`.
//
// Sending: one send at a time. `accepting` holds from a successful check
// until the owner answers; nothing but the owner's answer ends it, however
// long it takes (after `kSendShownPendingAfter` the card says that the send
// is still pending: `sendOverdue`). Only a positive answer clears the draft,
// and only if the user left it untouched in the meantime; a
// failed send keeps the draft and shows its text. A send started again after
// a failure or withholding carries the same identity (the binding's draft
// identity, or the session's draft revision), so an owner that did receive
// the first one can drop the second.
//
// Dictation: every start and cancel counts a generation; a service answer is
// applied only while its generation is still the current one, so a cancel
// never loses to a late start or finish.
//
// Tasks hold the controller weakly and change nothing once it is gone or the
// operation they belong to is stale.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/enum_names.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "ui/conversation/composer/composer_field.h"
#include "ui/conversation/composer/waveform_frame.h"

namespace varn::ui::conversation {

// The composer's own summary of one send.
VARN_ENUM(ComposerSendFinish, sent, withheld, failed)

class ComposerSendController : public std::enable_shared_from_this<ComposerSendController> {
 public:
  static constexpr support::Duration kSendShownPendingAfter = std::chrono::seconds(10);

  static std::shared_ptr<ComposerSendController> make(std::shared_ptr<ComposerField> field);

  // --- sending
  bool accepting() const { return accepting_; }
  bool sendOverdue() const { return sendOverdue_; }
  const std::optional<std::string>& failedText() const { return failedText_; }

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

  // --- dictation
  ComposerDictationState dictationState() const { return dictationState_; }
  std::int64_t dictationGeneration() const { return dictationGeneration_; }
  // The last failure of the service's start or finish, until the next start.
  const std::optional<std::string>& dictationError() const { return dictationError_; }
  bool micShown() const { return in().dictation.has_value(); }
  bool micEnabled() const;
  void startDictation();
  // Sends the dictated text through `submit` (the draft becomes that text).
  void finishDictationAndSend();
  // The state stays until the service's cancel returns, then idle.
  void cancelDictation();
  // Going to the background cancels a dictation under way.
  void scenePhaseChanged(ComposerScenePhase phase);

  // The waveform's levels while recording: a frame of its own for each
  // recording, fed from the service's level stream; none otherwise.
  const std::shared_ptr<WaveformFrame>& waveform() const { return waveform_; }
  // The time the waveform is drawn at, in seconds on the frame's clock.
  double waveformNow() const { return field_->clock()->now().secondsSince2001; }

 private:
  explicit ComposerSendController(std::shared_ptr<ComposerField> field) : field_(std::move(field)) {}

  const ComposerSendInputs& in() const { return field_->inputs(); }
  const ComposerConversationInputs& conversation() const { return field_->inputs(); }
  const ComposerSkillInputs& skills() const { return field_->inputs(); }
  void changed();
  void followWaveform();
  void watchSend(std::uint64_t send);
  void sendFinished(std::uint64_t send, ComposerSendFinish finish, const std::string& text,
                    const std::string& protectedDraft, std::int64_t revisionAtSubmit, std::int64_t allowance,
                    const std::optional<std::string>& identity, const std::vector<std::string>& sentIDs,
                    bool hadSession);

  const std::shared_ptr<ComposerField> field_;

  bool accepting_ = false;
  bool sendOverdue_ = false;
  std::uint64_t sendSerial_ = 0;
  std::optional<std::string> failedText_;
  support::TaskHandle<void> sendWatch_;

  ComposerDictationState dictationState_ = ComposerDictationState::idle;
  bool dictationCancelling_ = false;
  std::int64_t dictationGeneration_ = 0;
  std::optional<std::string> dictationError_;
  support::TaskHandle<void> dictationTask_;
  std::shared_ptr<WaveformFrame> waveform_;
  support::TaskHandle<void> levelsTask_;
};

}  // namespace varn::ui::conversation
