#pragma once
// The home search's results for the results list: one item per result, in
// the owner's order, made into a QML value only when its delegate asks for
// it, so that a keystroke whose query keeps thousands of conversations
// costs the rows the list shows, not a value per result. A new set of
// results resets the list (a keystroke moves the results all over), which
// makes the delegates on screen again. Main thread only.
//
// One role, so that a delegate reads its row as `modelData`, as it reads a
// row of a plain list: {id, title, accessibilityIdentifier
// ("home.search.result." and the id), hostName (only for a title shared
// across hosts)}.

#include <QAbstractListModel>
#include <QVariant>

#include <optional>
#include <string>
#include <vector>

namespace varn::ui::conversation {

class SearchResultsModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  struct Row {
    std::string id;  // the conversation's agent id
    std::string title;
    std::optional<std::string> hostName;
    friend bool operator==(const Row&, const Row&) = default;
  };

  explicit SearchResultsModel(QObject* parent = nullptr);

  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }
  // What a delegate reads of `row`.
  static QVariantMap valueOf(const Row& row);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 private:
  std::vector<Row> rows_;
};

}  // namespace varn::ui::conversation
