#pragma once
// The rows a timeline's list view was told of, kept in step with
// `timeline::TimelineRows` without a reset:
//
// | the rows changed                     | what the view is told                              |
// | ------------------------------------ | -------------------------------------------------- |
// | rows below those known (new output)  | inserted there; the row above no longer the tail   |
// | rows above those known (older page)  | inserted above, at once or held and told in pieces |
// | rows replaced between others         | those removed and inserted, only they              |
// | rows that stand where they stood     | changed                                            |
//
// A row showing another message at its place counts as replaced: a
// delegate draws the row it was made for.
//
// Prepended rows up to 8 go in at once, as do those into an empty list, a
// page under the reader's hand a screen or more below the top, and every
// row without executors. Of more, the row next to the reader's goes in with
// the page and the rest are held, going in a piece a 16 ms frame on the
// tasks' clock: one to four rows, a row more than the last piece while
// pieces take at most 6 ms, half as many after one that took longer. Each
// piece keeps the reading anchor. Under the reader's hand near the top no
// piece goes in until the list rests; a screen or more below it the rest go
// in at once. While rows are held the view knows only those below them; a
// change of the rows below tells the held ones first.
//
// Plain C++, main thread only; the timeline's view model tells its Qt view
// what this says.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "timeline/timeline_rows.h"

namespace varn::timeline {
class ConversationPresentationContext;
}

namespace varn::ui::conversation {

class TimelineShownRows : public std::enable_shared_from_this<TimelineShownRows> {
 public:
  // What the view is told, in its own rows (held rows not counted).
  struct Notices {
    std::function<void(int first, int last)> beginInsert;
    std::function<void()> endInsert;
    std::function<void(int first, int last)> beginRemove;
    std::function<void()> endRemove;
    std::function<void(int first, int last)> changed;
    std::function<void()> countChanged;
  };
  // Where held rows go in a piece a frame; none: every row goes in at once.
  struct Pieces {
    support::Executor main;
    support::Clock* clock = nullptr;  // required
  };
  struct Options {
    const timeline::TimelineRows* rows = nullptr;  // required; outlives this
    std::shared_ptr<timeline::ConversationPresentationContext> context;
    std::optional<Pieces> pieces;
    Notices notices;  // each required
    // A row changed where it stands (`first`: the first time this pass).
    std::function<void(const timeline::TimelineRow& row, bool first)> present;
    // The rows were derived again (after the rows that changed).
    std::function<void()> derived;
    // Rows went in where the reader looks: the reading anchor kept.
    std::function<void()> keepAnchor;
    // The rows told changed in number.
    std::function<void()> told;
    // The reader's hand moves the list, and rows may go in above those told.
    std::function<bool()> underHand;
    std::function<bool()> mayGoInAbove;
    // The last held row went in (called once the piece has returned).
    std::function<void()> pageIn;
    // Runs a call once the current one has returned (the event loop).
    std::function<void(std::function<void()>)> later;
  };

  static std::shared_ptr<TimelineShownRows> make(Options options);
  ~TimelineShownRows();
  TimelineShownRows(const TimelineShownRows&) = delete;
  TimelineShownRows& operator=(const TimelineShownRows&) = delete;

  // The rows were brought to `update`: the view told what changed.
  // `presented` gathers the rows handed to `present` as first.
  void apply(const timeline::TimelineRows::Update& update, std::set<std::string>& presented);

  // The rows the view knows.
  std::size_t told() const { return shownIDs_.size() - held_; }
  // The row of the rows a shown row is (none past the end).
  std::optional<std::size_t> rowAt(int shown) const;
  // The shown row of a row's message id; -1 for none and for held rows.
  int indexOf(const std::string& messageID) const;
  // Prepended rows still held back, and whether a held page is going in
  // piece by piece (from the first piece told to the last).
  std::size_t held() const { return held_; }
  bool insertsHeld() const { return insertingHeld_; }

  // Ends the pieces (the list goes).
  void stopHeldRows();

 private:
  explicit TimelineShownRows(Options options);

  std::vector<std::string> currentIDs() const;
  // After an older page whose last `keptRows` rows are the last ones known:
  // the rows ahead of them told as inserted above those known; false, with
  // nothing told, where the rows known ahead of them moved.
  bool insertAhead(std::size_t keptRows);
  // `above` rows above those known told as inserted, at once or in pieces.
  void insertAbove(std::size_t above, bool knewNone, bool wasHolding);
  // The rows shown become `next`: the rows between the kept first and last
  // ones are removed and the new ones inserted.
  void splice(std::vector<std::string> next);
  // Tells the next piece of held rows, those next to the rows shown.
  void insertHeldRows();
  void scheduleHeldRows();
  void preserveAnchor();

  Options options_;
  std::vector<std::string> shownIDs_;  // the ids the view was last told of
  // While a splice has removed its old rows and not yet told of its new
  // ones: shown rows from `first` on stand `inserted` rows further on.
  struct Splice {
    std::size_t first = 0;
    std::size_t inserted = 0;
  };
  std::optional<Splice> splice_;
  // Prepended rows not told yet: the first `held_` of `shownIDs_`, which
  // holds every row the rows were last brought to; the view's row i is
  // `shownIDs_[held_ + i]`.
  std::size_t held_ = 0;
  bool insertingHeld_ = false;
  bool heldPieces_ = false;  // a task tells them
  // The rows the next held piece tells of.
  std::size_t heldPieceRows_ = 1;
  std::uint64_t heldPiecesRun_ = 0;
  support::ScopedTask<void> heldPiecesTask_;
};

}  // namespace varn::ui::conversation
