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

// Prepended rows up to `kRowsAtOnce` go in at once. Of more, the row next
// to the reader's goes in with the page and the rest are held, going in a
// piece a frame of one to `kHeldRowsPerFrame` rows: a row more than the
// last piece while pieces fit `kHeldPieceBudget`, half as many after one
// that did not (the rows the list makes at once, those it lays out next to
// the rows it shows, cost it most; the rows beyond them little).
constexpr std::size_t kRowsAtOnce = 8;
constexpr std::size_t kHeldRowsPerFrame = 4;
constexpr auto kFrameInterval = std::chrono::milliseconds(16);
constexpr support::Duration kHeldPieceBudget = std::chrono::milliseconds(6);

// Runs a call on `owner`'s thread once the current one has returned; not
// once `owner` is gone.
std::function<void(std::function<void()>)> laterOn(QObject* owner) {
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

}  // namespace

const TimelineViewModel::Options& TimelineViewModel::checked(const Options& options) {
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

TimelineViewModel::TimelineViewModel(Options options, QObject* parent)
    : QAbstractListModel(parent),
      options_(checked(options)),
      rows_(*options_.model, [](std::string_view key) { return TolmL10n::string(key); }) {
  timeline::TimelineFollow::Options follow;
  follow.model = options_.model;
  follow.context = options_.context;
  follow.clock = options_.clock;
  follow.reduceMotion = options_.reduceMotion;
  follow.hasBottomAccessory = options_.hasBottomAccessory;
  follow.dockBrowsing = options_.dockBrowsing;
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
  follow.host.tailScrollID = [self]() -> std::string {
    if (!self) return std::string(timeline::kBottomAnchorID);
    const std::size_t count = self->rows_.rowCount();
    const std::string* last = count > 0 ? &self->rows_.row(count - 1).messageID : nullptr;
    return timeline::tailScrollID(self->options_.hasBottomAccessory, self->typing(), last);
  };
  follow.host.changed = [self] {
    if (!self) return;
    Q_EMIT self->followChanged();
    self->reportContentHeight(self->contentHeight_);  // revealed once the tail shows
    // Turn diffs are first sought once the tail has been shown.
    if (self->follow_ && self->follow_->tailShown() != self->sawTailShown_) {
      self->sawTailShown_ = self->follow_->tailShown();
      if (self->turnDiffs_) self->turnDiffs_->seek();
      // A list shorter than a screen stands near its top as it opens.
      if (self->older_) self->older_->loadNearTop();
    }
  };
  follow_ = timeline::TimelineFollow::make(std::move(follow));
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
  sawTailShown_ = follow_->tailShown();
  if (options_.context) {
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
  if (options_.tasks) diffs.executors = TimelineTurnDiffs::Executors{options_.tasks->main, options_.tasks->background};
  diffs.source = std::exchange(options_.turnDiffSource, std::nullopt);
  diffs.refresh = [self] {
    if (self) self->refresh();
  };
  diffs.later = laterOn(this);
  turnDiffs_ = std::make_unique<TimelineTurnDiffs>(std::move(diffs));
  TimelineOlderLoads::Options older;
  older.model = options_.model;
  older.rows = &rows_;
  older.context = options_.context;
  older.follow = follow_;
  older.clock = options_.clock;
  if (options_.tasks) older.main = options_.tasks->main;
  older.loadOlder = options_.loadOlder;
  older.canLoadOlder = options_.canLoadOlder;
  older.didFailLoadingOlder = options_.didFailLoadingOlder;
  older.refresh = [self] {
    if (self) self->refresh();
  };
  older.holdsRows = [self] { return self && self->held_ > 0; };
  older.changed = [self] {
    if (self) Q_EMIT self->olderChanged();
  };
  older.measure = [self] {
    if (self) Q_EMIT self->rowFramesRequested();
  };
  older.later = laterOn(this);
  older_ = TimelineOlderLoads::make(std::move(older));
  token_ = options_.model->observe([self](timeline::TimelineListModel::Member member) {
    if (!self) return;
    using Member = timeline::TimelineListModel::Member;
    switch (member) {
      case Member::frameVersion:
        self->queueRefresh();
        break;
      case Member::typing:
        Q_EMIT self->typingChanged();
        break;
      case Member::scroll:
        if (self->newBelowCount() != self->publishedNewBelow_) {
          self->publishedNewBelow_ = self->newBelowCount();
          Q_EMIT self->newBelowCountChanged();
        }
        break;
      case Member::streamingIDs:
      case Member::toolDisclosures:
      case Member::toolGroupDisclosures:
      case Member::manuallyOpenThinking:
        // What the message rows read besides their own messages and rows
        // (the live tail, the disclosures): a change that leaves every row
        // as it was still reaches the messages they draw.
        self->rowReadsChanged_ = true;
        self->queueRefresh();
        break;
      default:
        break;
    }
  });
  // A message's text or display can change without changing its row (a
  // streamed reply grows): its message row is brought up to date all the same.
  messagesToken_ = options_.model->observeMessages([self](const std::string* messageID) {
    if (!self) return;
    if (messageID) {
      self->changedMessages_.insert(*messageID);
    } else {
      self->allMessagesChanged_ = true;
    }
    self->queueRefresh();
  });
  apply(rows_.refresh(options_.clock->now()));
}

void TimelineViewModel::reportContentHeight(double height) {
  if (!std::isfinite(height) || height < 0) return;  // not a measured height
  contentHeight_ = height;
  const double revealed = revealedContentHeight();
  if (revealed == publishedRevealedHeight_) return;
  publishedRevealedHeight_ = revealed;
  Q_EMIT revealedContentHeightChanged();
}

void TimelineViewModel::queueRefresh() {
  // The model tells this in the middle of its operation: the rows are
  // brought up to date once it has ended, one refresh for all its frames.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  const QPointer<TimelineViewModel> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        self->refreshQueued_ = false;
        self->refresh();
        self->follow_->frameAdvanced(self->options_.model->frameVersion());
        if (self && self->turnDiffs_) self->turnDiffs_->seek();
      },
      Qt::QueuedConnection);
}

