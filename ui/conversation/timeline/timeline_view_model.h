#pragma once
// The timeline as a Qt list model: one item per timeline row, for a
// virtualised ListView that makes delegates only for the rows on screen and
// a small margin. The rows come from `timeline::TimelineRows` (kept per
// section, derived again only where an input changed); the follow state
// from `timeline::TimelineFollow`, to which the QML reports what it
// measures and from which it takes its scrolls.
//
// A Qt list view is no native scroll host: the presentation context runs in
// measured mode, from the frames the delegates report, and corrects the
// reading anchor through `adjustOffset`, which the QML applies to contentY.
// The rows changed by a frame become one `dataChanged` each; rows that
// appear above (an older page) or below (new output) become inserts there,
// and rows replaced between others, or showing other messages at the same
// places (a turn folding its process as its last note comes), are removed
// and inserted, only they: a delegate draws the row it was made for, and
// the list keeps the other delegates and its position. Nothing resets.
//
// Each row's messages are drawn through a `MessageRowRefModel`: the message
// row (its display cut at the turn's fold, the owner's disclosure of its
// tools, tool groups, steps and thinking), or the card of a group of tool
// messages; the reply actions under a turn's concluding reply; the dimming
// after a live update.
//
// Older pages: the owner's `loadOlder` fetches the next older page, which
// is admitted through the list's older-refresh gate (one load at a time)
// and shown loading at least 0.45 s. One starts when the reader comes
// within three screens of the list's top (as the QML reports it), page after
// page while more may come, and from the sync banner's retry. Rows
// prepended while the reader is away from the tail
// keep the reading anchor: the anchor's row is brought back to the top and
// the context's correction puts the text the reader looked at where it was,
// whatever the list estimated for the rows made above it. A few prepended
// rows go in at once; more (a page of a hundred) are held and go in a few
// a frame, those next to the rows shown first, each piece keeping the
// anchor, so that no frame makes the delegates of a whole screenful above
// the reader at once. Under the reader's hand (no place kept) a page and
// its held rows go in only a screen or more above the reader, all at once:
// there the list keeps the rows it shows as rows go in above them and
// makes only the few within its cache buffer; nearer the top they wait
// until the list rests.
// While rows are held the view knows only those below them; a change of the
// rows below tells the held ones first.
//
// Turn diffs: with a source, the rows' frames the QML reports pick the (at
// most two) turns on screen whose changed files are read, through one
// `diff::TurnDiffLoader`, once the tail has been shown and while the
// conversation is active; what it loads reaches the rows (their turn
// changes cards, the retry line of a failed read) at the next refresh.
//
// The view model keeps the QML face and the wiring; each concern behind it
// is a plain C++ part with a header of its own:
//
// | part                    | holds                                                             |
// | ----------------------- | ----------------------------------------------------------------- |
// | `TimelineShownRows`     | the rows the view was told of; an older page's held rows, pieces  |
// | `TimelineOlderLoads`    | the older pages; the reader's place and hand they are asked from  |
// | `TimelineReadingAnchor` | the place the context keeps across changes; a restored one held   |
// | `TimelineTurnDiffs`     | the turns' changed files                                          |
// | `TimelineModelWatch`    | the list model's changes between two refreshes                    |
//
// Main thread only.

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/task_handle.h"
#include "ui/conversation/message_text_selection.h"
#include "ui/conversation/view_tasks.h"

#include "support/clock.h"
#include "timeline/older_pages.h"
#include "timeline/timeline_follow.h"
#include "timeline/timeline_list_model.h"
#include "timeline/timeline_rows.h"
#include "timeline/timeline_texts.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/timeline/timeline_model_watch.h"
#include "ui/conversation/timeline/timeline_older_loads.h"
#include "ui/conversation/timeline/timeline_reading_anchor.h"
#include "ui/conversation/timeline/timeline_shown_rows.h"
#include "ui/conversation/timeline/timeline_turn_diffs.h"

namespace varn::timeline {
class ConversationPresentationContext;
}

namespace varn::ui {
class ConversationEnvironment;
}

