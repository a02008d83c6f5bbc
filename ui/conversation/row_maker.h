#pragma once
// What makes a LazyColumn's rows itself, in place of a Repeater over its
// `rows`: a Repeater's delegate model makes each row through an incubator
// and a context of its own, which a column that makes dozens of rows at once
// pays for every row it shows. The column asks for the rows it chooses, frees
// those it lets go (out of the item tree, deleted once the events that may
// still hold them have run) and tells a made row when rows come or go above
// it. Main thread only.

class QQuickItem;

namespace varn::ui {

class LazyColumn;

class RowMaker {
 public:
  // The item of the column's model row `sourceRow`, complete, parented to
  // `column` (as its item and as its object) and as wide as it; none leaves
  // the row without an item. The item's `sourceRow` property reads its row.
  virtual QQuickItem* makeRow(LazyColumn& column, int sourceRow) = 0;
  // A made row's item now stands for model row `sourceRow`: rows came or
  // went above it.
  virtual void renumberRow(QQuickItem& row, int sourceRow) = 0;

 protected:
  ~RowMaker() = default;
};

}  // namespace varn::ui
