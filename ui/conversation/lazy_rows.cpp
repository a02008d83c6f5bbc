/*
 * Keeps a long model of equally tall rows down to those in sight: `updatePolish` works out which
 * source rows the reader can see, and `LazyRowWindow::setRange` turns that into removals and
 * insertions for the views on the window. Scrolls, resizes, new parents and model changes ask for
 * a polish instead of computing the range themselves, so several of them before one frame cost one
 * computation. A change of the source's rows empties the window at once, and the next polish fills
 * it again. The item's implicit height counts the whole source, not the rows made.
 */
#include "ui/conversation/lazy_rows.h"

#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace varn::ui::conversation {

// --- the window over the source -------------------------------------------------

LazyRowWindow::LazyRowWindow(QObject* parent) : QAbstractListModel(parent) {}

void LazyRowWindow::setSource(QAbstractItemModel* source) {
  if (source == source_) return;
  beginResetModel();
  for (const QMetaObject::Connection& c : sourceConnections_) disconnect(c);
  sourceConnections_.clear();
  source_ = source;
  first_ = 0;
  last_ = 0;
  roles_.clear();
  if (source_) {
    roles_ = source_->roleNames();
    int highest = Qt::UserRole;
    // The added role takes the number after the source's highest, so it hides none of the source's
    // own: with roles up to Qt::UserRole + 3 it is Qt::UserRole + 4.
    for (auto it = roles_.cbegin(); it != roles_.cend(); ++it) highest = std::max(highest, it.key());
    rowRole_ = highest + 1;
    roles_.insert(rowRole_, "row");
    const auto reset = [this] { sourceReset(); };
    sourceConnections_ = {
        connect(source_, &QAbstractItemModel::modelReset, this, reset),
        connect(source_, &QAbstractItemModel::rowsInserted, this, reset),
        connect(source_, &QAbstractItemModel::rowsRemoved, this, reset),
        connect(source_, &QAbstractItemModel::rowsMoved, this, reset),
        connect(source_, &QAbstractItemModel::layoutChanged, this, reset),
        connect(source_, &QAbstractItemModel::dataChanged, this, &LazyRowWindow::sourceDataChanged),
        connect(source_, &QObject::destroyed, this, [this] { setSource(nullptr); }),
    };
  }
  endResetModel();
}

void LazyRowWindow::sourceReset() {
  // The rows made stand for rows that may have moved: make them again.
  beginResetModel();
  // Left empty on purpose: the reset makes LazyRows polish, and `updatePolish` chooses the range
  // against the source's new row count.
  first_ = 0;
  last_ = 0;
  endResetModel();
}

void LazyRowWindow::sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                      const QList<int>& roles) {
  // The changed rows are cut to the window and counted from its first row: with [10, 20) made, a
  // change of source rows 5 to 12 goes on as window rows 0 to 2. An empty window gives bottom <
  // top, so nothing is announced.
  const int top = std::max(topLeft.row(), first_);
  const int bottom = std::min(bottomRight.row(), last_ - 1);
  if (top > bottom) return;
  Q_EMIT dataChanged(index(top - first_), index(bottom - first_), roles);
}

void LazyRowWindow::setRange(int first, int last) {
  const int rows = source_ ? source_->rowCount() : 0;
  // The range asked for may stick out at either end (the overscan above the first row gives a
  // negative `first`).
  first = std::clamp(first, 0, rows);
  last = std::clamp(last, first, rows);
  if (first == first_ && last == last_) return;
  // The steps further down need ranges that overlap: from [0, 10) to [20, 30) they would remove
  // window rows 0 to 19 of ten.
  if (first >= last_ || last <= first_ || first == last || first_ == last_) {
    // Nothing in common: the rows made go, the new ones come.
    if (last_ > first_) {
      beginRemoveRows({}, 0, last_ - first_ - 1);
      last_ = first_;
      endRemoveRows();
    }
    first_ = first;
    last_ = first;
    if (last > first) {
      beginInsertRows({}, 0, last - first - 1);
      last_ = last;
      endInsertRows();
    }
    return;
  }
  // Each bound moves between its begin and end call, so `rowCount` agrees with what was announced.
  // From [10, 30) to [15, 40), window rows 0 to 4 go, then window rows 15 to 24 come; source rows
  // 15 to 29 keep their delegates.
  if (first > first_) {
    beginRemoveRows({}, 0, first - first_ - 1);
    first_ = first;
    endRemoveRows();
  }
  if (last < last_) {
    beginRemoveRows({}, last - first_, last_ - first_ - 1);
    last_ = last;
    endRemoveRows();
  }
  if (first < first_) {
    beginInsertRows({}, 0, first_ - first - 1);
    first_ = first;
    endInsertRows();
  }
  if (last > last_) {
    beginInsertRows({}, last_ - first_, last - first_ - 1);
    last_ = last;
    endInsertRows();
  }
}

int LazyRowWindow::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : last_ - first_; }

QVariant LazyRowWindow::data(const QModelIndex& index, int role) const {
  if (!source_ || !index.isValid() || index.row() < 0 || index.row() >= last_ - first_) return {};
  const int row = first_ + index.row();
  if (role == rowRole_) return row;
  return source_->data(source_->index(row, 0), role);
}

QHash<int, QByteArray> LazyRowWindow::roleNames() const { return roles_; }

