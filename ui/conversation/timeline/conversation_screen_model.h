#pragma once
// The conversation screen as its owner composes it: one timeline over the
// conversation's list model and presentation context, following the thread
// store's change stream, with the composer docked under it (its measured
// height is the list's bottom inset, in ConversationScreen.qml).
//
// Opening: the screen follows the change stream from the start, then runs
// the reading restoration: the owner's stored window goes into the list
// model and the stored reading position, if any, into the context, whose
// timeline anchors at it (or lands on the tail); until the restoration has
// ended nothing counts as read. Afterwards every change of the stream goes
// to the list model (turns, step groups, history replacements, retractions
// and messages; older pages come through the owner's `loadOlder`), the
// conversation's synchronisation issues to the banner.
//
// Reads: each layout pass the timeline measures in the current screenful
// gives the context the rows' readable frames; the agent messages read in an
// ordinary reading (one per position scope, the furthest on) that lie past
// what was recorded go to the owner's `recordReads`. The reading position is
// saved through the owner when the reader stops scrolling and when the
// screen goes.
//
// The owner asks for a jump to the latest output through `requestJump`; it
// lands at once unless the reader is dragging, then when the drag ends.
//
// Lifecycle: `appeared` (the screen is shown: the context is active, the
// frames run) and `disappeared` (the reverse; the composer cancels
// dictation), also run by the destructor. The composer's card announces
// itself to its view model (its entry focus starts as it comes on).
//
// Main thread only. Every task holds this weakly and writes nothing once it
// is gone.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "diff/turn_diff.h"
#include "domain/chat_message.h"
#include "domain/conversation_key.h"
#include "domain/queued_input.h"
#include "domain/synchronization_issue.h"
#include "session/navigation_state.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "timeline/older_pages.h"
#include "ui/conversation/cards/conversation_requests_model.h"
#include "ui/conversation/composer/attention_pages.h"
#include "ui/conversation/composer/attention_presentation.h"
#include "ui/conversation/composer/composer_inputs.h"
#include "ui/conversation/composer/pending_queue_rules.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/timeline/subagent_transcript.h"
#include "ui/conversation/view_tasks.h"

namespace varn::domain {
struct TolmChange;
struct TolmSnapshot;
}  // namespace varn::domain

namespace varn::timeline {
class ConversationPresentationContext;
class FrameGateway;
class FrameTimerSource;
class TimelineListModel;
}  // namespace varn::timeline

namespace varn::ui {
class ConversationEnvironment;
}

