#include "ui/conversation/home/search_results_model.h"

#include <algorithm>
#include <utility>

#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

namespace {

constexpr int kRowRole = Qt::UserRole + 1;

// Rows of one owner mostly read the same text where it keeps it.
bool sameText(std::string_view a, std::string_view b) {
  return (a.data() == b.data() && a.size() == b.size()) || a == b;
}

}  // namespace

SearchResultsModel::SearchResultsModel(QObject* parent) : WindowedListModel(parent) {}

void SearchResultsModel::setRows(std::vector<Row> rows, Order order) {
  const bool counted = rows.size() != rows_.size();
  if (order == Order::theSame && takeInOrder(rows)) {
    if (counted) Q_EMIT countChanged();
    return;
  }
  if (rows == rows_.held()) return;
  beginResetModel();
  rows_.held() = std::move(rows);
  endResetModel();
  if (counted) Q_EMIT countChanged();
}

bool SearchResultsModel::takeInOrder(std::vector<Row>& rows) {
  const std::vector<Row>& held = rows_.held();
  // One walk of both: a row of one order in both stays, the others go or
  // come; a row that stays with other texts changes in place. Each row read
  // is held to rise past the one before it in its list: where one does not,
  // nothing was changed yet.
  std::vector<RowGap> gaps;
  std::vector<int> changed;  // among the new rows
  RowGap gap;
  std::size_t i = 0;
  std::size_t j = 0;
  const auto close = [&] {
    if (gap.heldCount > 0 || gap.nextCount > 0) gaps.push_back(gap);
    gap = {i, 0, j, 0};
  };
  const auto falls = [](const std::vector<Row>& list, std::size_t at) {
    return at > 0 && at < list.size() && list[at].order <= list[at - 1].order;
  };
  while (i < held.size() || j < rows.size()) {
    if (falls(held, i) || falls(rows, j)) return false;
    if (i < held.size() && j < rows.size() && held[i].order == rows[j].order) {
      if (!sameText(held[i].id, rows[j].id) || !sameText(held[i].title, rows[j].title) ||
          held[i].hostName != rows[j].hostName) {
        changed.push_back(static_cast<int>(j));
      }
      ++i;
      ++j;
      close();
    } else if (j == rows.size() || (i < held.size() && held[i].order < rows[j].order)) {
      ++i;
      ++gap.heldCount;
    } else {
      ++j;
      ++gap.nextCount;
    }
  }
  close();
  take(rows_, std::move(rows), changesThroughWindow(gaps, {0, ShownWindow::kLeadingRows}));
  for (const int row : changed) Q_EMIT dataChanged(index(row), index(row));
  return true;
}

QVariantMap SearchResultsModel::valueOf(const Row& row) {
  QVariantMap value{{"id", qs(row.id)},
                    {"title", qs(row.title)},
                    {"accessibilityIdentifier", qs("home.search.result." + std::string(row.id))}};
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
