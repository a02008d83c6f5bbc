#include "ui/conversation/home/search_results_model.h"

#include <utility>

#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

namespace {

constexpr int kRowRole = Qt::UserRole + 1;

}  // namespace

SearchResultsModel::SearchResultsModel(QObject* parent) : QAbstractListModel(parent) {}

void SearchResultsModel::setRows(std::vector<Row> rows) {
  if (rows == rows_) return;
  const bool counted = rows.size() != rows_.size();
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  if (counted) Q_EMIT countChanged();
}

QVariantMap SearchResultsModel::valueOf(const Row& row) {
  QVariantMap value{{"id", qs(row.id)},
                    {"title", qs(row.title)},
                    {"accessibilityIdentifier", qs("home.search.result." + row.id)}};
  if (row.hostName) value.insert("hostName", qs(*row.hostName));
  return value;
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
  if (role != kRowRole || !index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  return valueOf(rows_[static_cast<std::size_t>(index.row())]);
}

QHash<int, QByteArray> SearchResultsModel::roleNames() const { return {{kRowRole, "row"}}; }

}  // namespace varn::ui::conversation
