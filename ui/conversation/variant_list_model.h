#pragma once
// A list of rows for a QML list view, each a map of named values (the map's
// keys are the roles). Setting a list of the same length changes only the
// rows that differ, so their delegates keep their state; another length
// resets the list.

#include <QAbstractListModel>
#include <QHash>
#include <QVariantMap>
#include <QVector>

namespace varn::ui::conversation {

class VariantListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  using QAbstractListModel::QAbstractListModel;

  void set(const QVariantList& rows);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 private:
  QVector<QVariantMap> rows_;
  QHash<int, QByteArray> roles_;
};

}  // namespace varn::ui::conversation
