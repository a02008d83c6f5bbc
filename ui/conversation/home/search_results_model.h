#pragma once
// The home search's results for the results list: one item per result, in
// the owner's order, made into a QML value only when its delegate asks for
// it, so that a keystroke whose query keeps thousands of conversations
// costs the rows the list shows, not a value per result. Results in the
// owner's order (each row's `order` rising along the rows, a row's order
// the same in both sets) reach the list through its window
// (shown_window_changes.h), the rows that stay keeping their delegates;
// other new results reset the list. A row's texts are the owner's, who
// keeps them while the model holds the row: the rows of one `setRows` until
// the end of the next. Main thread only.
//
// One role, so that a delegate reads its row as `modelData`, as it reads a
// row of a plain list: {id, title, accessibilityIdentifier
// ("home.search.result." and the id), hostName (only for a title shared
// across hosts)}.

#include <QAbstractListModel>
#include <QVariant>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/conversation/home/shown_window_changes.h"

namespace varn::ui::conversation {

class SearchResultsModel : public WindowedListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  struct Row {
    std::string_view id;  // the conversation's agent id
    std::string_view title;
    std::optional<std::string> hostName;
    std::size_t order = 0;  // the conversation's place in the owner's order
    friend bool operator==(const Row&, const Row&) = default;
  };
  enum class Order { other, theSame };

  explicit SearchResultsModel(QObject* parent = nullptr);

  // `Order::theSame`: the rows in the owner's order, as those held are.
  void setRows(std::vector<Row> rows, Order order = Order::other);
  const std::vector<Row>& rows() const { return rows_.held(); }
  // What a delegate reads of `row`.
  static QVariantMap valueOf(const Row& row);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 private:
  // Whether `rows` were taken through the list's window; false, nothing
  // done, where they are not in the order of those held.
  bool takeInOrder(std::vector<Row>& rows);

  ChangingRows<Row> rows_;
};

}  // namespace varn::ui::conversation
