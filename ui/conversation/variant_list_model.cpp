#include "ui/conversation/variant_list_model.h"

namespace varn::ui::conversation {

void VariantListModel::set(const QVariantList& rows) {
  QVector<QVariantMap> next;
  next.reserve(rows.size());
  for (const QVariant& row : rows) next.push_back(row.toMap());
  if (!next.isEmpty() && roles_.isEmpty()) {
    int role = Qt::UserRole + 1;
    for (const QString& key : next.front().keys()) roles_.insert(role++, key.toUtf8());
  }
  if (next.size() != rows_.size()) {
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
    Q_EMIT countChanged();
    return;
  }
  for (qsizetype i = 0; i < next.size(); ++i) {
    if (next[i] == rows_[i]) continue;
    rows_[i] = next[i];
    Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
  }
}

int VariantListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant VariantListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const auto name = roles_.find(role);
  if (name == roles_.end()) return {};
  return rows_[index.row()].value(QString::fromUtf8(*name));
}

QHash<int, QByteArray> VariantListModel::roleNames() const { return roles_; }

}  // namespace varn::ui::conversation