TimelineViewModel::~TimelineViewModel() {
  // Leaving the screen stops a running older-page load at its next check.
  older_->cancel();
  opening_ = {};
  stopHeldRows();
  turnDiffs_.reset();
  rowModels_.reset();
  if (options_.context && contextToken_) options_.context->unobserve(*contextToken_);
  options_.model->unobserveMessages(messagesToken_);
  options_.model->unobserve(token_);
  if (options_.context) {
    options_.context->adjustOffset = nullptr;
    options_.context->isUserScrolling = nullptr;
  }
}

int TimelineViewModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shownIDs_.size() - held_);
}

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

std::optional<std::size_t> TimelineViewModel::rowAt(int shown) const {
  if (shown < 0) return std::nullopt;
  auto at = static_cast<std::size_t>(shown);
  if (splice_ && at >= splice_->first) at += splice_->inserted;
  at += held_;
  if (at >= rows_.rowCount()) return std::nullopt;
  return at;
}

QVariant TimelineViewModel::data(const QModelIndex& index, int role) const {
  const std::optional<std::size_t> at = index.isValid() ? rowAt(index.row()) : std::nullopt;
  if (!at) return {};
  const timeline::TimelineRow& row = rows_.row(*at);
  const TimelineRowPresentation shown =
      TimelineRowPresentation::of(row, {*at + 1 == rows_.rowCount(), options_.hasBottomAccessory, typing()});
  switch (role) {
    case MessageIDRole: return qs(row.messageID);
    case StartsTurnRole: return row.startsTurn;
    case TopPaddingRole: return shown.topPadding;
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

std::vector<std::string> TimelineViewModel::currentIDs() const {
  std::vector<std::string> ids;
  ids.reserve(rows_.rowCount());
  for (std::size_t i = 0; i < rows_.rowCount(); ++i) ids.push_back(rows_.row(i).messageID);
  return ids;
}

bool TimelineViewModel::insertAhead(std::size_t keptRows) {
  // The rows kept are the last ones known (held ones among them, perhaps),
  // as they were: only the rows ahead of them are read, and those told
  // there must stand right above them, as they stood.
  const std::size_t count = rows_.rowCount();
  if (keptRows == 0 || keptRows > count || keptRows > shownIDs_.size() || held_ > shownIDs_.size()) return false;
  const std::size_t told = shownIDs_.size() - held_;
  if (count <= told) return false;
  const std::size_t above = count - told;
  const std::size_t ahead = count - keptRows;
  const std::size_t toldAhead = told > keptRows ? told - keptRows : 0;
  for (std::size_t i = 0; i < toldAhead; ++i) {
    if (rows_.row(above + i).messageID != shownIDs_[held_ + i]) return false;
  }
  const bool wasHolding = held_ > 0;
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < ahead; ++i) ids.push_back(rows_.row(i).messageID);
  std::move(shownIDs_.end() - static_cast<std::ptrdiff_t>(keptRows), shownIDs_.end(), std::back_inserter(ids));
  shownIDs_ = std::move(ids);
  held_ = 0;
  insertAbove(above, false, wasHolding);
  return true;
}

void TimelineViewModel::insertAbove(std::size_t above, bool knewNone, bool wasHolding) {
  // Older rows above: inserted, so the list keeps its delegates. The
  // reader's place is taken from the frames measured before they came.
  if (const auto& context = options_.context; context && !context->pendingAnchor()) context->preserveAnchor();
  held_ = above;
  // Under the hand a screen or more below the top the list keeps the rows
  // it shows and makes only the few inserted within its cache buffer: they
  // go in at once, one change of the content's height for the page.
  const bool unseen = older_->userScrolling() && older_->rowsMayGoInAbove();
  if (knewNone || (above <= kRowsAtOnce && !wasHolding) || unseen || !options_.tasks) {
    beginInsertRows({}, 0, static_cast<int>(above) - 1);
    held_ = 0;
    endInsertRows();
    stopHeldRows();
    return;
  }
  // The row next to the reader's goes in now, with the change of the rows
  // shown (a row's padding, its day), the anchor kept over both, and a
  // piece of held rows with output that came below them; the rest a piece
  // a frame, the first of a page one row.
  if (!wasHolding) heldPieceRows_ = 1;
  const std::size_t piece = std::min(held_, wasHolding ? heldPieceRows_ : std::size_t{1});
  beginInsertRows({}, 0, static_cast<int>(piece) - 1);
  held_ -= piece;
  endInsertRows();
  insertingHeld_ = held_ > 0;
  if (held_ > 0) scheduleHeldRows();
}

void TimelineViewModel::refresh() {
  // A reply that ends changes its row and its message at once: its message
  // row is presented once, as both leave it.
  std::set<std::string> presented;
  apply(rows_.refresh(options_.clock->now()), &presented);
  refreshMessageRows(presented);
}

void TimelineViewModel::refreshMessageRows(const std::set<std::string>& presented) {
  const bool all = std::exchange(allMessagesChanged_, false);
  const bool reads = std::exchange(rowReadsChanged_, false);
  rowModels_->refreshMessageRows(all, reads, std::exchange(changedMessages_, {}), presented);
}

void TimelineViewModel::apply(const timeline::TimelineRows::Update& update, std::set<std::string>* presented) {
  std::set<std::string> own;
  if (!presented) presented = &own;
  const bool resized = rows_.rowCount() != shownIDs_.size();
  // A section's rows may show other messages at the same places, as many as
  // before (a turn that ends as its last note comes folds its process away):
  // a delegate draws the row it was made for, so those rows go and come.
  const auto replaced = [&] {
    for (const timeline::TimelineRows::RowRange& range : update.changedRows) {
      for (std::size_t i = range.first; i < range.end && i < shownIDs_.size(); ++i) {
        if (rows_.row(i).messageID != shownIDs_[i]) return true;
      }
    }
    return false;
  };
  bool prepended = false;
  bool spliced = false;
  if (update.structureChanged || resized || replaced()) {
    if (update.keptRows && insertAhead(*update.keptRows)) {
      prepended = true;
    } else {
      std::vector<std::string> next = currentIDs();
      // Held rows were never told: the change is read against the rows the
      // view knows.
      const std::vector<std::string> heldIDs(shownIDs_.begin(),
                                             shownIDs_.begin() + static_cast<std::ptrdiff_t>(held_));
      shownIDs_.erase(shownIDs_.begin(), shownIDs_.begin() + static_cast<std::ptrdiff_t>(held_));
      held_ = 0;
      const std::vector<std::string> before = shownIDs_;
      // The rows known stand together in the new ones, with rows above them
      // (an older page; every row, into an empty list), below them (new
      // output), or both.
      const auto found = before.empty() ? next.end() : std::find(next.begin(), next.end(), before.front());
      const std::size_t above = static_cast<std::size_t>(found - next.begin());
      const bool kept = next.size() > before.size() && above + before.size() <= next.size() &&
                        std::equal(before.begin(), before.end(), found);
      if (kept) {
        const std::size_t below = next.size() - above - before.size();
        if (below > 0) {
          const int first = static_cast<int>(before.size());
          beginInsertRows({}, first, first + static_cast<int>(below) - 1);
          shownIDs_ = std::move(next);
          held_ = above;  // the rows above wait until the rows below are in
          endInsertRows();
          if (first > 0) Q_EMIT dataChanged(index(first - 1), index(first - 1));  // no longer the tail
        } else {
          shownIDs_ = std::move(next);
        }
        if (above > 0) {
          insertAbove(above, before.empty(), !heldIDs.empty());
          prepended = true;
        }
      } else if (next != before || !heldIDs.empty()) {
        // Rows replaced between others (a turn's steps folding into their
        // group as it ends, a request's row going): only those go and come,
        // so the list keeps the other rows' delegates and the reader's place.
        // A reset would make every row again from the list's top.
        if (const auto& context = options_.context; context && !context->pendingAnchor()) context->preserveAnchor();
        spliced = true;
        stopHeldRows();
        // Rows still held that stand as they were go in first, above the
        // rows known, as they would have.
        if (!heldIDs.empty() && next.size() >= heldIDs.size() &&
            std::equal(heldIDs.begin(), heldIDs.end(), next.begin())) {
          beginInsertRows({}, 0, static_cast<int>(heldIDs.size()) - 1);
          shownIDs_.insert(shownIDs_.begin(), heldIDs.begin(), heldIDs.end());
          endInsertRows();
        }
        splice(std::move(next));
      }
    }
    Q_EMIT countChanged();
  }
  for (const timeline::TimelineRows::RowRange& range : update.changedRows) {
    if (range.end <= range.first || range.end > rows_.rowCount()) continue;
    const int first = static_cast<int>(range.first);
    const int last = static_cast<int>(range.end) - 1;
    for (int i = first; i <= last; ++i) {
      const timeline::TimelineRow& row = rows_.row(static_cast<std::size_t>(i));
      // A row in more than one range is presented once.
      if (presented->insert(row.messageID).second) rowModels_->updateMessageRow(row);
      rowModels_->updateTurnChanges(row);
      subagents_->update(row);
    }
    // The view's rows: held ones are told when they go in.
    const int told = static_cast<int>(held_);
    if (last < static_cast<int>(shownIDs_.size()) && last >= told) {
      Q_EMIT dataChanged(index(std::max(first, told) - told), index(last - told));
    }
  }
  anchor_->rowsDerived();
  if (prepended || spliced) anchor_->keep();
  older_->updateIndicator();
}

void TimelineViewModel::scheduleHeldRows() {
  if (heldPieces_) return;  // the pieces go in already
  const QPointer<TimelineViewModel> self(this);
  support::Clock* clock = options_.tasks->clock;
  const std::uint64_t run = ++heldPiecesRun_;
  heldPieces_ = true;
  heldPiecesTask_ = support::ScopedTask<void>(
      support::spawn(options_.tasks->main, [self, clock, run]() -> support::Task<void> {
        while (self && self->held_ > 0 && self->heldPiecesRun_ == run) {
          co_await clock->sleep(kFrameInterval);
          if (!self || self->heldPiecesRun_ != run) co_return;
          // Under the reader's hand near the top, where no place is kept:
          // the rows go on once the list rests.
          if (!self->older_->rowsMayGoInAbove()) continue;
          self->insertHeldRows();
        }
        if (self && self->heldPiecesRun_ == run) self->heldPieces_ = false;
      }));
}

void TimelineViewModel::stopHeldRows() {
  ++heldPiecesRun_;
  heldPieces_ = false;
  insertingHeld_ = false;
  heldPiecesTask_ = {};
}

void TimelineViewModel::insertHeldRows() {
  if (held_ == 0) return;
  // Under the hand (a screen or more below the top, or none would go in)
  // the rest go in at once, as a page does there.
  const std::size_t piece = older_->userScrolling() ? held_ : std::min(held_, heldPieceRows_);
  const support::Instant began = options_.tasks->clock->monotonicNow();
  // The anchor the first piece keeps is kept by every piece after it.
  if (const auto& context = options_.context; context && !context->pendingAnchor()) context->preserveAnchor();
  beginInsertRows({}, 0, static_cast<int>(piece) - 1);
  held_ -= piece;
  endInsertRows();
  insertingHeld_ = held_ > 0;
  Q_EMIT countChanged();
  // The list lays the rows out as the anchor brings its row back: what it
  // made for them is in the piece's cost.
  anchor_->keep();
  older_->updateIndicator();
  const bool fitted = options_.tasks->clock->monotonicNow() - began <= kHeldPieceBudget;
  if (!older_->userScrolling()) {
    heldPieceRows_ = fitted ? std::min(piece + 1, kHeldRowsPerFrame) : std::max<std::size_t>(piece / 2, 1);
  }
  if (held_ > 0) return;
  // The page is in: the reader may stand within a screen of the top still.
  const QPointer<TimelineViewModel> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->older_->loadNearTop();
      },
      Qt::QueuedConnection);
}

