#pragma once
// What the composer is built from, split by who holds it:
//
// - `ComposerInputs`: plain inputs, fixed for one construction. The owner
//   builds them anew on every change of its own state and hands them to the
//   controller (`ComposerController::setInputs`); nothing else is reset.
// - `ComposerBindings`: six values the owner holds and the composer reads and
//   writes (the draft, its attachments and selection, the open overlay,
//   whether a panel covers the space above the card, the full-screen editor).
// - the card's own state, which survives reconstructions, is the
//   controller's (composer_controller.h).
//
// Absent callbacks (empty functions) hide or disable the control that would
// call them. Every callback is called on the main thread; the asynchronous
// ones run in tasks on the main executor and may never answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/approval_mode.h"
#include "domain/host_descriptor.h"
#include "domain/input_attachment.h"
#include "domain/plan_mode.h"
#include "domain/session_service_tier.h"
#include "domain/skill_manifest.h"
#include "domain/text_range.h"
#include "domain/thread_selection.h"
#include "session/session_records.h"
#include "support/async_stream.h"
#include "support/enum_names.h"
#include "support/task.h"
#include "ui/conversation/composer/approval_presentation.h"
#include "ui/conversation/composer/model_context_capsule.h"
#include "ui/conversation/composer_overlay.h"

namespace varn::surfaces {
class AttachmentResourceChannel;
}

namespace varn::ui::conversation {

class ComposerEditingSession;

// The owner's answer to a send.
VARN_ENUM(ComposerSendOutcome, delivered, queuedBehindActiveTurn, withheld)

// The platform's scene phase (the application's state).
VARN_ENUM(ComposerScenePhase, active, inactive, background)

// The dictation service: four main-thread closures. `start` returns once
// recording has begun; `finish` gets the draft as it was when the user sent
// and returns the whole text to send; `cancel` returns once listening has
// stopped; `levels` gives the audio levels (0 silence to 1 full scale), or
// none when there are none.
struct ComposerDictation {
  std::function<support::Task<void>()> start;
  std::function<support::Task<std::string>(std::string draft)> finish;
  std::function<support::Task<void>()> cancel;
  std::function<std::optional<support::AsyncStream<float>>()> levels;
};

class ComposerBindings {
 public:
  virtual ~ComposerBindings() = default;
  virtual std::string draft() const = 0;
  virtual void setDraft(std::string draft) = 0;
  virtual std::vector<domain::InputAttachment> attachments() const = 0;
  virtual void setAttachments(std::vector<domain::InputAttachment> attachments) = 0;
  // UTF-16 code units.
  virtual std::optional<domain::TextRange> selection() const = 0;
  virtual void setSelection(std::optional<domain::TextRange> selection) = 0;
  virtual ComposerOverlay composerOverlay() const = 0;
  virtual void setComposerOverlay(ComposerOverlay overlay) = 0;
  virtual bool slashPanelVisible() const = 0;
  virtual void setSlashPanelVisible(bool visible) = 0;
  virtual bool fullscreenEditor() const = 0;
  virtual void setFullscreenEditor(bool fullscreen) = 0;
};

// Bindings over values the owner keeps here; `onChange` tells the owner of
// every write (also the composer's own).
class ComposerOwnedValues final : public ComposerBindings {
 public:
  std::string draftValue;
  std::vector<domain::InputAttachment> attachmentsValue;
  std::optional<domain::TextRange> selectionValue;
  ComposerOverlay overlayValue = ComposerOverlay::none;
  bool slashPanelVisibleValue = false;
  bool fullscreenEditorValue = false;
  std::function<void()> onChange;

  std::string draft() const override { return draftValue; }
  void setDraft(std::string draft) override;
  std::vector<domain::InputAttachment> attachments() const override { return attachmentsValue; }
  void setAttachments(std::vector<domain::InputAttachment> attachments) override;
  std::optional<domain::TextRange> selection() const override { return selectionValue; }
  void setSelection(std::optional<domain::TextRange> selection) override;
  ComposerOverlay composerOverlay() const override { return overlayValue; }
  void setComposerOverlay(ComposerOverlay overlay) override;
  bool slashPanelVisible() const override { return slashPanelVisibleValue; }
  void setSlashPanelVisible(bool visible) override;
  bool fullscreenEditor() const override { return fullscreenEditorValue; }
  void setFullscreenEditor(bool fullscreen) override;

 private:
  void changed() const;
};

// The inputs come in records, one for each controller over the draft
// (composer_controller.h) and three that several read: each controller reads
// its own record and the shared ones, nothing else.
struct ComposerInputRecord {
  using Action = std::function<void()>;
  using TextAction = std::function<void(const std::string&)>;
};

// Shared: the conversation and the draft the card edits.
struct ComposerConversationInputs : ComposerInputRecord {
  bool turnActive = false;
  std::int64_t messageCount = 0;  // not read by the composer
  std::optional<std::string> hostShortName;
  bool isOffline = false;
  domain::HostCapabilities capabilities;
  bool isNewThread = false;
  // Product features the owner admits (the feature runtime's answer).
  bool dictationAdmitted = false;
  bool skillsAdmitted = false;

