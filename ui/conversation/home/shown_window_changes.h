#pragma once
// How a list model hands its list a new set of rows where most rows stay:
// the rows the list draws (its window, with the few it keeps beyond it) are
// followed one by one, so that those that stay keep their delegates, and
// whatever changes beyond them reaches the list as one removal and one
// insertion on either side, so that a keystroke that keeps every second row
// of thousands costs the list the rows it draws, not a change per run.
//
// A gap is where the rows held and the new rows differ: `heldCount` rows
// held from `held` are replaced by `nextCount` new rows from `next`, the
// rows between two gaps staying, in the same order, in both. The changes
// come in order: each removes `removed` rows at `at` of the list as the
// changes before it left it, then inserts there the new rows from `at`
// (the rows before `at` are then the new rows before it). A gap that
// touches the window stays a change of its own; the gaps before the
// window, and those after it, are each joined into one change that also
// takes the rows between them out and back in.

#include <QAbstractListModel>

#include <cstddef>
#include <utility>
#include <vector>

namespace varn::ui::conversation {

// The rows of the list the view draws: `count` rows from `first`, as the
// rows held number them.
struct ShownWindow {
  std::size_t first = 0;
  std::size_t count = 0;
  // More rows than a window of home's lists shows at any size, with the
  // rows the list makes beyond its edges.
  static constexpr std::size_t kLeadingRows = 64;
};

struct RowGap {
  std::size_t held = 0;  // where, among the rows held
  std::size_t heldCount = 0;
  std::size_t next = 0;  // where, among the new rows
  std::size_t nextCount = 0;
  friend bool operator==(const RowGap&, const RowGap&) = default;
};

struct RowChange {
  std::size_t at = 0;
  std::size_t removed = 0;
  std::size_t inserted = 0;
  friend bool operator==(const RowChange&, const RowChange&) = default;
};

// `gaps` in order, none overlapping another.
std::vector<RowChange> changesThroughWindow(const std::vector<RowGap>& gaps, ShownWindow window);

// A list model's rows, which it tells its list about a change at a time:
// while it does, the new rows up to the end of the change told last, then
// the rows held after it, so that each change costs what it moves, not a
// pass over the rows after it.
template <class Row>
class ChangingRows {
 public:
  std::size_t size() const { return next_ ? taken_ + held_.size() - heldFrom_ : held_.size(); }
  const Row& operator[](std::size_t i) const {
    return next_ && i < taken_ ? (*next_)[i] : held_[next_ ? i - taken_ + heldFrom_ : i];
  }
  // The rows held, between changes.
  std::vector<Row>& held() { return held_; }
  const std::vector<Row>& held() const { return held_; }

  // `next` taken through `changes` (changesThroughWindow), each told as
  // `tell(inserts, first, last, done)`: the rows from `first` to `last`
  // (inclusive) go or come when `done()` is called.
  template <class Tell>
  void take(std::vector<Row> next, const std::vector<RowChange>& changes, Tell&& tell) {
    next_ = &next;
    taken_ = 0;
    heldFrom_ = 0;
    for (const RowChange& change : changes) {
      const std::size_t staying = change.at - taken_;  // the same rows in both
      taken_ += staying;
      heldFrom_ += staying;
      if (change.removed > 0) {
        tell(false, static_cast<int>(change.at), static_cast<int>(change.at + change.removed) - 1,
             [&] { heldFrom_ += change.removed; });
      }
      if (change.inserted > 0) {
        tell(true, static_cast<int>(change.at), static_cast<int>(change.at + change.inserted) - 1,
             [&] { taken_ += change.inserted; });
      }
    }
    next_ = nullptr;
    held_ = std::move(next);
  }

 private:
  std::vector<Row> held_;
  const std::vector<Row>* next_ = nullptr;  // while changes are told
  std::size_t taken_ = 0;                   // of `next_`, at the front
  std::size_t heldFrom_ = 0;                // the first of `held_` after them
};

// A list model whose rows reach its list through `ChangingRows`.
class WindowedListModel : public QAbstractListModel {
 protected:
  using QAbstractListModel::QAbstractListModel;

  // `next` taken into `rows` through `changes`, each told to the list.
  template <class Row>
  void take(ChangingRows<Row>& rows, std::vector<Row> next, const std::vector<RowChange>& changes) {
    rows.take(std::move(next), changes, [this](bool inserts, int first, int last, const auto& done) {
      if (inserts) {
        beginInsertRows({}, first, last);
        done();
        endInsertRows();
      } else {
        beginRemoveRows({}, first, last);
        done();
        endRemoveRows();
      }
    });
  }
};

}  // namespace varn::ui::conversation