void TimelineViewModel::splice(std::vector<std::string> next) {
  const std::vector<std::string>& before = shownIDs_;
  const std::size_t common = std::min(before.size(), next.size());
  std::size_t head = 0;  // rows kept at the start
  while (head < common && before[head] == next[head]) ++head;
  std::size_t tail = 0;  // and at the end
  while (tail < common - head && before[before.size() - 1 - tail] == next[next.size() - 1 - tail]) ++tail;
  const std::size_t removed = before.size() - head - tail;
  const std::size_t inserted = next.size() - head - tail;
  const int first = static_cast<int>(head);
  if (removed > 0) {
    beginRemoveRows({}, first, first + static_cast<int>(removed) - 1);
    shownIDs_.erase(shownIDs_.begin() + static_cast<std::ptrdiff_t>(head),
                    shownIDs_.begin() + static_cast<std::ptrdiff_t>(head + removed));
    // Until the new rows are told of, a shown row past the gap is the row
    // after them.
    if (inserted > 0) splice_ = Splice{head, inserted};
    endRemoveRows();
  }
  if (inserted > 0) {
    beginInsertRows({}, first, first + static_cast<int>(inserted) - 1);
    shownIDs_ = std::move(next);
    splice_.reset();
    endInsertRows();
  }
  // The row before the change may have become the tail or ceased to be it.
  if (tail == 0 && head > 0) Q_EMIT dataChanged(index(first - 1), index(first - 1));
}

