#pragma once
// A column whose rows exist as items only near the viewport. The rows of a
// list model stack top to bottom, each where the heights above it put it:
// measured while a row's item existed, else what the model estimates
// (RowEstimates). Only the rows within a margin of what the window shows
// are made: `rows` is that window of the model (its roles and `sourceRow`),
// and a Repeater over it makes the items, which the column places. The rows
// the window shows are made in the polish before the frame that shows them;
// those only in the margin follow in the next frame, so a frame never
// waits for rows it does not show:
//   LazyColumn { id: column; model: paragraphs
//       Repeater { model: column.rows; delegate: Text { required property int sourceRow ... } } }
// Or the column makes and frees its rows itself through a C++ `rowMaker`
// (a RowMaker), without the Repeater: those rows are as wide as the column
// and stand among its children in the model's order, and `madeItem` finds
// them by their model row.
// What the window shows is the window cut by every clipping ancestor, less
// what of a scrolling ancestor's foot its `hiddenFoot` property says an
// opaque ground covers (a dock over a conversation's last rows); it is
// looked at again each frame, so the column follows any scroll or move of
// the items around it. When a row above the reader's first visible row
// changes height (an estimate replaced by a measure), the nearest Flickable
// scrolls by as much, so what the reader sees stays put; under a Flickable
// whose `keepsBottom()` function answers true (a conversation held at its
// latest line), any change of the column's height scrolls it by as much, so
// the bottom stays put (a column in another's row leaves that to the outer
// one, whose row grows with it). Neither scroll takes the Flickable above its
// content's top (a list too short to scroll yet stays at its top). The
// column is as tall as its rows (measured or estimated) from the moment it
// has its model, before it ever places them, and follows its width at once.
// A hidden column makes nothing new. Main thread only.

#include <QAbstractListModel>
#include <QPointer>
#include <QQuickItem>

#include <optional>
#include <utility>
#include <vector>

#include "renderer/viewport_rows.h"
#include "ui/conversation/row_maker.h"

namespace varn::ui {

class RowEstimates;

// The model rows a LazyColumn makes, [first, last) of its model.
class LazyColumnRows : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  friend class LazyColumn;
  void setSource(QAbstractItemModel* source);
  QPointer<QAbstractItemModel> source_;
  int sourceRowRole_ = Qt::UserRole + 1;
  int first_ = 0;
  int last_ = 0;
};

class LazyColumn : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QAbstractItemModel* model READ model WRITE setModel NOTIFY modelChanged)
  Q_PROPERTY(QAbstractItemModel* rows READ rows CONSTANT)
  // An object that is a RowMaker, which then makes the column's rows
  // (nothing need make items from `rows`); none: a Repeater over `rows` does.
  Q_PROPERTY(QObject* rowMaker READ rowMaker WRITE setRowMaker NOTIFY rowMakerChanged)
  // Points beyond the visible part in which rows are made (and twice that
  // in which made rows stay); negative: half the visible height, at least
  // 200 points.
  Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
  // Points between two rows, beyond the gap the model's estimates give.
  Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
  Q_PROPERTY(int firstMadeRow READ firstMadeRow NOTIFY madeRowsChanged)
  Q_PROPERTY(int madeRowCount READ madeRowCount NOTIFY madeRowsChanged)

 public:
  explicit LazyColumn(QQuickItem* parent = nullptr);
  ~LazyColumn() override;

  QAbstractItemModel* model() const { return model_; }
  void setModel(QAbstractItemModel* model);
  QAbstractItemModel* rows() const { return rows_; }
  QObject* rowMaker() const { return makerObject_; }
  void setRowMaker(QObject* maker);
  qreal margin() const { return margin_; }
  void setMargin(qreal margin);
  qreal spacing() const { return spacing_; }
  void setSpacing(qreal spacing);
  int firstMadeRow() const { return rows_->first_; }
  int madeRowCount() const { return rows_->last_ - rows_->first_; }

  // Where a model row begins, in the column's coordinates.
  Q_INVOKABLE qreal rowTop(int row) const;
  // The item the row maker made for a model row; none if the row is not
  // made (or a Repeater makes the rows).
  Q_INVOKABLE QQuickItem* madeItem(int row) const;

 Q_SIGNALS:
  void modelChanged();
  void rowMakerChanged();
  void marginChanged();
  void spacingChanged();
  void madeRowsChanged();

 protected:
  void updatePolish() override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;

 private:
  // The part of the column the window shows, top and bottom in its
  // coordinates; none while it is not shown.
  std::optional<std::pair<double, double>> visibleRange(QQuickItem** flickable) const;
  void estimate(int row);
  void estimateGap(int row);
  void estimateAll();
  void rewidth();
  void sized();
  void place(bool holdBottom);
  double marginFor(const std::pair<double, double>& viewport) const;
  renderer::ViewportRows::Window made() const;
  bool choose();
  bool widen();
  bool marginMade() const;
  std::optional<renderer::ViewportRows::Window> withMargin() const;
  void setWindow(renderer::ViewportRows::Window next);
  // The maker's items of the window's rows [at, at + count), counted from
  // its first: made (once the window holds them), freed, told their rows.
  void makeItems(int at, int count);
  void freeItems(int at, int count);
  void renumberItems();
  void frameCheck();
  // Whether another column stands between this one and `flickable`.
  bool insideAnother(const QQuickItem* flickable) const;
  void watchScrolling();
  void watch(QQuickItem* child);
  Q_SLOT void schedule();

  void aboutToInsert(int first, int last);
  void inserted(int first, int last);
  void aboutToRemove(int first, int last);
  void removed(int first, int last);
  void aboutToReset();
  void reset();
  void changed(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
  void sourceRowsMoved();

  QPointer<QAbstractItemModel> model_;
  const RowEstimates* estimates_ = nullptr;
  LazyColumnRows* rows_ = nullptr;
  QPointer<QObject> makerObject_;
  RowMaker* maker_ = nullptr;
  // The maker's item of each of the window's rows, in order.
  std::vector<QPointer<QQuickItem>> items_;
  renderer::ViewportRows heights_;
  qreal margin_ = -1;
  qreal spacing_ = 0;
  double estimatedWidth_ = 0;
  // What the last placement saw of the viewport, for the frame's check.
  std::optional<std::pair<double, double>> seen_;
  // A change of the model in progress: how the window's rows move.
  enum class Pending { none, inside, before };
  Pending pending_ = Pending::none;
  int pendingCount_ = 0;
  // No row's place is kept across a reset.
  bool anchorless_ = true;
  // Rows of the margin are yet to be made; the next polish may make some.
  bool marginPending_ = false;
  bool marginDue_ = false;
  QMetaObject::Connection frame_;
  std::vector<QPointer<QQuickItem>> scrolling_;
  std::vector<QMetaObject::Connection> scrollConnections_;
};

}  // namespace varn::ui
