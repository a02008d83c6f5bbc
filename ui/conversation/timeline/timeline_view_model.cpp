// The timeline's list model: the wiring of its parts and observers, the
// rows shown and their changes, the reading anchor kept across them, the
// older pages and the models the rows' delegates hold.
#include "ui/conversation/timeline/timeline_view_model.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <stdexcept>

#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include "timeline/conversation_presentation_context.h"
#include "renderer/display_store.h"
#include "timeline/turn_header_text.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/timeline/message_row_ref_model.h"
#include "ui/conversation/timeline/subagent_disclosure_model.h"
#include "ui/conversation/timeline/timeline_row_models.h"
#include "ui/conversation/timeline/timeline_row_presentation.h"
#include "ui/conversation/view_tasks.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {

namespace {

// Runs a call on `owner`'s thread once the current one has returned; not
// once `owner` is gone.
std::function<void(std::function<void()>)> laterOn(QObject* owner) {
  // Guarded twice: the outer test keeps a call from being posted to an owner already destroyed,
  // the inner one drops a call whose owner went between the posting and the event loop's turn. The
  // queued connection is what makes it later; a direct one would run the call inside the caller,
  // which the parts given this function rely on not happening.
  const QPointer<QObject> guard(owner);
  return [guard](std::function<void()> call) {
    if (!guard) return;
    QMetaObject::invokeMethod(
        guard.data(),
        [guard, call = std::move(call)] {
          if (guard) call();
        },
        Qt::QueuedConnection);
  };
}

// Called from the constructor's first member initialiser, so a bad set of options throws before
// rows_ dereferences options_.model. It hands back the reference it was given, and the copy into
// options_ is made after the checks have passed.
const TimelineViewModel::Options& checkedTimelineOptions(const TimelineViewModel::Options& options) {
  if (!options.model || !options.clock || !options.texts) {
    throw std::invalid_argument("TimelineViewModel needs a model, a clock and texts");
  }
  if (options.turnDiffSource && !options.tasks) {
    throw std::invalid_argument("TimelineViewModel reads turn diffs only with tasks to run them on");
  }
  if (options.loadOlder && !options.tasks) {
    throw std::invalid_argument("TimelineViewModel loads older pages only with tasks to run them on");
  }
  return options;
}

}  // namespace

