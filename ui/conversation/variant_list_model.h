#pragma once
// A list of rows for a QML list view, each a map of named values (the map's
// keys are the roles). Setting a list of the same length changes only the
// rows that differ, so their delegates keep their state; another length
// resets the list.
//
// Rows that carry their own identity under one key go through `setKeyed`
// instead: rows whose key is gone are removed, new keys are inserted where
// they stand, a row whose place changed is moved, and a row that stays
// changes only when its values differ, so each delegate lives exactly as
// long as its row. A set made while the views are still taking the last one
// in (a delegate that reports back as it is made) is applied right after it.

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <optional>

#include "ui/conversation/row_estimates.h"

namespace varn::ui::conversation {

class VariantListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  using QAbstractListModel::QAbstractListModel;

  // The roles, before the first rows come (a view reads them once, when it
  // is given the model); otherwise the first row's keys are the roles.
  void declareRoles(const QStringList& names);
  void set(const QVariantList& rows);
  // `key` names the value that identifies a row; rows whose keys repeat
  // have no identity to follow and are set as `set` does.
  void setKeyed(const QVariantList& rows, const QString& key);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 protected:
  const QVariantMap& rowAt(qsizetype row) const { return rows_[row]; }

 private:
  static QVector<QVariantMap> mapsOf(const QVariantList& rows);
  void learnRoles(const QVector<QVariantMap>& rows);
  void replaceAll(QVector<QVariantMap> next);
  void applyKeyed(const QVector<QVariantMap>& next, const QString& key);

  QVector<QVariantMap> rows_;
  QHash<int, QByteArray> roles_;
  bool updating_ = false;
  struct Pending {
    QVariantList rows;
    QString key;
  };
  std::optional<Pending> pending_;
};

// The same rows for a column that makes only those near the viewport
// (LazyColumn), which asks what a row not made yet is expected to take at a
// width: `estimate` answers from the row's values as the list holds them.
class EstimatedListModel : public VariantListModel, public RowEstimates {
 public:
  using Estimate = std::function<double(const QVariantMap& row, double width)>;
  explicit EstimatedListModel(Estimate estimate, QObject* parent = nullptr)
      : VariantListModel(parent), estimate_(std::move(estimate)) {}

  double estimatedHeight(int row, double width) const override;

 private:
  Estimate estimate_;
};

}  // namespace varn::ui::conversation