namespace varn::ui::conversation {

class SubagentDisclosures;
class TimelineRowModels;

class TimelineViewModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(bool browsing READ browsing NOTIFY followChanged)
  Q_PROPERTY(bool tailShown READ tailShown NOTIFY followChanged)
  Q_PROPERTY(bool showsJumpButton READ showsJumpButton NOTIFY followChanged)
  // The rows that arrived below the viewport while the reader browsed, for
  // the jump button (`ScrollState.newBelowCount`); 0 once back at the tail.
  Q_PROPERTY(int newBelowCount READ newBelowCount NOTIFY newBelowCountChanged)
  Q_PROPERTY(bool typing READ typing NOTIFY typingChanged)
  // The typing row's phase: "awaitingFirstToken", "thinkingNoContent" or
  // "resyncing"; empty without a typing row.
  Q_PROPERTY(QString typingPhase READ typingPhase NOTIFY typingChanged)
  Q_PROPERTY(int rowCount READ count NOTIFY countChanged)
  Q_PROPERTY(bool hasBottomAccessory READ hasBottomAccessory CONSTANT)
  // A text selection is presented in one of the message rows, as the rows
  // report it (`TimelineTextSelectionPresented`).
  Q_PROPERTY(bool textSelectionPresented READ textSelectionPresented NOTIFY textSelectionPresentedChanged)
  // An older page is being loaded (from the fetch to its presentation).
  Q_PROPERTY(bool showsOlderLoading READ showsOlderLoading NOTIFY olderChanged)
  // The older-history indicator above the rows.
  Q_PROPERTY(bool showsOlderIndicator READ showsOlderIndicator NOTIFY olderChanged)
  // What the list tells its host: it still waits for its opening anchor
  // (`TimelineAwaitingInitialAnchor`; a host of several timelines gathers
  // theirs with `anyAwaitingInitialAnchor`), and the height of its content
  // once it is visible (0 before). That height is the list's: measured
  // while every row exists as a delegate (a content within the viewport and
  // its margin), else estimated for the rows that do not.
  Q_PROPERTY(bool awaitingInitialAnchor READ awaitingInitialAnchor NOTIFY followChanged)
  // The row of the restored place held (empty: none), whose frame says
  // whether it stands at an estimate (`reportRowFrames`' "estimated").
  Q_PROPERTY(QString restoredRow READ restoredRow NOTIFY followChanged)
  Q_PROPERTY(double revealedContentHeight READ revealedContentHeight NOTIFY revealedContentHeightChanged)

 public:
  // Each row's values come from `TimelineRowPresentation`
  // (timeline_row_presentation.h).
  enum Role {
    MessageIDRole = Qt::UserRole + 1,
    StartsTurnRole,
    TopPaddingRole,       // 16 above a later turn, 17 more after a user without header (not for a group)
    HeaderTextRole,       // empty without a drawn header
    HeaderCollapsibleRole,
    HeaderCollapsedRole,
    DividerRole,          // "afterHeader", "afterProcess", "insideAnswerMessage" or ""
    HairlineRole,
    ReplyPresentationRole,  // "ordinary", "process", "conclusion"
    GroupSizeRole,          // messages folded into the row (1 without a group)
    ShowsTurnDiffRetryRole,
    IsTailRole,
    ShowsTurnChangesRole,  // the row closes its turn with the changes card
    DrawnMessageIDsRole,   // the messages the row draws (its group's, or its own), in order
    // The fold control of a finished turn with process to fold: the chevron's
    // glyph name, and what assistive technologies hear of it (the fold state
    // and what a press does); all empty without one.
    HeaderChevronRole,
    HeaderAccessibleValueRole,
    HeaderAccessibleHintRole,
    DaySeparatorRole,  // the day's text above the row; empty without one
    // The rule under the header or the process and the hairline, with the
    // room above and below each: "afterHeader" gets 8 above and 2 below,
    // "afterProcess" none; the hairline 10 above, none under a disclosure.
    DividerTopPaddingRole,
    DividerBottomPaddingRole,
    HairlineTopPaddingRole,
    HasSubagentDisclosureRole,  // the row shows its turn's subagents under it
    DividerShownRole,           // the list draws the row's divider (under the header or the process)
  };

