// The rows the list view was told of: the rows' changes told as inserts,
// removals and changes, an older page's rows held and told in pieces.
#include "ui/conversation/timeline/timeline_shown_rows.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "timeline/conversation_presentation_context.h"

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

}  // namespace

std::shared_ptr<TimelineShownRows> TimelineShownRows::make(Options options) {
  const Notices& notices = options.notices;
  if (!options.rows || !notices.beginInsert || !notices.endInsert || !notices.beginRemove || !notices.endRemove ||
      !notices.changed || !notices.countChanged || !options.present || !options.derived || !options.keepAnchor ||
      !options.told || !options.underHand || !options.mayGoInAbove || !options.pageIn || !options.later ||
      (options.pieces && !options.pieces->clock)) {
    throw std::invalid_argument("TimelineShownRows needs the rows, the view's notices and its hooks");
  }
  return std::shared_ptr<TimelineShownRows>(new TimelineShownRows(std::move(options)));
}

TimelineShownRows::TimelineShownRows(Options options) : options_(std::move(options)) {}

TimelineShownRows::~TimelineShownRows() { stopHeldRows(); }

void TimelineShownRows::preserveAnchor() {
  if (const auto& context = options_.context; context && !context->pendingAnchor()) context->preserveAnchor();
}

std::optional<std::size_t> TimelineShownRows::rowAt(int shown) const {
  if (shown < 0) return std::nullopt;
  auto at = static_cast<std::size_t>(shown);
  if (splice_ && at >= splice_->first) at += splice_->inserted;
  at += held_;
  if (at >= options_.rows->rowCount()) return std::nullopt;
  return at;
}

int TimelineShownRows::indexOf(const std::string& messageID) const {
  const std::optional<std::size_t> index = options_.rows->indexOf(messageID);
  return index && *index >= held_ ? static_cast<int>(*index - held_) : -1;
}

std::vector<std::string> TimelineShownRows::currentIDs() const {
  const timeline::TimelineRows& rows = *options_.rows;
  std::vector<std::string> ids;
  ids.reserve(rows.rowCount());
  for (std::size_t i = 0; i < rows.rowCount(); ++i) ids.push_back(rows.row(i).messageID);
  return ids;
}

void TimelineShownRows::apply(const timeline::TimelineRows::Update& update, std::set<std::string>& presented) {
  const timeline::TimelineRows& rows = *options_.rows;
  const Notices& notices = options_.notices;
  const bool resized = rows.rowCount() != shownIDs_.size();
  // A section's rows may show other messages at the same places, as many as
  // before (a turn that ends as its last note comes folds its process away):
  // a delegate draws the row it was made for, so those rows go and come.
  const auto replaced = [&] {
    for (const timeline::TimelineRows::RowRange& range : update.changedRows) {
      for (std::size_t i = range.first; i < range.end && i < shownIDs_.size(); ++i) {
        if (rows.row(i).messageID != shownIDs_[i]) return true;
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
          notices.beginInsert(first, first + static_cast<int>(below) - 1);
          shownIDs_ = std::move(next);
          held_ = above;  // the rows above wait until the rows below are in
          notices.endInsert();
          if (first > 0) notices.changed(first - 1, first - 1);  // no longer the tail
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
        preserveAnchor();
        spliced = true;
        stopHeldRows();
        // Rows still held that stand as they were go in first, above the
        // rows known, as they would have.
        if (!heldIDs.empty() && next.size() >= heldIDs.size() &&
            std::equal(heldIDs.begin(), heldIDs.end(), next.begin())) {
          notices.beginInsert(0, static_cast<int>(heldIDs.size()) - 1);
          shownIDs_.insert(shownIDs_.begin(), heldIDs.begin(), heldIDs.end());
          notices.endInsert();
        }
        splice(std::move(next));
      }
    }
    notices.countChanged();
  }
  for (const timeline::TimelineRows::RowRange& range : update.changedRows) {
    if (range.end <= range.first || range.end > rows.rowCount()) continue;
    const int first = static_cast<int>(range.first);
    const int last = static_cast<int>(range.end) - 1;
    for (int i = first; i <= last; ++i) {
      const timeline::TimelineRow& row = rows.row(static_cast<std::size_t>(i));
      // A row in more than one range is presented once.
      options_.present(row, presented.insert(row.messageID).second);
    }
    // The view's rows: held ones are told when they go in.
    const int told = static_cast<int>(held_);
    if (last < static_cast<int>(shownIDs_.size()) && last >= told) {
      notices.changed(std::max(first, told) - told, last - told);
    }
  }
  options_.derived();
  if (prepended || spliced) options_.keepAnchor();
  options_.told();
}

bool TimelineShownRows::insertAhead(std::size_t keptRows) {
  // The rows kept are the last ones known (held ones among them, perhaps),
  // as they were: only the rows ahead of them are read, and those told
  // there must stand right above them, as they stood.
  const timeline::TimelineRows& rows = *options_.rows;
  const std::size_t count = rows.rowCount();
  if (keptRows == 0 || keptRows > count || keptRows > shownIDs_.size() || held_ > shownIDs_.size()) return false;
  const std::size_t told = shownIDs_.size() - held_;
  if (count <= told) return false;
  const std::size_t above = count - told;
  const std::size_t ahead = count - keptRows;
  const std::size_t toldAhead = told > keptRows ? told - keptRows : 0;
  for (std::size_t i = 0; i < toldAhead; ++i) {
    if (rows.row(above + i).messageID != shownIDs_[held_ + i]) return false;
  }
  const bool wasHolding = held_ > 0;
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < ahead; ++i) ids.push_back(rows.row(i).messageID);
  std::move(shownIDs_.end() - static_cast<std::ptrdiff_t>(keptRows), shownIDs_.end(), std::back_inserter(ids));
  shownIDs_ = std::move(ids);
  held_ = 0;
  insertAbove(above, false, wasHolding);
  return true;
}

