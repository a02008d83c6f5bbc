/*
 * Turns each new list of home items into the smallest single run of removals and insertions
 * between an unchanged head and tail, so a view keeps the delegates of the rows that stay.
 * Identity and content are compared apart: `sameKey` decides which rows stay, full equality
 * decides which of those are announced as changed. Values for QML are built only on request, when
 * `data` passes an item to `rowOf`.
 */
#include "ui/conversation/home/home_list_model.h"

#include <algorithm>
#include <iterator>

#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

namespace {

// Tells whether two items are the same row, even if their facts differ. A thread that moves
// between the pinned and projects sections counts as another row, so it is removed and inserted,
// not changed in place.
bool sameKey(const HomeListModel::Item& a, const HomeListModel::Item& b) {
  using Kind = HomeListModel::Kind;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::pinnedHeader:
    case Kind::projectsHeader:
      return true;
    case Kind::project:
      return a.title == b.title;
    case Kind::thread:
      return a.agentID == b.agentID && a.inPinnedSection == b.inPinnedSection;
  }
  return false;
}

QString kindName(HomeListModel::Kind kind) {
  using Kind = HomeListModel::Kind;
  switch (kind) {
    case Kind::pinnedHeader:
      return QStringLiteral("pinnedHeader");
    case Kind::projectsHeader:
      return QStringLiteral("projectsHeader");
    case Kind::project:
      return QStringLiteral("project");
    case Kind::thread:
      return QStringLiteral("thread");
  }
  return {};
}

}  // namespace

HomeListModel::HomeListModel(QObject* parent) : QAbstractListModel(parent) {}

void HomeListModel::setItems(std::vector<Item> next) {
  const std::size_t common = std::min(items_.size(), next.size());
  std::size_t head = 0;
  while (head < common && sameKey(items_[head], next[head])) ++head;
  // The tail stops at `common - head`, so no item is counted at both ends: going from two rows
  // with equal keys to one gives head 1 and tail 0, and row 1 is removed.
  std::size_t tail = 0;
  while (tail < common - head && sameKey(items_[items_.size() - 1 - tail], next[next.size() - 1 - tail])) ++tail;
  // The items that stay, where they stand after the change, and whether
  // they read otherwise now (while the texts they were made from stand).
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < head; ++i) {
    if (!(items_[i] == next[i])) changed.push_back(i);
  }
  for (std::size_t i = 0; i < tail; ++i) {
    const std::size_t was = items_.size() - 1 - i;
    // The index is the row in the new list, because the change is announced only after the removal
    // and insertion have shifted the tail.
    const std::size_t now = next.size() - 1 - i;
    if (!(items_[was] == next[now])) changed.push_back(now);
  }
  const auto at = [](std::size_t i) { return static_cast<int>(i); };
  // Every item that stays is taken anew, changed or not: it reads the texts
  // of the owner's latest items, which may not keep the earlier ones.
  for (std::size_t i = 0; i < head; ++i) items_[i] = next[i];
  for (std::size_t i = 0; i < tail; ++i) items_[items_.size() - 1 - i] = next[next.size() - 1 - i];
  // From keys H, a, b, c to H, a, x, c, head is 2 and tail is 1: row 2 is removed, then row 2 is
  // inserted. The last row passed to Qt is inclusive, hence the -1, and an empty run is skipped.
  if (items_.size() - tail > head) {
    beginRemoveRows({}, at(head), at(items_.size() - tail - 1));
    items_.erase(items_.begin() + at(head), items_.end() - at(tail));
    endRemoveRows();
  }
  if (next.size() - tail > head) {
    beginInsertRows({}, at(head), at(next.size() - tail - 1));
    items_.insert(items_.begin() + at(head), std::make_move_iterator(next.begin() + at(head)),
                  std::make_move_iterator(next.end() - at(tail)));
    endInsertRows();
  }
  for (const std::size_t i : changed) {
    const QModelIndex index = createIndex(at(i), 0);
    // Only the `row` role is named, since items with the same key have the same kind.
    Q_EMIT dataChanged(index, index, {RowRole});
  }
}

QVariantMap HomeListModel::rowOf(const Item& item) {
  switch (item.kind) {
    case Kind::pinnedHeader:
    case Kind::projectsHeader:
      return {{"collapsed", item.collapsed}};
    case Kind::project:
      return {{"name", qs(item.title)}, {"index", item.projectIndex}, {"collapsed", item.collapsed}};
    case Kind::thread:
      break;
  }
  // A row draws a line of its title; a title of a megabyte costs no more.
  const ShownText shown = ShownTextRules::shownThreadTitle(item.title);
  // Title and marks come from the same shown text, and the accessibility label repeats the
  // shortened title.
  const QString title = qs(shown.withEllipsis());
  return {{"agentID", qs(item.agentID)},
          {"title", title},
          {"titleMarks", QVariant::fromValue(shownMarks(shown))},
          {"isPinned", item.inPinnedSection},
          {"showsAttentionDot", item.showsAttentionDot},
          {"showsRunningIndicator", item.showsRunningIndicator},
          {"a11yLabel", title},
          {"identifier", QStringLiteral("home.thread.") + qs(item.agentID)},
          {"entryIsPinned", item.entryIsPinned},
          {"entryIsArchived", item.entryIsArchived},
          {"isMarkedUnread", item.isMarkedUnread}};
}

int HomeListModel::rowCount(const QModelIndex& parent) const {
  // A flat list has rows under the invalid root index only.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant HomeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Item& item = items_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case KindRole:
      return kindName(item.kind);
    case RowRole:
      return rowOf(item);
    default:
      return {};
  }
}

QHash<int, QByteArray> HomeListModel::roleNames() const { return {{KindRole, "kind"}, {RowRole, "row"}}; }

}  // namespace varn::ui::conversation
