#pragma once
// Rows of one height made only where the reader can see them: `LazyRows`
// (QML "LazyRows") is an item as tall as all the rows of its `model`, and its
// `rows` model holds only the rows that the window and every clipping
// ancestor leave in sight, plus `overscan` points above and below. A
// Repeater over `rows` places each delegate at `row * rowHeight` (the role
// `row` is the row's index in `model`).
//
// It follows the moves of all its ancestors, so a long listing inside a
// list's delegate, a card or a scrolled sheet makes its rows as the reader
// scrolls there and lets go of those scrolled away: a 20,000-line hunk costs
// what the screen shows. A hidden item makes no rows.
//
// The rows' widths are not known before they are made: a delegate reports
// its own with `noteWidth`, and `contentWidth` is the widest reported since
// the model last changed (a sideways scroll view takes its content width
// from it and from the widest row's measure).
//
// Main thread only.

#include <QAbstractListModel>
#include <QPointer>
#include <QQuickItem>

#include <vector>

namespace varn::ui::conversation {

// The rows of the source in [first, first + count), the role "row" added;
// a move of the range removes and inserts only the rows at its ends, so the
// delegates of rows that stay in sight live on.
class LazyRowWindow : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit LazyRowWindow(QObject* parent = nullptr);

  void setSource(QAbstractItemModel* source);
  QAbstractItemModel* source() const { return source_; }
  // Rows [first, last) of the source, clamped to it.
  void setRange(int first, int last);
  int first() const { return first_; }
  int count() const { return last_ - first_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  void sourceReset();
  void sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

  QPointer<QAbstractItemModel> source_;
  std::vector<QMetaObject::Connection> sourceConnections_;
  QHash<int, QByteArray> roles_;
  int rowRole_ = Qt::UserRole + 1000;
  int first_ = 0;
  int last_ = 0;
};

class LazyRows : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QAbstractItemModel* model READ model WRITE setModel NOTIFY modelChanged)
  Q_PROPERTY(qreal rowHeight READ rowHeight WRITE setRowHeight NOTIFY rowHeightChanged)
  Q_PROPERTY(qreal overscan READ overscan WRITE setOverscan NOTIFY overscanChanged)
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  // The rows made now: [first, first + count) of the model.
  Q_PROPERTY(int first READ first NOTIFY rangeChanged)
  Q_PROPERTY(int count READ count NOTIFY rangeChanged)
  Q_PROPERTY(int rowCount READ rowCount NOTIFY rowCountChanged)
  Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY contentWidthChanged)

 public:
  explicit LazyRows(QQuickItem* parent = nullptr);
  ~LazyRows() override;

  QAbstractItemModel* model() const { return window_->source(); }
  void setModel(QAbstractItemModel* model);
  qreal rowHeight() const { return rowHeight_; }
  void setRowHeight(qreal height);
  qreal overscan() const { return overscan_; }
  void setOverscan(qreal overscan);
  QObject* rows() const { return window_; }
  int first() const { return window_->first(); }
  int count() const { return window_->count(); }
  int rowCount() const;
  qreal contentWidth() const { return contentWidth_; }

  // A delegate's width; `contentWidth` keeps the widest.
  Q_INVOKABLE void noteWidth(qreal width);

 Q_SIGNALS:
  void modelChanged();
  void rowHeightChanged();
  void overscanChanged();
  void rangeChanged();
  void rowCountChanged();
  void contentWidthChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void updatePolish() override;

 private:
  // Follows every ancestor's geometry, parent and clip, and the window's size.
  void followAncestors();
  void sourceRowsChanged();
  void resetContentWidth();

  LazyRowWindow* window_;
  std::vector<QMetaObject::Connection> ancestorConnections_;
  std::vector<QMetaObject::Connection> modelConnections_;
  qreal rowHeight_ = 20;
  qreal overscan_ = 400;
  qreal contentWidth_ = 0;
};

}  // namespace varn::ui::conversation