QString TimelineViewModel::typingPhase() const {
  const auto& typing = options_.model->typing();
  if (!typing) return {};
  switch (typing->phase) {
    case renderer::TypingIndicator::Phase::awaitingFirstToken: return QStringLiteral("awaitingFirstToken");
    case renderer::TypingIndicator::Phase::thinkingNoContent: return QStringLiteral("thinkingNoContent");
    case renderer::TypingIndicator::Phase::resyncing: return QStringLiteral("resyncing");
  }
  return {};
}

int TimelineViewModel::indexOfTarget(const QString& target) const {
  const std::optional<std::size_t> index = rows_.indexOf(us(target));
  return index && *index >= held_ ? static_cast<int>(*index - held_) : -1;
}

void TimelineViewModel::reportContentTop(double distanceToTop, double viewportHeight) {
  older_->contentTopIs(distanceToTop, viewportHeight);
}

void TimelineViewModel::toggleTurn(int row) {
  const std::optional<std::size_t> at = rowAt(row);
  if (!at) return;
  const std::shared_ptr<const timeline::TurnSection> section = rows_.row(*at).section;
  if (!section) return;
  timeline::TurnSection copy = *section;
  follow_->performManualLayout(std::nullopt, [this, copy] { options_.model->toggleCollapsed(copy); });
  refresh();
}