// The parts are built in order of need: follow_ first because rowModels_, turnDiffs_ and older_
// take it, then the others, and the first rows last. The hooks refer to parts made further down,
// so a hook that could run early tests its part for null, and nothing may apply rows before the
// end of this body.
TimelineViewModel::TimelineViewModel(Options options, QObject* parent)
    : QAbstractListModel(parent),
      options_(checkedTimelineOptions(options)),
      rows_(*options_.model, [](std::string_view key) { return TolmL10n::string(key); }) {
  timeline::TimelineFollow::Options follow;
  follow.model = options_.model;
  follow.context = options_.context;
  follow.clock = options_.clock;
  follow.reduceMotion = options_.reduceMotion;
  follow.hasBottomAccessory = options_.hasBottomAccessory;
  follow.dockBrowsing = options_.dockBrowsing;
  // The hooks capture this guarded pointer and not `this`: follow_, shown_ and older_ are shared,
  // and a call of theirs may come when the view model is gone. It then does nothing or gives a
  // neutral answer.
  const QPointer<TimelineViewModel> self(this);
  follow.host.scrollToTail = [self](const std::string& target, bool animated) {
    if (self) Q_EMIT self->scrollToTailRequested(qs(target), animated);
  };
  follow.host.scrollToTop = [self](const std::string& target) {
    if (self) Q_EMIT self->scrollToTopRequested(qs(target));
  };
  follow.host.scrollToEnd = [self](const std::string& target) {
    if (self) Q_EMIT self->scrollToEndRequested(qs(target));
  };
  // Worked out anew at each call, from the rows as they stand, since the last row changes as
  // output arrives. For a list without rows `last` is null, and the pointer into rows_ is good for
  // this call alone.
  follow.host.tailScrollID = [self]() -> std::string {
    if (!self) return std::string(timeline::kBottomAnchorID);
    const std::size_t count = self->rows_.rowCount();
    const std::string* last = count > 0 ? &self->rows_.row(count - 1).messageID : nullptr;
    return timeline::tailScrollID(self->options_.hasBottomAccessory, self->typing(), last);
  };
  // One followChanged stands for several properties: browsing, tailShown, the jump button, the
  // opening anchor and the restored row. The branch below runs on a flip of tailShown in either
  // direction: turned true, seek() picks the turns on screen; turned false, it clears them.
  follow.host.changed = [self] {
    if (!self) return;
    Q_EMIT self->followChanged();
    self->reportContentHeight(self->contentHeight_);  // revealed once the tail shows
    // Turn diffs are first sought once the tail has been shown.
    if (self->follow_ && self->follow_->tailShown() != self->sawTailShown_) {
      // Stored before the two calls, so that a further change told from within them finds the flag
      // equal and does not come in here again.
      self->sawTailShown_ = self->follow_->tailShown();
      if (self->turnDiffs_) self->turnDiffs_->seek();
      // A list shorter than a screen stands near its top as it opens.
      if (self->older_) self->older_->loadNearTop();
    }
  };
  follow_ = timeline::TimelineFollow::make(std::move(follow));
  TimelineShownRows::Options shown;
  shown.rows = &rows_;
  shown.context = options_.context;
  // The pieces run by the tasks' own clock, while the follow state and the older loads take
  // options_.clock. Without tasks the option stays unset.
  if (options_.tasks) shown.pieces = TimelineShownRows::Pieces{options_.tasks->main, options_.tasks->clock};
  // Qt needs the row count to change between the begin and the end notice. rowCount() answers
  // shown_->told(), so that figure must move exactly there. Both ends are inclusive: three rows
  // put in at the top are 0 and 2.
  shown.notices.beginInsert = [self](int first, int last) {
    if (self) self->beginInsertRows({}, first, last);
  };
  shown.notices.endInsert = [self] {
    if (self) self->endInsertRows();
  };
  shown.notices.beginRemove = [self](int first, int last) {
    if (self) self->beginRemoveRows({}, first, last);
  };
  shown.notices.endRemove = [self] {
    if (self) self->endRemoveRows();
  };
  // No roles are named, which tells the view to read all of them again for these rows. The numbers
  // are the view's, not indices into rows_.
  shown.notices.changed = [self](int first, int last) {
    if (self) Q_EMIT self->dataChanged(self->index(first), self->index(last));
  };
  shown.notices.countChanged = [self] {
    if (self) Q_EMIT self->countChanged();
  };
  // `first` keeps a message row from being updated twice in one pass; the changes card and the
  // subagents are brought up to date at each call.
  shown.present = [self](const timeline::TimelineRow& row, bool first) {
    if (!self) return;
    if (first) self->rowModels_->updateMessageRow(row);
    self->rowModels_->updateTurnChanges(row);
    self->subagents_->update(row);
  };
  shown.derived = [self] {
    if (self) self->anchor_->rowsDerived();
  };
  shown.keepAnchor = [self] {
    if (self) self->anchor_->keep();
  };
  shown.told = [self] {
    if (self) self->older_->updateIndicator();
  };
  shown.underHand = [self] { return self && self->older_->userScrolling(); };
  // With the view model gone this answers yes where underHand answers no, so neither reply asks
  // for rows to be kept waiting.
  shown.mayGoInAbove = [self] { return !self || self->older_->rowsMayGoInAbove(); };
  shown.pageIn = [self] {
    if (self) self->older_->loadNearTop();
  };
  shown.later = laterOn(this);
  shown_ = TimelineShownRows::make(std::move(shown));
  TimelineReadingAnchor::Options anchor;
  anchor.model = options_.model;
  anchor.rows = &rows_;
  anchor.context = options_.context;
  anchor.scrollToTop = [self](const std::string& row) {
    if (self) Q_EMIT self->scrollToTopRequested(qs(row));
  };
  anchor.scrollToEnd = [self](const std::string& row) {
    if (self) Q_EMIT self->scrollToEndRequested(qs(row));
  };
  anchor.changed = [self] {
    if (self) Q_EMIT self->followChanged();
  };
  anchor.later = laterOn(this);
  anchor_ = std::make_unique<TimelineReadingAnchor>(std::move(anchor));
  rowModels_ = std::make_unique<TimelineRowModels>(options_, rows_, follow_, [self] {
    if (self) Q_EMIT self->textSelectionPresentedChanged();
  });
  subagents_ = std::make_unique<SubagentDisclosures>(
      rows_,
      [self] {
        if (self) self->refresh();
      },
      options_.reduceMotion, this);
  // Starts from the state at building time, so the hook above acts on the next flip and not on a
  // tail that already showed.
  sawTailShown_ = follow_->tailShown();
  if (options_.context) {
    // This and isUserScrolling are plain slots of the context, not observers: assigning replaces
    // what stood there, and the destructor has to empty them by hand.
    options_.context->adjustOffset = [self](double delta) {
      if (self) Q_EMIT self->adjustOffsetRequested(delta);
    };
    // While the reader's hand moves the list (a drag, its fling, its way
    // back inside) no place is kept or corrected: the list follows the hand,
    // and the reader's place is taken where it rests.
    options_.context->isUserScrolling = [self] { return self && self->older_ && self->older_->userScrolling(); };
    contextToken_ = options_.context->observe([self](timeline::ConversationPresentationContext::Member member) {
      using Member = timeline::ConversationPresentationContext::Member;
      if (!self) return;
      switch (member) {
        // Sought on both changes: a conversation that became inactive has its visible turns
        // cleared by the same call that picks them when it is active.
        case Member::isActive:
          if (self->turnDiffs_) self->turnDiffs_->seek();
          break;
        case Member::latestJumpRequested:
          // A jump the owner asked for lands now unless a drag runs.
          self->follow_->jumpSignalMayHaveChanged();
          break;
        case Member::restore:
          // The rows as the model now holds them, so that the restored
          // message's row is there to be brought to the top.
          self->refresh();
          // Held until the reader scrolls: from then on the place is theirs.
          self->follow_->restoreChanged(self->options_.context->restore(), self->rows_.displayOwners(),
                                        self->options_.model->identityMerges());
          self->anchor_->restoreChanged();
          break;
        default:
          break;
      }
    });
  }
  TimelineTurnDiffs::Options diffs;
  diffs.rows = &rows_;
  diffs.context = options_.context;
  diffs.follow = follow_;
  // Without executors TimelineTurnDiffs makes no loader and its seek() returns at once, so the
  // part can exist in a list without tasks.
  if (options_.tasks) diffs.executors = TimelineTurnDiffs::Executors{options_.tasks->main, options_.tasks->background};
  // Takes the source out and leaves options_ with none, where a plain move would leave an engaged
  // optional holding a moved-from value. From here on the loader holds the current source.
  diffs.source = std::exchange(options_.turnDiffSource, std::nullopt);
  diffs.refresh = [self] {
    if (self) self->refresh();
  };
  diffs.later = laterOn(this);
  // Made before the first refresh of the rows below: its constructor gives rows_ the source's
  // identity and the cache, so the rows carry their turns' lookups from their first derivation.
  turnDiffs_ = std::make_unique<TimelineTurnDiffs>(std::move(diffs));
  TimelineOlderLoads::Options older;
  older.model = options_.model;
  older.rows = &rows_;
  older.context = options_.context;
  older.follow = follow_;
  older.clock = options_.clock;
  // A list without tasks leaves `main` unset; checkedTimelineOptions has then already refused a
  // loadOlder.
  if (options_.tasks) older.main = options_.tasks->main;
  older.loadOlder = options_.loadOlder;
  older.canLoadOlder = options_.canLoadOlder;
  older.didFailLoadingOlder = options_.didFailLoadingOlder;
  older.refresh = [self] {
    if (self) self->refresh();
  };
  older.holdsRows = [self] { return self && self->shown_->held() > 0; };
  older.changed = [self] {
    if (self) Q_EMIT self->olderChanged();
  };
  older.measure = [self] {
    if (self) Q_EMIT self->rowFramesRequested();
  };
  older.later = laterOn(this);
  older_ = TimelineOlderLoads::make(std::move(older));
  TimelineModelWatch::Options watch;
  watch.model = options_.model;
  // The order matters. The rows are brought up to date first, because the follow state may then
  // ask for a scroll and tailScrollID names the last row of rows_. The turns are sought last, as
  // their lookups are found through the refreshed rows.
  watch.refresh = [self] {
    if (!self) return;
    self->refresh();
    self->follow_->frameAdvanced(self->options_.model->frameVersion());
    if (self && self->turnDiffs_) self->turnDiffs_->seek();
  };
  watch.typingChanged = [self] {
    if (self) Q_EMIT self->typingChanged();
  };
  watch.newBelowChanged = [self] {
    if (self) Q_EMIT self->newBelowCountChanged();
  };
  watch.later = laterOn(this);
  watch_ = std::make_unique<TimelineModelWatch>(std::move(watch));
  // Applied last, since the hooks of shown_ reach rowModels_, subagents_, anchor_ and older_
  // without a null test. The set is dropped afterwards: no delegate has asked for a message row
  // yet, so there is none to refresh.
  std::set<std::string> presented;
  shown_->apply(rows_.refresh(options_.clock->now()), presented);
}

