/*
 * Keeps rows as maps and serves their values by role. One update path compares rows by position,
 * the other matches them by key and reports removals, moves and insertions one by one, so that
 * views can keep what they hold for the surviving rows. Both fall back to a full reset when they
 * can't match rows.
 */
#include "ui/conversation/variant_list_model.h"

#include <QSet>

namespace varn::ui::conversation {

namespace {

// The keys of the rows, or none when one repeats.
std::optional<QVector<QString>> uniqueKeys(const QVector<QVariantMap>& rows, const QString& key) {
  QVector<QString> keys;
  QSet<QString> seen;
  keys.reserve(rows.size());
  for (const QVariantMap& row : rows) {
    QString id = row.value(key).toString();
    // Rows without the key read as an empty string, so two of them count as a repeat.
    if (seen.contains(id)) return std::nullopt;
    seen.insert(id);
    keys.push_back(std::move(id));
  }
  return keys;
}

}  // namespace

QVector<QVariantMap> VariantListModel::mapsOf(const QVariantList& rows) {
  QVector<QVariantMap> maps;
  maps.reserve(rows.size());
  for (const QVariant& row : rows) maps.push_back(row.toMap());
  return maps;
}

void VariantListModel::learnRoles(const QVector<QVariantMap>& rows) {
  // Roles are learned once, from the first row of the first filled list, and declared ones are
  // kept. A key that only later rows carry gets no role.
  if (rows.isEmpty() || !roles_.isEmpty()) return;
  int role = Qt::UserRole + 1;
  for (const QString& key : rows.front().keys()) roles_.insert(role++, key.toUtf8());
}

void VariantListModel::declareRoles(const QStringList& names) {
  roles_.clear();
  int role = Qt::UserRole + 1;
  for (const QString& name : names) roles_.insert(role++, name.toUtf8());
}

void VariantListModel::replaceAll(QVector<QVariantMap> next) {
  beginResetModel();
  rows_ = std::move(next);
  endResetModel();
  // Sent even if the number of rows is the same, as after a reset over a repeated key.
  Q_EMIT countChanged();
}

void VariantListModel::set(const QVariantList& rows) {
  QVector<QVariantMap> next = mapsOf(rows);
  learnRoles(next);
  if (next.size() != rows_.size()) {
    replaceAll(std::move(next));
    return;
  }
  for (qsizetype i = 0; i < next.size(); ++i) {
    if (next[i] == rows_[i]) continue;
    rows_[i] = next[i];
    Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
  }
}

void VariantListModel::setKeyed(const QVariantList& rows, const QString& key) {
  // A handler of the signals sent below may call back in here. Changing rows_ in the middle of an
  // update would upset its indices, so the call is parked; a later one replaces it, and only the
  // newest list is applied.
  if (updating_) {
    pending_ = Pending{rows, key};
    return;
  }
  updating_ = true;
  applyKeyed(mapsOf(rows), key);
  while (pending_) {
    const Pending next = std::move(*pending_);
    // Emptied before the update runs, so that a call made during it can park again.
    pending_.reset();
    applyKeyed(mapsOf(next.rows), next.key);
  }
  updating_ = false;
}

void VariantListModel::applyKeyed(const QVector<QVariantMap>& next, const QString& key) {
  learnRoles(next);
  const auto nextKeys = uniqueKeys(next, key);
  const auto ownKeys = uniqueKeys(rows_, key);
  if (!nextKeys || !ownKeys) {
    replaceAll(next);
    return;
  }
  const qsizetype before = rows_.size();
  const QSet<QString> wanted(nextKeys->begin(), nextKeys->end());
  // Rows whose key is gone, in runs from the end so that the indices before
  // each run stay put.
  for (qsizetype last = rows_.size() - 1; last >= 0;) {
    if (wanted.contains(rows_[last].value(key).toString())) {
      --last;
      continue;
    }
    // Own rows A B C D and wanted D X A: B and C go as one run, 1 to 2. Below, D moves from 1 to
    // 0, X is inserted at 1 and A already stands at 2.
    qsizetype first = last;
    while (first > 0 && !wanted.contains(rows_[first - 1].value(key).toString())) --first;
    beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(last));
    rows_.remove(first, last - first + 1);
    endRemoveRows();
    last = first - 1;
  }
  // Every row left is wanted: walk the wanted order, moving up a row that
  // stands later and inserting the new ones.
  for (qsizetype i = 0; i < next.size(); ++i) {
    const QString& id = (*nextKeys)[i];
    qsizetype at = -1;
    // Rows before i are already in their final place, so the search starts at i and a move only
    // ever goes up.
    for (qsizetype j = i; j < rows_.size(); ++j) {
      if (rows_[j].value(key).toString() == id) {
        at = j;
        break;
      }
    }
    if (at < 0) {
      beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(i));
      rows_.insert(i, next[i]);
      endInsertRows();
      continue;
    }
    if (at != i) {
      beginMoveRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at), QModelIndex(), static_cast<int>(i));
      rows_.move(at, i);
      endMoveRows();
    }
    // Compared after any move, since a row that kept its key may carry new values.
    if (rows_[i] != next[i]) {
      rows_[i] = next[i];
      Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
  }
  // One row removed and another inserted leave the count as it was, and no signal is sent.
  if (rows_.size() != before) Q_EMIT countChanged();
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

// A row out of range has height 0 and never reaches estimate_.
double EstimatedListModel::estimatedHeight(int row, double width) const {
  return row >= 0 && row < rowCount() ? estimate_(rowAt(row), width) : 0;
}

}  // namespace varn::ui::conversation