  struct Options {
    timeline::TimelineListModel* model = nullptr;  // required; outlives this
    std::shared_ptr<timeline::ConversationPresentationContext> context;
    std::shared_ptr<support::Clock> clock;  // required
    timeline::TextLookup texts;             // required
    bool reduceMotion = false;
    // Where the rows' own models run; without an environment no message row
    // is built (a headless list of rows).
    ConversationEnvironment* environment = nullptr;
    std::optional<ViewTasks> tasks;
    // Where the turns' changed files are read; none loads nothing. Needs
    // `tasks`: the reads run on their main executor, the patch is split on
    // the background one.
    std::optional<diff::TimelineTurnDiffSource> turnDiffSource;
    // Awaited before a jump to the latest output (the owner may first have
    // to bring the newest page into its window); the jump happens only when
    // it answers true. Needs `tasks`, on whose main executor it runs. None
    // jumps at once.
    std::function<support::Task<bool>()> prepareLatestWindow;
    // Called on any tap on the list, alongside what the tap does there.
    std::function<void()> onTimelineTap;
    // The embedding screen draws a view of its own at the very bottom
    // (TimelineList's `bottomAccessory`): it is then the tail element the
    // list follows, even while a reply is pending, and carries the room below.
    bool hasBottomAccessory = false;
    // A browsing flag the embedding screen owns (a dock's): the list shows no
    // jump button, and the owner calls `dockBrowsingChanged` when it moves it.
    std::optional<timeline::TimelineFollow::BrowsingBinding> dockBrowsing;
    // Handed to the message rows: where file attachments are fetched from
    // (none: plain file cards), where the images a user sent come from and
    // the host that holds them, and the resend of a message whose images'
    // fate is unknown (none: no resend button).
    std::optional<AttachmentSource> fileChannel;
    std::shared_ptr<surfaces::AttachmentResourceChannel> sentImageChannel;
    std::string sentImageHostID;
    std::function<void(const std::string& messageID)> onResendUnknown;
    // The screen's memory of the user segments the reader expanded, shared
    // by every row (none: a row rebuilt shows its long segments cut again).
    std::shared_ptr<UserMessageExpansionHistory> expansionHistory;
    // The timeline lets messages be shared (the share of a turn's prompt
    // under its reply among them) and shows the time of replies.
    bool allowsMessageShare = false;
    bool showsTimelineTimestamp = false;
    // The locale and time zone reply times are written in; empty: the
    // system's.
    std::string locale;
    std::string timeZone;
    // Annotates a passage of a message (the screen's); the rows offer it on
    // a selection of their agent prose. None: no annotation.
    ConversationAnnotationAction annotate;
    // The owner's older pages: the fetch of the next one, which answers how
    // to present it (needs `tasks`); whether more may exist (none: yes); and
    // whether the last load failed (none: never). Without `loadOlder` no
    // older page is loaded.
    timeline::TimelineOlderPages::LoadOlder loadOlder;
    std::function<bool()> canLoadOlder;
    std::function<bool()> didFailLoadingOlder;
  };