void TimelineViewModel::reportContentHeight(double height) {
  // The last good height stays in force. A NaN let through would differ from any published value,
  // itself included, and signal at each report.
  if (!std::isfinite(height) || height < 0) return;  // not a measured height
  contentHeight_ = height;
  const double revealed = revealedContentHeight();
  // Compares what the host sees, not what was measured. A height of 900 reported before the tail
  // shows is kept but reveals 0, equal to the 0 published, so no signal goes out. When the follow
  // state changes, the same 900 is reported again, now reveals 900 and signals once.
  if (revealed == publishedRevealedHeight_) return;
  publishedRevealedHeight_ = revealed;
  Q_EMIT revealedContentHeightChanged();
}

TimelineViewModel::~TimelineViewModel() {
  // Leaving the screen stops a running older-page load at its next check.
  older_->cancel();
  opening_ = {};
  shown_->stopHeldRows();
  turnDiffs_.reset();
  rowModels_.reset();
  // A token exists only if the constructor found a context to observe.
  if (options_.context && contextToken_) options_.context->unobserve(*contextToken_);
  watch_.reset();
  // The context is shared and can outlive this view model, so its two slots are emptied here and
  // do not keep functions of a list that is gone.
  if (options_.context) {
    options_.context->adjustOffset = nullptr;
    options_.context->isUserScrolling = nullptr;
  }
}