void TimelineShownRows::insertAbove(std::size_t above, bool knewNone, bool wasHolding) {
  // Older rows above: inserted, so the list keeps its delegates. The
  // reader's place is taken from the frames measured before they came.
  preserveAnchor();
  held_ = above;
  // Under the hand a screen or more below the top the list keeps the rows
  // it shows and makes only the few inserted within its cache buffer: they
  // go in at once, one change of the content's height for the page.
  const bool unseen = options_.underHand() && options_.mayGoInAbove();
  if (knewNone || (above <= kRowsAtOnce && !wasHolding) || unseen || !options_.pieces) {
    options_.notices.beginInsert(0, static_cast<int>(above) - 1);
    held_ = 0;
    options_.notices.endInsert();
    stopHeldRows();
    return;
  }
  // The row next to the reader's goes in now, with the change of the rows
  // shown (a row's padding, its day), the anchor kept over both, and a
  // piece of held rows with output that came below them; the rest a piece
  // a frame, the first of a page one row.
  if (!wasHolding) heldPieceRows_ = 1;
  const std::size_t piece = std::min(held_, wasHolding ? heldPieceRows_ : std::size_t{1});
  options_.notices.beginInsert(0, static_cast<int>(piece) - 1);
  held_ -= piece;
  options_.notices.endInsert();
  insertingHeld_ = held_ > 0;
  if (held_ > 0) scheduleHeldRows();
}

void TimelineShownRows::splice(std::vector<std::string> next) {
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
    options_.notices.beginRemove(first, first + static_cast<int>(removed) - 1);
    shownIDs_.erase(shownIDs_.begin() + static_cast<std::ptrdiff_t>(head),
                    shownIDs_.begin() + static_cast<std::ptrdiff_t>(head + removed));
    // Until the new rows are told of, a shown row past the gap is the row
    // after them.
    if (inserted > 0) splice_ = Splice{head, inserted};
    options_.notices.endRemove();
  }
  if (inserted > 0) {
    options_.notices.beginInsert(first, first + static_cast<int>(inserted) - 1);
    shownIDs_ = std::move(next);
    splice_.reset();
    options_.notices.endInsert();
  }
  // The row before the change may have become the tail or ceased to be it.
  if (tail == 0 && head > 0) options_.notices.changed(first - 1, first - 1);
}

void TimelineShownRows::scheduleHeldRows() {
  if (heldPieces_) return;  // the pieces go in already
  const std::weak_ptr<TimelineShownRows> weak = weak_from_this();
  support::Clock* clock = options_.pieces->clock;
  const std::uint64_t run = ++heldPiecesRun_;
  heldPieces_ = true;
  heldPiecesTask_ = support::ScopedTask<void>(
      support::spawn(options_.pieces->main, [weak, clock, run]() -> support::Task<void> {
        for (auto self = weak.lock(); self && self->held_ > 0 && self->heldPiecesRun_ == run; self = weak.lock()) {
          self.reset();  // not held across the wait
          co_await clock->sleep(kFrameInterval);
          self = weak.lock();
          if (!self || self->heldPiecesRun_ != run) co_return;
          // Under the reader's hand near the top, where no place is kept:
          // the rows go on once the list rests.
          if (!self->options_.mayGoInAbove()) continue;
          self->insertHeldRows();
        }
        if (const auto self = weak.lock(); self && self->heldPiecesRun_ == run) self->heldPieces_ = false;
      }));
}

void TimelineShownRows::stopHeldRows() {
  ++heldPiecesRun_;
  heldPieces_ = false;
  insertingHeld_ = false;
  heldPiecesTask_ = {};
}

void TimelineShownRows::insertHeldRows() {
  if (held_ == 0) return;
  // Under the hand (a screen or more below the top, or none would go in)
  // the rest go in at once, as a page does there.
  const std::size_t piece = options_.underHand() ? held_ : std::min(held_, heldPieceRows_);
  support::Clock& clock = *options_.pieces->clock;
  const support::Instant began = clock.monotonicNow();
  // The anchor the first piece keeps is kept by every piece after it.
  preserveAnchor();
  options_.notices.beginInsert(0, static_cast<int>(piece) - 1);
  held_ -= piece;
  options_.notices.endInsert();
  insertingHeld_ = held_ > 0;
  options_.notices.countChanged();
  // The list lays the rows out as the anchor brings its row back: what it
  // made for them is in the piece's cost.
  options_.keepAnchor();
  options_.told();
  const bool fitted = clock.monotonicNow() - began <= kHeldPieceBudget;
  if (!options_.underHand()) {
    heldPieceRows_ = fitted ? std::min(piece + 1, kHeldRowsPerFrame) : std::max<std::size_t>(piece / 2, 1);
  }
  if (held_ > 0) return;
  // The page is in: the reader may stand within a screen of the top still.
  options_.later(options_.pageIn);
}

}  // namespace varn::ui::conversation