// --- the item --------------------------------------------------------------------

LazyRows::LazyRows(QQuickItem* parent) : QQuickItem(parent), window_(new LazyRowWindow(this)) {
  connect(window_, &QAbstractItemModel::modelReset, this, [this] { polish(); });
}

LazyRows::~LazyRows() {
  // These connections would otherwise last until the QObject base is destroyed, when the members
  // their lambdas use are already gone.
  for (const QMetaObject::Connection& c : ancestorConnections_) disconnect(c);
}

void LazyRows::setModel(QAbstractItemModel* model) {
  if (model == window_->source()) return;
  for (const QMetaObject::Connection& c : modelConnections_) disconnect(c);
  modelConnections_.clear();
  // The window connects to the model before this item does, and Qt calls slots in the order of
  // connection, so the window is already empty when `sourceRowsChanged` runs.
  window_->setSource(model);
  if (model) {
    const auto changed = [this] { sourceRowsChanged(); };
    modelConnections_ = {
        connect(model, &QAbstractItemModel::modelReset, this, changed),
        connect(model, &QAbstractItemModel::rowsInserted, this, changed),
        connect(model, &QAbstractItemModel::rowsRemoved, this, changed),
        connect(model, &QAbstractItemModel::layoutChanged, this, changed),
    };
  }
  sourceRowsChanged();
  Q_EMIT modelChanged();
}

void LazyRows::setRowHeight(qreal height) {
  if (height == rowHeight_) return;
  rowHeight_ = height;
  setImplicitHeight(rowCount() * rowHeight_);
  polish();
  Q_EMIT rowHeightChanged();
}

void LazyRows::setOverscan(qreal overscan) {
  if (overscan == overscan_) return;
  overscan_ = overscan;
  polish();
  Q_EMIT overscanChanged();
}

int LazyRows::rowCount() const { return window_->source() ? window_->source()->rowCount() : 0; }

void LazyRows::noteWidth(qreal width) {
  if (width <= contentWidth_) return;
  contentWidth_ = width;
  Q_EMIT contentWidthChanged();
}

void LazyRows::resetContentWidth() {
  if (contentWidth_ == 0) return;
  contentWidth_ = 0;
  Q_EMIT contentWidthChanged();
}

void LazyRows::sourceRowsChanged() {
  setImplicitHeight(rowCount() * rowHeight_);
  resetContentWidth();
  polish();
  Q_EMIT rowCountChanged();
  // Announced here because `updatePolish` compares with the range it finds at its start, which the
  // reset has already emptied.
  Q_EMIT rangeChanged();
}

void LazyRows::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemSceneChange || change == ItemParentHasChanged) followAncestors();
  if (change == ItemSceneChange || change == ItemParentHasChanged || change == ItemVisibleHasChanged) polish();
}

void LazyRows::followAncestors() {
  for (const QMetaObject::Connection& c : ancestorConnections_) disconnect(c);
  ancestorConnections_.clear();
  const auto moved = [this] { polish(); };
  ancestorConnections_.push_back(connect(this, &QQuickItem::yChanged, this, moved));
  // A new parent anywhere up the chain makes the list of ancestors stale, so `parentChanged`
  // builds it again, while the other signals only ask for a polish.
  for (QQuickItem* item = parentItem(); item; item = item->parentItem()) {
    ancestorConnections_.push_back(connect(item, &QQuickItem::yChanged, this, moved));
    ancestorConnections_.push_back(connect(item, &QQuickItem::heightChanged, this, moved));
    ancestorConnections_.push_back(connect(item, &QQuickItem::clipChanged, this, moved));
    ancestorConnections_.push_back(connect(item, &QQuickItem::parentChanged, this, [this] {
      followAncestors();
      polish();
    }));
  }
  if (QQuickWindow* shown = window()) {
    ancestorConnections_.push_back(connect(shown, &QWindow::heightChanged, this, moved));
  }
}

void LazyRows::updatePolish() {
  const int before = window_->first();
  const int beforeCount = window_->count();
  QQuickWindow* shown = window();
  if (!shown || !isVisible() || rowHeight_ <= 0 || rowCount() == 0) {
    window_->setRange(0, 0);
  } else {
    // What the window and every clipping ancestor leave in sight.
    QRectF sight(0, 0, shown->width(), shown->height());
    // An ancestor that does not clip lets the item show beyond its bounds, so only clipping ones
    // cut the sight.
    for (QQuickItem* item = parentItem(); item && !sight.isEmpty(); item = item->parentItem()) {
      if (item->clip()) sight &= item->mapRectToScene(item->clipRect());
    }
    if (sight.isEmpty()) {
      window_->setRange(0, 0);
    } else {
      const QRectF mine = mapRectFromScene(sight);
      // Rounded outwards, so rows partly in sight are made. With rows of 20 points and an overscan
      // of 400, a sight from 1000 to 1600 gives (1000 - 400) / 20 = 30 and (1600 + 400) / 20 =
      // 100, the rows [30, 100).
      const int first = static_cast<int>(std::floor((mine.top() - overscan_) / rowHeight_));
      const int last = static_cast<int>(std::ceil((mine.bottom() + overscan_) / rowHeight_));
      window_->setRange(first, last);
    }
  }
  if (window_->first() != before || window_->count() != beforeCount) Q_EMIT rangeChanged();
}

}  // namespace varn::ui::conversation