// Counts the rows the view was told of, while the QML property named rowCount reads count(), which
// includes rows held back. With 140 rows of which 60 are held, this answers 80 and the property
// 140. A valid parent has no children in a flat list, hence 0.
int TimelineViewModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_->told());
}

// Delegates bind to these strings by name, so renaming one breaks QML without a compile error. A
// new role needs an entry here and a case in data().
QHash<int, QByteArray> TimelineViewModel::roleNames() const {
  return {{MessageIDRole, "messageID"},
          {StartsTurnRole, "startsTurn"},
          {TopPaddingRole, "topPadding"},
          {HeaderTextRole, "headerText"},
          {HeaderCollapsibleRole, "headerCollapsible"},
          {HeaderCollapsedRole, "headerCollapsed"},
          {DividerRole, "divider"},
          {HairlineRole, "hairline"},
          {ReplyPresentationRole, "replyPresentation"},
          {GroupSizeRole, "groupSize"},
          {ShowsTurnDiffRetryRole, "showsTurnDiffRetry"},
          {IsTailRole, "isTail"},
          {ShowsTurnChangesRole, "showsTurnChanges"},
          {DrawnMessageIDsRole, "drawnMessageIDs"},
          {HeaderChevronRole, "headerChevron"},
          {HeaderAccessibleValueRole, "headerAccessibleValue"},
          {HeaderAccessibleHintRole, "headerAccessibleHint"},
          {DaySeparatorRole, "daySeparator"},
          {DividerTopPaddingRole, "dividerTopPadding"},
          {DividerBottomPaddingRole, "dividerBottomPadding"},
          {HairlineTopPaddingRole, "hairlineTopPadding"},
          {HasSubagentDisclosureRole, "hasSubagentDisclosure"},
          {DividerShownRole, "dividerShown"}};
}