namespace varn::ui::conversation {

class AttentionDeckModel;
class ComposerController;
class ComposerViewModel;
class QueueDrawerModel;
class ScreenRoomModel;
class SubagentCountChipModel;
class SubagentPickerModel;
class TimelineSyncBannerModel;
class TimelineViewModel;

class ConversationScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* timeline READ timelineObject CONSTANT)
  Q_PROPERTY(QObject* banner READ bannerObject CONSTANT)
  Q_PROPERTY(QObject* composer READ composerObject CONSTANT)
  // The open requests: the dock above the composer and the question records.
  Q_PROPERTY(QObject* requests READ requestsObject CONSTANT)
  // The attention card with the composer at its foot: its pages are this
  // conversation while a request is docked (the card holds the dock) and
  // the host's other conversations with open requests, whose cards open
  // their full screens.
  Q_PROPERTY(QObject* attention READ attentionObject CONSTANT)
  // The screen was opened from another conversation's attention card: its
  // back control returns there.
  Q_PROPERTY(bool canReturn READ canReturn CONSTANT)
  // The drawer of the inputs queued behind the running turn, which the
  // composer's queued chip opens; null when the owner keeps no queue.
  Q_PROPERTY(QObject* queueDrawer READ queueDrawerObject CONSTANT)
  // The count of the conversation's subagents (null without any), and the
  // picker its tap opens (null while closed).
  Q_PROPERTY(QObject* subagentChip READ subagentChipObject NOTIFY subagentsChanged)
  Q_PROPERTY(QObject* subagentPicker READ subagentPickerObject NOTIFY subagentsChanged)
  // Whether the opening restoration still runs (nothing counts as read).
  Q_PROPERTY(bool restoring READ restoring NOTIFY restoringChanged)
  // How the screen shares its room between the timeline, the records, the
  // drawer and the docked card, and its column (ScreenRoomModel).
  Q_PROPERTY(QObject* room READ roomObject CONSTANT)

 public:
  // Everything the screen asks of its owner. `changes` and `window` are
  // required; every other callback may be empty, which leaves its feature
  // off (each view without it simply does not offer it).
  struct Owner {
    // --- the conversation
    // The thread store's changes of the conversation's host from now on.
    std::function<support::AsyncStream<domain::TolmChange>()> changes;
    // The stored window the screen opens on (its messages, turns, step
    // groups and open requests).
    std::function<support::Task<domain::TolmSnapshot>()> window;
    // The stored reading position, and where the screen saves one.
    std::function<support::Task<std::optional<session::ThreadReadingState>>()> readingState;
    std::function<support::Task<void>(session::ThreadReadingState state)> saveReadingState;
    // The agent messages read in an ordinary reading, one per position
    // scope, each the furthest read there.
    std::function<support::Task<void>(std::vector<domain::ChatMessage> messages)> recordReads;

    // --- the open requests: answers and the status check of a hung one
    ConversationRequestsModel::Owner requests;

    // --- the attention deck: the host's conversations with open requests
    // (`attentionPages` over the store's tail), read at the opening and
    // after each change of the stream (none: this conversation's own page
    // alone); opening one's full screen with the deck as it was left (none:
    // the other pages open nothing); and the way back to the conversation
    // whose card opened this screen (none: no back control).
    std::function<support::Task<std::vector<AttentionPage>>()> attentionPages;
    std::function<void(domain::ConversationKey key, AttentionAway away)> openFull;
    std::function<void()> returnFromFull;

    // --- the pending queue: what the user may do with the conversation's
    // queued inputs (none: the screen shows no queue). The owner hands the
    // inputs over through `setQueuedInputs` whenever they change.
    std::optional<PendingQueueActions> queue;

    // --- subagents: a page of one's transcript, and the parent's title
    SubagentPageRead readSubagent;
    std::string parentTitle;

    // --- the timeline's
    // The page of messages older than the oldest shown (oldest first), and
    // whether one may still come (none: no older pages); the screen shows
    // a page above the rows.
    std::function<support::Task<std::vector<domain::ChatMessage>>()> olderPage;
    std::function<bool()> canLoadOlder;
    std::function<bool()> didFailLoadingOlder;
    std::function<support::Task<void>()> retrySync;
    std::function<std::optional<domain::TranscriptSyncError>()> localIssue;
    std::optional<diff::TimelineTurnDiffSource> turnDiffSource;
    std::function<support::Task<bool>()> prepareLatestWindow;
    std::function<void()> onTimelineTap;
    ConversationAnnotationAction annotate;
    std::optional<AttachmentSource> fileChannel;
    std::shared_ptr<surfaces::AttachmentResourceChannel> sentImageChannel;
    std::string sentImageHostID;
    std::function<void(const std::string& messageID)> onResendUnknown;
    bool allowsMessageShare = true;
    bool showsTimelineTimestamp = true;
    std::string locale;
    std::string timeZone;
  };

  struct Options {
    domain::ConversationKey key;
    Owner owner;
    // The composer's inputs as the owner keeps them; the screen adds what it
    // knows of the conversation (whether a turn runs). Their outbox channel
    // also shows the queued inputs' attachments in the drawer.
    ComposerInputs composer;
    ViewTasks tasks;                        // required
    std::shared_ptr<support::Clock> clock;  // required: the tasks' clock as the models hold it
    ConversationEnvironment* environment = nullptr;  // required
    bool reduceMotion = false;
    // Back from another conversation's full screen: the deck as it was left
    // for it, shown again on that conversation's page.
    std::optional<AttentionAway> attentionReturn;
    // Where the display frames come from; none: a precise Qt timer.
    std::shared_ptr<timeline::FrameTimerSource> frames;
  };

  explicit ConversationScreenModel(Options options, QObject* parent = nullptr);
  ~ConversationScreenModel() override;

  const domain::ConversationKey& key() const { return options_.key; }
  TimelineViewModel& timeline() const { return *timeline_; }
  TimelineSyncBannerModel& banner() const { return *banner_; }
  ComposerViewModel& composer() const { return *composer_; }
  ComposerController& composerController() const { return *controller_; }
  ConversationRequestsModel& requests() const { return *requests_; }
  AttentionDeckModel& attention() const { return *attention_; }
  QueueDrawerModel* queueDrawer() const { return drawer_.get(); }
  const std::vector<domain::QueuedInput>& queuedInputs() const { return queued_; }
  SubagentCountChipModel* subagentChip() const { return chip_.get(); }
  SubagentPickerModel* subagentPicker() const { return picker_.get(); }
  timeline::TimelineListModel& listModel() const { return *list_; }
  timeline::ConversationPresentationContext& context() const { return *context_; }
  QObject* timelineObject() const;
  QObject* bannerObject() const;
  QObject* composerObject() const;
  QObject* requestsObject() const;
  QObject* attentionObject() const;
  QObject* queueDrawerObject() const;
  QObject* subagentChipObject() const;
  QObject* subagentPickerObject() const;
  QObject* roomObject() const;
  bool restoring() const;
  // Whether the deck has been fed the host's pages as the latest read found
  // them (true at once when the owner gives no pages).
  bool attentionSettled() const;
  bool shown() const { return shown_; }
  bool canReturn() const { return static_cast<bool>(options_.owner.returnFromFull); }

  // The owner's composer inputs as last handed over, and a change of them.
  const ComposerInputs& composerInputs() const { return options_.composer; }
  void setComposerInputs(ComposerInputs inputs);
  // The conversation's queued inputs as the owner's store holds them now,
  // and those of them that may be sent at once: the drawer lists the
  // waiting ones, the composer's chip counts them.
  void setQueuedInputs(std::vector<domain::QueuedInput> items, std::set<std::string> sendNowEligible);
  // The owner asks the timeline to land on the latest output.
  void requestJump();
  // The owner's latest stored window, read again because the one shown was
  // not it (its preparation of a jump to the latest output): shown in its
  // place.
  void presentLatestWindow(domain::TolmSnapshot window);
  // The reading position as it stands now, while the reader browses or
  // the list stands short of its tail without following it: a
  // message in the viewport and how far below its top (or its bottom) the
  // viewport's top lies (`timeline::keptReadingPlace`); the tail otherwise.
  session::ThreadReadingState readingPosition() const;

  // The screen came on and went off screen (also the destructor's).
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void disappeared();
  // The reader let go of the list: the reading position is saved.
  Q_INVOKABLE void readingSettled();
  // A control of the screen other than the composer's took the focus: a
  // focus the composer gave up for the attention card stays with it.
  Q_INVOKABLE void focusTaken();
  // The back control: to the conversation whose attention card opened this.
  Q_INVOKABLE void returnFromFull();
  // The subagent picker's own close, and the chip's tap that opens it.
  Q_INVOKABLE void closeSubagentPicker();
  void openSubagentPicker();

 Q_SIGNALS:
  void restoringChanged();
  void subagentsChanged();
  // The composer rests for the docked request (its focused card would
  // take the request's room) as the screen opens, or gives up the focus
  // its entry focus gave it for that: the entry focus goes to the
  // attention card instead, unless a control holds the focus (the view
  // tells `focusTaken` then). The card holds it for the composer, which
  // takes it back as it takes back what it gave up.
  void entryFocusToCard();

 private:
  static const Options& checked(const Options& options);
  support::Task<void> open(support::AsyncStream<domain::TolmChange> changes);
  // The restoration's work: the stored window presented, then the stored
  // reading position handed to the timeline.
  static support::Task<void> restoreWindow(
      QPointer<ConversationScreenModel> self, std::function<support::Task<domain::TolmSnapshot>()> window,
      std::function<support::Task<std::optional<session::ThreadReadingState>>()> reading);
  void apply(const domain::TolmChange& change);
  void present(domain::TolmSnapshot window);
  void noteTurns();
  // The owner's composer inputs with what the screen knows: whether a turn
  // runs, and the queued chip over the queue.
  ComposerInputs shownInputs() const;
  void noteSubagents();
  // The older page in the list model above what it holds.
  void presentOlder(std::vector<domain::ChatMessage> page);
  static support::Task<std::function<void()>> loadOlder(
      QPointer<ConversationScreenModel> self, std::function<support::Task<std::vector<domain::ChatMessage>>()> page);
  // The host's conversations with open requests read again, and the deck
  // fed with them and this conversation's dock.
  void readAttention();
  void feedAttention();
  // While the dock asks the composer to rest, the composer takes no entry
  // focus, gives up the focus the entry focus gave it, and the user's once
  // for each page that docks resting it; once the card goes or stops
  // resting it, the composer takes back what it gave up, unless another
  // control took the focus meanwhile. Until the stored window is read and,
  // while a request docks, the dock has planned the card from its pieces,
  // the entry focus waits, still on its way. The entry focus the composer
  // holds back or gives up so goes to the card (`entryFocusToCard`).
  void restComposer();
  void queueReads();
  void recordReads();
  void saveReading();

  Options options_;
  std::shared_ptr<timeline::TimelineListModel> list_;
  std::shared_ptr<timeline::ConversationPresentationContext> context_;
  std::shared_ptr<timeline::FrameGateway> frames_;
  std::unique_ptr<TimelineViewModel> timeline_;
  std::unique_ptr<TimelineSyncBannerModel> banner_;
  std::shared_ptr<ComposerOwnedValues> values_;
  std::shared_ptr<ComposerController> controller_;
  std::unique_ptr<ComposerViewModel> composer_;
  std::unique_ptr<ConversationRequestsModel> requests_;
  std::unique_ptr<AttentionDeckModel> attention_;
  std::vector<AttentionPage> attentionPages_;  // the host's, as read last
  std::uint64_t attentionRead_ = 0;            // the latest read's number
  std::uint64_t attentionAnswered_ = 0;        // the latest read that answered, read or failed
  bool attentionKnown_ = false;                // a read has brought the host's pages
  std::optional<std::string> restingFor_;  // the page the composer rests for
  bool composerGaveUpFocus_ = false;
  bool entryFocusPlaced_ = false;  // the first plan decided where it goes
  std::unique_ptr<QueueDrawerModel> drawer_;
  std::vector<domain::QueuedInput> queued_;
  std::unique_ptr<SubagentCountChipModel> chip_;
  std::unique_ptr<SubagentPickerModel> picker_;
  std::unique_ptr<ScreenRoomModel> room_;
  support::ScopedTask<void> following_;
  std::uint64_t contextToken_ = 0;
  bool shown_ = false;
  bool opened_ = false;
  bool turnActive_ = false;
  bool readsQueued_ = false;
  // The furthest read recorded per position scope.
  std::map<std::string, std::int64_t> recorded_;
  // The revision of the reading position stored last (none read yet).
  std::int64_t readingRevision_ = 0;
  std::optional<session::ThreadReadingState> savedReading_;
};

}  // namespace varn::ui::conversation