  explicit TimelineViewModel(Options options, QObject* parent = nullptr);
  ~TimelineViewModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.rowCount()); }
  bool browsing() const { return follow_->isBrowsing(); }
  bool tailShown() const { return follow_->tailShown(); }
  bool showsJumpButton() const { return !follow_->hasDockBrowsing() && follow_->isBrowsing(); }
  int newBelowCount() const { return static_cast<int>(options_.model->scroll().newBelowCount); }
  bool typing() const { return options_.model->typing().has_value(); }
  bool hasBottomAccessory() const { return options_.hasBottomAccessory; }
  bool textSelectionPresented() const;
  QString typingPhase() const;
  bool showsOlderLoading() const { return older_->showsLoading(); }
  // The rows the view was told of, prepended rows held back among them
  // (timeline_shown_rows.h).
  const TimelineShownRows& shownRows() const { return *shown_; }
  bool showsOlderIndicator() const { return older_->showsIndicator(); }
  // Also while a restored place's row stands at an estimate
  // (RestoredPlace::settled).
  bool awaitingInitialAnchor() const { return !follow_->tailShown() || !anchor_->settled(); }
  QString restoredRow() const;
  double revealedContentHeight() const { return follow_ && follow_->tailShown() ? contentHeight_ : 0.0; }
  const timeline::TimelineRows& rows() const { return rows_; }
  timeline::TimelineFollow& follow() { return *follow_; }

  // The index of the row with this scroll identifier; -1 for the elements
  // below the rows (typing row, bottom anchor) and for unknown ids.
  Q_INVOKABLE int indexOfTarget(const QString& target) const;
  // What the QML measures, in the list's own space.
  Q_INVOKABLE void reportContentBottom(double contentBottom, double viewportHeight);
  Q_INVOKABLE void reportTailBottom(double tailBottom, double viewportHeight);
  // How far the viewport's top stands below the content's top (0 at the
  // top): within a screen of it, the next older page loads.
  Q_INVOKABLE void reportContentTop(double distanceToTop, double viewportHeight);
  Q_INVOKABLE void reportUserScrolling(bool scrolling);
  Q_INVOKABLE void reportViewportResized();
  // What covers the list's bottom (the docked composer) changed height: the
  // tail, while followed, is pinned above it again.
  Q_INVOKABLE void reportBottomInsetChanged();
  // The jump button's action: with a preparation, asks it first and does
  // not wait for the answer.
  Q_INVOKABLE void jumpToLatest();
  // The fade that stands on what covers the list's foot: a third of the
  // rows' room above it, at most 168 points.
  Q_INVOKABLE static double bottomFadeHeight(double listHeight, double coveredBottom);
  // The list of that height, its foot covered that far, has room for the
  // jump button above what covers it: the button and its gap under it
  // inside the fade, so that it covers no row the reader reads (in a list
  // too short for that, it would stand over the few lines it shows).
  Q_INVOKABLE static bool jumpButtonFits(double listHeight, double coveredBottom, double side, double gap);
  // Where the list has no room for it, the jump button stands in the band
  // atop what covers the list's foot (the dock's row of the model's
  // capsule) when the band holds it: as tall as the button, and clear of
  // what stands in the band for the button and a gap on either side of its
  // centre (`clearWidth`, centred on the button's place).
  Q_INVOKABLE static bool jumpButtonInDock(double listHeight, double coveredBottom, double side, double gap,
                                           double bandHeight, double clearWidth);
  Q_INVOKABLE void timelineTapped();
  // Whether sizes that change now keep the list's bottom in place: while it
  // opens at its tail and nobody took over (asked at each change, as it
  // follows from the follow state and the model's scroll mode).
  Q_INVOKABLE bool anchorsOpeningSizeChanges() const { return follow_->anchorsOpeningSizeChanges(); }
  // Opens or closes a turn's fold without moving what the reader sees.
  Q_INVOKABLE void toggleTurn(int row);
  // What a delegate draws of its row's messages (a `MessageRowRefModel`);
  // built when first asked for and kept in step with its row. Null without
  // an environment and tasks. Asked for with a `holder` (the delegate), it
  // lives as long as a holder of it does: once the last is destroyed it goes
  // (later, from the event loop), with its message row and prose models, and
  // is made again when a delegate asks for it again. Asked for without one,
  // it stays for the life of the list.
  Q_INVOKABLE QObject* messageRowRef(int row, QObject* holder = nullptr);
  // The message row of that, null for a group row.
  Q_INVOKABLE QObject* messageRow(int row);
  // Starts the opening settle loop on the main executor (with tasks).
  void startOpening();

  // The older pages: the loads and their gate, the owner's fetch, the
  // reader's place they are asked from (timeline_older_loads.h).
  TimelineOlderLoads& older() const { return *older_; }
  // The height of the list's content, as the QML measures it.
  Q_INVOKABLE void reportContentHeight(double height);

  // The frames of the rows' messages a layout pass measured, each
  // {id, x, y, width, height} in the viewport's space (origin at its top
  // left), and the viewport's size. The presentation context measures the
  // reading anchor from them; the turns on screen get their diffs loaded.
  // A frame may carry "readable": the frames of its message's readable
  // prose ({x, y, width, height} each, in the same space); a report with
  // them is a layout pass whose reads count (the context's ordinary reads),
  // one without keeps the readable frames measured before. The frame of a
  // held restored place's row may carry "estimated": it stands at an
  // estimate in part, its place not settled (RestoredPlace).
  Q_INVOKABLE void reportRowFrames(const QVariantList& frames, double viewportWidth, double viewportHeight);
  // The retry line of a row whose turn's diff could not be read: reads it
  // again once (further taps do nothing until that read failed again).
  Q_INVOKABLE void retryTurnDiff(int row);
  // The changes card of a row that closes its turn; built when first asked
  // for and kept in step with its row, held like a message row. Null when
  // the row shows none or without tasks.
  Q_INVOKABLE QObject* turnChanges(int row, QObject* holder = nullptr);
  // How many message rows and changes cards are held now.
  std::size_t heldRowModels() const;
  // The subagent disclosure of a row that shows one; built when first asked
  // for and kept in step with its row. Null for a row without.
  Q_INVOKABLE QObject* subagentDisclosure(int row);
  // The embedding screen's source changed (another connection, or none).
  void setTurnDiffSource(std::optional<diff::TimelineTurnDiffSource> source);
  // The loader of the turns' diffs; null without tasks.
  const diff::TurnDiffLoader* turnDiffs() const { return turnDiffs_->loader(); }

  // Brings the rows up to date now (the model's frames do it by themselves).
  void refresh();

 Q_SIGNALS:
  // Scroll `target` (a row's message id, "timeline-typing-anchor" or
  // "timeline-bottom-anchor") to the bottom, animated over 0.35 s or not.
  void scrollToTailRequested(const QString& target, bool animated);
  void scrollToTopRequested(const QString& target);
  // Bring the row `target`'s end to the viewport's bottom, and report the
  // frames measured there at once.
  void scrollToEndRequested(const QString& target);
  // Move the content by `delta` points (the reading anchor's correction).
  void adjustOffsetRequested(double delta);
  // Report the rows' frames now (`reportRowFrames`), laid out as they stand.
  void rowFramesRequested();
  void followChanged();
  void typingChanged();
  void countChanged();
  void textSelectionPresentedChanged();
  void olderChanged();
  void revealedContentHeightChanged();
  void newBelowCountChanged();

 private:
  Options options_;
  timeline::TimelineRows rows_;
  std::shared_ptr<timeline::TimelineFollow> follow_;
  std::shared_ptr<TimelineShownRows> shown_;
  // The row models the delegates hold (timeline_row_models.h).
  std::unique_ptr<TimelineRowModels> rowModels_;
  support::ScopedTask<void> opening_;
  // The turns' changed files (timeline_turn_diffs.h), whether the tail had
  // been shown at the last look, and the context's observation.
  std::unique_ptr<TimelineTurnDiffs> turnDiffs_;
  bool sawTailShown_ = false;
  std::optional<std::uint64_t> contextToken_;
  // The reader's place the context keeps, a restored one held
  // (timeline_reading_anchor.h).
  std::unique_ptr<TimelineReadingAnchor> anchor_;
  std::unique_ptr<SubagentDisclosures> subagents_;
  std::shared_ptr<TimelineOlderLoads> older_;
  double contentHeight_ = 0;  // as last measured
  double publishedRevealedHeight_ = 0;
  // The model's changes between refreshes (timeline_model_watch.h).
  std::unique_ptr<TimelineModelWatch> watch_;
};

// What a host reads of the timelines it shows: whether one still waits for
// its opening anchor, their reports gathered as `TimelineAwaitingInitialAnchor`
// combines them (once one waits, those after it are not asked). A timeline
// not made yet (null) waits. A host takes its screen as settled, ready to be
// drawn and driven, only once none waits.
bool anyAwaitingInitialAnchor(std::initializer_list<const TimelineViewModel*> timelines);

}  // namespace varn::ui::conversation