QVariant TimelineViewModel::data(const QModelIndex& index, int role) const {
  // The view's row number is turned into an index of rows_, which differ while rows are held at
  // the top: with 60 held, view row 0 is row 60. A number without a row gives an empty QVariant.
  const std::optional<std::size_t> at = index.isValid() ? shown_->rowAt(index.row()) : std::nullopt;
  if (!at) return {};
  const timeline::TimelineRow& row = rows_.row(*at);
  // Being the last row, the bottom accessory and the typing row are facts from outside the row, so
  // what is shown can change although the row itself did not.
  const TimelineRowPresentation shown =
      TimelineRowPresentation::of(row, {*at + 1 == rows_.rowCount(), options_.hasBottomAccessory, typing()});
  switch (role) {
    case MessageIDRole: return qs(row.messageID);
    case StartsTurnRole: return row.startsTurn;
    case TopPaddingRole: return shown.topPadding;
    // A missing header gives an empty string and not an invalid QVariant, so that a delegate's
    // text property gets a string and not undefined.
    case HeaderTextRole:
      return row.header ? qs(timeline::TurnHeaderText::headerText(*row.header, options_.texts)) : QString();
    case HeaderCollapsibleRole: return shown.headerCollapsible;
    case HeaderCollapsedRole: return shown.headerCollapsed;
    case DividerRole: return qs(shown.divider);
    case DividerShownRole: return shown.dividerShown;
    case HairlineRole: return row.showsHairline;
    case ReplyPresentationRole: return qs(shown.replyPresentation);
    case GroupSizeRole: return shown.groupSize;
    case ShowsTurnDiffRetryRole: return shown.showsTurnDiffRetry;
    case IsTailRole: return shown.isTail;
    case ShowsTurnChangesRole: return shown.showsTurnChanges;
    case DrawnMessageIDsRole: {
      QStringList ids;
      for (const std::string& id : row.drawnMessageIDs()) ids.push_back(qs(id));
      return ids;
    }
    case HeaderChevronRole:
    case HeaderAccessibleValueRole:
    case HeaderAccessibleHintRole: {
      // There may be no control for two reasons: the row draws no header, or its header has
      // nothing to fold. The three roles then agree on the empty string. The chevron is passed on
      // as it is, while the value and the hint are keys looked up in the texts.
      const auto control = row.header ? timeline::TurnHeaderText::foldControl(*row.header) : std::nullopt;
      if (!control) return QString();
      if (role == HeaderChevronRole) return qs(control->chevron);
      return qs(options_.texts(role == HeaderAccessibleValueRole ? control->valueKey : control->hintKey, {}));
    }
    case DaySeparatorRole: return row.daySeparator ? qs(*row.daySeparator) : QString();
    case DividerTopPaddingRole: return shown.dividerTopPadding;
    case DividerBottomPaddingRole: return shown.dividerBottomPadding;
    case HairlineTopPaddingRole: return shown.hairlineTopPadding;
    case HasSubagentDisclosureRole: return shown.hasSubagentDisclosure;
    default: return {};
  }
}