QObject* TimelineViewModel::messageRowRef(int index, QObject* holder) {
  const std::optional<std::size_t> at = rowAt(index);
  return at ? rowModels_->messageRowRef(*at, holder) : nullptr;
}

QObject* TimelineViewModel::messageRow(int index) {
  auto* ref = static_cast<MessageRowRefModel*>(messageRowRef(index));
  return ref ? ref->messageRow() : nullptr;
}

bool TimelineViewModel::textSelectionPresented() const { return rowModels_->textSelectionPresented(); }

std::size_t TimelineViewModel::heldRowModels() const { return rowModels_->held(); }

QObject* TimelineViewModel::subagentDisclosure(int index) {
  const std::optional<std::size_t> at = rowAt(index);
  return at ? subagents_->model(rows_.row(*at)) : nullptr;
}

bool anyAwaitingInitialAnchor(std::initializer_list<const TimelineViewModel*> timelines) {
  bool gathered = TimelineAwaitingInitialAnchor::defaultValue();
  for (const TimelineViewModel* timeline : timelines) {
    gathered = TimelineAwaitingInitialAnchor::reduce(gathered,
                                                     [timeline] { return !timeline || timeline->awaitingInitialAnchor(); });
  }
  return gathered;
}

}  // namespace varn::ui::conversation
