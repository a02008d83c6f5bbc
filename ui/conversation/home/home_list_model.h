#pragma once
// The home list as one list for a ListView: the pinned section's header and
// rows, the projects section's header, and each project folder's header and
// rows, in the order the owner gives them. Main thread only.
//
// Each item is keyed (a section header by its kind, a project header by its
// folder, a thread row by its section and conversation): a change reaches
// the list as the run of items that went and came between the items that
// stay at either end, and as changes in place of the items that stay, so
// they keep their delegates. The list makes delegates for the items near
// its viewport only, and an item's facts become a QML value only when its
// delegate asks for them. An item's texts are its owner's, who keeps them
// while the model holds the item: the items of one `setItems` until the end
// of the next, which takes every item anew.
//
// Roles: `kind` ("pinnedHeader", "projectsHeader", "project", "thread") and
// `row`: for a section header {collapsed}; for a project header {name,
// index, collapsed}; for a thread row {agentID, title, isPinned (in the
// pinned section), showsAttentionDot, showsRunningIndicator, a11yLabel,
// identifier ("home.thread." and the agent id), entryIsPinned,
// entryIsArchived, isMarkedUnread}.

#include <QAbstractListModel>
#include <QVariant>

#include <string_view>
#include <vector>

namespace varn::ui::conversation {

class HomeListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { KindRole = Qt::UserRole + 1, RowRole };
  enum class Kind { pinnedHeader, projectsHeader, project, thread };

  struct Item {
    Kind kind = Kind::thread;
    std::string_view title;  // a project's name, a thread's title
    bool collapsed = false;  // a header's
    int projectIndex = 0;    // a project header's
    // A thread row's.
    std::string_view agentID;
    bool inPinnedSection = false;
    bool showsAttentionDot = false;
    bool showsRunningIndicator = false;
    bool entryIsPinned = false;
    bool entryIsArchived = false;
    bool isMarkedUnread = false;
    friend bool operator==(const Item&, const Item&) = default;
  };

  explicit HomeListModel(QObject* parent = nullptr);

  void setItems(std::vector<Item> items);
  const std::vector<Item>& items() const { return items_; }
  // What the `row` role gives for `item`.
  static QVariantMap rowOf(const Item& item);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<Item> items_;
};

}  // namespace varn::ui::conversation