  std::shared_ptr<ComposerEditingSession> editingSession;
  bool editingActive = true;
  std::optional<double> fullscreenAvailableHeight;
  bool submissionLocked = false;
  bool focusOnEntry = false;
};

// Shared: the host's skill catalogue (the menus search it, a send checks the
// draft's tokens against it).
struct ComposerSkillInputs : ComposerInputRecord {
  std::vector<domain::HostSkillEntry> skillEntries;
  std::function<support::Task<bool>()> reloadSkills;
  std::optional<std::string> skillHostID;
};

// Shared: the approval modes and the service tiers (the sheets choose them,
// the plan row and the slash commands switch them).
struct ComposerModeInputs : ComposerInputRecord {
  ApprovalContext approvalContext;
  std::optional<std::string> approvalProviderID;
  TextAction onSelectApprovalMode;
  std::vector<domain::SessionServiceTier> serviceTiers;
  std::optional<domain::SessionServiceTier> currentServiceTier;
  std::function<void(domain::SessionServiceTier)> onSelectServiceTier;
};

// Sending and dictation.
struct ComposerSendInputs : ComposerInputRecord {
  using Send = std::function<support::Task<ComposerSendOutcome>(
      std::string text, std::vector<domain::InputAttachment> attachments, std::optional<std::string> identity)>;
  using SendDraft = std::function<support::Task<ComposerSendOutcome>(session::ComposerDraft draft)>;

  Action onClearDraft;  // replaces the composer's own clearing after a send
  // The draft's identity, read when sending and again when the answer comes;
  // empty: no identity.
  std::function<std::string()> draftIdentity;
  bool submissionAllowed = true;
  SendDraft onSendAnnotatedDraft;
  bool allowsImageOnlySubmission = false;
  std::function<bool()> onValidateSubmission;
  std::string sendAccessibilityID = "fixture.composer.send";
  Send onSend;
  std::optional<std::string> stopMessage;
  bool stopRequesting = false;
  Action onInterrupt;
  std::optional<ComposerDictation> dictation;
};

// The menus: the slash panel, the plus popover, plan mode.
struct ComposerMenuInputs : ComposerInputRecord {
  std::optional<domain::PlanModeView> plan;
  Action onTogglePlan;
  Action onClosePlan;
  std::optional<domain::PlanModeView> planMode;
  std::function<void(bool)> onSetPairedPlan;

  Action onPickImage;
  std::function<void(const std::string& data)> onCaptureImage;
  std::optional<bool> imagePickerPresented;  // not read by the composer
  Action onPickFile;
  Action onPickPrompt;
  bool showsAuxiliaryMenus = true;
  bool dismissSlashPanelOnEditorDrag = false;
  Action onOpenAnnotations;
};

// The settings and detail sheets: effort, model, provider, the skill picker.
struct ComposerSettingsInputs : ComposerInputRecord {
  ModelContextConfig modelContext;
  std::optional<std::string> selectedModelID;
  bool showsAdvancedSessionModelSettings = false;
  bool sessionModelSettingsBusy = false;
  std::optional<std::string> pendingThinkingOptionID;  // not read by the composer
  std::function<void(bool)> onModelSettingsVisibilityChanged;
  TextAction onSelectModel;
  std::vector<domain::ThreadOption> draftProviderOptions;
  std::optional<std::string> selectedDraftProviderID;
  TextAction onSelectDraftProvider;
  Action onRetryDraftModels;
  bool draftModelsRetrying = false;
  domain::ThinkingCatalog thinkingCatalog;
  bool thinkingSelectionEnabled = false;
  TextAction onSelectThinkingOption;
  std::optional<std::string> providerTitle;
  Action onSelectProvider;
  bool showsModelControl = false;
  bool initialSkillPickerPresented = false;
};

// The staged attachments.
struct ComposerAttachmentInputs : ComposerInputRecord {
  // Where the staged attachments' preview tiles read their bytes (asked under
  // the route "outbox" with this host); none: the tiles show placeholders.
  std::shared_ptr<surfaces::AttachmentResourceChannel> attachmentChannel;
  std::string attachmentHostID;
  TextAction onRetryAttachment;
};

// The queued chip (read by the view model alone).
struct ComposerQueueInputs : ComposerInputRecord {
  std::int64_t queuedCount = 0;
  std::optional<std::string> queuedPreviewText;
  std::int64_t queueEntryCount = 0;
  Action onToggleQueue;
  bool showsQueueChip = false;
};

// Everything the owner builds, in one value.
struct ComposerInputs : ComposerConversationInputs,
                        ComposerSkillInputs,
                        ComposerModeInputs,
                        ComposerSendInputs,
                        ComposerMenuInputs,
                        ComposerSettingsInputs,
                        ComposerAttachmentInputs,
                        ComposerQueueInputs {
  using Action = ComposerInputRecord::Action;
  using TextAction = ComposerInputRecord::TextAction;
  using Send = ComposerSendInputs::Send;
  using SendDraft = ComposerSendInputs::SendDraft;
};

}  // namespace varn::ui::conversation