void TimelineViewModel::refresh() {
  // A reply that ends changes its row and its message at once: its message
  // row is presented once, as both leave it.
  std::set<std::string> presented;
  // `presented` is filled while the rows are applied and then handed to refreshMessageRows, which
  // must therefore come second: it learns there which rows have been dealt with.
  shown_->apply(rows_.refresh(options_.clock->now()), presented);
  // watch_ is the last part the constructor makes, and a refresh asked for before that works with
  // no changes.
  TimelineModelWatch::Changes changes = watch_ ? watch_->take() : TimelineModelWatch::Changes{};
  rowModels_->refreshMessageRows(changes.allMessages, changes.rowReads, std::move(changes.messages), presented);
}

QString TimelineViewModel::typingPhase() const {
  const auto& typing = options_.model->typing();
  if (!typing) return {};
  switch (typing->phase) {
    case renderer::TypingIndicator::Phase::awaitingFirstToken: return QStringLiteral("awaitingFirstToken");
    case renderer::TypingIndicator::Phase::thinkingNoContent: return QStringLiteral("thinkingNoContent");
    case renderer::TypingIndicator::Phase::resyncing: return QStringLiteral("resyncing");
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators points at a
  // phase added without a string. A value outside the enum reads like no typing row.
  return {};
}

// The answer is in the view's numbering, the one a ListView scrolls by, and is not an index into
// rows_.
int TimelineViewModel::indexOfTarget(const QString& target) const {
  return shown_->indexOf(us(target));
}

void TimelineViewModel::reportContentTop(double distanceToTop, double viewportHeight) {
  older_->contentTopIs(distanceToTop, viewportHeight);
}

void TimelineViewModel::toggleTurn(int row) {
  const std::optional<std::size_t> at = shown_->rowAt(row);
  if (!at) return;
  const std::shared_ptr<const timeline::TurnSection> section = rows_.row(*at).section;
  if (!section) return;
  // The turn is copied because the toggle changes the model and the refresh may replace the row it
  // was read from; the lambda owns its copy and needs neither.
  timeline::TurnSection copy = *section;
  // The toggle runs inside the follow state's manual layout, which is how the fold changes without
  // moving what the reader sees. The refresh after it shows the fold at once, without waiting for
  // the model's next frame. A row number that is out of date or a row without a section does
  // nothing.
  follow_->performManualLayout(std::nullopt, [this, copy] { options_.model->toggleCollapsed(copy); });
  refresh();
}

QObject* TimelineViewModel::messageRowRef(int index, QObject* holder) {
  const std::optional<std::size_t> at = shown_->rowAt(index);
  return at ? rowModels_->messageRowRef(*at, holder) : nullptr;
}

QObject* TimelineViewModel::messageRow(int index) {
  // Asked for without a holder, so the ref made here stays for the life of the list; a delegate
  // that wants it released with itself calls messageRowRef with itself as holder. A null passes
  // through the cast unchanged.
  auto* ref = static_cast<MessageRowRefModel*>(messageRowRef(index));
  return ref ? ref->messageRow() : nullptr;
}

bool TimelineViewModel::textSelectionPresented() const { return rowModels_->textSelectionPresented(); }

std::size_t TimelineViewModel::heldRowModels() const { return rowModels_->held(); }

QObject* TimelineViewModel::subagentDisclosure(int index) {
  // Mapped first, as in data(): subagents_ is asked with the row itself, so a number from the view
  // must not be used on rows_ directly.
  const std::optional<std::size_t> at = shown_->rowAt(index);
  return at ? subagents_->model(rows_.row(*at)) : nullptr;
}

bool anyAwaitingInitialAnchor(std::initializer_list<const TimelineViewModel*> timelines) {
  // This is also the answer for an empty list of timelines.
  bool gathered = TimelineAwaitingInitialAnchor::defaultValue();
  for (const TimelineViewModel* timeline : timelines) {
    // The timeline's state goes in as a function and not as a value, so that reduce can leave it
    // unasked once the gathered answer is settled. For a null first entry the function answers
    // true without touching the pointer.
    gathered = TimelineAwaitingInitialAnchor::reduce(gathered,
                                                     [timeline] { return !timeline || timeline->awaitingInitialAnchor(); });
  }
  return gathered;
}

}  // namespace varn::ui::conversation
